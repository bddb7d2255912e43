#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QLockFile>

namespace th {

namespace {
constexpr char kActivate[] = "activate\n";
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent),
      name_(std::move(name))
{
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

bool SingleInstance::activateRunningCopy(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::runningCopyAnswers(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    // Only reached when nobody answered: whatever socket is there is stale.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(name_);
}

bool SingleInstance::claim()
{
    // Copies started at the same moment take turns: otherwise both could
    // find nobody answering, and the later one would remove the earlier
    // one's socket and run too.
    const QString lockPath = name_.contains(QLatin1Char('/'))
                                 ? name_ + QStringLiteral(".lock")
                                 : QDir(QDir::tempPath()).filePath(name_ + QStringLiteral(".lock"));
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0); // a crashed holder's lock is recognised by its pid
    const bool locked = lock.tryLock(kClaimWaitMs);
    if (activateRunningCopy()) {
        answered_ = true;
        return false;
    }
    const bool listening = listen();
    if (locked)
        lock.unlock();
    return listening;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            if (socket->readAll().contains("activate"))
                emit activationRequested();
        });
    }
}

} // namespace th
