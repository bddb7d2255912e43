// The real program under faults, as processes: a bus that answers garbage,
// answers late or closes mid-reply (no crash, no hang, nothing but whole
// log lines, and an enclosure silent for 30 s is rediscovered), and kill -9
// while it logs fast (every line whole afterwards).
#include "support/hostile_bus.h"
#include "support/sim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using th::test::HostileBus;

const char* const kScenario = R"({"adapters": ["sim-bus"],
  "devices": [{"ha": 0, "target": 2}, {"ha": 0, "target": 5, "revision": "141B"}]})";
const char* const kSettings = "[General]\nUpdateTimer=3\nSaveLogHours=12\nCompareSpeed=2\n"
                              "ErrorPopup=0\nShowOnStart=0\n";

bool writeFile(const QString& path, const char* text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) >= 0;
}

/// Every line of the log is the header or "yyyy/MM/dd hh:mm:ss.zzz BBTT text"
/// ending in CR LF, with no control characters: no torn or merged lines.
void expectWholeLines(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray all = file.readAll();
    ASSERT_TRUE(all.endsWith("\r\n")) << "the last line is torn";
    const QList<QByteArray> lines = all.left(all.size() - 1).split('\n');
    static const QRegularExpression entry(QStringLiteral(
        "^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [ 0-9?]{4} [^\\x00-\\x1f]*$"));
    static const QRegularExpression stamp(
        QStringLiteral("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        ASSERT_TRUE(line.endsWith('\r')) << "line " << i << " has no CR LF: " << line.toStdString();
        line.chop(1);
        if (i == 0) {
            EXPECT_TRUE(line.startsWith("Twin Harbor Event Log")) << line.toStdString();
            continue;
        }
        const QString text = QString::fromUtf8(line);
        EXPECT_TRUE(entry.match(text).hasMatch()) << "line " << i << ": " << line.toStdString();
        EXPECT_EQ(text.count(stamp), 1) << "merged lines at " << i << ": " << line.toStdString();
    }
}

class ProgramUnderFaults : public ::testing::Test {
protected:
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

    QString simSocket() const { return dir.filePath("sim.sock"); }
    QString logPath() const { return dir.filePath("run/TwinHarbor.Log"); }

    /// Starts the program on bus with its log in run (a folder of dir) and
    /// its own single-instance socket there.
    void startProgram(QProcess& program, const QString& bus, const QString& run = "run")
    {
        QProcessEnvironment own = env;
        if (run != QLatin1String("run")) {
            QDir(dir.path()).mkpath(run);
            QFile::setPermissions(dir.filePath(run), QFileDevice::ReadOwner
                                                         | QFileDevice::WriteOwner
                                                         | QFileDevice::ExeOwner);
            own.insert("XDG_RUNTIME_DIR", dir.filePath(run));
        }
        program.setProcessEnvironment(own);
        program.setWorkingDirectory(dir.filePath(run));
        program.start(QStringLiteral(TH_APP_PATH),
                      {"--bus", "sim:" + bus, "--settings", dir.filePath("settings.ini")});
    }

    bool waitForInitialScan(QProcess& program)
    {
        QByteArray out;
        while (!out.contains("initial scan finished") && program.waitForReadyRead(20000))
            out += program.readAllStandardOutput();
        return out.contains("initial scan finished");
    }

    QTemporaryDir dir;
    th::test::SimulatorProcess sim{simSocket()};
    QProcessEnvironment env;
};

} // namespace

TEST_F(ProgramUnderFaults, AHostileBusNeitherCrashesNorHoldsTheProgram)
{
    const struct {
        const char* what;
        HostileBus::Mode mode;
    } cases[] = {{"garbage", HostileBus::Mode::Garbage},
                 {"late", HostileBus::Mode::Late},
                 {"closed mid-reply", HostileBus::Mode::CloseMidReply}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(logPath());
        const QString proxy = dir.filePath("proxy.sock");
        QFile::remove(proxy);
        HostileBus bus(proxy.toStdString(), simSocket().toStdString());
        QProcess program;
        startProgram(program, proxy);
        ASSERT_TRUE(waitForInitialScan(program)) << program.readAllStandardError().toStdString();
        bus.setMode(c.mode);
        // Two polls on the hostile bus, then the session ends the program.
        EXPECT_FALSE(program.waitForFinished(7000)) << "the program ended by itself";
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(10000)) << "the program did not end on SIGTERM";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        expectWholeLines(logPath());
    }
}

TEST_F(ProgramUnderFaults, AnEnclosureSilentForThirtySecondsIsRediscovered)
{
    // Reads that fail for more than 30 s since the last good one make the
    // enclosure offline: "Enclosure is not responding." and a rediscovery
    // after the poll (the adapter list, then INQUIRY, asked of the bus); not
    // before. The faults that fail a read at once run side by side, so the
    // 30 s are waited once; a late bus would need twice as long (each read
    // waits the transport's 30 s).
    struct Run {
        const char* what;
        HostileBus::Mode mode;
        QString folder;
        std::unique_ptr<HostileBus> bus;
        std::unique_ptr<QProcess> program;
        int requestsBefore = 0;
    };
    Run runs[] = {{"garbage", HostileBus::Mode::Garbage, "garbage", {}, {}},
                  {"closed mid-reply", HostileBus::Mode::CloseMidReply, "closing", {}, {}}};
    for (Run& run : runs) {
        SCOPED_TRACE(run.what);
        const QString proxy = dir.filePath(run.folder + ".sock");
        run.bus = std::make_unique<HostileBus>(proxy.toStdString(), simSocket().toStdString());
        run.program = std::make_unique<QProcess>();
        startProgram(*run.program, proxy, run.folder);
        ASSERT_TRUE(waitForInitialScan(*run.program))
            << run.program->readAllStandardError().toStdString();
        EXPECT_GT(run.bus->discoveryRequests(), 0) << "the start-up discovery";
    }
    QElapsedTimer sinceFault;
    sinceFault.start();
    for (Run& run : runs) {
        run.requestsBefore = run.bus->discoveryRequests();
        run.bus->setMode(run.mode);
    }
    const QString notResponding = QStringLiteral("Enclosure is not responding.");
    const auto logText = [&](const Run& run) {
        QFile file(dir.filePath(run.folder + "/TwinHarbor.Log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The last good read was at most one poll (3 s) before the fault.
    QThread::msleep(20000);
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        EXPECT_EQ(run.bus->discoveryRequests(), run.requestsBefore) << "rediscovered before 30 s";
        EXPECT_FALSE(logText(run).contains(notResponding)) << "offline before 30 s";
    }
    const auto rediscovered = [&](const Run& run) {
        return run.bus->discoveryRequests() > run.requestsBefore
               && logText(run).contains(notResponding);
    };
    while (sinceFault.elapsed() < 50000
           && !std::all_of(std::begin(runs), std::end(runs), rediscovered))
        QThread::msleep(250);
    for (Run& run : runs) {
        SCOPED_TRACE(run.what);
        EXPECT_TRUE(rediscovered(run))
            << "after " << sinceFault.elapsed()
            << " ms: " << run.bus->discoveryRequests() - run.requestsBefore
            << " discovery requests; log:\n"
            << logText(run).toStdString();
        ::kill(static_cast<pid_t>(run.program->processId()), SIGTERM);
        ASSERT_TRUE(run.program->waitForFinished(10000)) << "the program did not end on SIGTERM";
        EXPECT_EQ(run.program->exitStatus(), QProcess::NormalExit);
        expectWholeLines(dir.filePath(run.folder + "/TwinHarbor.Log"));
    }
}

TEST_F(ProgramUnderFaults, KilledWhileLoggingFastEveryLineStaysWhole)
{
    // A disk that comes and goes all the time: entries at every poll.
    std::atomic<bool> stop{false};
    std::thread flapper([&] {
        for (bool in = false; !stop; in = !in) {
            sim.ctl({in ? "insert" : "pull", "0:2", "2"});
            QThread::msleep(50);
        }
    });
    std::mt19937 random(13);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        QProcess program;
        startProgram(program, simSocket());
        ASSERT_TRUE(program.waitForStarted());
        QThread::msleep(200 + random() % 800);
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        ASSERT_TRUE(program.waitForFinished(10000));
        if (QFile::exists(logPath()))
            expectWholeLines(logPath());
        if (HasFatalFailure())
            break;
    }
    stop = true;
    flapper.join();
}
