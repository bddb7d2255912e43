#include "app/system_services.h"

#include "common/monitor_service.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>

namespace th {

namespace {

constexpr int kDbusTimeoutMs = 3000;
constexpr int kControlTimeoutMs = 3000;
constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";

void callLogind(const char* method)
{
    if (!QDBusConnection::systemBus().isConnected())
        return;
    auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
        QString::fromLatin1(kLogindManager), QString::fromLatin1(method));
    message << false; // not interactive: never wait for a polkit dialog
    QDBusConnection::systemBus().call(message, QDBus::Block, kDbusTimeoutMs);
}

} // namespace

MonitorServiceControl::MonitorServiceControl(QString socketPath)
    : socketPath_(socketPath.isEmpty() ? controlSocketPathForClient() : std::move(socketPath))
{
}

MonitorServiceControl::~MonitorServiceControl() = default;

bool MonitorServiceControl::holdsPause() const
{
    return socket_ && socket_->state() == QLocalSocket::ConnectedState;
}

namespace {

/// Sends one command and reads its one-line answer; empty on any failure.
QByteArray exchange(QLocalSocket& socket, const char* command)
{
    socket.write(QByteArray(command) + '\n');
    if (!socket.waitForBytesWritten(kControlTimeoutMs))
        return {};
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kControlTimeoutMs))
            return {};
    return socket.readLine().trimmed();
}

} // namespace

void MonitorServiceControl::setMonitorServicePaused(bool pause)
{
    if (pause) {
        if (holdsPause())
            return;
        socket_ = std::make_unique<QLocalSocket>();
        socket_->connectToServer(socketPath_);
        // No service, or one that does not let this user pause it: go on
        // as before, silently.
        if (!socket_->waitForConnected(kControlTimeoutMs)
            || exchange(*socket_, kControlPause) != kReplyPaused)
            socket_.reset();
        return;
    }
    if (!holdsPause()) {
        socket_.reset();
        return;
    }
    exchange(*socket_, kControlContinue);
    // Closing the connection releases the pause even without an answer.
    socket_->disconnectFromServer();
    socket_.reset();
}

void LogindPowerService::reboot()
{
    callLogind("Reboot");
}

void LogindPowerService::powerOff()
{
    callLogind("PowerOff");
}

void shutDownSystem(PowerService& power, bool powerOff)
{
    if (powerOff)
        power.powerOff();
    else
        power.reboot();
}

} // namespace th
