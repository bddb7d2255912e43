#pragma once

#include "common/event_sinks.h"
#include "eventlog/event_log_model.h"

#include <QFile>
#include <QObject>
#include <QString>

#include <functional>

namespace th {

class Clock;
class Prompt;
class FileDialogs;

/// The program's event log: the live file TwinHarbor.Log in the start
/// directory and the Event Log grid's rows, which grow together. The file is
/// opened and closed by every operation; no handle is held.
class EventLog : public QObject, public EventLogSink {
    Q_OBJECT
public:
    /// startDirectory holds TwinHarbor.Log, EventLog.bak and logBackup.
    EventLog(QString startDirectory, const Clock& clock, Prompt& prompt, QObject* parent = nullptr);

    /// Appends the entry to the file (CR LF) and a row to the grid, unless
    /// the log is suspended. bus/target -1: a program-level entry. The text
    /// is made one line. A missing or empty file starts with the header line;
    /// a file whose last line is unfinished (a write that failed part way)
    /// gets its line end first. When the file cannot be written the row is
    /// still added, and the failure is reported once on the diagnostic
    /// output until a write succeeds again. Rows of a file replaced or cut
    /// down since they were read are read afresh first.
    void addLogEntry(int bus, int target, const QString& text) override;

    /// Start-up check: a live log without the header line is reported
    /// ("TwinHarbor.Log: File format error.", caption "Event Log") and moved
    /// to EventLog.bak. The bad file is only removed once the copy exists.
    void checkEventLogFile();

    /// Fills the grid from the live log; creates the log with its header line
    /// when it does not exist.
    void loadEventLog();

    enum class SaveResult { Saved, CopyFailed };
    /// Copies the live log to target (never over an existing file); on
    /// success empties the grid, starts a new live log and logs
    /// "Event log was saved to <target>". On failure nothing changes.
    SaveResult saveAndClear(const QString& target);

    /// While set, addLogEntry does nothing (File > Rescan).
    void setLogSuspended(bool suspended) { suspended_ = suspended; }
    [[nodiscard]] bool logSuspended() const { return suspended_; }

    [[nodiscard]] eventlog::EventLogModel& model() { return model_; }
    [[nodiscard]] QString startDirectory() const { return startDirectory_; }
    [[nodiscard]] QString logFilePath() const;
    [[nodiscard]] QString backupFolder() const;
    [[nodiscard]] const Clock& clock() const { return clock_; }

    /// True from a failed write of an entry until one succeeds.
    [[nodiscard]] bool writeFailing() const { return writeFailing_; }

signals:
    /// A row was added or reused for a new entry; the grid selects it and
    /// scrolls it into view.
    void entryAdded(int row);

private:
    bool writeHeaderOnlyLog();
    /// The bytes that end the file's unfinished last line, if any.
    static QByteArray lineEndMissing(QFile& file, qint64 size);
    void reportWrite(const QString& failure);

    QString startDirectory_;
    const Clock& clock_;
    Prompt& prompt_;
    eventlog::EventLogModel model_;
    bool suspended_ = false;
    bool writeFailing_ = false;
};

/// "Event &Log" > "&Save Event Log...": asks, offers today's date as the name
/// in logBackup (created here), saves and clears. A name without extension
/// gets ".log".
void saveEventLogAs(EventLog& log, Prompt& prompt, FileDialogs& dialogs);

/// The open dialog for "&Open Event Log..." in logBackup; empty when cancelled.
[[nodiscard]] QString chooseLogToOpen(const EventLog& log, FileDialogs& dialogs);

/// Loads a saved log into the viewer's model. Returns whether the viewer is
/// to be shown: a file that cannot be opened shows the viewer empty ("File
/// open error!"), one without the header line does not ("File format error!").
/// busy(true) and busy(false) bracket the loading of the lines (the
/// hourglass), not the messages.
[[nodiscard]] bool loadSavedLog(const QString& path, eventlog::EventLogModel& viewerModel,
                                Prompt& prompt, const std::function<void(bool)>& busy = {});

/// The viewer's caption for a file: "History Event - name.ext".
[[nodiscard]] QString historyCaption(const QString& path);

} // namespace th
