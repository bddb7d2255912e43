// twinharbord's control socket against whatever a client sends: the real
// ControlServer on a Unix socket, a client writing the input in pieces. Each
// command line gets exactly one reply, in order, with the pause held as the
// commands say; a line longer than the limit is answered "error line too
// long" and ends the connection, so nothing after it is ever carried out; a
// pause ends with its connection.
#include "common/monitor_service.h"
#include "fuzz_support.h"
#include "service/control_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr qsizetype kMaxLine = 256; // the server's limit, newline not counted
const QByteArray kStatusText = "running: 1 enclosure, OK";

std::unique_ptr<th::service::ControlServer> server;
bool permitted = true;

void pump(int ms = 0)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

/// The replies the server owes for data, in order; stops at a long line,
/// setting closesAt to the bytes the server has then seen.
QList<QByteArray> expectedReplies(const QByteArray& data, qsizetype& closesAt)
{
    QList<QByteArray> replies;
    bool paused = false;
    closesAt = -1;
    qsizetype at = 0;
    while (at < data.size()) {
        const qsizetype end = data.indexOf('\n', at);
        const qsizetype length = (end < 0 ? data.size() : end) - at;
        if (length > kMaxLine) {
            replies << "error line too long";
            closesAt = at + kMaxLine + 1;
            break;
        }
        if (end < 0)
            break; // an unfinished short line waits
        const QByteArray command = data.mid(at, length).trimmed();
        at = end + 1;
        if (command == th::kControlStatus) {
            replies << kStatusText;
        } else if (command == th::kControlPause || command == th::kControlContinue) {
            if (!permitted) {
                replies << "error not permitted";
                continue;
            }
            paused = command == th::kControlPause;
            replies << (paused ? th::kReplyPaused : th::kReplyRunning);
        } else {
            replies << "error unknown command";
        }
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    server = std::make_unique<th::service::ControlServer>(
        []() { return QString::fromLatin1(kStatusText); });
    server->setAuthorizer([](const th::service::PeerCredentials& peer) {
        // The real check runs too; the input decides the answer.
        (void)th::service::mayControl(peer);
        return permitted;
    });
    if (!server->listen(th::fuzz::scratchDirectory() + QStringLiteral("/control"))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server->errorString()));
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const std::uint8_t flags = data[0];
    permitted = (flags & 1) != 0;
    const qsizetype piece = 1 + (flags >> 1) * 8; // 1 .. 1017 bytes a write
    QByteArray sent(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    qsizetype closesAt = -1;
    const QList<QByteArray> expected = expectedReplies(sent, closesAt);
    const bool closes = closesAt >= 0;
    // The client stops where the server has seen enough to close: a write
    // into a closed connection makes QLocalSocket drop what it has received.
    if (closes)
        sent.truncate(closesAt);

    QLocalSocket client;
    client.connectToServer(server->path());
    if (!client.waitForConnected(1000))
        std::abort();
    QByteArray received;
    for (qsizetype at = 0; at < sent.size() && client.state() == QLocalSocket::ConnectedState;
         at += piece) {
        client.write(sent.mid(at, piece));
        client.flush();
        pump();
        received += client.readAll();
    }
    const QDeadlineTimer deadline(5000);
    while (received.count('\n') < expected.size() && !deadline.hasExpired()) {
        pump(5);
        received += client.readAll();
        if (client.state() != QLocalSocket::ConnectedState && client.bytesAvailable() == 0)
            break;
    }
    received += client.readAll();
    QList<QByteArray> replies = received.split('\n');
    replies.removeLast(); // after the last newline
    if (replies != expected) {
        std::fprintf(stderr, "expected %lld replies, got %lld\n",
                     static_cast<long long>(expected.size()),
                     static_cast<long long>(replies.size()));
        for (qsizetype i = 0; i < replies.size(); ++i)
            std::fprintf(stderr, "  %s\n", replies[i].constData());
        std::abort();
    }
    if (closes) {
        // The server ends the connection after a long line.
        const QDeadlineTimer closing(5000);
        while (client.state() == QLocalSocket::ConnectedState && !closing.hasExpired()) {
            pump(5);
            client.readAll();
        }
        if (client.state() == QLocalSocket::ConnectedState)
            std::abort();
    }
    client.abort();
    // A pause never outlives its connection.
    const QDeadlineTimer released(5000);
    while (server->isPaused() && !released.hasExpired())
        pump(5);
    if (server->isPaused())
        std::abort();
    return 0;
}
