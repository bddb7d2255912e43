/*
 * Checks the simulator's socket protocol, one JSON request per line and one reply line per request
 * in order, from both ends. ServerRig runs a SimServer on its own thread over a SimulatedBus whose
 * time stands still, and RawClient speaks raw lines to it. Meanwhile the device layer's sim bus
 * provider, ScsiTransport, EnclosureCommands and SimArrivalWatcher are checked against the same
 * server. HostileServer, SlowServer and FloodingWatchServer take the simulator's place and answer
 * with broken, stalled or endless data. Against them a request must fail within its deadline
 * without writing past the caller's buffer, and watch reading must stay bounded.
 */
#include "sim_test_support.h"

#include "device/device_table.h"
#include "device/discovery.h"
#include "device/sim_bus_provider.h"
#include "sim/sim_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace th;
using namespace th::sim;
using namespace th::sim::test;

namespace {

// Bounds every poll in RawClient::line and readUntil, so a missing reply fails the test instead of
// hanging it.
constexpr int kWaitMs = 5000;

// The path is copied without its terminator; the zeroed struct supplies the NUL that ends
// sun_path.
sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

/// A plain client speaking lines, for what the provider never sends.
class RawClient {
public:
    // The socket is kept even when connect fails; connected() reports the result, and the
    // destructor closes it.
    explicit RawClient(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = unixAddress(path);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~RawClient() { close(); }

    [[nodiscard]] bool connected() const { return connected_; }
    // Setting fd_ to -1 makes a second close, such as the destructor's, do nothing.
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Loops over partial sends; MSG_NOSIGNAL makes a closed peer show up as an error return
    // instead of SIGPIPE.
    bool send(std::string_view data)
    {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    /// The next line without its "\n"; empty with ok false on timeout or close.
    std::string line(bool* ok = nullptr)
    {
        // Bytes after the first newline stay in buf_ for the next call, so several replies that
        // arrive in one recv come out one per call.
        for (;;) {
            const auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (ok)
                    *ok = true;
                return l;
            }
            pollfd p{fd_, POLLIN, 0};
            char chunk[65536];
            // A poll that times out after kWaitMs or fails, or a recv that returns 0 or an error,
            // ends with ok false and an empty line.
            if (::poll(&p, 1, kWaitMs) <= 0)
                break;
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (n <= 0)
                break;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
        if (ok)
            *ok = false;
        return {};
    }

    // The result of send is ignored; a failed send shows up as line() returning empty after its
    // wait.
    std::string ask(const std::string& request)
    {
        send(request + "\n");
        return line();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

/// A simulator server on a socket in a temp dir, run on its own thread.
/// Time stands still unless a test says "advance".
struct ServerRig {
    // Passing a path lets two rigs use one socket in turn; options.realTime is forced false
    // whatever the caller passes.
    explicit ServerRig(std::string at = {}, SimServer::Options options = {})
    {
        path = at.empty() ? dir.filePath(QStringLiteral("sim.sock")).toStdString() : at;
        options.realTime = false;
        server = std::make_unique<SimServer>(*bus, path, options);
        std::string error;
        listening = server->listen(&error);
        EXPECT_TRUE(listening) << error;
        // run() serves on its own thread; the destructor calls stop() and then joins, so stop must
        // make run() return.
        thread = std::thread([this] { server->run(); });
    }
    ~ServerRig()
    {
        server->stop();
        thread.join();
    }

    // Builds the request on a fresh connection, JSON-escaping each word: "pull 0:1 2" becomes
    // {"op":"ctl","args":["pull","0:1","2"]}, and the single reply line is returned.
    std::string ctl(const std::string& words)
    {
        RawClient c(path);
        std::string json = R"({"op":"ctl","args":[)";
        bool first = true;
        for (const QString& w : splitCommandLine(QString::fromStdString(words))) {
            if (!first)
                json += ',';
            first = false;
            simbus::appendJsonString(json, w.toStdString());
        }
        return c.ask(json + "]}");
    }

    // Declared first, so the temp dir exists when the constructor computes the path and goes last,
    // after the server has closed its socket.
    QTemporaryDir dir;
    std::string path;
    // Declared before server so the bus, which the server holds by reference, is destroyed after
    // it.
    std::unique_ptr<SimulatedBus> bus = std::make_unique<SimulatedBus>();
    std::unique_ptr<SimServer> server;
    bool listening = false;
    std::thread thread;
};

const std::string kAdapters = R"({"op":"adapters"})";
// The default bus has these two adapters, so every ServerRig answers the adapter query with this
// exact line.
const std::string kAdaptersReply = R"({"status":1,"adapters":["AIC-7892 SCSI","USB2 Bridge"]})";

} // namespace

TEST(SimSocket, ProviderDiscoversAndReadsThroughTheSocket)
{
    ServerRig rig;
    ManualClock clock;
    // The provider is made through the factory on each load; a ManualClock and a sleep that does
    // nothing keep the transport from waiting in real time.
    ScsiTransport transport([&] { return makeSimBusProvider(rig.path); }, clock,
                            [](std::chrono::milliseconds) {});
    EnclosureCommands commands(transport);
    // Two adapters, then three devices found across them; row 2 carries adapter index 1 with its
    // name.
    ASSERT_EQ(transport.load(), 2);
    DeviceTable table;
    const auto rows = scanEnclosures(transport, commands, table);
    ASSERT_EQ(table.count, 3);
    EXPECT_EQ(rows[2].hostBus, QStringLiteral("1 - USB2 Bridge"));

    std::array<std::uint8_t, 168> block{};
    ASSERT_TRUE(commands.readStatusPage({0, 1, 0}, page::kStatusBlock, block.data(), 168));
    EXPECT_EQ(block[page::kBlockHdd2 + 1], 1);
    // An accepted ctl reply has status 1 and the command's text.
    EXPECT_EQ(rig.ctl("pull 0:1 2"), R"({"status":1,"text":"ok"})");
    ASSERT_TRUE(commands.readStatusPage({0, 1, 0}, page::kStatusBlock, block.data(), 168));
    EXPECT_EQ(block[page::kBlockHdd2 + 1], 0);
    // Pulling HDD2 also sets array byte 3 to 9.
    EXPECT_EQ(block[page::kBlockArray + 3], 9);

    // Data out and sense data travel too.
    std::array<std::uint8_t, 128> record{};
    record[5] = 0xA5;
    // The write carries a data-out buffer over the socket, and reading the same flash address must
    // return it byte for byte.
    ASSERT_TRUE(commands.writeFlash({0, 1, 0}, record.data(), 0xC100, 128));
    std::array<std::uint8_t, 128> back{};
    ASSERT_TRUE(commands.readFlash({0, 1, 0}, back.data(), 0xC100, 128));
    EXPECT_EQ(back, record);
    // A raw page read for page 0x3F, which the simulator refuses: the status is an error and sense
    // byte 2 holds the illegal-request key.
    aspi::SrbExecScsiCmd srb{};
    srb.target = 1;
    srb.cdbLen = 6;
    srb.cdb = {0x1A, 0, 0x3F, 0, 16, 0};
    srb.flags = aspi::SRB_DIR_IN;
    srb.bufLen = 16;
    srb.bufPointer = back.data();
    transport.execute(srb, false);
    EXPECT_EQ(srb.status, aspi::SS_ERR);
    EXPECT_EQ(srb.senseArea[2], sense::kIllegalRequest);
    // Status and sense are cleared before reuse so stale values cannot pass; target 9 has no
    // device.
    srb.target = 9;
    srb.status = 0;
    srb.senseArea.fill(0);
    transport.execute(srb, false);
    EXPECT_EQ(srb.status, aspi::SS_NO_DEVICE);
}

TEST(SimSocket, ProviderCarriesOnAfterTheSimulatorRestarts)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("restart.sock")).toStdString();
    std::unique_ptr<BusProvider> provider;
    std::array<std::uint8_t, 40> page{};
    // Submits straight to the provider, bypassing ScsiTransport, so no reload happens and the same
    // provider object must reconnect by itself.
    const auto read = [&] {
        aspi::SrbExecScsiCmd srb{};
        srb.target = 1;
        srb.cdbLen = 6;
        srb.cdb = {0x1A, 0, 0x3C, 0, 40, 0};
        srb.flags = aspi::SRB_DIR_IN;
        srb.bufLen = 40;
        srb.bufPointer = page.data();
        provider->submit(srb);
        return srb.status;
    };
    {
        // The first server ends with this scope, so the next read finds nobody at the socket.
        ServerRig first(path);
        provider = makeSimBusProvider(path);
        ASSERT_TRUE(provider);
        EXPECT_EQ(read(), aspi::SS_COMP);
    }
    EXPECT_EQ(read(), aspi::SS_ERR); // nobody there now
    // A new server on the same path; the same provider succeeds again without being rebuilt.
    ServerRig second(path);
    EXPECT_EQ(read(), aspi::SS_COMP);
    EXPECT_EQ(page[1], 1);
}

TEST(SimSocket, ProviderIsNotLoadedWhenNobodyAnswers)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("none.sock")).toStdString();
    // No socket file at all gives no provider.
    EXPECT_EQ(makeSimBusProvider(path), nullptr);
    // A socket file left behind by a simulator that is gone.
    {
        // Binds a socket file and closes it without listening, so the file stays but connecting to
        // it fails.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = unixAddress(path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    EXPECT_EQ(makeSimBusProvider(path), nullptr);
    ManualClock clock;
    ScsiTransport transport([&] { return makeSimBusProvider(path); }, clock);
    // With the factory giving no provider, load reports -1.
    EXPECT_EQ(transport.load(), -1);
}

TEST(SimSocket, MalformedLinesGetAnErrorAndTheConnectionStaysUsable)
{
    ServerRig rig;
    RawClient c(rig.path);
    ASSERT_TRUE(c.connected());
    // Each line breaks the protocol in one way: empty, not JSON, an array, no op, a numeric op, an
    // unknown op, an unclosed object, trailing text, exec without fields, a non-hex cdb, an empty
    // cdb, a 17-byte cdb, an unknown dir, ha 300, a negative or fractional len, data on a data-in
    // request, 2 data bytes for len 4, data given as a number, ctl with no words, a refused ctl
    // command, a lone surrogate and an unknown escape, a raw tab inside a string, and nesting that
    // is too deep.
    const char* lines[] = {
        "",
        "not json",
        "[1,2]",
        "{}",
        R"({"op":42})",
        R"({"op":"launch"})",
        R"({"op":"adapters")",
        R"({"op":"adapters"} trailing)",
        R"({"op":"exec"})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":16,"cdb":"1a0z3d001000"})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":16,"cdb":""})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":16,"cdb":"000102030405060708090a0b0c0d0e0f10"})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"sideways","len":16,"cdb":"1a003d001000"})",
        R"({"op":"exec","ha":300,"target":1,"lun":0,"dir":"in","len":16,"cdb":"1a003d001000"})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":-1,"cdb":"1a003d001000"})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":1.5,"cdb":"1a003d001000"})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":16,"cdb":"1a003d001000","data":"00"})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"out","len":4,"cdb":"3b1776010000000004","data":"0001"})",
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"out","len":1,"cdb":"3b1776010000000001","data":7})",
        R"({"op":"ctl","args":[]})",
        R"({"op":"ctl","args":["pull","0:1","7"]})",
        R"({"op":"\ud800 bad surrogate and \q escape"})",
        "{\"op\":\"adapters\",\"x\":\"tab\tinside\"}",
        R"({"op":"adapters","deep":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
    };
    for (const char* line : lines) {
        const std::string reply = c.ask(line);
        // rfind(prefix, 0) == 0 is a prefix test: the reply must open with status 4 and an error
        // text.
        EXPECT_EQ(reply.rfind(R"({"status":4,"error":")", 0), 0u) << line << " -> " << reply;
        // After each bad line the same connection must still answer normally.
        EXPECT_EQ(c.ask(kAdapters), kAdaptersReply) << "after " << line;
    }
    // Extra keys and nested values are allowed where they do no harm.
    EXPECT_EQ(c.ask(R"({"id":{"n":[1,{"a":null}]},"op":"adapters"})"), kAdaptersReply);
    // A CR just before the newline is accepted.
    EXPECT_EQ(c.ask("{\"op\":\"adapters\"}\r"), kAdaptersReply);
}

TEST(SimSocket, ExecRepliesFollowTheProtocol)
{
    ServerRig rig;
    RawClient c(rig.path);
    // Data in holds at most len bytes.
    const std::string reply = c.ask(
        R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":40,"cdb":"1a003a002800"})");
    // A 40-byte data-in reply starts with status 1 and its hex data, and ends with an empty sense
    // string.
    ASSERT_EQ(reply.rfind(R"({"status":1,"data":"0001)", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"(","sense":""})"), std::string::npos);
    // An 8-byte request gets exactly 8 bytes back, 16 hex characters.
    EXPECT_EQ(
        c.ask(R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":8,"cdb":"120183000800"})"),
        R"({"status":1,"data":"0083007c4f524245","sense":""})");
    // A refused command carries status 4, no data, and its sense bytes in hex.
    EXPECT_EQ(
        c.ask(
            R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":16,"cdb":"1a003f001000"})"),
        R"({"status":4,"data":"","sense":"7000050000000006000000002400"})");
    // A target with no device answers status 130, with neither data nor sense.
    EXPECT_EQ(
        c.ask(
            R"({"op":"exec","ha":0,"target":7,"lun":0,"dir":"none","len":0,"cdb":"000000000000"})"),
        R"({"status":130,"data":"","sense":""})");
    // A watch request is acknowledged with a bare status 1.
    EXPECT_EQ(c.ask(R"({"op":"watch"})"), R"({"status":1})");
}

TEST(SimSocket, TwoClientsAtOnceEachGetTheirOwnReplies)
{
    ServerRig rig;
    RawClient a(rig.path);
    RawClient b(rig.path);
    // Client a sends only half a request; b's request on its own connection must still be answered
    // meanwhile.
    ASSERT_TRUE(a.send(R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in",)"));
    EXPECT_EQ(b.ask(kAdapters), kAdaptersReply); // a's half line holds nobody up
    // The rest of a's request and a second request arrive in one send; both replies come back in
    // order.
    ASSERT_TRUE(a.send(R"("len":40,"cdb":"1a003b002800"})"
                       "\n"
                       + kAdapters + "\n"));
    EXPECT_EQ(a.line().rfind(R"({"status":1,"data":"0001)", 0), 0u);
    EXPECT_EQ(a.line(), kAdaptersReply);
}

TEST(SimSocket, WatchStreamsArrivalsAndRemovals)
{
    ServerRig rig;
    RawClient w(rig.path);
    // Once acknowledged, this connection receives event lines; "leave" gives a removal and
    // "arrive" an arrival.
    ASSERT_EQ(w.ask(R"({"op":"watch"})"), R"({"status":1})");
    EXPECT_EQ(rig.ctl("leave 0:4"), R"({"status":1,"text":"ok"})");
    EXPECT_EQ(w.line(), R"({"event":"removal"})");
    EXPECT_EQ(rig.ctl("arrive 0:4"), R"({"status":1,"text":"ok"})");
    EXPECT_EQ(w.line(), R"({"event":"arrival"})");

    // The same through the device layer's watcher.
    std::string error;
    auto watcher = SimArrivalWatcher::connect(rig.path, &error);
    ASSERT_TRUE(watcher) << error;
    // Together the two commands on 0:1 must produce one removal and then one arrival, reported as
    // false then true.
    rig.ctl("mask 0:1 on");
    rig.ctl("restart 0:1");
    std::vector<bool> events;
    // Polls in 100 ms steps, up to 50 times, until two events are collected.
    for (int i = 0; i < 50 && events.size() < 2; ++i) {
        pollfd p{watcher->fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        ASSERT_TRUE(watcher->readEvents(events));
    }
    EXPECT_EQ(events, (std::vector<bool>{false, true}));
}

TEST(SimSocket, ClientThatLeavesMidRequestHarmsNobody)
{
    ServerRig rig;
    {
        // Each client misbehaves and is gone before the next: one leaves mid-line, one leaves
        // without reading its reply, one leaves after becoming a watcher.
        RawClient gone(rig.path);
        gone.send(R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"out","len":128,"cdb":"3b17)");
    }
    {
        // Asks and leaves without reading the answer.
        RawClient rude(rig.path);
        rude.send(
            R"({"op":"exec","ha":0,"target":1,"lun":0,"dir":"in","len":168,"cdb":"1a003900a800"})"
            "\n");
    }
    {
        RawClient watcher(rig.path);
        watcher.ask(R"({"op":"watch"})");
    }
    // The server must survive sending an event to a watcher whose connection has closed; a new
    // client is then still served.
    rig.ctl("leave 0:1"); // an event for the departed watcher
    RawClient c(rig.path);
    EXPECT_EQ(c.ask(kAdapters), kAdaptersReply);
}

TEST(SimSocket, HugeLineIsRefusedAndTheServerStaysUp)
{
    ServerRig rig;
    RawClient c(rig.path);
    std::string huge = R"({"op":"adapters","pad":")";
    huge.append(simbus::kMaxLine + 100, 'x');
    huge += "\"}\n";
    // Sent from another thread so this thread reads replies while the long line is still going
    // out; one thread doing both could block in send.
    std::thread sender([&] { c.send(huge + kAdapters + "\n"); });
    EXPECT_EQ(c.line(), R"({"status":4,"error":"line longer than 1048576 bytes"})");
    // The server skips the rest of the refused line up to its newline and answers the next request
    // on the same connection.
    EXPECT_EQ(c.line(), kAdaptersReply); // back in step after the refused line
    sender.join();
    RawClient other(rig.path);
    EXPECT_EQ(other.ask(kAdapters), kAdaptersReply);
}

TEST(SimSocket, DelayedAnswersKeepTheirOrder)
{
    ServerRig rig;
    // With the delay set, three pipelined replies, one of them an error, must still come out in
    // request order.
    ASSERT_EQ(rig.ctl("delay 20"), R"({"status":1,"text":"ok"})");
    RawClient c(rig.path);
    c.send(kAdapters + "\n" + R"({"op":"bogus"})" + "\n" + kAdapters + "\n");
    EXPECT_EQ(c.line(), kAdaptersReply);
    EXPECT_EQ(c.line().rfind(R"({"status":4)", 0), 0u);
    EXPECT_EQ(c.line(), kAdaptersReply);
    {
        // Leaves while its answer is held back.
        RawClient rude(rig.path);
        // This client leaves with two delayed replies pending; c must keep being served.
        rude.send(kAdapters + "\n" + kAdapters + "\n");
    }
    EXPECT_EQ(c.ask(kAdapters), kAdaptersReply);
}

TEST(SimSocket, SecondServerOnALiveSocketIsRefused)
{
    ServerRig rig;
    SimulatedBus other;
    // A second server with its own bus on the same path as the running one.
    SimServer second(other, rig.path);
    std::string error;
    EXPECT_FALSE(second.listen(&error));
    // listen must fail naming the live server, and must leave the first server's socket usable.
    EXPECT_NE(error.find("already serves"), std::string::npos);
    RawClient c(rig.path);
    EXPECT_EQ(c.ask(kAdapters), kAdaptersReply);
}

namespace {

/// A server thread that answers the adapter query and then one scripted line
/// per request: a hostile or broken simulator.
struct HostileServer {
    // Accepts one connection; the first request line gets a one-adapter reply, and every later
    // line gets the fixed reply_ whatever it asks.
    explicit HostileServer(std::string reply)
        : reply_(std::move(reply))
    {
        path = dir.filePath(QStringLiteral("h.sock")).toStdString();
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = unixAddress(path);
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        ::listen(listenFd, 4);
        thread = std::thread([this] {
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string in;
            char chunk[4096];
            bool first = true;
            for (;;) {
                const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                if (n <= 0)
                    break;
                in.append(chunk, static_cast<std::size_t>(n));
                // Several complete lines in one chunk each get a reply.
                while (in.find('\n') != std::string::npos) {
                    in.erase(0, in.find('\n') + 1);
                    const std::string out =
                        (first ? std::string(R"({"status":1,"adapters":["x"]})") : reply_) + "\n";
                    first = false;
                    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                }
            }
            ::close(fd);
        });
    }
    // Shutting down the listening socket wakes an accept still waiting for a client; the thread's
    // read loop ends once the client closes.
    ~HostileServer()
    {
        ::shutdown(listenFd, SHUT_RDWR);
        ::close(listenFd);
        thread.join();
    }
    QTemporaryDir dir;
    std::string path;
    int listenFd = -1;
    std::string reply_;
    std::thread thread;
};

} // namespace

TEST(SimSocket, HostileRepliesFailTheCommandWithoutHarm)
{
    struct Case {
        const char* what;
        std::string reply;
    };
    // Replies the provider must reject: not JSON, no status, status 0, status 999, 17 bytes of
    // data for a 16-byte request, an odd number of hex digits, and non-hex digits.
    const Case cases[] = {
        {"not JSON", "garbage"},
        {"no status", R"({"data":"00"})"},
        {"pending status", R"({"status":0,"data":"00"})"},
        {"status out of range", R"({"status":999,"data":"00"})"},
        {"more data than asked", R"({"status":1,"data":")" + std::string(34, 'a') + R"("})"},
        {"odd hex", R"({"status":1,"data":"abc"})"},
        {"not hex", R"({"status":1,"data":"zz"})"},
    };
    for (const Case& c : cases) {
        HostileServer server(c.reply);
        auto provider = makeSimBusProvider(server.path);
        ASSERT_TRUE(provider) << c.what;
        std::array<std::uint8_t, 24> buf{};
        // The buffer is 24 bytes but the request asks for 16, so byte 16 shows any write past the
        // asked length.
        buf.fill(0xEE);
        aspi::SrbExecScsiCmd srb{};
        srb.cdbLen = 6;
        srb.cdb = {0x1A, 0, 0x3D, 0, 16, 0};
        srb.flags = aspi::SRB_DIR_IN;
        srb.bufLen = 16;
        srb.bufPointer = buf.data();
        provider->submit(srb);
        EXPECT_EQ(srb.status, aspi::SS_ERR) << c.what;
        EXPECT_EQ(buf[16], 0xEE) << c.what << ": wrote past the buffer";
        // Closing the client here ends the server thread's read loop before the server's
        // destructor joins it.
        provider.reset();
    }
}

TEST(SimWire, JsonLineReadsWhatTheProtocolNeeds)
{
    simbus::JsonLine j;
    std::string error;
    // Spaces around the object are allowed, and the string escapes, including a surrogate pair,
    // decode to UTF-8.
    ASSERT_TRUE(j.parse(
        R"( {"a":"x\"y\\\n\u0041\u00e9\ud83d\ude00", "n": -12, "t":true, "z":null, "l":["p","q"]} )",
        &error))
        << error;
    std::string_view s;
    ASSERT_TRUE(j.string("a", s));
    EXPECT_EQ(s, "x\"y\\\nA\xc3\xa9\xf0\x9f\x98\x80");
    long long n = 0;
    // integer checks its range: -12 lies within -20..0 but not within 0..10.
    EXPECT_TRUE(j.integer("n", -20, 0, n));
    EXPECT_EQ(n, -12);
    EXPECT_FALSE(j.integer("n", 0, 10, n));
    // A list entry records the range [listBegin, listEnd) of its items in items().
    const auto* list = j.find("l");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->listEnd - list->listBegin, 2u);
    EXPECT_EQ(j.items()[list->listBegin + 1], "q");

    std::string out;
    simbus::appendJsonString(out, "a\"b\\c\r\n\x01");
    EXPECT_EQ(out, R"("a\"b\\c\r\n\u0001")");
    out.clear();
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    // appendHex writes lowercase; decodeHex takes either case but refuses an odd length or a
    // non-hex digit.
    simbus::appendHex(out, bytes, 3);
    EXPECT_EQ(out, "00ab7f");
    std::vector<std::uint8_t> back;
    EXPECT_TRUE(simbus::decodeHex("00AB7f", back));
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0x00, 0xAB, 0x7F}));
    EXPECT_FALSE(simbus::decodeHex("0", back));
    EXPECT_FALSE(simbus::decodeHex("0g", back));
}

// A data-in reply without its data, or with fewer bytes than asked for, once
// counted as a whole status page: its zero-filled rest was decoded into false
// removal, mode-change and over-heat events. The page read fails and keeps
// the caller's bytes; INQUIRY, whose length is an allocation length, takes
// a shorter answer.
TEST(SimSocket, ShortOrMissingDataInFailsAFixedLengthRead)
{
    struct Case {
        const char* what;
        std::string reply;
        bool pageRead;
        bool inquiry;
    };
    // A status page read needs all 16 bytes (32 hex digits). INQUIRY accepts empty or short data
    // but still fails when the data key is missing.
    const Case cases[] = {
        {"no data", R"({"status":1,"sense":""})", false, false},
        {"empty data", R"({"status":1,"data":"","sense":""})", false, true},
        {"short data", R"({"status":1,"data":"0102","sense":""})", false, true},
        {"whole data", R"({"status":1,"data":")" + std::string(32, 'a') + R"(","sense":""})", true,
         true},
    };
    for (const Case& c : cases) {
        HostileServer server(c.reply);
        const std::string path = server.path;
        // Uses the real clock with a sleep that does nothing; the one adapter "x" makes load
        // return 1.
        ScsiTransport transport([path] { return makeSimBusProvider(path); }, systemClock(),
                                [](std::chrono::milliseconds) {});
        ASSERT_EQ(transport.load(), 1) << c.what;
        EnclosureCommands commands(transport);
        // Filled with 0xEE so a failed read that wrote anyway would show in the last byte.
        std::array<std::uint8_t, 16> page{};
        page.fill(0xEE);
        EXPECT_EQ(commands.readStatusPage({0, 1, 0}, 0x3D, page.data(), page.size()), c.pageRead)
            << c.what;
        if (!c.pageRead) {
            EXPECT_EQ(page[15], 0xEE) << c.what << ": the cache was overwritten";
        }
        std::array<std::uint8_t, 16> inquiry{};
        EXPECT_EQ(commands.inquiryStandard({0, 1, 0}, 0, inquiry.data(), inquiry.size()), c.inquiry)
            << c.what;
    }
}

namespace {

/// Answers the adapter query, then each request one byte every `pause`
/// (never, when pause is zero): a stalled or trickling bus.
struct SlowServer {
    // The stop pipe lets the destructor wake the thread's poll and end it.
    explicit SlowServer(std::chrono::milliseconds pause)
    {
        path = dir.filePath(QStringLiteral("slow.sock")).toStdString();
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = unixAddress(path);
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        ::listen(listenFd, 4);
        EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        // Counts request lines: the first gets the adapter reply, and the second starts the slow
        // answer.
        thread = std::thread([this, pause] {
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                return;
            const std::string adapters = R"({"status":1,"adapters":["x"]})"
                                         "\n";
            const std::string reply = R"({"status":1,"data":"","sense":""})"
                                      "\n";
            std::string in;
            char chunk[4096];
            std::size_t lines = 0;
            for (;;) {
                pollfd p[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
                // Until the second request has arrived, or always when pause is zero, the poll has
                // no timeout, so with 0 ms nothing is ever sent. With 50 ms each timeout sends one
                // more byte.
                const int wait = lines > 1 && pause.count() > 0 ? int(pause.count()) : -1;
                const int ready = ::poll(p, 2, wait);
                if (ready < 0 || p[1].revents)
                    break;
                // Readable input is collected. On a timeout one byte of the reply goes out,
                // cycling through its characters except the final newline, so the client never
                // receives a complete line.
                if (p[0].revents) {
                    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                    if (n <= 0)
                        break;
                    in.append(chunk, static_cast<std::size_t>(n));
                    if (lines == 0 && in.find('\n') != std::string::npos) {
                        ::send(fd, adapters.data(), adapters.size(), MSG_NOSIGNAL);
                        in.erase(0, in.find('\n') + 1);
                        lines = 1;
                    }
                    // Any further newline moves the count to 2, and only then do timeouts start.
                    if (lines == 1 && in.find('\n') != std::string::npos)
                        lines = 2;
                } else if (lines > 1) {
                    ::send(fd, &reply[sent++ % (reply.size() - 1)], 1,
                           MSG_NOSIGNAL); // never the "\n"
                }
            }
            ::close(fd);
        });
    }
    ~SlowServer()
    {
        // Writing to the stop pipe ends the poll loop and shutdown wakes an accept still waiting;
        // both happen before the join so it returns.
        [[maybe_unused]] const ssize_t n = ::write(stop[1], "x", 1);
        ::shutdown(listenFd, SHUT_RDWR);
        thread.join();
        ::close(listenFd);
        ::close(stop[0]);
        ::close(stop[1]);
    }
    QTemporaryDir dir;
    std::string path;
    int listenFd = -1;
    int stop[2] = {-1, -1};
    std::size_t sent = 0;
    std::thread thread;
};

// Builds a data-in page read for page 0x3D; the length goes into one CDB byte, so it must fit in 8
// bits.
aspi::SrbExecScsiCmd modeSense(std::uint8_t* buffer, std::uint32_t length)
{
    aspi::SrbExecScsiCmd srb{};
    srb.cdbLen = 6;
    srb.cdb = {0x1A, 0, 0x3D, 0, static_cast<std::uint8_t>(length), 0};
    srb.flags = aspi::SRB_DIR_IN;
    srb.bufLen = length;
    srb.bufPointer = buffer;
    return srb;
}

} // namespace

// A bus that never answers, or sends a byte now and then, once held the
// program for good: every request has one overall deadline.
TEST(SimSocket, AStalledOrTricklingBusFailsTheRequestAtItsDeadline)
{
    using namespace std::chrono;
    // 0 ms never answers and 50 ms trickles bytes; with a 400 ms deadline the request must fail
    // well within 10 s.
    for (const milliseconds pause : {0ms, 50ms}) {
        SlowServer server(pause);
        auto provider = makeSimBusProvider(server.path, 400ms);
        ASSERT_TRUE(provider) << pause.count();
        std::array<std::uint8_t, 16> buf{};
        auto srb = modeSense(buf.data(), buf.size());
        const auto start = steady_clock::now();
        provider->submit(srb);
        EXPECT_EQ(srb.status, aspi::SS_ERR) << pause.count();
        EXPECT_LT(steady_clock::now() - start, 10s) << pause.count();
    }
}

// Asked to quit, the program does not wait out the deadline.
TEST(SimSocket, AWaitOnTheBusEndsWhenTheProgramIsAskedToQuit)
{
    using namespace std::chrono;
    SlowServer server(0ms);
    auto provider = makeSimBusProvider(server.path); // the full 30-second wait
    ASSERT_TRUE(provider);
    int quit[2];
    ASSERT_EQ(::pipe2(quit, O_CLOEXEC), 0);
    // The read end of the pipe becomes the quit notifier; one byte written after 200 ms must end
    // the wait.
    setQuitNotifierFd(quit[0]);
    std::thread asker([&] {
        std::this_thread::sleep_for(200ms);
        [[maybe_unused]] const ssize_t n = ::write(quit[1], "\x0f", 1);
    });
    std::array<std::uint8_t, 16> buf{};
    auto srb = modeSense(buf.data(), buf.size());
    const auto start = steady_clock::now();
    provider->submit(srb);
    const auto took = steady_clock::now() - start;
    asker.join();
    // Cleared before the pipe closes, so later waits do not watch a closed descriptor.
    setQuitNotifierFd(-1);
    ::close(quit[0]);
    ::close(quit[1]);
    EXPECT_EQ(srb.status, aspi::SS_ERR);
    EXPECT_LT(took, 10s);
}

namespace {

/// Takes watch requests and answers each connection with `flood` after the
/// watch reply, then stays open.
struct FloodingWatchServer {
    // Accepts connections one after another; each first waits for a request line and then receives
    // the flood.
    explicit FloodingWatchServer(std::string flood)
        : flood_(std::move(flood))
    {
        path = dir.filePath(QStringLiteral("w.sock")).toStdString();
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = unixAddress(path);
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        ::listen(listenFd, 4);
        thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listenFd, nullptr, nullptr);
                if (fd < 0)
                    return;
                // Atomic because the test reads the count while this thread updates it.
                ++connections;
                char chunk[256];
                std::string in;
                while (in.find('\n') == std::string::npos) {
                    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                    if (n <= 0)
                        break;
                    in.append(chunk, static_cast<std::size_t>(n));
                }
                // The watch acknowledgement goes first and the flood right after it.
                const std::string out = "{\"status\":1}\n" + flood_;
                // A detached thread sends the flood and then shuts down writing, so accepting new
                // connections is never held up by a full socket.
                std::thread([fd, out] {
                    std::string_view rest = out;
                    while (!rest.empty()) {
                        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                        if (n <= 0)
                            break;
                        rest.remove_prefix(static_cast<std::size_t>(n));
                    }
                    ::shutdown(fd, SHUT_WR);
                }).detach();
                // The descriptor stays open until the destructor, so the reader sees the end of
                // the data but not a reset.
                fds.push_back(fd);
            }
        });
    }
    ~FloodingWatchServer()
    {
        ::shutdown(listenFd, SHUT_RDWR);
        // Joined only after the shutdown ends the accept loop; fds is read after the join, once
        // that thread is done with it.
        thread.join();
        for (const int fd : fds) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        ::close(listenFd);
    }
    QTemporaryDir dir;
    std::string path;
    int listenFd = -1;
    std::atomic<int> connections{0};
    std::vector<int> fds;
    std::string flood_;
    std::thread thread;
};

/// Calls readEvents whenever the watcher's socket is readable, until it
/// reports the simulator gone or `enough` says stop.
void readUntil(SimArrivalWatcher& w, std::vector<bool>& events, const std::function<bool()>& enough)
{
    // Also stops when a poll waits kWaitMs without input or readEvents reports failure.
    while (!enough()) {
        pollfd p{w.fd(), POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            return;
        if (!w.readEvents(events))
            return;
    }
}

} // namespace

// A watch stream kept full once was read until EAGAIN before any cap
// applied: memory grew without bound and the window starved.
TEST(SimWatch, AFloodedStreamIsReadABoundedAmountPerWakeUp)
{
    std::string flood;
    // At least four read-caps' worth of arrival lines, so a bounded read cannot take them all in
    // one call.
    while (flood.size() < 4 * SimArrivalWatcher::kReadPerCall)
        flood += "{\"event\":\"arrival\"}\n";
    FloodingWatchServer server(flood);
    auto watcher = SimArrivalWatcher::connect(server.path);
    ASSERT_TRUE(watcher);
    pollfd p{watcher->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
    // The pause lets the flood fill the socket buffer, so the next readEvents finds more than one
    // cap of data waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the socket fill
    std::vector<bool> events;
    // The first call also takes any events that came in with the watch reply.
    ASSERT_TRUE(watcher->readEvents(events)); // also what came with the watch reply
    const std::size_t lineSize = std::string_view("{\"event\":\"arrival\"}\n").size();
    const std::size_t before = events.size();
    ASSERT_TRUE(watcher->readEvents(events));
    EXPECT_GT(events.size(), before);
    // One call reads at most kReadPerCall bytes, so it yields at most that many complete lines
    // plus one finished from a partial line carried over.
    EXPECT_LE(events.size() - before, SimArrivalWatcher::kReadPerCall / lineSize + 1);
    // In the end every flooded line must become exactly one event; the flood is a whole number of
    // lines.
    readUntil(*watcher, events, [&] { return events.size() >= flood.size() / lineSize; });
    EXPECT_EQ(events.size(), flood.size() / lineSize);
}

TEST(SimWatch, ARunawayLineDropsTheConnectionAndAReconnectReportsAnArrival)
{
    // A line longer than kMaxLine with no newline; the watcher drops the connection and connects
    // again.
    FloodingWatchServer server(std::string(simbus::kMaxLine + 4096, 'x'));
    auto watcher = SimArrivalWatcher::connect(server.path);
    ASSERT_TRUE(watcher);
    std::vector<bool> events;
    readUntil(*watcher, events, [&] { return !events.empty(); });
    // The only event is the arrival reported for the reconnect, and the count of two connections
    // proves the reconnect happened.
    ASSERT_EQ(events, std::vector<bool>{true});
    EXPECT_EQ(server.connections, 2);
}

// 64 idle connections once locked every other client out, for good.
TEST(SimSocket, IdleConnectionsTimeOutAndANewClientAlwaysFindsASlot)
{
    using namespace std::chrono_literals;
    SimServer::Options options;
    // Four slots with a 300 ms idle limit, filled by four clients that never send.
    options.maxClients = 4;
    options.idleTimeout = 300ms;
    ServerRig rig({}, options);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<RawClient>(rig.path));
        ASSERT_TRUE(idle.back()->connected());
    }
    // The pause gives the server time to accept all four before the late client connects.
    std::this_thread::sleep_for(50ms); // all four accepted
    RawClient late(rig.path);
    EXPECT_EQ(late.ask(kAdapters), kAdaptersReply) << "a full server served nobody new";

    // Left idle, a connection is closed: its next read sees the end.
    bool ok = true;
    // The server closes the idle connection after 300 ms, well inside line's 5 s wait, so the read
    // sees the end: empty with ok false.
    EXPECT_EQ(idle.back()->line(&ok), "");
    EXPECT_FALSE(ok);
    RawClient again(rig.path);
    EXPECT_EQ(again.ask(kAdapters), kAdaptersReply);
}
