// The real program under faults, as processes: a bus that answers garbage,
// answers late or closes mid-reply (no crash, no hang, nothing but whole
// log lines), and kill -9 while it logs fast (every line whole afterwards).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const char* const kScenario = R"({"adapters": ["sim-bus"],
  "devices": [{"ha": 0, "target": 2}, {"ha": 0, "target": 5, "revision": "141B"}]})";
const char* const kSettings = "[General]\nUpdateTimer=3\nSaveLogHours=12\nCompareSpeed=2\n"
                              "ErrorPopup=0\nShowOnStart=0\n";

bool writeFile(const QString& path, const char* text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) >= 0;
}

sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

/// Sits between the program and the simulator. Passes lines through until
/// told to misbehave; then answers requests with garbage, not at all, or
/// with half a reply followed by a close.
class HostileBus {
public:
    enum class Mode { Pass, Garbage, Late, CloseMidReply };

    HostileBus(std::string listenPath, std::string simPath)
        : simPath_(std::move(simPath))
    {
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = unixAddress(listenPath);
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        ::listen(listenFd_, 16);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listenFd_, nullptr, nullptr);
                if (fd < 0)
                    return;
                workers_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~HostileBus()
    {
        stopping_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread& t : workers_)
            t.join();
        ::close(listenFd_);
    }
    void setMode(Mode mode) { mode_ = mode; }

private:
    void serve(int client)
    {
        const int sim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = unixAddress(simPath_);
        if (::connect(sim, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(client);
            ::close(sim);
            return;
        }
        char buf[65536];
        while (!stopping_) {
            pollfd p[2] = {{client, POLLIN, 0}, {sim, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::recv(client, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                ::send(sim, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            if (p[1].revents) {
                const ssize_t n = ::recv(sim, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                const Mode mode = mode_;
                if (mode == Mode::Pass
                    || std::string_view(buf, n).find("event") != std::string_view::npos) {
                    ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                } else if (mode == Mode::Garbage) {
                    const char garbage[] =
                        "{\"status\":1,\"data\":\"zz\x01\xff\",,}\n\x00\x7f junk\n";
                    ::send(client, garbage, sizeof(garbage) - 1, MSG_NOSIGNAL);
                } else if (mode == Mode::CloseMidReply) {
                    ::send(client, buf, static_cast<std::size_t>(n / 2), MSG_NOSIGNAL);
                    break;
                } // Late: the reply is held back for good
            }
        }
        ::close(client);
        ::close(sim);
    }

    std::string simPath_;
    int listenFd_ = -1;
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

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
        ASSERT_TRUE(writeFile(dir.filePath("scenario.json"), kScenario));
        ASSERT_TRUE(writeFile(dir.filePath("settings.ini"), kSettings));
        sim.start(QStringLiteral(TH_SIM_PATH),
                  {"--socket", simSocket(), "--scenario", dir.filePath("scenario.json")});
        ASSERT_TRUE(sim.waitForStarted());
        for (int i = 0; i < 200 && !QFile::exists(simSocket()); ++i)
            QThread::msleep(20);
        ASSERT_TRUE(QFile::exists(simSocket()));
        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.path()); // a private single-instance socket
        env.insert("TWINHARBOR_SCREENSHOT_DIR", dir.filePath("shots"));
        env.remove("TWINHARBOR_BUS");
        env.remove("TWINHARBOR_SETTINGS");
    }
    void TearDown() override
    {
        sim.terminate();
        sim.waitForFinished(5000);
    }

    QString simSocket() const { return dir.filePath("sim.sock"); }
    QString logPath() const { return dir.filePath("run/TwinHarbor.Log"); }

    void startProgram(QProcess& program, const QString& bus)
    {
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.filePath("run"));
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

    bool ctl(const QStringList& words)
    {
        QProcess control;
        control.start(QStringLiteral(TH_SIM_PATH),
                      QStringList{"ctl", "--socket", simSocket()} + words);
        return control.waitForFinished(10000) && control.exitCode() == 0;
    }

    QTemporaryDir dir;
    QProcess sim;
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

TEST_F(ProgramUnderFaults, KilledWhileLoggingFastEveryLineStaysWhole)
{
    // A disk that comes and goes all the time: entries at every poll.
    std::atomic<bool> stop{false};
    std::thread flapper([&] {
        for (bool in = false; !stop; in = !in) {
            ctl({in ? "insert" : "pull", "0:2", "2"});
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
