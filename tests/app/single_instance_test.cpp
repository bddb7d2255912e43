/*
 * Checks the single-instance claim from two sides. Separate probe processes race for a name and
 * report on stdout whether they came first or second. In-process SingleInstance objects cover a
 * stale socket file, a listener owned by another user, a path that cannot be listened on, and
 * stray bytes on the socket. Every probe run and every signal wait has a timeout, so a broken
 * claim fails the test instead of hanging it. Each test makes its own name or temporary directory,
 * so tests never meet each other's sockets.
 */
#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace th;

namespace {

QString uniqueName()
{
    // Id128 renders the UUID as bare hex digits, so each test gets a fresh name that no earlier or
    // parallel run can still hold.
    return QStringLiteral("th-test-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
}

QString readLine(QProcess& process, int timeoutMs = 10000)
{
    // canReadLine turns true only once a whole line has arrived, and waitForReadyRead can wake for
    // part of one, so the loop waits again until the newline is there. A timeout returns an empty
    // string, which fails the caller's comparison instead of blocking.
    while (!process.canReadLine())
        if (!process.waitForReadyRead(timeoutMs))
            return {};
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

TEST(SingleInstance, ASecondProcessBringsTheFirstBackAndEnds)
{
    const QString name = uniqueName();
    QProcess first;
    first.start(QStringLiteral(TH_PROBE_PATH), {name});
    ASSERT_TRUE(first.waitForStarted());
    // The second copy starts only after this line is read. Otherwise both could race, and the
    // roles the expectations below assume would not be fixed.
    ASSERT_EQ(readLine(first), "first");

    QProcess second;
    second.start(QStringLiteral(TH_PROBE_PATH), {name});
    // The second copy ends by itself once it has handed over, so waiting for it to finish is
    // enough and no reading loop is needed.
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardOutput()).trimmed(), "second");

    // The first copy hears the activation only after the second has connected, so this line is
    // read once the second has already ended.
    EXPECT_EQ(readLine(first), "activated");
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(SingleInstance, CopiesStartedTogetherLeaveExactlyOneRunning)
{
    const QString name = uniqueName();
    constexpr int kCopies = 4;
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int i = 0; i < kCopies; ++i) {
        copies.push_back(std::make_unique<QProcess>());
        // Every copy is told to expect kCopies - 1 activations, 3 here. The winner prints
        // "activated" three times and then quits; a loser prints "second" and ends without using
        // the count.
        copies.back()->start(QStringLiteral(TH_PROBE_PATH), {name, QString::number(kCopies - 1)});
    }
    int first = 0, second = 0;
    QProcess* running = nullptr;
    // Lines are read copy by copy. A copy that printed nothing within the timeout gives an empty
    // line and counts as neither, which the two counts below then catch.
    for (auto& copy : copies) {
        const QString line = readLine(*copy);
        if (line == "first") {
            ++first;
            running = copy.get();
        } else if (line == "second") {
            ++second;
        }
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, kCopies - 1);
    ASSERT_NE(running, nullptr);
    // Every later copy asked the running one to come back.
    for (int i = 0; i < kCopies - 1; ++i)
        EXPECT_EQ(readLine(*running), "activated");
    for (auto& copy : copies)
        EXPECT_TRUE(copy->waitForFinished(10000));
}

TEST(SingleInstance, AStaleSocketFromACrashedCopyIsTakenOver)
{
    // A socket file nobody listens on, as a crashed copy leaves it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("stale.sock"));
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // address is zero-filled, so the copied path stays NUL-terminated as long as it is shorter
        // than sun_path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
        // Binding creates the socket file. Closing without unlinking leaves that file behind with
        // no listener on it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFile::exists(path));

    SingleInstance instance(path);
    // claim succeeds although the file exists, because nothing answers on it.
    EXPECT_TRUE(instance.claim());
    QSignalSpy activated(&instance, &SingleInstance::activationRequested);

    SingleInstance later(path);
    // The later object reaches the one that took the stale name over, and that one then emits
    // activationRequested within the spy's wait.
    EXPECT_EQ(later.activateRunningCopy(), SingleInstance::Answer::RunningCopy);
    EXPECT_TRUE(activated.wait(5000));
}

TEST(SingleInstance, AnotherUsersListenerIsNotTakenForARunningCopy)
{
    // A directory anyone may create in, as /tmp is, and a process of user
    // nobody listening on the name there.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 0777 lets the probe create its socket in this directory after it has switched to user
    // nobody.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString path = dir.filePath(QStringLiteral("TwinHarborUtility"));
    QProcess squatter;
    squatter.start(QStringLiteral(TH_PROBE_PATH), {QStringLiteral("--squat-as-nobody"), path});
    ASSERT_TRUE(squatter.waitForStarted());
    // If the probe cannot switch user or cannot listen, it ends before printing anything; its
    // stderr is then added to the failure message.
    ASSERT_EQ(readLine(squatter), "listening") << squatter.readAllStandardError().toStdString();

    SingleInstance instance(path);
    // The name is claimed although a listener already answers there, because that listener runs
    // under a different uid.
    EXPECT_TRUE(instance.claim());
    EXPECT_FALSE(instance.answeredByRunningCopy());
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // untrustedPeer describes the other listener by its uid and pid, in the form "uid N, pid M".
    EXPECT_EQ(instance.untrustedPeer(),
              QStringLiteral("uid %1, pid %2").arg(nobody->pw_uid).arg(squatter.processId()));

    // This copy took the name over: a later copy of the same user reaches it.
    QSignalSpy activated(&instance, &SingleInstance::activationRequested);
    SingleInstance later(path);
    EXPECT_FALSE(later.claim());
    EXPECT_TRUE(later.answeredByRunningCopy());
    EXPECT_TRUE(activated.wait(5000));
    // Without the kill, the probe would keep answering until its own 30-second limit.
    squatter.kill();
    squatter.waitForFinished(5000);
}

TEST(SingleInstance, TheSocketLivesInTheUsersRuntimeDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // qgetenv returns a null array when the variable is unset, which the restore below tells apart
    // from a set but empty value.
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    EXPECT_EQ(instanceSocketPath(), dir.filePath(QStringLiteral("TwinHarborUtility")));
    if (old.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", old);
}

TEST(SingleInstance, ANameThatCannotBeListenedOnIsNotTakenForARunningCopy)
{
    QTemporaryDir dir;
    // The path lies under directories that do not exist, so listening on it fails.
    SingleInstance instance(dir.filePath(QStringLiteral("no/such/dir/TwinHarborUtility")));
    EXPECT_FALSE(instance.claim());
    EXPECT_FALSE(instance.answeredByRunningCopy());
    // A failed listen is kept apart from a refused claim: answeredByRunningCopy stays false and
    // listenError holds the reason.
    EXPECT_FALSE(instance.listenError().isEmpty());

    // A copy that was answered says so.
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.claim());
    SingleInstance second(name);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.answeredByRunningCopy());
}

TEST(SingleInstance, GarbageOnTheSocketIsNotAnActivation)
{
    const QString name = uniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.claim());
    QSignalSpy activated(&instance, &SingleInstance::activationRequested);
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(2000));
    // A whole line is sent, but it is not an activation request.
    socket.write("hello\n");
    socket.flush();
    // wait returns false when no signal arrives within 300 ms, which is the outcome required here.
    EXPECT_FALSE(activated.wait(300));
}

} // namespace
