#include "smtp_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace th::notify {

namespace {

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

} // namespace

SmtpClient::SmtpClient(const Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      engine_(clock),
      socket_(new QTcpSocket(this))
{
    engine_.setLocalHostName(QHostInfo::localHostName());
    QObject::connect(socket_, &QTcpSocket::connected, this, [this] {
        // Commands and body lines go out one small write at a time; waiting
        // to coalesce them would only meet the peer's delayed ACK.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        engine_.onConnected(0);
        run();
    });
    QObject::connect(socket_, &QTcpSocket::errorOccurred, this,
                     [this](QAbstractSocket::SocketError error) {
                         if (engine_.state() != SmtpState::Connecting)
                             return; // a live connection's end comes as disconnected
                         engine_.onConnected(socketErrorNumber(error));
                         run();
                     });
    QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] {
        engine_.onReceived(socket_->readAll());
        run();
    });
    QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this](qint64) {
        if (socket_->bytesToWrite() > 0)
            return;
        engine_.onSent();
        run();
    });
    QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] {
        engine_.onClosed();
        run();
    });
}

SmtpClient::~SmtpClient()
{
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    socket_->disconnect(this);
    socket_->abort();
}

QString SmtpClient::start(Starter starter)
{
    QString refused = (engine_.*starter)();
    run();
    return refused;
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
    for (;;) {
        const std::vector<SmtpAction> actions = engine_.takeActions();
        if (actions.empty())
            break;
        for (const SmtpAction& action : actions)
            perform(action);
    }
    running_ = false;
    emit settled();
}

void SmtpClient::perform(const SmtpAction& action)
{
    switch (action.kind) {
    case SmtpAction::Kind::Resolve:
        resolve(action.host);
        break;
    case SmtpAction::Kind::Connect: {
        socket_->abort();
        const QString local = engine_.options().localAddr;
        if (!local.isEmpty() && local != QLatin1String("0.0.0.0"))
            socket_->bind(QHostAddress(local));
        socket_->connectToHost(QHostAddress(action.host), action.port);
        break;
    }
    case SmtpAction::Kind::Send:
        socket_->write(action.bytes);
        break;
    case SmtpAction::Kind::DataLine:
        emit dataLineSent();
        break;
    case SmtpAction::Kind::Close:
        socket_->disconnectFromHost();
        break;
    case SmtpAction::Kind::Abort:
        if (lookupId_ >= 0) {
            QHostInfo::abortHostLookup(lookupId_);
            lookupId_ = -1;
        }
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
    if (address.setAddress(host)) {
        engine_.onResolved(0, address.toString());
        return;
    }
    if (host.trimmed().isEmpty()) {
        engine_.onResolved(smtp_error::kHostNotFound, {}, QStringLiteral("Host not found"));
        return;
    }
    lookupId_ = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        lookupId_ = -1;
        const auto addresses = info.addresses();
        const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            const int error = info.error() == QHostInfo::HostNotFound ? smtp_error::kHostNotFound
                                                                      : smtp_error::kTryAgain;
            engine_.onResolved(error, {}, info.errorString());
        } else {
            engine_.onResolved(0, (v4 != addresses.end() ? *v4 : addresses.first()).toString());
        }
        run();
    });
}

SyncSmtpClient::SyncSmtpClient(const Clock& clock, QObject* parent)
    : SmtpClient(clock, parent)
{
    // Each body line handed to the network renews the deadline, so a long
    // message does not time out while it is flowing.
    QObject::connect(this, &SmtpClient::dataLineSent, this, [this] {
        deadline_ = this->clock().tickCount() + static_cast<std::uint32_t>(timeoutMs_);
    });
}

bool SyncSmtpClient::runSync(Starter starter)
{
    if (!start(starter).isEmpty())
        return false;
    return waitUntilReady();
}

bool SyncSmtpClient::waitUntilReady()
{
    deadline_ = clock().tickCount() + static_cast<std::uint32_t>(timeoutMs_);
    for (;;) {
        if (state() == SmtpState::Ready)
            return engine().requestResult() == 0;
        if (QCoreApplication::closingDown())
            break;
        int waitMs = 100;
        if (timeoutMs_ > 0) {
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
        loop.exec();
    }
    abort();
    mutableEngine().setError(smtp_error::kAborted, QStringLiteral("426 Timeout"));
    return false;
}

} // namespace th::notify
