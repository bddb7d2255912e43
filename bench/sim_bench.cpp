// Status-block reads per second through the simulator provider over the
// simulator's Unix socket, beside a bare request/reply of the same sizes over
// the same kind of socket (a line echo that does no work). The first should
// reach at least half the rate of the second, and 20,000 reads per second.
#include "device/enclosure_commands.h"
#include "device/sim_bus_provider.h"
#include "sim/sim_server.h"
#include "sim/simulated_bus.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Builds a per-process socket path under TMPDIR, or under /tmp when TMPDIR is unset or empty; for
// pid 4242 and name "sim" that gives /tmp/th-bench-4242-sim.sock, so runs in parallel don't
// collide.
std::string tempSocket(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/th-bench-" + std::to_string(getpid()) + "-"
           + name + ".sock";
}

// Returns a fresh request each call because submit writes its result into the request's status
// field; buffer must hold kStatusBlockLong bytes, the length put in both bufLen and the CDB.
th::aspi::SrbExecScsiCmd statusBlockSrb(std::uint8_t* buffer)
{
    th::aspi::SrbExecScsiCmd srb{};
    srb.haId = 0;
    srb.target = 1;
    srb.flags = th::aspi::SRB_DIR_IN;
    srb.bufLen = th::page::kStatusBlockLong;
    srb.bufPointer = buffer;
    srb.cdbLen = th::scsi::kCdb6;
    // Byte 4 of the 6-byte CDB carries the allocation length as one byte, so kStatusBlockLong has
    // to fit in a uint8_t.
    srb.cdb = {th::scsi::kModeSense6,
               0,
               th::page::kStatusBlock & th::scsi::kPageCodeMask,
               0,
               static_cast<std::uint8_t>(th::page::kStatusBlockLong),
               0};
    return srb;
}

void BM_StatusBlockThroughSimSocket(benchmark::State& state)
{
    th::sim::SimulatedBus bus;
    const std::string path = tempSocket("sim");
    th::sim::SimServer::Options options;
    options.realTime = false;
    th::sim::SimServer server(bus, path, options);
    std::string error;
    // Listening before the serving thread starts means the provider below can connect at once; on
    // failure the skip message comes from the server.
    if (!server.listen(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The inner scope destroys the provider, closing its connection, before stop() is called, so
    // the server never has to end a connection still in use; join only returns after run() exits.
    std::thread serving([&] { server.run(); });
    {
        auto provider = th::makeSimBusProvider(path);
        std::uint8_t block[th::page::kStatusBlockLong];
        for (auto _ : state) {
            auto srb = statusBlockSrb(block);
            provider->submit(srb);
            // A failed read ends the loop at once, so the items figure then covers only the
            // iterations done.
            if (srb.status != th::aspi::SS_COMP) {
                state.SkipWithError("status block read failed");
                break;
            }
            benchmark::DoNotOptimize(block);
        }
    }
    server.stop();
    serving.join();
    // Items per second is the reads-per-second figure compared against the bare echo.
    state.SetItemsProcessed(state.iterations());
}

// The same read without any socket, as a measure of the simulator's own work per status block.
void BM_StatusBlockInProcess(benchmark::State& state)
{
    th::sim::SimulatedBus bus;
    auto provider = bus.makeProvider();
    std::uint8_t block[th::page::kStatusBlockLong];
    for (auto _ : state) {
        auto srb = statusBlockSrb(block);
        provider->submit(srb);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a failed send instead of
// SIGPIPE, and a return of 0 or less gives false.
bool sendAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Bytes past the newline stay in buf for the next call, so a chunk that holds two lines loses
// neither; returns false on end of stream or error, leaving any partial line in buf.
bool readLine(int fd, std::string& buf, std::string& line)
{
    for (;;) {
        const auto nl = buf.find('\n');
        if (nl != std::string::npos) {
            line.assign(buf, 0, nl);
            buf.erase(0, nl + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

/// The same exchange with nothing behind it: a thread answers each line with
/// a fixed line as long as the simulator's status-block reply.
void BM_BareRequestReplySameSize(benchmark::State& state)
{
    std::string request =
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":168,"cdb":"1a003900a800"})";
    request += '\n';
    // 2 * 168 zeros make 336 hex digits, the text form of 168 data bytes.
    std::string reply = R"({"status":1,"data":")" + std::string(2 * 168, '0') + R"(","sense":""})";
    reply += '\n';

    const std::string path = tempSocket("bare");
    ::unlink(path.c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed first, so the copied path stays terminated as long as it is shorter than
    // sun_path.
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0
        || ::listen(listenFd, 1) != 0) {
        state.SkipWithError("cannot listen");
        ::close(listenFd);
        return;
    }
    // Serves the single accepted connection until readLine fails; closing the client fd below is
    // what makes that happen, so the close has to come before join.
    std::thread echo([&] {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        std::string buf;
        std::string line;
        while (readLine(fd, buf, line) && sendAll(fd, reply)) {
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    std::string buf;
    std::string line;
    for (auto _ : state) {
        if (!sendAll(fd, request) || !readLine(fd, buf, line)) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(line);
    }
    ::close(fd);
    echo.join();
    ::close(listenFd);
    ::unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
}

/// A status-block reply line as the simulator sends it.
std::string statusBlockReply()
{
    // 168 bytes written as two hex digits each, 336 digits in all.
    std::string reply = R"({"status":1,"data":")";
    for (int i = 0; i < 168; ++i)
        reply += "5a";
    return reply + R"(","sense":""})";
}

/// The client's own line parser on a status-block reply, with the decoding
/// into the request block.
void BM_ReplyDecodeJsonLine(benchmark::State& state)
{
    const std::string reply = statusBlockReply();
    std::uint8_t block[th::page::kStatusBlockLong];
    th::simbus::JsonLine parser;
    for (auto _ : state) {
        auto srb = statusBlockSrb(block);
        // The parser object is reused across iterations, so its setup is not part of each measured
        // decode.
        benchmark::DoNotOptimize(th::simbus::decodeExecReply(reply, srb, parser));
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}

/// The same decoding with Qt's JSON classes.
void BM_ReplyDecodeQtJson(benchmark::State& state)
{
    const std::string reply = statusBlockReply();
    std::uint8_t block[th::page::kStatusBlockLong];
    for (auto _ : state) {
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromRawData(reply.data(), qsizetype(reply.size())))
                .object();
        const int status = o.value(QLatin1String("status")).toInt();
        const QByteArray hex = o.value(QLatin1String("data")).toString().toLatin1();
        const QByteArray data = QByteArray::fromHex(hex);
        // Copies at most the block's size, so a longer decoded payload cannot overrun it, and a
        // shorter one leaves the tail untouched.
        std::memcpy(block, data.constData(),
                    std::min<std::size_t>(sizeof(block), std::size_t(data.size())));
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ReplyDecodeJsonLine);
BENCHMARK(BM_ReplyDecodeQtJson);
// Real time is used because the work happens on the server thread, which the benchmark thread's
// CPU time would not count.
BENCHMARK(BM_StatusBlockThroughSimSocket)->UseRealTime();
BENCHMARK(BM_BareRequestReplySameSize)->UseRealTime();
BENCHMARK(BM_StatusBlockInProcess);
