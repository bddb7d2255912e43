#pragma once

#include "common/clock.h"
#include "notify/smtp_engine.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QTcpSocket;

namespace th::notify {

/// The SMTP client over a Qt TCP socket on the event loop: the engine does
/// the protocol, this class the lookups, the socket and the reports.
/// Requests return at once (an empty string when started, else why they
/// were refused); completion comes through requestDone, always from the
/// event queue, never from inside the call that started the request.
class SmtpClient : public QObject {
    Q_OBJECT
public:
    /// clock gives the Date header and the wait deadlines; it must outlive
    /// the client.
    explicit SmtpClient(const Clock& clock, QObject* parent = nullptr);
    ~SmtpClient() override;

    SmtpOptions& options() { return engine_.options(); }
    [[nodiscard]] const SmtpEngine& engine() const { return engine_; }
    [[nodiscard]] SmtpState state() const { return engine_.state(); }
    [[nodiscard]] bool connected() const { return engine_.connected(); }

    QString connectAsync() { return start(&SmtpEngine::connect); }
    QString helo() { return start(&SmtpEngine::helo); }
    QString ehlo() { return start(&SmtpEngine::ehlo); }
    QString auth() { return start(&SmtpEngine::auth); }
    QString vrfy() { return start(&SmtpEngine::vrfy); }
    QString mailFrom() { return start(&SmtpEngine::mailFrom); }
    QString rcptTo() { return start(&SmtpEngine::rcptTo); }
    QString data() { return start(&SmtpEngine::data); }
    QString quit() { return start(&SmtpEngine::quit); }
    QString rset() { return start(&SmtpEngine::rset); }
    QString open() { return start(&SmtpEngine::open); }
    QString mail() { return start(&SmtpEngine::mail); }
    void abort();

signals:
    /// A request ended; error 0 is success, else a reply code or an error
    /// number (low 16 bits).
    void requestDone(int requestType, int error);
    /// The engine may have become ready (wakes a synchronous wait).
    void settled();
    /// A body line went out.
    void dataLineSent();

protected:
    using Starter = QString (SmtpEngine::*)();
    QString start(Starter starter);
    SmtpEngine& mutableEngine() { return engine_; }
    const Clock& clock() const { return clock_; }

private:
    void run();
    void perform(const SmtpAction& action);
    void resolve(const QString& host);

    const Clock& clock_;
    SmtpEngine engine_;
    QTcpSocket* socket_;
    int lookupId_ = -1;
    bool running_ = false;
};

/// The client with synchronous requests: each starts its request and pumps
/// the event loop until the request ends or the timeout passes (then the
/// connection is aborted, the request reported with 426 and the call
/// returns false). Other handlers run during the wait. True only when the
/// request ended with 0; a refused start is false with no report.
class SyncSmtpClient : public SmtpClient {
    Q_OBJECT
public:
    explicit SyncSmtpClient(const Clock& clock, QObject* parent = nullptr);

    /// Per request, in milliseconds; 0 waits for ever. Default 15 seconds.
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    [[nodiscard]] int timeoutMs() const { return timeoutMs_; }
    static constexpr int kDefaultTimeoutMs = 15000;

    bool connectSync() { return runSync(&SmtpEngine::connect); }
    bool heloSync() { return runSync(&SmtpEngine::helo); }
    bool ehloSync() { return runSync(&SmtpEngine::ehlo); }
    bool authSync() { return runSync(&SmtpEngine::auth); }
    bool vrfySync() { return runSync(&SmtpEngine::vrfy); }
    bool mailFromSync() { return runSync(&SmtpEngine::mailFrom); }
    bool rcptToSync() { return runSync(&SmtpEngine::rcptTo); }
    bool dataSync() { return runSync(&SmtpEngine::data); }
    bool QuitSync() { return runSync(&SmtpEngine::quit); }
    bool rsetSync() { return runSync(&SmtpEngine::rset); }
    bool openSync() { return runSync(&SmtpEngine::open); }
    bool mailSync() { return runSync(&SmtpEngine::mail); }
    void abortSync() { abort(); }

private:
    bool runSync(Starter starter);
    bool waitUntilReady();

    int timeoutMs_ = kDefaultTimeoutMs;
    std::uint32_t deadline_ = 0;
};

} // namespace th::notify
