// The control socket: pause held per connection, status for anyone,
// pause only for those allowed, and the desktop program's client.
#include "app/system_services.h"
#include "service/control_server.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace th::service;

namespace {

class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.listen(path())) << server.errorString().toStdString();
    }
    QString path() const { return dir.filePath("control"); }

    /// Sends a command from a client socket and waits for its answer while
    /// the server side runs in this thread's event loop.
    QByteArray ask(QLocalSocket& socket, const char* command)
    {
        if (socket.state() != QLocalSocket::ConnectedState) {
            socket.connectToServer(path());
            if (!socket.waitForConnected(3000))
                return "not connected";
        }
        socket.write(QByteArray(command) + '\n');
        socket.flush();
        for (int i = 0; i < 300 && !socket.canReadLine(); ++i)
            QTest::qWait(10);
        return socket.readLine().trimmed();
    }

    QTemporaryDir dir;
    ControlServer server{[this]() {
        return QStringLiteral("%1: 1 enclosure, OK").arg(server.isPaused() ? "paused" : "running");
    }};
};

TEST_F(Control, APauseLastsWhileItsConnectionHoldsIt)
{
    QSignalSpy changed(&server, &ControlServer::pausedChanged);
    QLocalSocket first, second, observer;
    EXPECT_EQ(ask(observer, "status"), "running: 1 enclosure, OK");
    EXPECT_EQ(ask(first, "pause"), "ok paused");
    EXPECT_EQ(ask(second, "pause"), "ok paused");
    EXPECT_EQ(ask(observer, "status"), "paused: 1 enclosure, OK");
    EXPECT_EQ(ask(first, "continue"), "ok paused") << "the second still holds it";
    // A client that goes away without continuing releases its pause.
    second.disconnectFromServer();
    QTRY_VERIFY_WITH_TIMEOUT(!server.isPaused(), 3000);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(ask(observer, "bogus"), "error unknown command");
}

TEST_F(Control, OnlyPermittedPeersPauseAndABusyServerAnswersWhenDone)
{
    server.setAuthorizer([](const PeerCredentials&) { return false; });
    QLocalSocket client;
    EXPECT_EQ(ask(client, "pause"), "error not permitted");
    EXPECT_EQ(ask(client, "status"), "running: 1 enclosure, OK");
    EXPECT_FALSE(server.isPaused());

    server.setAuthorizer([](const PeerCredentials& peer) { return peer.uid == ::getuid(); });
    server.setBusy(true);
    client.write("pause\n");
    client.flush();
    QTRY_VERIFY_WITH_TIMEOUT(server.isPaused(), 3000);
    QTest::qWait(50);
    EXPECT_FALSE(client.canReadLine()) << "no answer while a poll runs";
    server.setBusy(false);
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 3000);
    EXPECT_EQ(client.readLine().trimmed(), "ok paused");
}

TEST_F(Control, ALongLineEndsTheConnectionAndNothingInItIsCarriedOut)
{
    // The tail of an over-long line was taken as a command of its own:
    // 300 x and "pause" paused the monitor (fuzz_control_server checks it).
    QFile fixture(QStringLiteral(TH_SERVICE_FIXTURES "/control-long-line-then-pause"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QLocalSocket client;
    client.connectToServer(path());
    ASSERT_TRUE(client.waitForConnected(3000));
    client.write(fixture.readAll() + "status\n");
    client.flush();
    QTRY_VERIFY_WITH_TIMEOUT(client.state() != QLocalSocket::ConnectedState, 3000);
    EXPECT_EQ(client.readAll(), "error line too long\n");
    EXPECT_FALSE(server.isPaused());

    // A line at the limit is still a command.
    QLocalSocket second;
    EXPECT_EQ(ask(second, "status"), "running: 1 enclosure, OK");
    second.write(QByteArray(250, ' ') + "status\n");
    second.flush();
    QTRY_VERIFY_WITH_TIMEOUT(second.canReadLine(), 3000);
    EXPECT_EQ(second.readLine(), "running: 1 enclosure, OK\n");
}

TEST(ControlPermission, RootAndOwnUserMayControl)
{
    EXPECT_TRUE(mayControl({::getpid(), 0, 0}));
    EXPECT_TRUE(mayControl({::getpid(), ::geteuid(), ::getegid()}));
}

} // namespace
