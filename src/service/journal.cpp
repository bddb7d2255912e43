/*
 * Picks how log records reach the log, renders each as one line, and writes it either as a native
 * journal entry with TWINHARBOR_* fields or as a line on a stream, with a "<N>" priority prefix
 * unless plain. A native send that fails falls back to the prefixed line on the stream. After each
 * write the observer, if set, sees the record.
 */
#include "service/journal.h"

#include <QFileInfo>

#include <systemd/sd-journal.h>

#include <string>

namespace th::service {

JournalMode detectJournalMode(const QString& journalStream, bool journalSocketExists)
{
    // Without JOURNAL_STREAM the output is plain even when the journal socket exists.
    if (journalStream.isEmpty())
        return JournalMode::Plain;
    return journalSocketExists ? JournalMode::Native : JournalMode::StderrPrefixed;
}

JournalMode detectJournalMode()
{
    return detectJournalMode(qEnvironmentVariable("JOURNAL_STREAM"),
                             QFileInfo::exists(QString::fromLatin1(kJournalSocket)));
}

QString formatRecordLine(const LogRecord& record)
{
    QString text = record.text;
    for (QChar& c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    // The bus and target prefix is left out only when both are negative; bus 0, target 3 gives "0
    // - 3: text".
    if (record.bus < 0 && record.target < 0)
        return text;
    return QStringLiteral("%1 - %2: %3").arg(record.bus).arg(record.target).arg(text);
}

JournalWriter::JournalWriter(JournalMode mode, FILE* stream)
    : mode_(mode),
      stream_(stream)
{
}

void JournalWriter::write(const LogRecord& record)
{
    const QByteArray line = formatRecordLine(record).toUtf8();
    bool sent = false;
    if (mode_ == JournalMode::Native)
        sent = sendNative(record, line);
    if (!sent) {
        QByteArray out;
        if (mode_ != JournalMode::Plain)
            out += '<' + QByteArray::number(static_cast<int>(record.kind.priority)) + '>';
        out += line;
        out += '\n';
        std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stream_);
        // Flushed at once so each line shows up without waiting for a buffer to fill.
        std::fflush(stream_);
    }
    // The observer is called whether or not the line went through.
    if (observer_)
        observer_(record);
}

bool JournalWriter::sendNative(const LogRecord& record, const QByteArray& line)
{
    // Field values go through "%s" only: device texts are data here.
    const std::string bus = std::to_string(record.bus);
    const std::string target = std::to_string(record.target);
    const int result = sd_journal_send(
        "MESSAGE=%s", line.constData(), "PRIORITY=%d", static_cast<int>(record.kind.priority),
        "SYSLOG_IDENTIFIER=twinharbord", "TWINHARBOR_EVENT=%s", record.kind.name,
        "TWINHARBOR_SEVERITY=%s", severityName(record.kind.priority), "TWINHARBOR_BUS=%s",
        bus.c_str(), "TWINHARBOR_TARGET=%s", target.c_str(), nullptr);
    // sd_journal_send returns a negative errno on failure.
    return result >= 0;
}

} // namespace th::service
