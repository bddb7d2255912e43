/*
 * Drives a simulated bus over a Unix stream socket, with one JSON object per line.
 * makeSimBusProvider connects, asks for the adapter names and hands the still-open socket to
 * SimBusProvider. SimBusProvider turns each execute block into an "exec" request line, waits for
 * one reply line under a single deadline and decodes status, sense and data back into the block.
 * SimArrivalWatcher keeps a second connection subscribed with "watch" and turns "arrival" and
 * "removal" lines into booleans. JsonLine is a small one-line parser whose string views point into
 * the parsed line or its scratch_ buffer, so that text must outlive every lookup; waitFor lets a
 * quit notifier cut any wait short.
 */
#include "device/sim_bus_provider.h"

#include "common/logging.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace th {

namespace simbus {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
// Caps the recursion of value(). parse starts top-level values at depth 1, so objects or arrays
// nested more than 32 levels deep fail.
constexpr int kMaxDepth = 32;

// Returns -1 for a non-hex character; every caller checks for it.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// Decodes hex straight into a caller's buffer; -1 on bad hex or when it
/// holds more than capacity bytes.
long decodeHexInto(std::string_view hex, std::uint8_t* out, std::size_t capacity)
{
    // An odd length or too many bytes fails before anything is written: "0a1" fails, and "0a1b"
    // with capacity 1 fails. A bad digit midway fails after the earlier bytes are already in out.
    if (hex.size() % 2 != 0 || hex.size() / 2 > capacity)
        return -1;
    for (std::size_t i = 0; i < hex.size() / 2; ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return static_cast<long>(hex.size() / 2);
}

// Encodes a code point as one to four UTF-8 bytes. U+00E9 gives C3 A9, and U+1F600 gives F0 9F 98
// 80.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
} // namespace

std::string defaultSocketPath()
{
    // A non-empty XDG_RUNTIME_DIR wins. Otherwise the path falls back to /tmp with the numeric uid
    // in the name, so each user gets a separate socket.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/twinharbor-sim.sock";
    return "/tmp/twinharbor-sim-" + std::to_string(getuid()) + ".sock";
}

void appendHex(std::string& out, const std::uint8_t* data, std::size_t size)
{
    // Grows the string once, then writes two lowercase digits per byte; bytes 0x12 and 0xAB append
    // "12ab".
    const std::size_t at = out.size();
    out.resize(at + 2 * size);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < size; ++i) {
        *p++ = kHexDigits[data[i] >> 4];
        *p++ = kHexDigits[data[i] & 0x0F];
    }
}

// Unlike decodeHexInto, this sizes out to fit and has no capacity limit. out is resized before
// decoding, so a false return leaves partial content in it.
bool decodeHex(std::string_view hex, std::vector<std::uint8_t>& out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.resize(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return true;
}

void appendJsonString(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0x0F]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

void JsonLine::skipBlanks()
{
    // Skips only the four whitespace characters JSON allows.
    while (pos_ < in_.size()
           && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\r' || in_[pos_] == '\n'))
        ++pos_;
}

bool JsonLine::stringToken(std::string_view& out)
{
    if (pos_ >= in_.size() || in_[pos_] != '"') {
        error_ = "a string was expected";
        return false;
    }
    // A backslash skips the byte after it, so an escaped quote does not end the scan. escaped is
    // remembered so that strings with no escapes come back as views into the line, with no copy.
    const std::size_t start = ++pos_;
    bool escaped = false;
    while (pos_ < in_.size() && in_[pos_] != '"') {
        const auto c = static_cast<unsigned char>(in_[pos_]);
        // Raw control bytes inside a string are refused, as JSON requires.
        if (c < 0x20) {
            error_ = "a control character inside a string";
            return false;
        }
        if (c == '\\') {
            escaped = true;
            ++pos_;
        }
        ++pos_;
    }
    // This is also reached when the line ends right after a backslash, because the skip moved past
    // the end.
    if (pos_ >= in_.size()) {
        error_ = "a string is not closed";
        return false;
    }
    const std::string_view raw = in_.substr(start, pos_ - start);
    ++pos_;
    if (!escaped) {
        out = raw;
        return true;
    }
    // Decoded text is never longer than its escaped form, and scratch_ was
    // reserved for the whole line: earlier views stay valid.
    const std::size_t at = scratch_.size();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            scratch_.push_back(raw[i]);
            continue;
        }
        // The scan above made each backslash take the byte after it before the closing quote, so
        // raw[++i] is always inside raw.
        const char e = raw[++i];
        switch (e) {
        case '"':
            scratch_.push_back('"');
            break;
        case '\\':
            scratch_.push_back('\\');
            break;
        case '/':
            scratch_.push_back('/');
            break;
        case 'b':
            scratch_.push_back('\b');
            break;
        case 'f':
            scratch_.push_back('\f');
            break;
        case 'n':
            scratch_.push_back('\n');
            break;
        case 'r':
            scratch_.push_back('\r');
            break;
        case 't':
            scratch_.push_back('\t');
            break;
        case 'u': {
            // Reads the four hex digits starting at at4 into v. It is false when fewer than four
            // remain or one of them is not hex.
            const auto quad = [&](std::size_t at4, std::uint32_t& v) {
                if (at4 + 4 > raw.size())
                    return false;
                v = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    const int d = hexValue(raw[at4 + k]);
                    if (d < 0)
                        return false;
                    v = (v << 4) | static_cast<std::uint32_t>(d);
                }
                return true;
            };
            std::uint32_t cp = 0;
            if (!quad(i + 1, cp)) {
                error_ = "a \\u escape needs four hex digits";
                return false;
            }
            i += 4;
            if (cp >= 0xD800 && cp < 0xDC00) {
                std::uint32_t low = 0;
                // The i + 2 bound covers the backslash and 'u' reads, and quad checks the room for
                // the four digits after them.
                if (i + 2 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u'
                    && quad(i + 3, low) && low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    // Moves from the last digit of the first escape to the last digit of the
                    // second, and the loop's ++i then steps past it.
                    i += 6;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
                cp = 0xFFFD;
            }
            appendUtf8(scratch_, cp);
            break;
        }
        default:
            error_ = "an unknown escape inside a string";
            return false;
        }
    }
    // The decoded text is a view into scratch_ that stays valid until the next parse.
    out = std::string_view(scratch_.data() + at, scratch_.size() - at);
    return true;
}

// Parses one value at pos_ and records it in field, or discards it when field is null. Objects are
// only checked for syntax and reported as Other. An array of strings becomes a StringList span
// [listBegin, listEnd) of items_.
bool JsonLine::value(Field* field, int depth)
{
    if (depth > kMaxDepth) {
        error_ = "nested too deeply";
        return false;
    }
    skipBlanks();
    if (pos_ >= in_.size()) {
        error_ = "a value was expected";
        return false;
    }
    const char c = in_[pos_];
    // ignored lets every branch write to f, whether or not the caller wants the result.
    Field ignored;
    Field& f = field ? *field : ignored;
    if (c == '"') {
        f.type = Type::String;
        return stringToken(f.text);
    }
    if (c == '{') {
        f.type = Type::Other;
        ++pos_;
        skipBlanks();
        if (pos_ < in_.size() && in_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipBlanks();
            std::string_view key;
            if (!stringToken(key))
                return false;
            skipBlanks();
            if (pos_ >= in_.size() || in_[pos_] != ':') {
                error_ = "':' was expected";
                return false;
            }
            ++pos_;
            // Members of nested objects are checked but not kept, because the parser has no place
            // to store them.
            if (!value(nullptr, depth + 1))
                return false;
            skipBlanks();
            if (pos_ < in_.size() && in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < in_.size() && in_[pos_] == '}') {
                ++pos_;
                return true;
            }
            error_ = "',' or '}' was expected";
            return false;
        }
    }
    if (c == '[') {
        ++pos_;
        f.type = Type::StringList;
        // The span starts at the current end of items_, so spans of several array fields in one
        // line never overlap.
        f.listBegin = items_.size();
        skipBlanks();
        if (pos_ < in_.size() && in_[pos_] == ']') {
            ++pos_;
            f.listEnd = items_.size();
            return true;
        }
        for (;;) {
            Field item;
            if (!value(&item, depth + 1))
                return false;
            // Strings are kept only when the caller wants the field. Any non-string item turns the
            // whole array into Other, although strings already pushed before it stay in items_.
            if (item.type == Type::String && field)
                items_.push_back(item.text);
            else
                f.type = Type::Other;
            skipBlanks();
            if (pos_ < in_.size() && in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < in_.size() && in_[pos_] == ']') {
                ++pos_;
                f.listEnd = items_.size();
                return true;
            }
            error_ = "',' or ']' was expected";
            return false;
        }
    }
    // Matches a literal word at pos_. substr clamps at the end of the line, so a word cut short by
    // the end just fails to match.
    const auto literal = [&](std::string_view word) {
        if (in_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    };
    if (literal("true") || literal("false")) {
        f.type = Type::Bool;
        // After literal() has moved pos_ past either word, only "true" ends in "ue", which tells
        // the two apart.
        f.boolean = in_[pos_ - 1] == 'e' && in_[pos_ - 2] == 'u';
        return true;
    }
    if (literal("null")) {
        f.type = Type::Null;
        return true;
    }
    // Takes the longest run of number characters and hands it to from_chars, which must consume
    // all of it. "1.5e3" gives 1500, while "1-2" and a lone "-" fail as malformed. The '\0' test
    // stops strchr from matching the terminator of its character set.
    if (c == '-' || (c >= '0' && c <= '9')) {
        std::size_t end = pos_;
        while (end < in_.size()
               && (std::strchr("0123456789+-.eE", in_[end]) != nullptr && in_[end] != '\0'))
            ++end;
        double v = 0;
        const auto [ptr, ec] = std::from_chars(in_.data() + pos_, in_.data() + end, v);
        if (ec != std::errc() || ptr != in_.data() + end) {
            error_ = "a malformed number";
            return false;
        }
        pos_ = end;
        f.type = Type::Number;
        f.number = v;
        return true;
    }
    error_ = "an unexpected character";
    return false;
}

// Resets all state so one JsonLine can be reused for many lines; views from the previous parse
// become invalid.
bool JsonLine::parse(std::string_view line, std::string* error)
{
    in_ = line;
    pos_ = 0;
    fields_.clear();
    items_.clear();
    scratch_.clear();
    // Each escaped string decodes from its own, longer part of the line, so line.size() + 1 bounds
    // all decoded text of one parse together.
    scratch_.reserve(line.size() + 1);
    error_.clear();
    // Clearing fields_ on failure makes every later lookup miss, so a partly parsed line never
    // gives values.
    const auto failed = [&]() {
        if (error)
            *error = error_;
        fields_.clear();
        return false;
    };
    skipBlanks();
    if (pos_ >= in_.size() || in_[pos_] != '{') {
        error_ = "a JSON object was expected";
        return failed();
    }
    ++pos_;
    skipBlanks();
    if (pos_ < in_.size() && in_[pos_] == '}') {
        ++pos_;
    } else {
        for (;;) {
            skipBlanks();
            Field f;
            if (!stringToken(f.key))
                return failed();
            skipBlanks();
            if (pos_ >= in_.size() || in_[pos_] != ':') {
                error_ = "':' was expected";
                return failed();
            }
            ++pos_;
            if (!value(&f, 1))
                return failed();
            // Duplicate keys are all kept in order, and find returns the first.
            fields_.push_back(f);
            skipBlanks();
            if (pos_ < in_.size() && in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < in_.size() && in_[pos_] == '}') {
                ++pos_;
                break;
            }
            error_ = "',' or '}' was expected";
            return failed();
        }
    }
    skipBlanks();
    // Only blanks may follow the closing brace; a trailing newline or carriage return counts as
    // one.
    if (pos_ != in_.size()) {
        error_ = "text after the object";
        return failed();
    }
    return true;
}

const JsonLine::Field* JsonLine::find(std::string_view key) const
{
    for (const Field& f : fields_)
        if (f.key == key)
            return &f;
    return nullptr;
}

// Accepts only a number inside [lo, hi] with no fractional part: 3.0 passes as 3, 3.5 fails, and
// 256 fails for the range 1 to 255. The range check comes before the cast, so the conversion never
// leaves the range of long long.
bool JsonLine::integer(std::string_view key, long long lo, long long hi, long long& out) const
{
    const Field* f = find(key);
    if (!f || f->type != Type::Number || f->number < static_cast<double>(lo)
        || f->number > static_cast<double>(hi))
        return false;
    const auto v = static_cast<long long>(f->number);
    if (static_cast<double>(v) != f->number)
        return false;
    out = v;
    return true;
}

// The view points into the parsed line or into scratch_, and stays usable only until the next
// parse.
bool JsonLine::string(std::string_view key, std::string_view& out) const
{
    const Field* f = find(key);
    if (!f || f->type != Type::String)
        return false;
    out = f->text;
    return true;
}

// Returns the reply's status, from 1 to 255, or SS_ERR for an unparsable reply, a missing or
// out-of-range status, or data that cannot be placed. parser is passed in so its buffers are
// reused across requests.
std::uint8_t decodeExecReply(std::string_view line, aspi::SrbExecScsiCmd& srb, JsonLine& parser)
{
    long long status = 0;
    if (!parser.parse(line, nullptr) || !parser.integer("status", 1, 255, status))
        return aspi::SS_ERR;
    const bool in = srb.flags == aspi::SRB_DIR_IN;
    std::string_view hex;
    if (parser.string("sense", hex)) {
        std::array<std::uint8_t, aspi::kSenseAreaSize> sense{};
        // Sense hex is cut to what the local area holds, so longer sense is truncated rather than
        // refused. Odd length or a bad digit leaves the block's sense as it was.
        const long n = decodeHexInto(hex.substr(0, std::min(hex.size(), 2 * sense.size())),
                                     sense.data(), sense.size());
        if (n > 0)
            std::memcpy(srb.senseArea.data(), sense.data(), static_cast<std::size_t>(n));
    }
    if (in && srb.bufLen > 0 && status == aspi::SS_COMP) {
        // A completed data-in reply carries its data: without it, or with
        // more than asked for (never written past the caller's buffer), the
        // answer is broken. Fewer bytes are an underrun.
        if (!parser.string("data", hex))
            return aspi::SS_ERR;
        const long n = decodeHexInto(hex, srb.bufPointer, srb.bufLen);
        if (n < 0)
            return aspi::SS_ERR;
        // With bufLen 512 and 500 bytes of data, the 500 bytes are written and haStat becomes
        // HASTAT_DO_DU. The status itself stays as the reply gave it.
        if (static_cast<std::uint32_t>(n) < srb.bufLen)
            srb.haStat = aspi::HASTAT_DO_DU;
    } else if (in && parser.string("data", hex)) {
        if (decodeHexInto(hex, srb.bufPointer, srb.bufLen) < 0)
            return aspi::SS_ERR;
    }
    return static_cast<std::uint8_t>(status);
}

// The status must be exactly 1, and "adapters" must be an all-string list of at most kMaxAdapters
// names. The names are copied out because reply, and the views into it, end with this call.
std::optional<std::vector<std::string>> decodeAdaptersReply(std::string_view line)
{
    JsonLine reply;
    long long status = 0;
    if (!reply.parse(line, nullptr) || !reply.integer("status", 1, 1, status))
        return std::nullopt;
    const JsonLine::Field* list = reply.find("adapters");
    if (!list || list->type != JsonLine::Type::StringList
        || list->listEnd - list->listBegin > kMaxAdapters)
        return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t i = list->listBegin; i < list->listEnd; ++i)
        names.emplace_back(reply.items()[i]);
    return names;
}

// "arrival" maps to true and "removal" to false. Any other event, a missing "event" field or an
// unparsable line gives nullopt.
std::optional<bool> decodeEventLine(std::string_view line, JsonLine& parser)
{
    std::string_view event;
    if (!parser.parse(line, nullptr) || !parser.string("event", event))
        return std::nullopt;
    if (event == "arrival")
        return true;
    if (event == "removal")
        return false;
    return std::nullopt;
}

} // namespace simbus

namespace {

using namespace simbus;

// 64 KiB per recv keeps the number of reads small for hex-encoded data replies.
constexpr std::size_t kReadChunk = 64 * 1024;

using Deadline = std::chrono::steady_clock::time_point;

// Rejects an empty path and one that leaves no room for a terminating zero in sun_path. addr was
// zeroed, so the copied path ends in a zero.
int connectUnix(const std::string& path)
{
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Waits until fd is ready for events, the deadline passes or the program
/// is asked to quit; true only in the first case. A signal that interrupts
/// the wait does not extend it.
bool waitFor(int fd, short events, Deadline deadline)
{
    // The remaining time is worked out again on each pass and rounded up, so with 0.3 ms left poll
    // still waits 1 ms instead of returning at once with a zero timeout.
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        std::array<pollfd, 2> fds{{{fd, events, 0}, {quitNotifierFd(), POLLIN, 0}}};
        // When the quit notifier has no descriptor, only fd is polled.
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        const int ready = ::poll(fds.data(), count, static_cast<int>(left.count()));
        // EINTR and a poll timeout both loop back, where the deadline check decides whether to
        // wait again.
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        // A quit request is checked before readiness, so it wins when both arrive together.
        if (count == 2 && fds[1].revents != 0)
            return false;
        // Any revents counts as ready, including POLLHUP and POLLERR, and the following send or
        // recv then reports the failure.
        if (fds[0].revents != 0)
            return true;
    }
}

bool sendAll(int fd, std::string_view data, Deadline deadline)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than SIGPIPE. MSG_DONTWAIT
        // keeps each call from blocking, so only waitFor waits, and only up to the deadline.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return, any other error, or a wait that ends without readiness makes the send
        // fail.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

/// Reads one line from fd through buffer (which keeps what follows it).
/// The line is valid until the next call.
class LineReader {
public:
    // Drops the previously returned line first, so the view handed out last time becomes invalid
    // here.
    bool next(int fd, std::string_view& line, Deadline deadline)
    {
        if (consumed_ > 0) {
            buf_.erase(0, consumed_);
            consumed_ = 0;
        }
        // The search starts again where the last one stopped, so each byte is scanned once even
        // when a line arrives in many chunks.
        std::size_t scanned = 0;
        for (;;) {
            const auto nl = buf_.find('\n', scanned);
            if (nl != std::string::npos) {
                // A line longer than kMaxLine fails the read rather than being returned, whether
                // its newline has arrived or not.
                if (nl > kMaxLine)
                    return false;
                line = std::string_view(buf_.data(), nl);
                consumed_ = nl + 1;
                return true;
            }
            scanned = buf_.size();
            if (scanned > kMaxLine)
                return false;
            if (!waitFor(fd, POLLIN, deadline))
                return false;
            const ssize_t n = ::recv(fd, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
            // A wake-up with nothing to read goes back to waitFor. A zero return means the peer
            // closed.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                return false;
            buf_.append(chunk_.data(), static_cast<std::size_t>(n));
        }
    }

    // Used after a reconnect, so bytes left over from the old connection never mix into a reply on
    // the new one.
    void clear()
    {
        buf_.clear();
        consumed_ = 0;
    }

    /// What arrived after the last line returned.
    [[nodiscard]] std::string rest() const { return buf_.substr(consumed_); }

private:
    std::string buf_;
    std::size_t consumed_ = 0;
    std::vector<char> chunk_ = std::vector<char>(kReadChunk);
};

Deadline deadlineAfter(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

// 24 bytes hold the 20 digits of any 64-bit unsigned value, so to_chars has room for every value
// passed here.
void appendNumber(std::string& out, unsigned long v)
{
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v);
    (void)ec;
    out.append(buf, end);
}

// Owns one socket to the simulator and the adapter names read when it was made. Each submit
// finishes its request before returning.
class SimBusProvider final : public BusProvider {
public:
    SimBusProvider(int fd, std::string path, std::vector<std::string> names,
                   std::chrono::milliseconds replyWait)
        : fd_(fd),
          path_(std::move(path)),
          names_(std::move(names)),
          replyWait_(replyWait)
    {
    }
    ~SimBusProvider() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::uint32_t supportInfo() override
    {
        // The name count comes from the list decodeAdaptersReply accepted, which it caps at
        // kMaxAdapters.
        return aspi::makeSupportInfo(aspi::SS_COMP, static_cast<std::uint8_t>(names_.size()));
    }

    void submit(aspi::SrbHaInquiry& srb) override
    {
        // Unlike SgIoProvider, an out-of-range haId leaves haCount untouched, and names are padded
        // with zero bytes rather than spaces.
        if (srb.haId >= names_.size()) {
            srb.status = aspi::SS_INVALID_HA;
            return;
        }
        srb.haCount = static_cast<std::uint8_t>(names_.size());
        srb.haIdentifier.fill(0);
        const std::string& name = names_[srb.haId];
        std::memcpy(srb.haIdentifier.data(), name.data(),
                    std::min(name.size(), srb.haIdentifier.size()));
        srb.status = aspi::SS_COMP;
    }

    void submit(aspi::SrbExecScsiCmd& srb) override { srb.status = execute(srb); }

private:
    std::uint8_t execute(aspi::SrbExecScsiCmd& srb)
    {
        // These blocks are refused before anything is sent: an empty or oversized CDB, a length
        // with no buffer, or a buffer whose hex form, at two characters per byte, could not fit in
        // one kMaxLine line.
        if (srb.cdbLen == 0 || srb.cdbLen > aspi::kCdbCapacity
            || (srb.bufLen > 0 && srb.bufPointer == nullptr) || srb.bufLen > kMaxLine / 2)
            return aspi::SS_ERR;
        const bool in = srb.flags == aspi::SRB_DIR_IN;
        const bool out = srb.flags == aspi::SRB_DIR_OUT;
        // req_ is reused, so its capacity carries over between requests. Target 1, lun 0 on
        // adapter 0 with no data and a six-byte zero CDB gives
        // {"op":"exec","ha":0,"target":1,"lun":0,"dir":"none","len":0,"cdb":"000000000000"}.
        req_.clear();
        req_ += R"({"op":"exec","ha":)";
        appendNumber(req_, srb.haId);
        req_ += R"(,"target":)";
        appendNumber(req_, srb.target);
        req_ += R"(,"lun":)";
        appendNumber(req_, srb.lun);
        req_ += in    ? R"(,"dir":"in","len":)"
                : out ? R"(,"dir":"out","len":)"
                      : R"(,"dir":"none","len":)";
        appendNumber(req_, srb.bufLen);
        req_ += R"(,"cdb":")";
        appendHex(req_, srb.cdb.data(), srb.cdbLen);
        // The "," at the front of this piece closes the cdb string, and the final "\"}" closes
        // whichever string is open last.
        if (out) {
            req_ += R"(","data":")";
            appendHex(req_, srb.bufPointer, srb.bufLen);
        }
        req_ += "\"}\n";

        std::string_view line;
        if (!roundTrip(line))
            return aspi::SS_ERR;
        // line points into reader_'s buffer, so it is decoded here, before the next request reads
        // over it.
        const std::uint8_t status = decodeExecReply(line, srb, reply_);
        // Only the first 200 bytes of a failed or broken reply are logged.
        if (status == aspi::SS_ERR && lcSim().isDebugEnabled())
            qCDebug(lcSim).nospace()
                << "failed or broken reply: "
                << QByteArray(line.data(), qsizetype(std::min<std::size_t>(line.size(), 200)));
        return status;
    }

    bool roundTrip(std::string_view& line)
    {
        // One deadline for the whole request, however its answer trickles in.
        const Deadline deadline = deadlineAfter(replyWait_);
        // At most two attempts are made, and the second only when the first could not send.
        // Reconnecting clears the reader so no stale bytes are taken as the reply.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0) {
                fd_ = connectUnix(path_);
                reader_.clear();
                if (fd_ < 0)
                    return false;
            }
            const bool sent = sendAll(fd_, req_, deadline);
            // Sending and reading share the one deadline taken above.
            if (sent && reader_.next(fd_, line, deadline))
                return true;
            qCDebug(lcSim) << (sent ? "no whole reply from the simulator within its wait; dropping "
                                      "the connection"
                                    : "the simulator connection is gone");
            ::close(fd_);
            // -1 marks the connection as gone, so the next request connects again.
            fd_ = -1;
            // A request that went out may have been carried out: it is not
            // sent twice. One that could not be sent (the simulator was
            // restarted since the last request) goes out once more on a new
            // connection.
            if (sent)
                return false;
        }
        return false;
    }

    // Negative when disconnected; roundTrip reconnects lazily to path_.
    int fd_;
    std::string path_;
    std::vector<std::string> names_;
    std::chrono::milliseconds replyWait_;
    std::string req_;
    LineReader reader_;
    JsonLine reply_;
};

} // namespace

// Returns null when the socket cannot be reached, the adapters request or its reply does not
// finish within replyWait, or the reply is not an accepted adapter list. On success the same
// connection serves later requests.
std::unique_ptr<BusProvider> makeSimBusProvider(const std::string& socketPath,
                                                std::chrono::milliseconds replyWait)
{
    const int fd = connectUnix(socketPath);
    if (fd < 0)
        return nullptr;
    const Deadline deadline = deadlineAfter(replyWait);
    LineReader reader;
    std::string_view line;
    if (!sendAll(fd, "{\"op\":\"adapters\"}\n", deadline) || !reader.next(fd, line, deadline)) {
        ::close(fd);
        return nullptr;
    }
    std::optional<std::vector<std::string>> names = decodeAdaptersReply(line);
    if (!names) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SimBusProvider>(fd, socketPath, std::move(*names), replyWait);
}

// Opens a new connection, sends "watch" and expects a reply with status 1 within kSimReplyWait. It
// returns the descriptor switched to non-blocking, or -1 with error set when the caller asked for
// it.
int SimArrivalWatcher::subscribe(const std::string& socketPath, std::string& pending,
                                 std::string* error)
{
    const auto fail = [&](const char* text, int fd) {
        if (error)
            *error = text;
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    const int fd = connectUnix(socketPath);
    if (fd < 0)
        return fail("the simulator does not answer on its socket", -1);
    const Deadline deadline = deadlineAfter(kSimReplyWait);
    LineReader reader;
    std::string_view line;
    JsonLine reply;
    long long status = 0;
    if (!sendAll(fd, "{\"op\":\"watch\"}\n", deadline) || !reader.next(fd, line, deadline)
        || !reply.parse(line, nullptr) || !reply.integer("status", 1, 1, status))
        return fail("the simulator refused the watch request", fd);
    // Events that came with the reply stay for the first readEvents().
    pending = reader.rest();
    // From here the socket is non-blocking, so readEvents can drain what has arrived and return
    // once the socket is empty.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

// Events that came in together with the watch reply go into pending_, so the first readEvents
// returns them.
std::unique_ptr<SimArrivalWatcher> SimArrivalWatcher::connect(const std::string& socketPath,
                                                              std::string* error)
{
    std::string pending;
    const int fd = subscribe(socketPath, pending, error);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<SimArrivalWatcher> watcher(new SimArrivalWatcher(fd, socketPath));
    watcher->pending_ = std::move(pending);
    return watcher;
}

SimArrivalWatcher::~SimArrivalWatcher()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Appends true for each arrival line and false for each removal line, skipping unknown or
// malformed lines. It returns false once the stream has closed or failed and cannot be reopened,
// and true while it stays usable.
bool SimArrivalWatcher::readEvents(std::vector<bool>& events)
{
    if (fd_ < 0)
        return false;
    // One parser serves every line, since each event is decoded before the next line is parsed.
    JsonLine line;
    // Whole lines are taken out as they come, so pending_ holds at most one
    // unfinished line: the cap applies while reading, not after.
    const auto takeLines = [&]() {
        std::size_t start = 0;
        for (;;) {
            const auto nl = pending_.find('\n', start);
            if (nl == std::string::npos)
                break;
            const std::optional<bool> event =
                decodeEventLine(std::string_view(pending_).substr(start, nl - start), line);
            if (event)
                events.push_back(*event);
            start = nl + 1;
        }
        // One erase after the loop moves the unfinished tail to the front in a single step.
        pending_.erase(0, start);
    };
    takeLines();
    bool open = true;
    std::size_t taken = 0;
    char chunk[4096];
    // At most kReadPerCall bytes are read per call, so a busy stream cannot hold the caller here;
    // whatever is left waits for the next call.
    while (taken < kReadPerCall && pending_.size() <= kMaxLine) {
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            pending_.append(chunk, static_cast<std::size_t>(n));
            takeLines();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN or EWOULDBLOCK only means the socket is drained, so the stream counts as still
        // open.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            open = false;
        break;
    }
    if (pending_.size() > kMaxLine) {
        // A runaway line: this stream cannot be trusted to resynchronise.
        // Start over on a new connection and let a re-scan cover the gap.
        qCDebug(lcSim) << "watch stream: a line longer than" << kMaxLine << "bytes; reconnecting";
        ::close(fd_);
        pending_.clear();
        fd_ = subscribe(path_, pending_, nullptr);
        if (fd_ < 0)
            return false;
        // The pushed true reads to the caller like an arrival, which brings on the rescan.
        events.push_back(true);
        return true;
    }
    return open;
}

} // namespace th
