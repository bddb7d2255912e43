// The real program against the real simulator, as separate processes: the
// start, the enclosures in the log, a second copy that ends at once, and the
// end by SIGTERM that logs "closed by OS" and then "closed".
#include "app/command_line.h"
#include "app/device_arrival.h"
#include "app/enclosure_discovery.h"
#include "support/monitor_log_lines.h"
#include "support/sim_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

namespace {

// RunsListsTheEnclosures expects target 2 to be logged as 139B though no revision is given here,
// and target 5 as the 141B given.
const char* const kScenario = R"({"adapters": ["sim-bus"],
  "devices": [{"ha": 0, "target": 2}, {"ha": 0, "target": 5, "revision": "141B"}]})";

// Written into each fixture's directory before the program starts; the monitor-table test
// overwrites it with the shared monitor settings.
const char* const kSettings = "[General]\nUpdateTimer=10\nSaveLogHours=12\nCompareSpeed=2\n"
                              "ErrorPopup=0\nShowOnStart=0\n";

// False when the file cannot be opened or write returns -1; a short write still counts as success.
bool writeFile(const QString& path, const char* text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) >= 0;
}

class Programs : public ::testing::Test {
protected:
    // The simulator starts here, before any program, so its socket exists when the program
    // connects. The program later runs in run/, where its log is written. TWINHARBOR_BUS and
    // TWINHARBOR_SETTINGS are removed so the caller's environment cannot reach the program. Bus
    // and settings then come only from the arguments in startProgram.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("run"));
        ASSERT_TRUE(writeFile(dir.filePath("settings.ini"), kSettings));
        ASSERT_TRUE(sim.start(kScenario));

        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.path()); // a private single-instance socket
        env.insert("TWINHARBOR_SCREENSHOT_DIR", dir.filePath("shots"));
        env.remove("TWINHARBOR_BUS");
        env.remove("TWINHARBOR_SETTINGS");
    }

    QString socket() const { return dir.filePath("sim.sock"); }

    // Does not wait: callers check waitForStarted or waitForFinished themselves.
    void startProgram(QProcess& program)
    {
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.filePath("run"));
        program.start(QStringLiteral(TH_APP_PATH),
                      {"--bus", "sim:" + socket(), "--settings", dir.filePath("settings.ini")});
    }

    // Strips the first 29 bytes of each line and keeps the trimmed rest. Lines of 29 bytes or
    // fewer are dropped, including the empty piece after the final newline. A missing log gives an
    // empty list.
    QStringList logTexts() const
    {
        QFile file(dir.filePath("run/TwinHarbor.Log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList texts;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.size() > 29)
                texts << QString::fromUtf8(line.mid(29)).trimmed();
        return texts;
    }

    QTemporaryDir dir;
    // dir is declared before sim, so it is built first and socket() already has a path here.
    th::test::SimulatorProcess sim{socket()};
    QProcessEnvironment env;
};

TEST_F(Programs, RunsListsTheEnclosuresKeepsOneCopyAndEndsOnSigterm)
{
    QProcess program;
    startProgram(program);
    ASSERT_TRUE(program.waitForStarted());
    QByteArray out;
    // Reads stdout until the marker appears or 20 s pass with no output. The assert then prints
    // both streams.
    while (!out.contains("initial scan finished") && program.waitForReadyRead(20000))
        out += program.readAllStandardOutput();
    ASSERT_TRUE(out.contains("initial scan finished"))
        << out.toStdString() << program.readAllStandardError().toStdString();

    // Same environment, so the same runtime directory: the second copy must exit with kExitOk
    // while the first keeps running.
    QProcess second;
    startProgram(second);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), th::kExitOk);
    EXPECT_EQ(program.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), th::kExitOk);

    const QStringList texts = logTexts();
    // Guards the second-to-last index used below.
    ASSERT_GE(texts.size(), 4);
    EXPECT_EQ(texts.first(), "Twin Harbor Utility version 1.00 started.");
    EXPECT_TRUE(texts.contains("0 - sim-bus, 2 - ORBEX DUPLEX GUARD 139B OK."))
        << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("0 - sim-bus, 5 - ORBEX DUPLEX GUARD 141B OK."))
        << texts.join('|').toStdString();
    EXPECT_EQ(texts[texts.size() - 2], "Twin Harbor Utility version 1.00 closed by OS.");
    EXPECT_EQ(texts.last(), "Twin Harbor Utility version 1.00 closed.");
}

TEST_F(Programs, WritesTheLinesOfTheSharedTableForTheSameFaults)
{
    // The monitor service is held to the same table (tests/service).
    ASSERT_TRUE(writeFile(dir.filePath("settings.ini"), th::test::kMonitorSettings));
    QProcess program;
    startProgram(program);
    ASSERT_TRUE(program.waitForStarted());
    QByteArray out;
    while (!out.contains("initial scan finished") && program.waitForReadyRead(20000))
        out += program.readAllStandardOutput();
    ASSERT_TRUE(out.contains("initial scan finished"));

    const QString log = dir.filePath("run/TwinHarbor.Log");
    // Faults are applied one at a time, and each line must appear before the next fault. The log
    // is polled up to 150 times at 100 ms, about 15 s per fault.
    for (const th::test::Fault& fault : th::test::faults()) {
        ASSERT_TRUE(sim.ctl(fault.ctl));
        bool seen = false;
        for (int i = 0; i < 150 && !seen; ++i) {
            const auto lines = th::test::readLogLines(log);
            seen = std::find(lines.begin(), lines.end(), fault.line) != lines.end();
            if (!seen)
                QThread::msleep(100);
        }
        ASSERT_TRUE(seen) << fault.line.text.toStdString();
    }
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    // After exit, the whole log must equal the expected run in order, not just contain each line.
    const auto lines = th::test::readLogLines(log);
    EXPECT_EQ(lines, th::test::expectedRun()) << th::test::describe(lines).toStdString();
}

TEST_F(Programs, TheSimulatorsWatchStreamAnnouncesArrivals)
{
    // The notifier talks to the simulator's socket directly; no program runs in this test.
    th::SimArrivalNotifier arrivals(socket());
    ASSERT_TRUE(arrivals.isWatching());
    QSignalSpy arrived(&arrivals, &th::SimArrivalNotifier::deviceArrived);
    ASSERT_TRUE(sim.ctl({"leave", "0:2"}));
    // Waits 300 ms for a signal that must not come after a removal.
    EXPECT_FALSE(arrived.wait(300)) << "a removal is not an arrival";
    ASSERT_TRUE(sim.ctl({"arrive", "0:2"}));
    ASSERT_TRUE(arrived.wait(5000));
    // One arrival must give exactly one signal, not a repeat.
    EXPECT_EQ(arrived.count(), 1);
}

TEST(SimArrivals, NoSimulatorMeansNoWatch)
{
    QTemporaryDir dir;
    // With no socket at that path, the notifier reports that it is not watching.
    th::SimArrivalNotifier arrivals(dir.filePath("nobody.sock"));
    EXPECT_FALSE(arrivals.isWatching());
}

struct CommandCase {
    QStringList args;
    int exitCode;
    const char* stdoutContains;
    const char* stderrContains;
};

// XDG_RUNTIME_DIR and TMPDIR both point at a plain file. The program must then exit with
// kExitRefused and its message, not treat the failure as another copy. No log may appear in the
// working directory.
TEST(ProgramSingleInstance, ANameThatCannotBeUsedIsReportedNotTakenForARunningCopy)
{
    QTemporaryDir dir;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The single-instance socket would live under a plain file.
    QFile notADirectory(dir.filePath("file"));
    ASSERT_TRUE(notADirectory.open(QIODevice::WriteOnly));
    notADirectory.close();
    env.insert("XDG_RUNTIME_DIR", notADirectory.fileName());
    env.insert("TMPDIR", notADirectory.fileName());
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(TH_APP_PATH), {"--bus", "sim:" + dir.filePath("nobody.sock"),
                                                "--settings", dir.filePath("settings.ini")});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), th::kExitRefused);
    EXPECT_TRUE(program.readAllStandardError().contains("cannot keep to one copy"));
    EXPECT_FALSE(QFile::exists(dir.filePath("TwinHarbor.Log")));
}

TEST(ProgramCommandLine, AnswersWithoutAWindow)
{
    // An empty expected string always matches, since every QByteArray contains "", so "" means
    // that stream is not checked.
    const CommandCase cases[] = {
        {{"--help"}, th::kExitOk, "--settings FILE", ""},
        {{"--version"}, th::kExitOk, "Twin Harbor Utility version 1.00", ""},
        {{"--bogus"}, th::kExitUsage, "", "unknown option --bogus"},
        {{"--bus"}, th::kExitUsage, "", "--bus needs a value"},
        {{"--bus", "usb"}, th::kExitUsage, "", "unknown bus \"usb\""},
        {{"--bus=sim:"}, th::kExitUsage, "", "unknown bus \"sim:\""},
    };
    for (const CommandCase& c : cases) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Nothing here may need a display, nor start the GUI at all.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        // The bus may then come only from the arguments in each case.
        env.remove("TWINHARBOR_BUS");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TH_APP_PATH), c.args);
        ASSERT_TRUE(program.waitForFinished(20000)) << c.args.join(' ').toStdString();
        EXPECT_EQ(program.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(program.readAllStandardOutput().contains(c.stdoutContains));
        EXPECT_TRUE(program.readAllStandardError().contains(c.stderrContains))
            << c.args.join(' ').toStdString();
    }
}

} // namespace
