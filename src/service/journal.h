#pragma once

#include "service/event_names.h"

#include <QString>

#include <cstdio>
#include <functional>

namespace th::service {

/// One line for the log stream: an event of an enclosure (bus and target
/// at 0 or above) or of the program (-1, -1).
struct LogRecord {
    EventKind kind;
    QString text;
    int bus = -1;
    int target = -1;
};

/// How lines reach the log: plain on stderr (a terminal, a file), with the
/// sd-daemon "<N>" priority prefix on stderr (stderr is the journal's
/// stream), or as structured journal entries through the native socket.
enum class JournalMode { Plain, StderrPrefixed, Native };

/// The native socket of systemd-journald.
inline constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

/// The mode for this process: Native when $JOURNAL_STREAM is set and the
/// journal's socket exists, StderrPrefixed when only $JOURNAL_STREAM is
/// set, Plain otherwise.
[[nodiscard]] JournalMode detectJournalMode(const QString& journalStream, bool journalSocketExists);
[[nodiscard]] JournalMode detectJournalMode();

/// The text of a record as it appears on the stream: "bus - target: text"
/// for an enclosure, the bare text for the program; line breaks within the
/// text become blanks so that one record stays one line.
[[nodiscard]] QString formatRecordLine(const LogRecord& record);

/// Writes records to the log stream in the chosen mode. Never fails the
/// caller: a write that does not go through is dropped.
class JournalWriter {
public:
    explicit JournalWriter(JournalMode mode = detectJournalMode(), FILE* stream = stderr);

    void write(const LogRecord& record);
    /// A program line of the given kind, for no enclosure.
    void write(const EventKind& kind, const QString& text) { write(LogRecord{kind, text}); }

    [[nodiscard]] JournalMode mode() const { return mode_; }

    /// Called with every record written; the metrics count events here.
    void setObserver(std::function<void(const LogRecord&)> observer)
    {
        observer_ = std::move(observer);
    }

private:
    bool sendNative(const LogRecord& record, const QByteArray& line);

    JournalMode mode_;
    FILE* stream_;
    std::function<void(const LogRecord&)> observer_;
};

} // namespace th::service
