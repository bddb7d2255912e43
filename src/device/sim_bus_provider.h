#pragma once

#include "device/bus_provider.h"
#include "device/scsi_transport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace th {

/// How long one request may wait for its whole answer: the transport's wait.
inline constexpr std::chrono::milliseconds kSimReplyWait{ScsiTransport::kRequestTimeoutMs};

/// Connects to the enclosure simulator's socket. Returns null when the
/// socket does not answer, so the library counts as not loaded. Each request
/// gets one overall deadline, replyWait, however the answer trickles in; it
/// also ends at once when quitNotifierFd() turns readable.
[[nodiscard]] std::unique_ptr<BusProvider>
makeSimBusProvider(const std::string& socketPath,
                   std::chrono::milliseconds replyWait = kSimReplyWait);

/// The simulator's arrival stream: a second connection that, after
/// {"op":"watch"}, receives {"event":"arrival"} and {"event":"removal"}
/// lines. Hand fd() to a QSocketNotifier (read) and call readEvents() when
/// it fires.
class SimArrivalWatcher {
public:
    /// Connects and subscribes; null (with a message) when the simulator
    /// does not answer.
    [[nodiscard]] static std::unique_ptr<SimArrivalWatcher> connect(const std::string& socketPath,
                                                                    std::string* error = nullptr);
    ~SimArrivalWatcher();
    SimArrivalWatcher(const SimArrivalWatcher&) = delete;
    SimArrivalWatcher& operator=(const SimArrivalWatcher&) = delete;

    /// The socket, non-blocking, readable when events are waiting.
    [[nodiscard]] int fd() const { return fd_; }

    /// At most this much is read per call, so a flooding peer cannot hold
    /// the event loop; what is left stays readable for the next call.
    static constexpr std::size_t kReadPerCall = 64 * 1024;

    /// Reads what is waiting without blocking (at most kReadPerCall bytes)
    /// and appends one entry per event: true for an arrival, false for a
    /// removal. Lines that are not events are skipped. A line longer than
    /// simbus::kMaxLine drops the connection and a new one is made (fd()
    /// changes); an arrival is reported then, since events may have been
    /// lost. Returns false once the simulator has gone.
    bool readEvents(std::vector<bool>& events);

private:
    SimArrivalWatcher(int fd, std::string path)
        : fd_(fd),
          path_(std::move(path))
    {
    }
    static int subscribe(const std::string& socketPath, std::string& pending, std::string* error);
    int fd_ = -1;
    std::string path_;
    std::string pending_;
};

/// The simulator bus wire format, shared by the client above and the
/// simulator's server: one JSON object per line, hex for bytes.
namespace simbus {

/// A line longer than this (without its "\n") is refused.
inline constexpr std::size_t kMaxLine = 1u << 20;

/// $XDG_RUNTIME_DIR/twinharbor-sim.sock, else /tmp/twinharbor-sim-<uid>.sock.
[[nodiscard]] std::string defaultSocketPath();

/// Appends bytes as lowercase hex without separators.
void appendHex(std::string& out, const std::uint8_t* data, std::size_t size);
/// Decodes hex (either case, even length); false on anything else.
[[nodiscard]] bool decodeHex(std::string_view hex, std::vector<std::uint8_t>& out);
/// Appends text (UTF-8) as a JSON string with its quotes.
void appendJsonString(std::string& out, std::string_view text);

/// One JSON object of one line, parsed without copying where it can. Only
/// the top level is kept; nested objects are checked and skipped, arrays of
/// strings are kept as their items.
///
/// Hand-written rather than QJsonDocument because the bus benchmark needs it
/// (bench/sim_bench.cpp): a status-block read through the socket runs at
/// 27.8k/s against 56.8k/s for a bare request/reply of the same size (49 %,
/// the half it must keep), and decoding its reply takes 0.68 us of CPU here
/// against 1.43 us with QJsonDocument (BM_ReplyDecodeJsonLine,
/// BM_ReplyDecodeQtJson; Release build, 2 cores). The server parses every
/// request with it too. The fuzz target fuzz_sim_reply covers it.
class JsonLine {
public:
    enum class Type { String, Number, Bool, Null, StringList, Other };
    struct Field {
        std::string_view key;
        Type type = Type::Null;
        std::string_view text;                  ///< String
        double number = 0;                      ///< Number
        bool boolean = false;                   ///< Bool
        std::size_t listBegin = 0, listEnd = 0; ///< StringList: range in items()
    };

    /// Parses line (without its "\n"). Views stay valid until the next
    /// parse and while line lives. False, with a message, on bad JSON or a
    /// value that is not an object.
    bool parse(std::string_view line, std::string* error);

    [[nodiscard]] const Field* find(std::string_view key) const;
    [[nodiscard]] const std::vector<std::string_view>& items() const { return items_; }

    /// A whole number field within [lo, hi]; false when missing or other.
    [[nodiscard]] bool integer(std::string_view key, long long lo, long long hi,
                               long long& out) const;
    /// A string field; false when missing or not a string.
    [[nodiscard]] bool string(std::string_view key, std::string_view& out) const;

private:
    bool value(Field* field, int depth);
    bool stringToken(std::string_view& out);
    void skipBlanks();

    std::string_view in_;
    std::size_t pos_ = 0;
    std::string scratch_; ///< decoded strings with escapes; reserved, never reallocated
    std::vector<Field> fields_;
    std::vector<std::string_view> items_;
    std::string error_;
};

/// At most this many adapters in an "adapters" reply.
inline constexpr std::size_t kMaxAdapters = 255;

/// Decodes the reply line to an exec request into srb (data-in bytes, sense
/// data, and HASTAT_DO_DU when fewer bytes came than srb.bufLen) and returns
/// the SRB status; SS_ERR for a broken reply. Never writes past bufLen.
[[nodiscard]] std::uint8_t decodeExecReply(std::string_view line, aspi::SrbExecScsiCmd& srb,
                                           JsonLine& parser);
/// The adapter names of an "adapters" reply line; none when it is broken.
[[nodiscard]] std::optional<std::vector<std::string>> decodeAdaptersReply(std::string_view line);
/// A watch-stream line: true for an arrival, false for a removal, none for
/// anything else.
[[nodiscard]] std::optional<bool> decodeEventLine(std::string_view line, JsonLine& parser);

} // namespace simbus

} // namespace th
