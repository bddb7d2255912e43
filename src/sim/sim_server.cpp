/*
 * Serves the simulated bus over a Unix stream socket that speaks one JSON object per line in each
 * direction. BusProtocol turns one request line into exactly one reply line: exec, adapters, watch
 * or ctl. SimServer runs a single-threaded poll loop. It accepts clients, reads into per-client
 * buffers, splits lines and feeds them to one shared BusProtocol, then flushes the replies. Each
 * pass also advances the simulated clock in real-time mode, releases held-back replies when due,
 * drops idle or stalled clients and saves bus state that changed. Bus arrival and removal events
 * are appended to every watching client's output.
 */
#include "sim/sim_server.h"

#include "common/logging.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace th::sim {

using simbus::appendHex;
using simbus::appendJsonString;
using simbus::JsonLine;
using simbus::kMaxLine;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Pending connections the kernel queues until accept() drains them with accept4.
constexpr int kListenBacklog = 16;
/// One client gets at most this much read per wake-up, so a client that
/// streams a huge line does not starve the others.
constexpr std::size_t kReadPerWake = 16 * kReadChunk;
/// A watcher that stops reading is dropped once this much waits for it.
constexpr std::size_t kMaxPendingOutput = 4 * kMaxLine;

// 24 characters hold any 64-bit long long in decimal with its sign, so to_chars cannot run out of
// room, which is why its error code is ignored.
void appendNumber(std::string& out, long long v)
{
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v);
    (void)ec;
    out.append(buf, end);
}

bool decodeHexTo(std::string_view hex, std::vector<std::uint8_t>& out)
{
    return simbus::decodeHex(hex, out);
}

} // namespace

// --- protocol ---------------------------------------------------------------

void BusProtocol::error(std::string& out, std::string_view text)
{
    // Callers return right after this, so each request still gets one reply line, here with status
    // 4 and the escaped text.
    out += R"({"status":4,"error":)";
    appendJsonString(out, text);
    out += "}\n";
}

void BusProtocol::lineTooLong(std::string& out)
{
    out += R"({"status":4,"error":"line longer than 1048576 bytes"})";
    out += '\n';
}

// The views point at string literals, so the listener can append the same line to many clients.
std::string_view BusProtocol::eventLine(bool arrived)
{
    return arrived ? std::string_view("{\"event\":\"arrival\"}\n")
                   : std::string_view("{\"event\":\"removal\"}\n");
}

// line arrives without its newline or trailing carriage return. watch, when not null, is set only
// by the "watch" op; the caller then treats the connection as an event stream.
void BusProtocol::reply(std::string_view line, std::string& out, bool* watch)
{
    std::string parseError;
    if (!request_.parse(line, &parseError)) {
        error(out, "malformed request: " + parseError);
        return;
    }
    std::string_view op;
    if (!request_.string("op", op)) {
        error(out, "the request has no \"op\"");
        return;
    }
    if (op == "exec") {
        exec(out);
        return;
    }
    if (op == "adapters") {
        out += R"({"status":1,"adapters":[)";
        bool first = true;
        for (const QString& name : bus_.adapterNames()) {
            if (!first)
                out += ',';
            first = false;
            appendJsonString(out, name.toStdString());
        }
        out += "]}\n";
        return;
    }
    if (op == "watch") {
        if (watch)
            *watch = true;
        out += "{\"status\":1}\n";
        return;
    }
    if (op == "ctl") {
        const JsonLine::Field* args = request_.find("args");
        // ctl needs a non-empty list of strings; each word is converted from UTF-8 and the bus's
        // ok flag picks between an error reply and status 1 with its text.
        if (!args || args->type != JsonLine::Type::StringList || args->listBegin == args->listEnd) {
            error(out, "\"ctl\" needs \"args\": a list of words");
            return;
        }
        QStringList words;
        for (std::size_t i = args->listBegin; i < args->listEnd; ++i) {
            const std::string_view w = request_.items()[i];
            words << QString::fromUtf8(w.data(), static_cast<qsizetype>(w.size()));
        }
        bool ok = false;
        const QString text = bus_.ctl(words, &ok);
        if (!ok) {
            error(out, text.toStdString());
            return;
        }
        out += R"({"status":1,"text":)";
        appendJsonString(out, text.toStdString());
        out += "}\n";
        return;
    }
    error(out, "unknown op \"" + std::string(op) + "\"");
}

// Every field is checked before the bus is touched, so a refused request never runs a command. len
// is capped at kMaxLine / 2 because data-in goes back as hex, two characters per byte, so len
// bytes take at most kMaxLine characters.
void BusProtocol::exec(std::string& out)
{
    long long ha = 0;
    long long target = 0;
    long long lun = 0;
    long long len = 0;
    std::string_view dirText;
    std::string_view cdbHex;
    if (!request_.integer("ha", 0, 255, ha) || !request_.integer("target", 0, 255, target)
        || !request_.integer("lun", 0, 255, lun)) {
        error(out, "\"ha\", \"target\" and \"lun\" must be numbers from 0 to 255");
        return;
    }
    if (!request_.integer("len", 0, kMaxLine / 2, len)) {
        error(out, "\"len\" must be a number from 0 to 524288");
        return;
    }
    if (!request_.string("dir", dirText)
        || (dirText != "in" && dirText != "out" && dirText != "none")) {
        error(out, "\"dir\" must be \"in\", \"out\" or \"none\"");
        return;
    }
    // cdb_ is a member reused across requests, so decoding fills it without a new allocation each
    // time.
    if (!request_.string("cdb", cdbHex) || !decodeHexTo(cdbHex, cdb_) || cdb_.empty()
        || cdb_.size() > aspi::kCdbCapacity) {
        error(out, "\"cdb\" must be 1 to 16 bytes of hex");
        return;
    }
    const Direction dir = dirText == "in"    ? Direction::In
                          : dirText == "out" ? Direction::Out
                                             : Direction::None;
    payload_.clear();
    std::string_view dataHex;
    // A string "data" with dir in or none is refused here; a "data" field that exists but is not a
    // string fails the next check. With dir out and no data at all, dataHex stays empty, so only
    // len 0 can match.
    const bool hasData = request_.string("data", dataHex);
    if (hasData && dir != Direction::Out) {
        error(out, "\"data\" goes only with \"dir\":\"out\"");
        return;
    }
    if (request_.find("data") && !hasData) {
        error(out, "\"data\" must be a hex string");
        return;
    }
    if (dir == Direction::Out) {
        if (!decodeHexTo(dataHex, payload_)) {
            error(out, "\"data\" must be hex");
            return;
        }
        if (payload_.size() != static_cast<std::size_t>(len)) {
            error(out, "\"data\" holds " + std::to_string(payload_.size()) + " bytes, \"len\" says "
                           + std::to_string(len));
            return;
        }
    }
    // ha, target and lun were checked to lie in 0–255, so the casts to uint8_t keep their values.
    const ExecResult r = bus_.exec(static_cast<std::uint8_t>(ha), static_cast<std::uint8_t>(target),
                                   static_cast<std::uint8_t>(lun), dir, cdb_,
                                   static_cast<std::uint32_t>(len), payload_);
    out += R"({"status":)";
    appendNumber(out, r.status);
    out += R"(,"data":")";
    // Data bytes go back only for dir in; for out and none the field is an empty string. Sense is
    // always present, empty when the command produced none.
    if (dir == Direction::In)
        appendHex(out, r.data.data(), r.data.size());
    out += R"(","sense":")";
    appendHex(out, r.sense.data(), r.sense.size());
    out += "\"}\n";
}

// --- server -----------------------------------------------------------------

SimServer::SimServer(SimulatedBus& bus, std::string socketPath)
    : SimServer(bus, std::move(socketPath), Options{})
{
}

SimServer::SimServer(SimulatedBus& bus, std::string socketPath, Options options)
    : bus_(bus),
      path_(std::move(socketPath)),
      options_(std::move(options)),
      protocol_(bus)
{
    // Both pipe ends are non-blocking so stop() never waits and run() can drain the pipe; if pipe2
    // fails, listen() later refuses on wakeRead_ < 0.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    // The listener only appends to the out buffers of watching clients; run() flushes them later,
    // so nothing blocks inside the bus callback.
    listenerId_ = bus_.addArrivalListener([this](bool arrived) {
        const std::string_view line = BusProtocol::eventLine(arrived);
        for (Client& c : clients_)
            if (c.watching)
                c.out.append(line);
    });
}

SimServer::~SimServer()
{
    // The listener goes first so no event can touch clients_ while they close. The socket file is
    // unlinked only when listen() left listenFd_ open.
    bus_.removeArrivalListener(listenerId_);
    for (Client& c : clients_)
        if (c.fd >= 0)
            ::close(c.fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
    if (wakeRead_ >= 0)
        ::close(wakeRead_);
    if (wakeWrite_ >= 0)
        ::close(wakeWrite_);
}

bool SimServer::listen(std::string* error)
{
    const auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    sockaddr_un addr{};
    // sun_path also needs room for the terminating zero, so a path of exactly sizeof(sun_path)
    // bytes is refused.
    if (path_.empty() || path_.size() >= sizeof(addr.sun_path))
        return fail("socket path is empty or longer than "
                    + std::to_string(sizeof(addr.sun_path) - 1) + " bytes: " + path_);
    if (wakeRead_ < 0)
        return fail("cannot make the wake-up pipe");
    addr.sun_family = AF_UNIX;
    // addr was zero-initialized and the path is shorter than sun_path, so the byte after it is
    // already the terminator.
    std::memcpy(addr.sun_path, path_.data(), path_.size());

    // A socket file nobody answers on is left from a crash: replace it.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If the probe socket cannot be made, the liveness check is skipped and the path is unlinked
    // anyway.
    if (probe >= 0) {
        const bool live =
            ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(probe);
        if (live)
            return fail("another simulator already serves " + path_);
    }
    ::unlink(path_.c_str());

    // The socket file appears only once it takes connections: it is bound
    // under a name of its own and renamed into place after listen(), so a
    // client that waits for the file is never refused in between.
    std::string bound = path_ + ".new";
    sockaddr_un bindAddr = addr;
    // ".new" adds four characters; when that no longer fits, the socket binds at path_ itself and
    // the file can exist briefly before listen().
    if (bound.size() < sizeof(bindAddr.sun_path)) {
        ::unlink(bound.c_str());
        std::memcpy(bindAddr.sun_path, bound.c_str(), bound.size() + 1);
    } else {
        bound = path_; // no room for the longer name: bind in place
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        return fail(std::string("cannot make a socket: ") + std::strerror(errno));
    // The chain stops at the first failing call, so errno still names that call when it is read
    // below.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&bindAddr), sizeof(bindAddr)) != 0
        || ::listen(listenFd_, kListenBacklog) != 0
        || (bound != path_ && ::rename(bound.c_str(), path_.c_str()) != 0)) {
        // Read before close and unlink, which may overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(bound.c_str());
        return fail("cannot listen on " + path_ + ": " + why);
    }
    return true;
}

// The flag is checked at the top of run()'s loop; the byte wakes a poll that is already waiting.
// If the pipe is full, a byte already waits there, so the write result is ignored.
void SimServer::stop()
{
    stopping_ = true;
    if (wakeWrite_ >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &b, 1);
    }
}

// Only whole milliseconds go to the bus, and lastTick_ moves by that truncated step rather than to
// now, so remainders carry over: 2.7 ms elapsed gives a 2 ms step and 0.7 ms kept for the next
// call.
void SimServer::advanceClock()
{
    const auto now = std::chrono::steady_clock::now();
    if (options_.realTime) {
        const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick_);
        if (step.count() > 0) {
            bus_.advance(step);
            lastTick_ += step;
        }
    }
}

void SimServer::saveStateIfChanged()
{
    // takeStateDirty is evaluated first, so the dirty mark is consumed even when no state path is
    // set. A failed save is printed once per server; later failures stay silent.
    if (!bus_.takeStateDirty() || options_.statePath.isEmpty())
        return;
    QString error;
    if (!bus_.saveState(options_.statePath, &error) && !stateErrorShown_) {
        std::fprintf(stderr, "twinharbor-sim: %s\n", error.toLocal8Bit().constData());
        stateErrorShown_ = true;
    }
}

void SimServer::accept()
{
    for (;;) {
        // Loops until accept4 fails, which on the non-blocking listener includes having no more
        // pending connections.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Runs before each new client, so the count of open connections stays within maxClients.
        makeRoom();
        Client c;
        c.fd = fd;
        c.lastActive = std::chrono::steady_clock::now();
        clients_.push_back(std::move(c));
    }
}

void SimServer::closeClient(Client& c)
{
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
}

// Closed clients stay in clients_ until run() removes them, so only open descriptors count. A
// request connection is chosen before any watcher; among equals the smallest lastActive wins.
// Example: watcher W(t=1), requests R1(t=5), R2(t=3) in that order: W is taken, R1 replaces it as
// a non-watcher, R2 replaces R1 as older, so R2 is closed.
void SimServer::makeRoom()
{
    const auto open =
        std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.fd >= 0; });
    if (open < options_.maxClients)
        return;
    // The longest idle request connection goes first; a watch stream only
    // when nothing else is open.
    Client* oldest = nullptr;
    for (Client& c : clients_) {
        if (c.fd < 0)
            continue;
        const bool better =
            !oldest || (oldest->watching && !c.watching)
            || (oldest->watching == c.watching && c.lastActive < oldest->lastActive);
        if (better)
            oldest = &c;
    }
    if (oldest) {
        qCDebug(lcSim) << "full: the connection idle the longest makes room";
        closeClient(*oldest);
    }
}

// Watchers and clients with output pending or a reply held back are never closed for idleness.
void SimServer::closeIdle(std::chrono::steady_clock::time_point now)
{
    for (Client& c : clients_) {
        if (c.fd >= 0 && !c.watching && c.out.empty() && c.delayed.empty()
            && now - c.lastActive > options_.idleTimeout) {
            qCDebug(lcSim) << "closing an idle connection";
            closeClient(c);
        }
    }
}

// Reads until a short read, an error, end of stream or kReadPerWake bytes; past the cap the
// remaining data waits for the next poll, which still reports POLLIN.
void SimServer::readFrom(Client& c)
{
    for (std::size_t taken = 0; taken < kReadPerWake;) {
        const ssize_t n = ::recv(c.fd, chunk_.data(), chunk_.size(), 0);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            c.lastActive = std::chrono::steady_clock::now();
            c.in.append(chunk_.data(), static_cast<std::size_t>(n));
            // Processing early turns a huge line into a too-long reply and drops it instead of
            // letting c.in grow without bound.
            if (c.in.size() > 2 * kMaxLine)
                process(c); // keep the buffer bounded while a long line streams in
            // A short read drained the socket; poll says when more comes.
            if (static_cast<std::size_t>(n) < chunk_.size())
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream keeps the descriptor so pending and held-back replies can still go out;
        // run() closes it once both are empty. EAGAIN only means nothing more for now.
        if (n == 0)
            c.peerDone = true; // answer what came, then close
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            closeClient(c);
        return;
    }
}

// The newline search resumes at c.scanned, so bytes already searched are not searched again. While
// a reply is held back in c.delayed, no further line is handled, which keeps replies in request
// order. Consumed bytes are erased once at the end.
void SimServer::process(Client& c)
{
    std::size_t start = 0;
    while (c.fd >= 0 && c.delayed.empty()) {
        const auto nl = c.in.find('\n', std::max(start, c.scanned));
        if (nl == std::string::npos) {
            c.scanned = c.in.size();
            // A partial line already longer than kMaxLine gets its error now; discarding then
            // drops everything up to its newline.
            if (!c.discarding && c.in.size() - start > kMaxLine) {
                BusProtocol::lineTooLong(c.out);
                c.discarding = true;
            }
            // Skip to the end of the refused line, then go on.
            if (c.discarding)
                start = c.in.size();
            break;
        }
        std::string_view line(c.in.data() + start, nl - start);
        start = nl + 1;
        c.scanned = start;
        // The end of a refused line arrives here; it gets no second error.
        if (c.discarding) {
            c.discarding = false;
            continue;
        }
        // A line that arrived whole but too long is refused without entering discarding mode.
        if (line.size() > kMaxLine) {
            BusProtocol::lineTooLong(c.out);
            continue;
        }
        // Lines from a watcher are consumed and ignored.
        if (c.watching)
            continue; // an event stream takes no further requests
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        bool watch = false;
        // With an answer delay the command runs now and only its reply is parked until replyAt;
        // the loop condition then holds back the next line.
        if (bus_.answerDelay().count() > 0) {
            protocol_.reply(line, c.delayed, &watch);
            c.replyAt = std::chrono::steady_clock::now() + bus_.answerDelay();
        } else {
            protocol_.reply(line, c.out, &watch);
        }
        if (watch)
            c.watching = true;
    }
    c.in.erase(0, start);
    // Makes scanned relative to the trimmed buffer: with in "ab\ncd", start is 3 and scanned 5,
    // leaving "cd" with scanned 2.
    c.scanned = c.scanned >= start ? c.scanned - start : 0;
}

void SimServer::flush(Client& c)
{
    while (c.fd >= 0 && !c.out.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.lastActive = std::chrono::steady_clock::now();
            c.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full socket with more than kMaxPendingOutput bytes waiting means the peer stopped
            // reading; any other send error closes the client at once.
            if (c.out.size() > kMaxPendingOutput) {
                qCDebug(lcSim) << "dropping a client that no longer reads its replies or events";
                closeClient(c);
            }
            return;
        }
        closeClient(c);
        return;
    }
}

// Each pass lays out pollfds with the listener at 0, the wake pipe at 1 and clients from 2 in
// clients_ order. Closed clients are removed only at the end of the pass, so the pointers in
// owners stay valid throughout it.
void SimServer::run()
{
    if (listenFd_ < 0)
        return;
    lastTick_ = std::chrono::steady_clock::now();
    std::vector<pollfd> fds;
    std::vector<Client*> owners;
    while (!stopping_) {
        // Wait no longer than the next held-back reply or the clock tick.
        auto timeout = options_.tick;
        // Example: tick 100 ms and a reply due in 30 ms gives a 30 ms wait; an overdue reply gives
        // 0.
        const auto now = std::chrono::steady_clock::now();
        for (const Client& c : clients_) {
            if (!c.delayed.empty()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(c.replyAt - now);
                timeout = std::min(timeout, std::max(left, std::chrono::milliseconds{0}));
            }
        }
        fds.clear();
        owners.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakeRead_, POLLIN, 0});
        for (Client& c : clients_) {
            // While a reply is held back, more requests wait in the socket.
            short events = c.peerDone || !c.delayed.empty() ? 0 : POLLIN;
            // POLLOUT is asked only while output waits, so poll does not wake on an idle writable
            // socket.
            if (!c.out.empty())
                events |= POLLOUT;
            // A client that has hung up and has nothing to receive waits for
            // its held-back reply without waking the loop.
            fds.push_back({events == 0 && c.peerDone ? -1 : c.fd, events, 0});
            // owners follows the fds order from index 2, so fds[i + 2] belongs to owners[i]; poll
            // ignores a -1 descriptor and reports no events for it.
            owners.push_back(&c);
        }
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
        // EINTR counts as an ordinary wake-up; any other poll error ends the loop.
        if (ready < 0 && errno != EINTR)
            break;
        advanceClock();
        // Draining the pipe keeps the next poll from returning at once.
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(wakeRead_, drain, sizeof(drain)) > 0) {
            }
        }
        if (fds[0].revents & POLLIN)
            accept();
        for (std::size_t i = 0; i < owners.size(); ++i) {
            Client& c = *owners[i];
            const short rev = fds[i + 2].revents;
            // POLLHUP and POLLERR also lead to readFrom, where recv reports end of stream or the
            // error.
            if (c.fd >= 0 && !c.peerDone && (rev & (POLLIN | POLLHUP | POLLERR)))
                readFrom(c);
        }
        const auto after = std::chrono::steady_clock::now();
        for (Client& c : clients_) {
            if (c.fd < 0)
                continue;
            // Due time is measured after the reads, so a reply that came due while reading goes
            // out this pass.
            if (!c.delayed.empty() && c.replyAt <= after) {
                c.out += c.delayed;
                c.delayed.clear();
            }
            process(c);
            flush(c);
            // A peer that hung up is closed only once everything owed to it has been sent.
            if (c.fd >= 0 && c.peerDone && c.out.empty() && c.delayed.empty())
                closeClient(c);
        }
        closeIdle(after);
        clients_.remove_if([](const Client& c) { return c.fd < 0; });
        saveStateIfChanged();
    }
    // A break on a poll error skips the save inside the loop; this one covers it.
    saveStateIfChanged();
}

} // namespace th::sim
