#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace th {

inline constexpr char kInstanceName[] = "TwinHarborUtility";
/// root's socket directory when it has no $XDG_RUNTIME_DIR.
inline constexpr char kRootRuntimeDirectory[] = "/run/twinharbor";

/// Where the instance socket lives: $XDG_RUNTIME_DIR (or Qt's private
/// fallback for it) for a user, /run/twinharbor for root without one; both
/// are directories only that user can create files in, so no other user can
/// squat the name. Empty when no such directory can be had.
[[nodiscard]] QString instanceSocketPath();

/// Keeps the program to one copy per user session. The first copy listens on
/// a local socket; a later copy connects, checks that the listener runs as
/// the same user, says "activate" and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// name: a socket path, or a bare name that Qt places in the temp dir.
    explicit SingleInstance(QString name = instanceSocketPath(), QObject* parent = nullptr);

    enum class Answer { Nobody, RunningCopy, Untrusted };
    /// Connects to the name. RunningCopy: a process of this user answered
    /// and was asked to show itself; Untrusted: another user's process
    /// answered (it is told nothing and noted in untrustedPeer()).
    [[nodiscard]] Answer activateRunningCopy(int timeoutMs = 1000);

    /// True when a running copy answers on the name; it is not disturbed
    /// (nothing is sent, so its window stays where it is).
    [[nodiscard]] bool runningCopyAnswers(int timeoutMs = 1000) const;

    /// Becomes the running copy: removes a stale socket left by a crash and
    /// listens. False when listening fails.
    [[nodiscard]] bool listen();

    /// activateRunningCopy(), else listen(): true when this copy should run.
    /// Copies claiming at the same time are serialised by a lock file. When
    /// another user's process answers, this copy runs anyway (listening if
    /// it can) and untrustedPeer() says who answered.
    [[nodiscard]] bool claim();

    /// After claim(): who answered on the name although it is not this
    /// user ("uid 65534, pid 1234"); empty when nobody untrusted did.
    [[nodiscard]] QString untrustedPeer() const { return untrustedPeer_; }

    /// After claim() gave false: true when a running copy answered, false
    /// when nobody answered and this copy could not listen either (then
    /// listenError() says why).
    [[nodiscard]] bool answeredByRunningCopy() const { return answered_; }
    [[nodiscard]] QString listenError() const { return listenError_; }

    /// How long claim() waits for another copy's claim to finish.
    static constexpr int kClaimWaitMs = 5000;

signals:
    /// A second copy asked the running one to come back from the tray.
    void activationRequested();

private:
    void onNewConnection();

    QString name_;
    QLocalServer server_;
    bool answered_ = false;
    QString untrustedPeer_;
    QString listenError_;
};

} // namespace th
