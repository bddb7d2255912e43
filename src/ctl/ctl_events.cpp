/*
 * Reads an event log file into entries, filters them, and renders them as text lines or JSON
 * objects. readEventLog checks the header line, then turns each later line into a LogEntry from
 * three fixed columns: the time stamp, an address column, and the text from eventlog::kTextColumn
 * on. The first bad line stops the read and names the file and line. matches applies an
 * EventFilter built from the command line. entryLine and entryJson format the entries that pass,
 * and parseSince reads the --since value.
 */
#include "ctl/ctl_events.h"

#include "ctl/ctl_status.h"
#include "eventlog/log_format.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonValue>

namespace th::ctl {

namespace {
const QString kStampFormat = QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz");
const QString kSinceFormat = QStringLiteral("yyyy/MM/dd hh:mm:ss");
} // namespace

Result<std::vector<LogEntry>> readEventLog(const QString& path)
{
    using R = Result<std::vector<LogEntry>>;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return R::failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QString name = QFileInfo(path).fileName();
    const QByteArray header = file.readLine();
    if (header.isEmpty() || !eventlog::isHeaderLine(header))
        return R::failure(QStringLiteral("%1: File format error.").arg(name));

    std::vector<LogEntry> entries;
    int lineNumber = 1;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++lineNumber;
        // Strips LF and CR LF alike, so the column offsets below are measured on the entry alone.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const auto bad = [&](const char* why) {
            return R::failure(QStringLiteral("%1: line %2: %3")
                                  .arg(name)
                                  .arg(lineNumber)
                                  .arg(QLatin1String(why)));
        };
        if (line.size() < eventlog::kTextColumn)
            return bad("not a log entry (shorter than 29 characters)");
        LogEntry entry;
        entry.stamp = QString::fromLatin1(line.left(eventlog::kTimeStampLength));
        entry.time = QDateTime::fromString(entry.stamp, kStampFormat);
        if (!entry.time.isValid())
            return bad("not a log entry (no time stamp)");
        const QByteArray address = line.mid(eventlog::kTimeStampLength,
                                            eventlog::kTextColumn - eventlog::kTimeStampLength);
        // A blank address column marks a program-level entry, stored as bus and target -1; any
        // other content must parse as an address or the whole read fails.
        if (address.trimmed().isEmpty()) {
            entry.bus = entry.target = -1;
        } else {
            // Parses the address from the full line, not from the cut-out column.
            const eventlog::LineAddress a = eventlog::parseLineAddress(line);
            if (a.bus < 0)
                return bad("not a log entry (no enclosure address)");
            entry.bus = a.bus;
            entry.target = a.target;
        }
        entry.text = QString::fromUtf8(line.mid(eventlog::kTextColumn));
        entries.push_back(std::move(entry));
    }
    // atEnd also turns true on a read error, so the device error is checked here to tell a
    // complete file from a truncated read.
    if (file.error() != QFileDevice::NoError)
        return R::failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return entries;
}

bool matches(const LogEntry& entry, const EventFilter& filter)
{
    // The since bound is inclusive: an entry stamped exactly at the --since time passes. Each
    // filter part applies only when it is set.
    if (filter.since && entry.time < *filter.since)
        return false;
    // Program-level entries carry bus -1, so they fail any enclosure filter that holds a
    // non-negative bus.
    if (filter.enclosure
        && (entry.bus != filter.enclosure->first || entry.target != filter.enclosure->second))
        return false;
    return true;
}

QString entryLine(const LogEntry& entry)
{
    // The address is padded to five characters, so a blank address keeps the text column aligned
    // with entries that have one.
    const QString address = entry.bus >= 0 ? addressText(entry.bus, entry.target) : QString();
    return QStringLiteral("%1  %2  %3")
        .arg(entry.stamp.left(eventlog::kShownTimeLength), address.leftJustified(5), entry.text);
}

QJsonObject entryJson(const LogEntry& entry)
{
    QJsonObject o;
    o[QStringLiteral("version")] = kJsonVersion;
    o[QStringLiteral("time")] = entry.time.toString(Qt::ISODateWithMs);
    if (entry.bus >= 0) {
        o[QStringLiteral("address")] = addressText(entry.bus, entry.target);
        o[QStringLiteral("bus")] = entry.bus;
        o[QStringLiteral("target")] = entry.target;
    } else {
        // Program-level entries get explicit nulls, so every object has the same keys.
        o[QStringLiteral("address")] = QJsonValue::Null;
        o[QStringLiteral("bus")] = QJsonValue::Null;
        o[QStringLiteral("target")] = QJsonValue::Null;
    }
    o[QStringLiteral("text")] = entry.text;
    return o;
}

std::optional<QDateTime> parseSince(const QString& text)
{
    // Matches the format with no milliseconds, so the bound has whole-second precision. Text that
    // does not match gives nullopt.
    const QDateTime time = QDateTime::fromString(text, kSinceFormat);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

} // namespace th::ctl
