#pragma once

#include "common/monitor_service.h"

#include <sys/types.h>

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QLocalSocket;

namespace th::service {

/// Who is on the other end of a control connection (SO_PEERCRED).
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// May this peer pause and continue the service: root, the service's own
/// user, or a member of group "disk" (primary or supplementary, read from
/// /proc/PID/status).
[[nodiscard]] bool mayControl(const PeerCredentials& peer);

/// The service's socket path: $TWINHARBOR_CONTROL_SOCKET, else
/// $RUNTIME_DIRECTORY/control, else /run/twinharbor/control.
[[nodiscard]] QString controlSocketPathForService();

/// The control socket's server side: answers status, and holds a pause for
/// each connection that asked for one until it continues or goes away, so a
/// desktop program that ends without saying so cannot leave the monitor
/// paused for good.
class ControlServer : public QObject {
    Q_OBJECT
public:
    using StatusFunction = std::function<QString()>;
    using Authorizer = std::function<bool(const PeerCredentials&)>;

    ControlServer(StatusFunction status, QObject* parent = nullptr);
    ~ControlServer() override;

    /// Listens on path (a stale socket there is replaced). False with the
    /// reason in errorString() when it cannot.
    bool listen(const QString& path);
    [[nodiscard]] QString errorString() const { return server_.errorString(); }
    [[nodiscard]] QString path() const { return server_.fullServerName(); }

    void setAuthorizer(Authorizer authorizer) { authorizer_ = std::move(authorizer); }

    [[nodiscard]] bool isPaused() const { return !holders_.empty(); }

    /// While busy (a poll or discovery is sending commands), a pause is
    /// taken at once but answered only when busy ends, so that "ok paused"
    /// means no command is under way any more.
    void setBusy(bool busy);

signals:
    /// The first pause was taken, or the last one released.
    void pausedChanged(bool paused);

private:
    void onNewConnection();
    void onReadable(QLocalSocket* socket);
    void release(QLocalSocket* socket);

    StatusFunction status_;
    Authorizer authorizer_ = mayControl;
    QLocalServer server_;
    std::set<QLocalSocket*> holders_;
    std::vector<QPointer<QLocalSocket>> deferred_;
    bool busy_ = false;
};

} // namespace th::service
