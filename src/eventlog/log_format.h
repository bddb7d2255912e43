#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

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
    // Inline: the loader calls it for every line of a log.
    if (line.size() < kTextColumn)
        return {};
    const char* p = line.data();
    for (qsizetype i = kBusColumn; i < kBusColumn + 4; ++i)
        if (p[i] < '0' || p[i] > '9')
            return {};
    const int bus = (p[kBusColumn] - '0') * 10 + (p[kBusColumn + 1] - '0');
    const int target = (p[kTargetColumn] - '0') * 10 + (p[kTargetColumn + 1] - '0');
    if (bus > kMaxAddress || target > kMaxAddress)
        return {};
    return {bus, target};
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
