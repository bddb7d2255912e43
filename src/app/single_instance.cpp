#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace th {

namespace {

constexpr char kActivate[] = "activate\n";
constexpr mode_t kPrivateDirectoryMode = 0700;

/// root's own directory under /run: created 0700 when missing; refused when
/// it is anything but a directory owned by root.
QString rootRuntimeDirectory()
{
    const QByteArray path = QFile::encodeName(QString::fromLatin1(kRootRuntimeDirectory));
    if (::mkdir(path.constData(), kPrivateDirectoryMode) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0)
        return {};
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), kPrivateDirectoryMode) != 0)
        return {};
    return QString::fromLatin1(kRootRuntimeDirectory);
}

/// The peer of a connected local socket when it runs as another user than
/// this process: "uid U, pid P"; empty when it is this user.
QString foreignPeer(qintptr descriptor)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return QStringLiteral("a peer whose credentials cannot be read");
    if (peer.uid == ::geteuid())
        return {};
    return QStringLiteral("uid %1, pid %2").arg(peer.uid).arg(peer.pid);
}

} // namespace

QString instanceSocketPath()
{
    const QString directory =
        ::geteuid() == 0 && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
            ? rootRuntimeDirectory()
            : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty())
        return {};
    return QDir(directory).filePath(QString::fromLatin1(kInstanceName));
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent),
      name_(std::move(name))
{
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::Answer SingleInstance::activateRunningCopy(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return Answer::Nobody;
    // Whoever listens must be this user: another user's listener would
    // otherwise keep this copy (and its monitoring) from running.
    const QString foreign = foreignPeer(socket.socketDescriptor());
    if (!foreign.isEmpty()) {
        untrustedPeer_ = foreign;
        socket.abort();
        return Answer::Untrusted;
    }
    socket.write(kActivate);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return Answer::RunningCopy;
}

bool SingleInstance::runningCopyAnswers(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Another user's listener is no copy of this program.
    const bool ours = foreignPeer(socket.socketDescriptor()).isEmpty();
    socket.abort();
    return ours;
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
    if (name_.isEmpty()) {
        listenError_ = QStringLiteral("no private runtime directory for the instance socket");
        return false;
    }
    // Copies started at the same moment take turns: otherwise both could
    // find nobody answering, and the later one would remove the earlier
    // one's socket and run too.
    const QString lockPath = name_.contains(QLatin1Char('/'))
                                 ? name_ + QStringLiteral(".lock")
                                 : QDir(QDir::tempPath()).filePath(name_ + QStringLiteral(".lock"));
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0); // a crashed holder's lock is recognised by its pid
    const bool locked = lock.tryLock(kClaimWaitMs);
    const Answer answer = activateRunningCopy();
    if (answer == Answer::RunningCopy) {
        answered_ = true;
        return false;
    }
    const bool listening = listen();
    if (!listening)
        listenError_ = server_.errorString();
    if (locked)
        lock.unlock();
    // An untrusted answer proves nothing about a running copy: run anyway.
    return listening || answer == Answer::Untrusted;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!foreignPeer(socket->socketDescriptor()).isEmpty()) {
            socket->abort(); // only this user's copies may call this one back
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            if (socket->readAll().contains("activate"))
                emit activationRequested();
        });
    }
}

} // namespace th
