/*
 * Drives SmtpEngine over a QSslSocket that is created on first use. The engine decides the
 * protocol and queues SmtpActions; run() drains them through perform(), which turns each into a
 * host lookup, a socket call or a signal. Socket and lookup events go back into the engine's
 * on...() methods, each followed by run(), so the actions they queue go out at once. tcpUp_ and
 * tlsPending_ separate a refused connection from a failed TLS handshake, and tlsError_ carries the
 * certificate reason from sslErrors to tlsFailed. SyncSmtpClient blocks by pumping a nested
 * QEventLoop until settled finds the engine Ready.
 */
#include "smtp_client.h"

#include "common/logging.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace th::notify {

namespace {

// Maps Qt socket errors onto smtp_error numbers. Any error not listed, TLS errors included, counts
// as a refused connection.
int socketErrorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return smtp_error::kConnectionRefused;
    case QAbstractSocket::HostNotFoundError:
        return smtp_error::kHostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return smtp_error::kTimedOut;
    case QAbstractSocket::NetworkError:
        return smtp_error::kNetworkUnreachable;
    default:
        return smtp_error::kConnectionRefused;
    }
}

QString describeCertificateErrors(const QList<QSslError>& errors, const QSslCertificate& peer)
{
    QStringList reasons;
    // The socket's peer certificate is preferred; when it is null, the first error that carries a
    // certificate supplies one.
    QSslCertificate certificate = peer;
    for (const QSslError& e : errors) {
        reasons.append(e.errorString());
        if (certificate.isNull())
            certificate = e.certificate();
    }
    QString text = QStringLiteral("certificate refused: ") + reasons.join(QStringLiteral("; "));
    if (!certificate.isNull())
        text += QStringLiteral(" (server certificate SHA-256 %1)")
                    .arg(QString::fromLatin1(
                        certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper()));
    return text;
}

} // namespace

SmtpClient::SmtpClient(const Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      engine_(clock)
{
    // The engine sends this name in HELO/EHLO whenever SmtpOptions::signOn is empty.
    engine_.setLocalHostName(QHostInfo::localHostName());
}

QSslSocket& SmtpClient::socket()
{
    if (socket_)
        return *socket_;
    // Made on the first connection: a TLS socket loads the TLS library,
    // megabytes that a monitor without mail never needs.
    socket_ = new QSslSocket(this);
    QObject::connect(socket_, &QSslSocket::connected, this, [this] {
        // Commands and body lines go out one small write at a time; waiting
        // to coalesce them would only meet the peer's delayed ACK.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        tcpUp_ = true;
        // tlsPending_ is already set for an implicit-TLS connect, so the engine hears of that
        // connection only from the encrypted handler.
        if (tlsPending_)
            return; // implicit TLS: connected once encrypted
        engine_.onConnected(0);
        run();
    });
    QObject::connect(socket_, &QSslSocket::encrypted, this, [this] {
        tlsPending_ = false;
        qCDebug(lcMail) << "TLS established:" << socket_->sessionCipher().name()
                        << socket_->sessionProtocol();
        // Still Connecting means the implicit-TLS connection is complete; any other state means a
        // STARTTLS handshake finished.
        if (engine_.state() == SmtpState::Connecting)
            engine_.onConnected(0);
        else
            engine_.onEncrypted();
        run();
    });
    QObject::connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Not ignored: the handshake fails next and tlsFailed reports this.
        tlsError_ = describeCertificateErrors(errors, socket_->peerCertificate());
        qCWarning(lcMail) << "TLS:" << tlsError_;
    });
    QObject::connect(socket_, &QSslSocket::errorOccurred, this,
                     [this](QAbstractSocket::SocketError error) {
                         // An error while the TCP link is up and a handshake is running is a TLS
                         // failure, whether it is a refused certificate or a broken handshake.
                         if (tlsPending_ && tcpUp_) {
                             tlsFailed(); // connected, the handshake failed
                             return;
                         }
                         if (engine_.state() != SmtpState::Connecting)
                             return; // a live connection's end comes as disconnected
                         tlsPending_ = false;
                         // Only a connection attempt reaches the engine here, carrying the mapped
                         // error number; run() then sends out the failure report.
                         engine_.onConnected(socketErrorNumber(error));
                         run();
                     });
    QObject::connect(socket_, &QSslSocket::readyRead, this, [this] {
        const QByteArray bytes = socket_->readAll();
        // Only what the server says: the client's lines may hold the login.
        qCDebug(lcMail).noquote() << "S:" << QString::fromUtf8(bytes).trimmed();
        engine_.onReceived(bytes);
        run();
    });
    QObject::connect(socket_, &QSslSocket::bytesWritten, this, [this](qint64) {
        // onSent, which moves the message body on by one line, runs only once the socket's write
        // buffer is empty, so body lines leave one at a time.
        if (socket_->bytesToWrite() > 0)
            return;
        engine_.onSent();
        run();
    });
    QObject::connect(socket_, &QSslSocket::disconnected, this, [this] {
        // tcpUp_ is cleared here, but its old value decides: a close during a handshake on a live
        // link is reported as a TLS failure, not as a server close.
        const bool wasUp = std::exchange(tcpUp_, false);
        if (tlsPending_ && wasUp) {
            tlsFailed();
            return;
        }
        engine_.onClosed();
        run();
    });
    return *socket_;
}

void SmtpClient::tlsFailed()
{
    tlsPending_ = false;
    // The certificate reason from sslErrors is preferred; otherwise the socket's own error text is
    // used. It is cleared so that a later connection cannot report it.
    QString reason = tlsError_;
    if (reason.isEmpty())
        reason = socket_->errorString();
    tlsError_.clear();
    engine_.onTlsFailed(reason);
    run();
}

void SmtpClient::prepareTls()
{
    // Each connection starts from the default configuration, so a changed caFile takes effect on
    // the next connect.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString caFile = engine_.options().caFile;
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // An unreadable caFile only logs a warning; verification then relies on the default CA
        // certificates alone.
        if (extra.isEmpty())
            qCWarning(lcMail) << "no certificate read from" << caFile;
        tls.addCaCertificates(extra);
    }
    socket_->setSslConfiguration(tls);
    // The name the user gave is what the certificate must be for, not the
    // address it resolved to.
    socket_->setPeerVerifyName(engine_.options().host.trimmed());
    tlsError_.clear();
}

SmtpClient::~SmtpClient()
{
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    if (socket_) {
        // Signals are cut before the abort, which can emit disconnected at once, so no handler
        // runs against an object being destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

Status SmtpClient::start(Starter starter)
{
    // Calls the engine's request method through the member pointer. The returned Status only tells
    // whether the request started; the outcome comes later through requestDone.
    Status started = (engine_.*starter)();
    run();
    return started;
}

void SmtpClient::abort()
{
    engine_.abort();
    run();
}

void SmtpClient::run()
{
    // Actions may call back into the engine (a socket abort reports the
    // close at once); the outermost call drains everything in order.
    if (running_)
        return;
    running_ = true;
    // Performing an action can queue further ones, so the loop repeats until takeActions comes
    // back empty.
    for (;;) {
        const std::vector<SmtpAction> actions = engine_.takeActions();
        if (actions.empty())
            break;
        for (const SmtpAction& action : actions)
            perform(action);
    }
    running_ = false;
    // Emitted after every drain, so a synchronous wait re-checks the engine's state each time.
    emit settled();
}

void SmtpClient::perform(const SmtpAction& action)
{
    switch (action.kind) {
    case SmtpAction::Kind::Resolve:
        resolve(action.host);
        break;
    case SmtpAction::Kind::Connect: {
        // Any previous connection on the reused socket is cut before binding and connecting again.
        socket().abort();
        const QString local = engine_.options().localAddr;
        if (!local.isEmpty() && local != QLatin1String("0.0.0.0"))
            socket_->bind(QHostAddress(local));
        prepareTls();
        tcpUp_ = false;
        tlsPending_ = action.tls;
        if (action.tls)
            socket_->connectToHostEncrypted(action.host, action.port,
                                            engine_.options().host.trimmed());
        else
            socket_->connectToHost(QHostAddress(action.host), action.port);
        break;
    }
    case SmtpAction::Kind::StartTls:
        // tlsPending_ must be set before the handshake starts, so that errors and closes during it
        // are routed to tlsFailed.
        tlsPending_ = true;
        socket().startClientEncryption();
        break;
    case SmtpAction::Kind::Send:
        socket().write(action.bytes);
        break;
    case SmtpAction::Kind::DataLine:
        // Emitted once per body line queued.
        emit dataLineSent();
        break;
    case SmtpAction::Kind::Close:
        if (socket_)
            socket_->disconnectFromHost();
        break;
    case SmtpAction::Kind::Abort:
        tlsPending_ = false;
        // An abort also cancels a host lookup still in flight, so its callback never reaches the
        // engine.
        if (lookupId_ >= 0) {
            QHostInfo::abortHostLookup(lookupId_);
            lookupId_ = -1;
        }
        if (socket_)
            socket_->abort();
        break;
    case SmtpAction::Kind::RequestDone: {
        const int request = static_cast<int>(action.request);
        const int error = action.error;
        // Reported from the event queue, as the callers expect.
        QMetaObject::invokeMethod(
            this, [this, request, error] { emit requestDone(request, error); },
            Qt::QueuedConnection);
        break;
    }
    }
}

void SmtpClient::resolve(const QString& host)
{
    QHostAddress address;
    // A literal address skips the lookup and is reported to the engine at once.
    if (address.setAddress(host)) {
        engine_.onResolved(0, address.toString());
        return;
    }
    if (host.trimmed().isEmpty()) {
        engine_.onResolved(smtp_error::kHostNotFound, {}, QStringLiteral("Host not found"));
        return;
    }
    // lookupId_ is kept so that abort and the destructor can cancel the lookup.
    lookupId_ = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        lookupId_ = -1;
        const auto addresses = info.addresses();
        // The first IPv4 address is preferred; without one, the first address of any kind is used.
        const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            // Only HostNotFound maps to kHostNotFound; any other lookup error is reported as
            // kTryAgain.
            const int error = info.error() == QHostInfo::HostNotFound ? smtp_error::kHostNotFound
                                                                      : smtp_error::kTryAgain;
            engine_.onResolved(error, {}, info.errorString());
        } else {
            engine_.onResolved(0, (v4 != addresses.end() ? *v4 : addresses.first()).toString());
        }
        // The callback runs outside run(), so it drains the actions onResolved queued.
        run();
    });
}

SyncSmtpClient::SyncSmtpClient(const Clock& clock, QObject* parent)
    : SmtpClient(clock, parent)
{
    // Each body line handed to the network renews the deadline, so a long
    // message does not time out while it is flowing.
    QObject::connect(this, &SmtpClient::dataLineSent, this, [this] {
        // With timeoutMs_ at 0 this deadline is set but never checked.
        deadline_ = this->clock().tickCount() + static_cast<std::uint32_t>(timeoutMs_);
    });
}

void SyncSmtpClient::cancelWaits()
{
    cancelled_ = true;
    // Only the innermost wait is quit directly; outer waits see cancelled_ when control returns to
    // them.
    if (waiting_)
        waiting_->quit();
}

bool SyncSmtpClient::runSync(Starter starter)
{
    // Once the program is quitting, nested event loops return at once: a
    // wait would spin until its deadline.
    if (cancelled_)
        return false;
    if (!start(starter))
        return false;
    return waitUntilReady();
}

bool SyncSmtpClient::waitUntilReady()
{
    deadline_ = clock().tickCount() + static_cast<std::uint32_t>(timeoutMs_);
    for (;;) {
        if (state() == SmtpState::Ready)
            return engine().requestResult() == 0;
        if (cancelled_ || QCoreApplication::closingDown())
            break;
        // Even without a timeout the loop wakes every 100 ms, so cancellation and program shutdown
        // are noticed.
        int waitMs = 100;
        if (timeoutMs_ > 0) {
            // The difference is taken unsigned and then read as signed, which survives the tick
            // counter wrapping. With a deadline of 5 and a current tick of 0xFFFFFFF0, remaining
            // is 21.
            const auto remaining = static_cast<std::int32_t>(deadline_ - clock().tickCount());
            if (remaining <= 0)
                break;
            waitMs = std::min<int>(remaining, 100);
        }
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(this, &SmtpClient::settled, &loop, &QEventLoop::quit);
        timer.start(waitMs);
        // The outer loop pointer is saved and restored, so when a handler starts another
        // synchronous request inside this wait, cancelWaits still reaches the innermost loop.
        QEventLoop* const outer = std::exchange(waiting_, &loop);
        loop.exec();
        waiting_ = outer;
    }
    // abort() ends a running request with kAborted; setError then leaves "426 Timeout" as the text
    // callers read.
    abort();
    mutableEngine().setError(smtp_error::kAborted, QStringLiteral("426 Timeout"));
    return false;
}

} // namespace th::notify
