/*
 * Serves line commands on a local socket: status, pause and continue. Pause and continue are
 * allowed only for peers that authorizer_ accepts. Each pausing socket joins holders_.
 * pausedChanged(true) fires when the first one joins, and pausedChanged(false) when the last
 * leaves through continue or disconnect. While busy_ is set, pause replies wait in deferred_ until
 * setBusy(false) sends them. mayControl admits root, the same user, or a member of the "disk"
 * group.
 */
#include "service/control_server.h"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QLocalSocket>

#include <optional>
#include <vector>

namespace th::service {

namespace {

/// A line longer than this (its newline not counted) is not a command: it
/// is answered with an error and the connection is closed.
constexpr qint64 kMaxLineLength = 256;

// Reads SO_PEERCRED, the peer's pid, uid and gid at connect time; nullopt if the call fails.
std::optional<PeerCredentials> peerOf(const QLocalSocket& socket)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                     &length)
        != 0)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

/// The supplementary groups of a process, from /proc.
std::vector<gid_t> groupsOf(pid_t pid)
{
    std::vector<gid_t> groups;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return groups;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Groups:"))
            continue;
        // Skips the 7 characters of "Groups:"; for example "Groups:\t4 24 27" gives 4, 24 and 27,
        // and an empty list yields nothing.
        for (const QByteArray& field : line.mid(7).simplified().split(' ')) {
            bool ok = false;
            const uint gid = field.toUInt(&ok);
            if (ok)
                groups.push_back(static_cast<gid_t>(gid));
        }
    }
    return groups;
}

} // namespace

bool mayControl(const PeerCredentials& peer)
{
    if (peer.uid == 0 || peer.uid == ::geteuid())
        return true;
    // Without a "disk" group, only root and the server's own user qualify.
    const group* disk = ::getgrnam("disk");
    if (!disk)
        return false;
    if (peer.gid == disk->gr_gid)
        return true;
    // The supplementary groups come from /proc of the peer pid.
    for (gid_t gid : groupsOf(peer.pid))
        if (gid == disk->gr_gid)
            return true;
    return false;
}

QString controlSocketPathForService()
{
    const QString explicitPath = qEnvironmentVariable(kControlSocketVariable);
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QString runtime =
        qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!runtime.isEmpty())
        return runtime + QLatin1Char('/') + QLatin1String(kControlSocketName);
    return QString::fromLatin1(kControlSocketPath);
}

ControlServer::ControlServer(StatusFunction status, QObject* parent)
    : QObject(parent),
      status_(std::move(status))
{
    // The peer is checked on every command, so anyone may connect.
    server_.setSocketOptions(QLocalServer::WorldAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &ControlServer::onNewConnection);
}

ControlServer::~ControlServer()
{
    // Cleared first, so any release during teardown finds nothing and emits no
    // pausedChanged(false).
    holders_.clear();
    server_.close();
}

bool ControlServer::listen(const QString& path)
{
    // Removes a leftover socket file so listen does not fail on an existing path.
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void ControlServer::onNewConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { onReadable(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket]() {
            // A disconnect drops this socket's pause hold.
            release(socket);
            socket->deleteLater();
        });
    }
}

void ControlServer::onReadable(QLocalSocket* socket)
{
    // After tooLong disconnects, incoming bytes are discarded.
    if (socket->state() != QLocalSocket::ConnectedState) {
        socket->readAll(); // closing after a long line: no more commands
        return;
    }
    const auto tooLong = [socket]() {
        // Nothing of the line, nor after it, is taken as a command.
        socket->readAll();
        socket->write("error line too long\n");
        socket->disconnectFromServer();
    };
    while (socket->canReadLine()) {
        // Peeking 257 bytes accepts a 256-character line with its newline at index 256; a
        // 257-character line has no newline in range and is refused.
        const qsizetype newline = socket->peek(kMaxLineLength + 1).indexOf('\n');
        if (newline < 0) {
            tooLong();
            return;
        }
        // Reads the newline too; trimmed also strips a trailing carriage return.
        const QByteArray command = socket->read(newline + 1).trimmed();
        QByteArray reply;
        // Status needs no permission check.
        if (command == kControlStatus) {
            reply = status_().toUtf8();
        } else if (command == kControlPause || command == kControlContinue) {
            const auto peer = peerOf(*socket);
            if (!peer || !authorizer_(*peer)) {
                reply = "error not permitted";
            } else if (command == kControlPause) {
                const bool first = holders_.empty();
                holders_.insert(socket);
                if (first)
                    emit pausedChanged(true);
                if (busy_) {
                    // The reply is held until setBusy(false); continue skips the write.
                    deferred_.emplace_back(socket);
                    continue;
                }
                reply = kReplyPaused;
            } else {
                release(socket);
                // Other holders can keep the reply at paused.
                reply = isPaused() ? kReplyPaused : kReplyRunning;
            }
        } else {
            reply = "error unknown command";
        }
        socket->write(reply + '\n');
        socket->flush();
    }
    // Bytes left without a newline already exceed the limit.
    if (socket->bytesAvailable() > kMaxLineLength)
        tooLong();
}

void ControlServer::setBusy(bool busy)
{
    busy_ = busy;
    if (busy)
        return;
    // The list is taken out before replying; clear leaves the moved-from vector empty.
    const auto waiting = std::move(deferred_);
    deferred_.clear();
    for (const QPointer<QLocalSocket>& socket : waiting) {
        // Null when the socket was deleted after a disconnect.
        if (!socket)
            continue;
        // The reply reflects whether this socket still holds the pause when the busy state ends.
        socket->write(QByteArray(holders_.count(socket.data()) > 0 ? kReplyPaused : kReplyRunning)
                      + '\n');
        socket->flush();
    }
}

void ControlServer::release(QLocalSocket* socket)
{
    if (holders_.erase(socket) > 0 && holders_.empty())
        emit pausedChanged(false);
}

} // namespace th::service
