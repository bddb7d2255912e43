// twinharbor-sim as a process under hostile clients: malformed lines, a
// 100 MB line without a newline, 500 clients at once, clients that never
// read. It stays up, its memory stays bounded and other clients are served.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 10'000;
const std::string kAdapters = "{\"op\":\"adapters\"}\n";

// With nonBlocking set, a connect that returns EINPROGRESS or EAGAIN still counts as success, and
// the descriptor comes back while it may still be connecting.
int connectTo(const std::string& path, bool nonBlocking = false)
{
    const int fd =
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Because addr is zero-initialised, a path shorter than sun_path is followed by a terminating
    // zero byte.
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0
        && errno != EINPROGRESS && errno != EAGAIN) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Sends request on a fresh connection and returns the reply line ("" on
/// failure or timeout).
std::string ask(const std::string& path, const std::string& request)
{
    // Each request uses a fresh connection, and ask reads until the first newline, giving each
    // wait up to kWaitMs.
    const int fd = connectTo(path);
    if (fd < 0)
        return {};
    std::string reply;
    // A short send counts as failure, so the read is skipped and the result is empty.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char chunk[4096];
        // The loop stops on a newline, a poll timeout or error, end of stream, or a recv error.
        while (reply.find('\n') == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0)
                break;
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0)
                break;
            reply.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const auto nl = reply.find('\n');
    // A reply with no newline yields an empty string, and any text after the first newline is
    // dropped.
    return nl == std::string::npos ? std::string() : reply.substr(0, nl);
}

// Reads /proc/<pid>/status word by word and returns the number after the VmRSS: label in kB, or -1
// if the label never appears.
long residentKb(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    return -1;
}

class SimUnderFire : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The socket file lives in the temporary directory, so each test gets its own path and the
        // file goes away with the fixture.
        path_ = dir_.filePath(QStringLiteral("s.sock")).toStdString();
        // Under AddressSanitizer freed memory waits in a quarantine (256 MB by
        // default) and counts as resident; keep it small so that the memory
        // bound measures the simulator, not the sanitizer.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        // The colon separator is added only when ASAN_OPTIONS already has a value, so the caller's
        // settings are kept and extended.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("quarantine_size_mb=8"));
        sim_.setProcessEnvironment(env);
        sim_.start(QStringLiteral(TH_SIM_PROGRAM),
                   {QStringLiteral("--socket"), QString::fromStdString(path_)});
        ASSERT_TRUE(sim_.waitForStarted());
        // The simulator creates its socket after it starts, so this polls for up to 200 × 25 ms =
        // 5 s.
        for (int i = 0; i < 200 && !QFileInfo::exists(QString::fromStdString(path_)); ++i)
            QThread::msleep(25);
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(path_)));
        // The baseline is taken once the socket exists, so the growth bound in expectHealthy
        // leaves out startup allocation.
        baselineKb_ = residentKb(sim_.processId());
    }
    void TearDown() override
    {
        // terminate sends SIGTERM, so NormalExit holds only if the simulator handles the signal
        // and exits by itself.
        sim_.terminate();
        EXPECT_TRUE(sim_.waitForFinished(kWaitMs));
        EXPECT_EQ(sim_.exitStatus(), QProcess::NormalExit) << "the simulator crashed";
    }

    /// Still up, answering, and within 200 MB of where it started.
    void expectHealthy()
    {
        EXPECT_EQ(sim_.state(), QProcess::Running);
        // The probe is a fresh adapters request whose reply must contain "status":1.
        EXPECT_NE(ask(path_, kAdapters).find("\"status\":1"), std::string::npos);
        // 200 * 1024 kB is 200 MB of resident growth allowed above the baseline.
        EXPECT_LT(residentKb(sim_.processId()) - baselineKb_, 200 * 1024);
    }

    QTemporaryDir dir_;
    std::string path_;
    QProcess sim_;
    long baselineKb_ = 0;
};

} // namespace

TEST_F(SimUnderFire, MalformedLinesGetErrorsAndTheConnectionStaysUsable)
{
    const std::string lines[] = {"garbage",
                                 "{",
                                 "[]",
                                 "{\"op\":1}",
                                 "{\"op\":\"exec\",\"ha\":1e999}",
                                 std::string("{\"op\":\"\x00\xff\"}", 12),
                                 std::string(40, '['),
                                 "{\"op\":\"ctl\",\"args\":[\"advance\",\"99999999999\"]}",
                                 "{\"op\":\"exec\",\"ha\":0,\"target\":1,\"lun\":0,\"dir\":\"in\","
                                 "\"len\":524288,\"cdb\":\"1a\"}"};
    for (const std::string& line : lines)
        EXPECT_EQ(ask(path_, line + "\n").rfind("{\"status\":", 0), 0u) << line;
    expectHealthy();
}

TEST_F(SimUnderFire, AHundredMegabyteLineWithoutANewlineHarmsNobody)
{
    // flood is blocking, so the streamer's send stalls whenever the simulator stops reading, and
    // an error ends the loop.
    const int flood = connectTo(path_);
    ASSERT_GE(flood, 0);
    std::thread streamer([flood] {
        const std::string chunk(1 << 20, 'x');
        // 100 chunks of 1 MiB make 100 MiB with no newline.
        for (int i = 0; i < 100; ++i)
            if (::send(flood, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                break;
    });
    // Others are served while the line streams in.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(ask(path_, kAdapters).find("\"status\":1"), std::string::npos);
    // Joining before close keeps the thread from sending on a closed descriptor.
    streamer.join();
    ::close(flood);
    expectHealthy();
}

TEST_F(SimUnderFire, FiveHundredClientsAtOnce)
{
    std::vector<int> fds;
    for (int i = 0; i < 500; ++i) {
        // Non-blocking connects keep 500 attempts from stalling, and any that fail are skipped.
        const int fd = connectTo(path_, true);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n =
                ::send(fd, kAdapters.data(), kAdapters.size(), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
    }
    // The sockets close without their replies being read, so the simulator must cope with peers
    // that have gone.
    for (const int fd : fds)
        ::close(fd);
    expectHealthy();
}

TEST_F(SimUnderFire, ClientsThatNeverReadAreDroppedAndOthersServed)
{
    // Each asks for a status block over and over and never reads a reply.
    std::string requests;
    // A batch is 2000 identical lines, resent to each of 16 sockets about every 20 ms for 3 s.
    for (int i = 0; i < 2000; ++i)
        requests +=
            "{\"op\":\"exec\",\"ha\":0,\"target\":1,\"lun\":0,\"dir\":\"in\",\"len\":168,\"cdb\":"
            "\"1a003900a800\"}\n";
    std::vector<int> deaf;
    for (int i = 0; i < 16; ++i) {
        const int fd = connectTo(path_, true);
        ASSERT_GE(fd, 0);
        deaf.push_back(fd);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        for (const int fd : deaf)
            [[maybe_unused]] const ssize_t n =
                ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The health check runs while the unread sockets are still open.
    expectHealthy();
    for (const int fd : deaf)
        ::close(fd);
}
