#pragma once

#include "common/result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// `twinharborctl events`: the entries of an event log file.
namespace th::ctl {

struct LogEntry {
    QDateTime time; ///< local time, with milliseconds
    QString stamp;  ///< as written, "yyyy/MM/dd hh:mm:ss.zzz"
    int bus = -1;   ///< -1 for program-level entries
    int target = -1;
    QString text;
};

struct EventFilter {
    std::optional<QDateTime> since; ///< entries at or after this time
    std::optional<std::pair<int, int>> enclosure;
};

/// Reads a whole log: the header line, then one entry per line (LF or CR LF).
/// A wrong header, a line that is not an entry or an unreadable time stamp
/// is an error naming the file and the line.
[[nodiscard]] Result<std::vector<LogEntry>> readEventLog(const QString& path);

[[nodiscard]] bool matches(const LogEntry& entry, const EventFilter& filter);

/// "2008/03/07 14:05:09  0:4  text" (the address column blank for
/// program-level entries).
[[nodiscard]] QString entryLine(const LogEntry& entry);
[[nodiscard]] QJsonObject entryJson(const LogEntry& entry);

/// The --since format, "yyyy/MM/dd hh:mm:ss".
[[nodiscard]] std::optional<QDateTime> parseSince(const QString& text);

} // namespace th::ctl
