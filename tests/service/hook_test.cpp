// The event program: environment, no shell, limits, failures, a flood.
#include "service/hook_runner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace th::service;

namespace {

// Each test gets a fresh temp dir; the runner reports problems through the lambda, which keeps
// every text in messages and its priority at the same position in priorities.
class Hooks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    /// A /bin/sh script in the temp dir; $D is the temp dir.
    QString script(const char* name, const QString& body)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\nD='" + dir.path() + "'\n" + body + "\n").toUtf8());
        file.close();
        // Owner execute permission lets the runner start the file directly, with the shebang
        // choosing /bin/sh.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                            | QFileDevice::ExeOwner);
        return path;
    }

    QByteArray read(const char* name)
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        // A file that does not exist reads as empty, so a test can also tell that a script never
        // wrote it.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    HookRunner runner{[this](Priority priority, const QString& text) {
        messages << text;
        priorities.push_back(priority);
    }};
    QTemporaryDir dir;
    QStringList messages;
    std::vector<Priority> priorities;
};

// The fields reach the program as TWINHARBOR_EVENT, SEVERITY, TEXT, BUS, TARGET and ENCLOSURE, as
// the environment test below shows: bus 0 and target 2 become "0" and "2".
const HookEvent kRemoved{"disk-removed",           "warning", "HDD2 was removed: X", 0, 2,
                         "ORBEX DUPLEX GUARD 139B"};

TEST_F(Hooks, TheEventIsInTheEnvironmentAndHostileTextsStayData)
{
    // printf '%s' writes the text byte for byte, and "$#" records how many arguments the program
    // got, which must be none.
    runner.setProgram(script("hook", R"(env | grep '^TWINHARBOR_' | sort > "$D/env"
printf '%s' "$TWINHARBOR_TEXT" > "$D/text"
echo "$#" > "$D/argc")"));
    HookEvent hostile = kRemoved;
    // Command substitution, separators, both quote kinds, backticks and a trailing backslash would
    // all act if the text passed through a shell.
    hostile.text = R"(HDD2 was removed: $(touch pwned); rm -f x "quoted" 'single' `id` \)";
    hostile.enclosure = "A;B $(touch pwned2)";
    runner.submit(hostile);
    ASSERT_TRUE(runner.waitForIdle(10000));
    EXPECT_EQ(read("text"), hostile.text.toUtf8());
    EXPECT_EQ(read("argc"), "0\n");
    EXPECT_EQ(read("env"), "TWINHARBOR_BUS=0\n"
                           "TWINHARBOR_ENCLOSURE=A;B $(touch pwned2)\n"
                           "TWINHARBOR_EVENT=disk-removed\n"
                           "TWINHARBOR_SEVERITY=warning\n"
                           "TWINHARBOR_TARGET=2\n"
                           "TWINHARBOR_TEXT="
                               + hostile.text.toUtf8() + "\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    // The current directory is checked too, since an injected command could run there rather than
    // in the temp dir.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));
    EXPECT_EQ(runner.failures(), 0u);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

TEST_F(Hooks, FailuresAreLoggedCountedAndTheNextEventStillRuns)
{
    struct Case {
        const char* body;
        const char* message;
    };
    // A null body points the runner at a path with no file, so starting the program itself fails.
    const Case cases[] = {
        {"exit 3", "failed with exit status 3"},
        {"kill -KILL $$", "ended by a signal"},
        {nullptr, "could not be started"},
        {"sleep 5", "killed after 0.3 s"},
    };
    // With a 300 ms limit, "sleep 5" is killed, and the message gives the limit in seconds as 0.3
    // s.
    runner.setLimitMs(300);
    int n = 0;
    for (const Case& c : cases) {
        messages.clear();
        const QByteArray name = "h" + QByteArray::number(n++);
        runner.setProgram(c.body ? script(name.constData(), c.body)
                                 : dir.filePath("no-such-program"));
        runner.submit(kRemoved);
        ASSERT_TRUE(runner.waitForIdle(10000)) << c.message;
        ASSERT_EQ(messages.size(), 1) << c.message;
        EXPECT_TRUE(messages[0].contains(c.message)) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains("disk-removed"));
        EXPECT_EQ(priorities.back(), Priority::Error);
    }
    EXPECT_EQ(runner.failures(), 4u);

    runner.setProgram(script("ok", "echo ran >> \"$D/ran\""));
    runner.submit(kRemoved);
    ASSERT_TRUE(runner.waitForIdle(10000));
    // The script appends, so exactly one line proves the next event ran once after the four
    // failures.
    EXPECT_EQ(read("ran"), "ran\n");
}

// A run's directory exists only between its mkdir and rmdir, so each count it appends includes the
// run itself.
TEST_F(Hooks, AFloodRunsFourAtATimeAndLosesNothing)
{
    // Each run notes how many run beside it, through directories it makes.
    runner.setProgram(script("slow", R"(mkdir "$D/run.$$"
ls -d "$D"/run.* | wc -l >> "$D/concurrent"
sleep 0.05
rmdir "$D/run.$$"
echo "$TWINHARBOR_TEXT" >> "$D/done")"));
    int most = 0;
    for (int i = 0; i < 100; ++i) {
        HookEvent event = kRemoved;
        event.text = QString::number(i);
        runner.submit(event);
        // running() is read right after each submit; the peak reaching kMaxRunning while some
        // events stay queued shows submit starts up to that many and holds the rest.
        most = std::max(most, runner.running());
    }
    EXPECT_EQ(most, HookRunner::kMaxRunning);
    EXPECT_GT(runner.queued(), 0u);
    ASSERT_TRUE(runner.waitForIdle(60000));
    const QList<QByteArray> done = read("done").trimmed().split('\n');
    EXPECT_EQ(done.size(), 100);
    // 100 lines and 100 distinct numbers mean no event was lost or run twice.
    QSet<QByteArray> unique(done.begin(), done.end());
    EXPECT_EQ(unique.size(), 100);
    for (const QByteArray& count : read("concurrent").trimmed().split('\n'))
        EXPECT_LE(count.trimmed().toInt(), HookRunner::kMaxRunning);
    EXPECT_EQ(runner.failures(), 0u);
}

TEST(HookEnvironment, TheServicesOwnSocketsAreNotPassedOn)
{
    QProcessEnvironment base;
    base.insert("NOTIFY_SOCKET", "/run/systemd/notify");
    base.insert("WATCHDOG_USEC", "1000");
    base.insert("PATH", "/usr/bin");
    // hookEnvironment starts from the given base, drops the notify socket and watchdog variables,
    // keeps the rest and adds the event's variables.
    const QProcessEnvironment env = hookEnvironment(kRemoved, base);
    EXPECT_FALSE(env.contains("NOTIFY_SOCKET"));
    EXPECT_FALSE(env.contains("WATCHDOG_USEC"));
    EXPECT_EQ(env.value("PATH"), "/usr/bin");
    EXPECT_EQ(env.value("TWINHARBOR_ENCLOSURE"), "ORBEX DUPLEX GUARD 139B");
}

} // namespace
