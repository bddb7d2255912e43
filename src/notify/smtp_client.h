#pragma once

#include "common/clock.h"
#include "notify/smtp_engine.h"

#include <QEventLoop>
#include <QObject>
#include <QString>

#include <cstdint>

class QSslSocket;

namespace th::notify {

/// The SMTP client over a Qt TCP socket on the event loop: the engine does
/// the protocol, this class the lookups, the socket, TLS and the reports.
/// Requests return at once (success when started, else why they were
/// refused); completion comes through requestDone, always from the event
/// queue, never from inside the call that started the request.
/// TLS verifies the chain against the system's CA store plus
/// SmtpOptions::caFile, and the host name against SmtpOptions::host.
class SmtpClient : public QObject {
    Q_OBJECT
public:
    /// clock gives the Date header and the wait deadlines; it must outlive
    /// the client.
    explicit SmtpClient(const Clock& clock, QObject* parent = nullptr);
    ~SmtpClient() override;

    SmtpOptions& options() { return engine_.options(); }
    [[nodiscard]] const SmtpEngine& engine() const { return engine_; }
    [[nodiscard]] const Clock& clock() const { return clock_; }
    [[nodiscard]] SmtpState state() const { return engine_.state(); }
    [[nodiscard]] bool connected() const { return engine_.connected(); }

    Status connectAsync() { return start(&SmtpEngine::connect); }
    Status startTls() { return start(&SmtpEngine::startTls); }
    Status helo() { return start(&SmtpEngine::helo); }
    Status ehlo() { return start(&SmtpEngine::ehlo); }
    Status auth() { return start(&SmtpEngine::auth); }
    Status vrfy() { return start(&SmtpEngine::vrfy); }
    Status mailFrom() { return start(&SmtpEngine::mailFrom); }
    Status rcptTo() { return start(&SmtpEngine::rcptTo); }
    Status data() { return start(&SmtpEngine::data); }
    Status quit() { return start(&SmtpEngine::quit); }
    Status rset() { return start(&SmtpEngine::rset); }
    Status open() { return start(&SmtpEngine::open); }
    Status mail() { return start(&SmtpEngine::mail); }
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
    using Starter = Status (SmtpEngine::*)();
    Status start(Starter starter);
    SmtpEngine& mutableEngine() { return engine_; }

private:
    void run();
    void perform(const SmtpAction& action);
    void resolve(const QString& host);
    void prepareTls();
    void tlsFailed();
    QSslSocket& socket();

    const Clock& clock_;
    SmtpEngine engine_;
    QSslSocket* socket_ = nullptr; ///< made by socket() on first use
    bool tcpUp_ = false;           ///< the TCP connection is established
    bool tlsPending_ = false;      ///< a handshake runs (implicit TLS or STARTTLS)
    QString tlsError_;             ///< why the certificate was refused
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
    bool startTlsSync() { return runSync(&SmtpEngine::startTls); }
    bool openSync() { return runSync(&SmtpEngine::open); }
    bool mailSync() { return runSync(&SmtpEngine::mail); }
    void abortSync() { abort(); }

    /// The program is ending: the wait in progress ends at once, and every
    /// later request fails at once, without a report.
    void cancelWaits();
    [[nodiscard]] bool waitsCancelled() const { return cancelled_; }

private:
    bool runSync(Starter starter);
    // Pumps the event loop until the request ends, the deadline passes or
    // abort() is called (then false).
    bool waitUntilReady();

    bool cancelled_ = false;
    QEventLoop* waiting_ = nullptr;

    int timeoutMs_ = kDefaultTimeoutMs;
    std::uint32_t deadline_ = 0;
};

} // namespace th::notify
