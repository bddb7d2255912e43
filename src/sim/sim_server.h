#pragma once

#include "device/sim_bus_provider.h"
#include "sim/simulated_bus.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace th::sim {

/// The bus protocol without I/O: one request line in, one reply line out
/// (with its "\n"). Requests and replies are described in
/// docs/simulator-bus.md.
class BusProtocol {
public:
    explicit BusProtocol(SimulatedBus& bus)
        : bus_(bus)
    {
    }

    /// Answers one line (without its "\n"). *watch becomes true when the
    /// line turns the connection into an event stream.
    void reply(std::string_view line, std::string& out, bool* watch = nullptr);

    /// The error reply for a line that was too long.
    static void lineTooLong(std::string& out);

    /// The event line written to watching connections.
    static std::string_view eventLine(bool arrived);

private:
    void exec(std::string& out);
    void error(std::string& out, std::string_view text);

    SimulatedBus& bus_;
    simbus::JsonLine request_;
    std::vector<std::uint8_t> cdb_;
    std::vector<std::uint8_t> payload_;
};

/// Serves a simulated bus on a Unix stream socket: several clients at once,
/// one reply per request line and in order, watch streams, answer delays.
/// Single-threaded (poll); run() blocks until stop().
class SimServer {
public:
    struct Options {
        /// Simulated time follows the wall clock.
        bool realTime = true;
        /// Where configuration areas and firmware revisions are kept; empty:
        /// nowhere.
        QString statePath;
        /// Longest wait between two looks at the clock.
        std::chrono::milliseconds tick{100};
        /// At most this many connections at once. When a new client comes
        /// to a full server, the connection idle the longest makes room for
        /// it, so idle connections cannot lock everybody out.
        int maxClients = 64;
        /// A request connection that has sent nothing and has nothing to
        /// receive for this long is closed (the program polls at least every
        /// 30 s and reconnects when it finds its connection gone). Watch
        /// streams are exempt.
        std::chrono::milliseconds idleTimeout{120'000};
    };

    SimServer(SimulatedBus& bus, std::string socketPath);
    SimServer(SimulatedBus& bus, std::string socketPath, Options options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    /// Binds the socket. A stale socket file (nobody answering) is replaced;
    /// a live one is an error.
    [[nodiscard]] bool listen(std::string* error);

    /// Serves until stop(); returns at once if listen() did not succeed.
    void run();

    /// Ends run(); safe from another thread and from a signal handler.
    void stop();

    [[nodiscard]] const std::string& socketPath() const { return path_; }

private:
    struct Client {
        int fd = -1;
        std::string in;
        std::size_t scanned = 0; ///< bytes of `in` known to hold no "\n"
        std::string out;
        bool watching = false;
        bool discarding = false; ///< skipping the rest of a refused long line
        bool peerDone = false;   ///< the client sent its last byte
        std::string delayed;     ///< a reply held back by the answer delay
        std::chrono::steady_clock::time_point replyAt{};
        std::chrono::steady_clock::time_point lastActive{}; ///< last byte in or out
    };

    void accept();
    void readFrom(Client& c);
    void process(Client& c);
    void flush(Client& c);
    void closeClient(Client& c);
    void makeRoom();
    void closeIdle(std::chrono::steady_clock::time_point now);
    void advanceClock();
    void saveStateIfChanged();

    SimulatedBus& bus_;
    std::string path_;
    Options options_;
    BusProtocol protocol_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    std::list<Client> clients_;
    int listenerId_ = 0;
    std::chrono::steady_clock::time_point lastTick_{};
    bool stateErrorShown_ = false;
    std::vector<char> chunk_ = std::vector<char>(64 * 1024);
};

} // namespace th::sim
