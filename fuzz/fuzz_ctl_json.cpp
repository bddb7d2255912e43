// twinharborctl's output: `status` over status pages from the input (the
// poll's own status words, the report, the JSON document and the table) and
// `events` over a log file from the input (each entry as a JSON line and as a
// text line). The JSON must parse with QJsonDocument and give back every text
// unchanged; no device or log text may split a line of the output.
#include "ctl/ctl_events.h"
#include "ctl/ctl_status.h"
#include "eventlog/log_format.h"
#include "fuzz_support.h"
#include "monitor/detection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace {

// Serializes the object in the given format and parses the text back, aborting if the round trip
// fails or does not yield an object. In compact form it also aborts if the text holds a newline.
// Callers compare the returned fields against the values they started from, so escaping that loses
// or changes text is caught here.
QJsonObject parsed(const QJsonObject& object, QJsonDocument::JsonFormat format)
{
    const QByteArray text = QJsonDocument(object).toJson(format);
    if (format == QJsonDocument::Compact && text.contains('\n'))
        std::abort(); // one JSON object a line
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        std::abort();
    return doc.object();
}

// A missing key or a non-string value reads back as an empty string, so this only passes for those
// when the expected text is empty too.
void same(const QJsonValue& value, const QString& text)
{
    if (value.toString() != text)
        std::abort();
}

// Counts every UTF-16 unit below 0x20 and DEL, tab included. Table lines are checked after
// splitting at '\n', so any other control character left in a line, such as '\r', fails.
bool hasControl(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

void status(th::fuzz::Input& in)
{
    // One or two enclosures, from the byte's low bit.
    const int count = 1 + in.byte() % 2;
    std::vector<th::ctl::EnclosureReport> reports;
    for (int i = 0; i < count; ++i) {
        th::DeviceEntry entry;
        entry.hostAdapter = in.byte();
        // Keeps the target in 0..15; for example byte 42 gives 10.
        entry.targetId = in.byte() % 16;
        entry.lun = 0;
        in.fill(reinterpret_cast<std::uint8_t*>(&entry.cache), sizeof(entry.cache));
        entry.arrayBlockSize = in.u32();
        entry.stateMarker = (in.byte() & 1) ? th::kMaskStateMarker : 'B';
        // The status words as the initial poll finds them.
        th::DetectionInput input;
        // The same cache bytes serve as current and previous, so detection sees no change between
        // polls.
        input.current = entry.cache;
        input.previous = entry.cache;
        input.processed = th::ProcessedPages::all();
        input.initialPoll = true;
        input.stateMarker = entry.stateMarker;
        const th::Settings settings;
        const th::DetectionResult poll = th::detectEvents(input, settings);
        // Adapter names reach here as the transport gives them: printable ASCII.
        QByteArray adapter = in.bytes(16);
        // Bytes outside 0x20..0x7e become '?'. When char is signed, high bytes are negative and
        // caught by the first test; when it is unsigned, they are caught by the second.
        for (char& c : adapter)
            if (c < 0x20 || c > 0x7e)
                c = '?';
        // An unreadable enclosure adds one table line in the count below.
        const bool readable = (in.byte() & 1) != 0;
        reports.push_back(th::ctl::makeReport(entry, QString::fromLatin1(adapter), poll.statusCode,
                                              poll.cellText, readable));
    }
    // The overall code must stay within kExitOk..kExitUnknown whatever the reports hold.
    const int code = th::ctl::overallExitCode(reports);
    if (code < th::ctl::kExitOk || code > th::ctl::kExitUnknown)
        std::abort();

    // The indented format spans lines, so only the parse round trip is checked here, not the
    // single-line rule.
    const QJsonObject doc = parsed(th::ctl::statusJson(reports, code), QJsonDocument::Indented);
    if (doc.value(QStringLiteral("exit_code")).toInt(-1) != code)
        std::abort();
    const QJsonArray list = doc.value(QStringLiteral("enclosures")).toArray();
    if (list.size() != static_cast<qsizetype>(reports.size()))
        std::abort();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const th::ctl::EnclosureReport& r = reports[i];
        const QJsonObject o = list.at(static_cast<qsizetype>(i)).toObject();
        same(o.value(QStringLiteral("adapter")), r.adapter);
        same(o.value(QStringLiteral("vendor")), r.vendor);
        same(o.value(QStringLiteral("model")), r.model);
        same(o.value(QStringLiteral("revision")), r.revision);
        same(o.value(QStringLiteral("status_text")), r.statusText);
        same(o.value(QStringLiteral("exit_reason")), r.exitReason);
        const QJsonArray disks = o.value(QStringLiteral("disks")).toArray();
        if (disks.size() != static_cast<qsizetype>(r.disks.size()))
            std::abort();
        for (std::size_t d = 0; d < r.disks.size(); ++d) {
            const QJsonObject j = disks.at(static_cast<qsizetype>(d)).toObject();
            same(j.value(QStringLiteral("vendor")), r.disks[d].vendor);
            same(j.value(QStringLiteral("model")), r.disks[d].model);
            same(j.value(QStringLiteral("status_text")), r.disks[d].status);
        }
        if (o.value(QStringLiteral("exit_code")).toInt(-1) != r.exitCode)
            std::abort();
    }

    // The table: a fixed number of lines per enclosure, whatever the texts.
    const QString table = th::ctl::statusTable(reports);
    // Expected lines per enclosure: two, plus one per disk, one if there are fans, one for an
    // operation and one if not readable. For example, two disks with fans, no operation and
    // readable gives 2 + 2 + 1 = 5. A newline inside any device text would raise the count.
    qsizetype lines = 0;
    for (const th::ctl::EnclosureReport& r : reports)
        lines += 2 + static_cast<qsizetype>(r.disks.size()) + (r.fans.empty() ? 0 : 1)
                 + (r.operation ? 1 : 0) + (r.readable ? 0 : 1);
    if (table.count(u'\n') != lines || !table.endsWith(u'\n'))
        std::abort();
    // The final '\n' leaves an empty last piece after the split, which has no control characters.
    for (const QString& line : table.split(u'\n'))
        if (hasControl(line))
            std::abort();
}

void events(th::fuzz::Input& in)
{
    // Bit 0 prefixes the log's header line with CRLF, and bit 1 sets an enclosure filter. The rest
    // of the input is the file body.
    const std::uint8_t flags = in.byte();
    QByteArray file;
    if (flags & 1)
        file = QByteArray(th::eventlog::kHeader) + "\r\n";
    file += in.rest();
    const QString path = th::fuzz::writeScratchFile(
        QStringLiteral("events.log"), reinterpret_cast<const std::uint8_t*>(file.constData()),
        static_cast<std::size_t>(file.size()));
    const auto entries = th::ctl::readEventLog(path);
    // A failed read must still report a non-empty, single-line error.
    if (!entries) {
        if (entries.error().isEmpty() || entries.error().contains(u'\n'))
            std::abort();
        return;
    }
    th::ctl::EventFilter filter;
    if (flags & 2)
        filter.enclosure = std::pair{0, 4};
    for (const th::ctl::LogEntry& entry : *entries) {
        (void)th::ctl::matches(entry, filter);
        // Compact form: each entry must be one JSON line.
        const QJsonObject o = parsed(th::ctl::entryJson(entry), QJsonDocument::Compact);
        same(o.value(QStringLiteral("text")), entry.text);
        same(o.value(QStringLiteral("time")), entry.time.toString(Qt::ISODateWithMs));
        // Bus and target are only compared when the entry has a non-negative bus.
        if (entry.bus >= 0
            && (o.value(QStringLiteral("bus")).toInt(-1) != entry.bus
                || o.value(QStringLiteral("target")).toInt(-1) != entry.target))
            std::abort();
        // The text line of an entry must not be split by its text either.
        if (th::ctl::entryLine(entry).contains(u'\n'))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Inputs over 64 KiB are skipped.
    if (size > 65536)
        return 0;
    th::fuzz::Input in(data, size);
    // The first byte's low bit picks the path, and the chosen path consumes the remaining input.
    if (in.byte() & 1)
        events(in);
    else
        status(in);
    return 0;
}
