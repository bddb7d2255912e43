#pragma once

// A bus that turns hostile: sits between a monitor (the desktop program or
// the service) and the simulator, passes lines through until told to
// misbehave, then answers requests with garbage, not at all, or with half a
// reply followed by a close. It counts the requests of a discovery that go
// through it: the adapter list (the transport's load) and INQUIRY.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace th::test {

inline sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
    return addr;
}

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
    HostileBus(const HostileBus&) = delete;
    HostileBus& operator=(const HostileBus&) = delete;

    void setMode(Mode mode) { mode_ = mode; }
    /// Adapter-list requests and INQUIRY commands sent through the bus so far.
    [[nodiscard]] int discoveryRequests() const { return discoveryRequests_; }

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
        std::string requests; // the unfinished request line
        while (!stopping_) {
            pollfd p[2] = {{client, POLLIN, 0}, {sim, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::recv(client, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                ::send(sim, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                countDiscovery(requests, std::string_view(buf, static_cast<std::size_t>(n)));
            }
            if (p[1].revents) {
                const ssize_t n = ::recv(sim, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                const Mode mode = mode_;
                if (mode == Mode::Pass
                    || std::string_view(buf, static_cast<std::size_t>(n)).find("event")
                           != std::string_view::npos) {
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

    /// Counts the adapter-list requests and the commands whose command block
    /// starts with INQUIRY (0x12).
    void countDiscovery(std::string& pending, std::string_view data)
    {
        pending += data;
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string_view line = std::string_view(pending).substr(0, end);
            if (line.find("\"op\":\"adapters\"") != std::string_view::npos
                || line.find("\"cdb\":\"12") != std::string_view::npos)
                ++discoveryRequests_;
            pending.erase(0, end + 1);
        }
    }

    std::string simPath_;
    int listenFd_ = -1;
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<bool> stopping_{false};
    std::atomic<int> discoveryRequests_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

} // namespace th::test
