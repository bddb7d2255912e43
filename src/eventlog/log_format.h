#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <cstring>

// The text format of TwinHarbor.Log and of saved logs: a header line, then
// one entry per line, columns fixed up to the entry text:
//   0-22 time stamp "yyyy/MM/dd hh:mm:ss.zzz", 23 blank, 24-25 bus, 26-27
//   target, 28 blank, 29- text.
// Program-level entries have six blanks in 23-28. Lines are written with
// CR LF; readers accept LF or CR LF.
namespace th::eventlog {

inline constexpr char kLogFileName[] = "TwinHarbor.Log";
inline constexpr char kBadLogCopyName[] = "EventLog.bak";
inline constexpr char kBackupFolderName[] = "LogBackup";
inline constexpr char kHeader[] = "Twin Harbor Event Log";
inline constexpr qsizetype kHeaderLength = sizeof kHeader - 1;
inline constexpr char kLineEnd[] = "\r\n";

inline constexpr qsizetype kTimeStampLength = 23;
inline constexpr qsizetype kShownTimeLength = 19; ///< the grid leaves out the milliseconds
inline constexpr qsizetype kBusColumn = 24;
inline constexpr qsizetype kTargetColumn = 26;
inline constexpr qsizetype kTextColumn = 29;
inline constexpr int kMaxAddress = 15; ///< bus and target read back only in 0..15

/// "yyyy/MM/dd hh:mm:ss.zzz", always 23 characters.
[[nodiscard]] QByteArray formatTimeStamp(const QDateTime& time);

/// One file line without its line end, UTF-8. The text is made one line
/// (control characters become blanks) so an entry can never split the file.
/// A bus or target that does not fit two digits (above 99) is written as
/// "??" so that the text still starts in column 29.
[[nodiscard]] QByteArray formatLogLine(const QDateTime& time, int bus, int target,
                                       const QString& text);

/// True when the first line starts with the 21 header characters (exact case).
[[nodiscard]] bool isHeaderLine(QByteArrayView firstLine);

/// Bus and target of a line, or -1 for both when the line is shorter than
/// the text column, the four characters are not all digits or either value
/// is above 15.
struct LineAddress {
    int bus = -1;
    int target = -1;
};
[[nodiscard]] inline LineAddress parseLineAddress(QByteArrayView line)
{
    // Inline and without branches on the digits: the loader calls it for
    // every line of a log, and a branch per character cost a third of the
    // time it takes to index a line.
    static_assert(kTargetColumn == kBusColumn + 2);
    if (line.size() < kTextColumn)
        return {};
    std::uint32_t v = 0;
    std::memcpy(&v, line.data() + kBusColumn, sizeof v);
    // Each of the four bytes is '0' to '9': its high nibble is 3, and it
    // still is after adding 6. (The byte order does not matter here.)
    constexpr std::uint32_t kHighNibbles = 0xF0F0F0F0u;
    constexpr std::uint32_t kZeros = 0x30303030u;
    const bool digits =
        (v & kHighNibbles) == kZeros && ((v + 0x06060606u) & kHighNibbles) == kZeros;
    const auto d = reinterpret_cast<const unsigned char*>(line.data() + kBusColumn);
    const int bus = (d[0] - '0') * 10 + (d[1] - '0');
    const int target = (d[2] - '0') * 10 + (d[3] - '0');
    const bool valid = digits && bus <= kMaxAddress && target <= kMaxAddress;
    return {valid ? bus : -1, valid ? target : -1};
}

/// "%d - %d", the grid's "Bus - ID" text; empty when either is negative.
[[nodiscard]] QString busIdText(int bus, int target);

/// Text colours of the grid rows by colour slot (0xRRGGBB).
inline constexpr std::array<std::uint32_t, 8> kRowColours = {
    0x0000FF, // blue
    0x008080, // teal
    0x800080, // purple
    0x000080, // navy
    0x808000, // olive
    0x008000, // green
    0x800000, // maroon
    0xFF00FF, // fuchsia
};

/// Gives each "Bus - ID" a colour slot in the order the rows are first
/// painted: eight slots; when all hold other enclosures, a rotating counter
/// picks the slot to take over (so the ninth enclosure takes slot 0).
class RowColourTable {
public:
    /// The slot for busId (not empty), taking a free or rotated slot if needed.
    int slotFor(const QString& busId);
    /// Empties every slot and sets the counter back to 0.
    void clear();

private:
    std::array<QString, kRowColours.size()> slots_;
    std::size_t counter_ = 0;
};

} // namespace th::eventlog
