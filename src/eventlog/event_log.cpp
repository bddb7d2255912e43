#include "eventlog/event_log.h"

#include "common/clock.h"
#include "common/file_dialogs.h"
#include "common/logging.h"
#include "common/prompt.h"
#include "eventlog/log_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace th {

using namespace eventlog;

namespace {

const QStringList kGridHeaders = {QStringLiteral("Event Time"), QStringLiteral("Event Description"),
                                  QStringLiteral("Bus - ID")};

const QString kFilter = QStringLiteral("Log Files (*.log)");
const QString kLogExtension = QStringLiteral("log");

constexpr qint64 kHeaderReadLength = 256;
constexpr qint64 kSkipChunk = 64 * 1024;

// Reads the first line and says whether it is the header line. The rest of
// an over-long first line is skipped in small pieces, so a file that is not
// a log at all costs no memory.
bool readHeader(QFile& file)
{
    QByteArray piece = file.readLine(kHeaderReadLength);
    if (piece.isEmpty())
        return false;
    const bool good = isHeaderLine(piece);
    while (!piece.endsWith('\n') && !piece.isEmpty())
        piece = file.readLine(kSkipChunk);
    return good;
}

} // namespace

EventLog::EventLog(QString startDirectory, const Clock& clock, Prompt& prompt, QObject* parent)
    : QObject(parent),
      startDirectory_(std::move(startDirectory)),
      clock_(clock),
      prompt_(prompt),
      model_(kGridHeaders)
{
}

QString EventLog::logFilePath() const
{
    return startDirectory_ + u'/' + QLatin1StringView(kLogFileName);
}

QString EventLog::backupFolder() const
{
    return startDirectory_ + u'/' + QLatin1StringView(kBackupFolderName);
}

void EventLog::addLogEntry(int bus, int target, const QString& text)
{
    if (suspended_)
        return;
    const QByteArray line = formatLogLine(clock_.localNow(), bus, target, text);
    // The rows must describe the file the entry goes to: one replaced or cut
    // down since (a save by hand, an administrator) is read afresh first.
    model_.reloadIfChanged();
    QFile file(logFilePath());
    QString failure;
    if (file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        QByteArray bytes;
        const qint64 size = file.size();
        // A log started here, before any load, gets the header line a load
        // would have written; without it the next start would take the log
        // for a damaged one and move it aside.
        if (size == 0)
            bytes = QByteArray(kHeader) + kLineEnd;
        else
            bytes = lineEndMissing(file, size); // after a torn entry, start a new line
        bytes += line + kLineEnd;
        // One write per entry so an entry reaches the file whole.
        if (file.write(bytes) != bytes.size())
            failure = file.errorString();
        file.close();
    } else {
        failure = file.errorString();
    }
    reportWrite(failure);
    const int row = model_.appendEntry(line, bus, target);
    model_.noteFileWritten();
    emit entryAdded(row);
}

QByteArray EventLog::lineEndMissing(QFile& file, qint64 size)
{
    char last[2] = {0, 0};
    const qint64 want = std::min<qint64>(size, 2);
    if (!file.seek(size - want) || file.read(last + 2 - want, want) != want)
        return {}; // cannot tell: the entry goes on as it is
    if (last[1] == '\n')
        return {};
    return last[1] == '\r' ? QByteArray("\n") : QByteArray(kLineEnd);
}

void EventLog::reportWrite(const QString& failure)
{
    if (failure.isEmpty()) {
        if (writeFailing_)
            qCWarning(lcEventLog).noquote() << "Entries reach" << logFilePath() << "again.";
        writeFailing_ = false;
        return;
    }
    // Once per stretch of failures: a full disk fails every entry.
    if (!writeFailing_)
        qCWarning(lcEventLog).noquote()
            << "Cannot write to" << logFilePath() << ":" << failure
            << "- entries are shown in the Event Log only until writing succeeds again.";
    writeFailing_ = true;
}

void EventLog::checkEventLogFile()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const bool good = readHeader(file);
    file.close();
    if (good)
        return;
    prompt_.ask(QStringLiteral("%1: File format error.").arg(QLatin1StringView(kLogFileName)),
                QStringLiteral("Event Log"), PromptIcon::Warning, PromptButtons::Ok);
    const QString copy = startDirectory_ + u'/' + QLatin1StringView(kBadLogCopyName);
    QFile::remove(copy);
    // The bad log is only removed once its copy exists; otherwise it stays
    // and the program logs after its lines rather than losing them.
    if (QFile::copy(logFilePath(), copy))
        QFile::remove(logFilePath());
}

bool EventLog::writeHeaderOnlyLog()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = file.write(QByteArray(kHeader) + kLineEnd) > 0;
    file.close();
    return ok;
}

void EventLog::loadEventLog()
{
    auto file = std::make_unique<QFile>(logFilePath());
    if (!file->open(QIODevice::ReadOnly)) {
        // Only a missing log is created: one that exists but cannot be read
        // is left as it is rather than truncated.
        const bool created = !file->exists() && writeHeaderOnlyLog();
        file = std::make_unique<QFile>(logFilePath());
        if (!created || !file->open(QIODevice::ReadOnly)) {
            model_.clear();
            return;
        }
    }
    readHeader(*file); // the start-up check has judged the header
    model_.loadLines(std::move(file));
}

EventLog::SaveResult EventLog::saveAndClear(const QString& target)
{
    if (QFileInfo::exists(target) || !QFile::copy(logFilePath(), target))
        return SaveResult::CopyFailed;
    model_.clear();
    if (writeHeaderOnlyLog())
        loadEventLog(); // the rows follow the new file from now on
    addLogEntry(-1, -1,
                QStringLiteral("Event log was saved to ") + QDir::toNativeSeparators(target));
    return SaveResult::Saved;
}

void saveEventLogAs(EventLog& log, Prompt& prompt, FileDialogs& dialogs)
{
    const QString caption = QStringLiteral("Save Event Log");
    if (!prompt.confirm(QStringLiteral("Save event log to file and clear?"), caption))
        return;
    const QString folder = log.backupFolder();
    QDir().mkpath(folder);
    const QString name = log.clock().localNow().date().toString(QStringLiteral("yyyyMMdd"));
    QString path = dialogs.getSaveFileName(caption, folder + u'/' + name, kFilter);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += u'.' + kLogExtension;
    if (log.saveAndClear(path) != EventLog::SaveResult::Saved)
        prompt.error(QStringLiteral("File is already existed!"), caption);
}

QString chooseLogToOpen(const EventLog& log, FileDialogs& dialogs)
{
    return dialogs.getOpenFileName(QStringLiteral("Open Event Log"), log.backupFolder(), kFilter);
}

bool loadSavedLog(const QString& path, EventLogModel& viewerModel, Prompt& prompt,
                  const std::function<void(bool)>& busy)
{
    const QString caption = QStringLiteral("Open Event Log");
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        prompt.error(QStringLiteral("File open error!"), caption);
        viewerModel.clear();
        return true;
    }
    if (!readHeader(*file)) {
        prompt.error(QStringLiteral("File format error!"), caption);
        return false;
    }
    if (busy)
        busy(true);
    viewerModel.loadLines(std::move(file));
    if (busy)
        busy(false);
    return true;
}

QString historyCaption(const QString& path)
{
    return QStringLiteral("History Event - ") + QFileInfo(path).fileName();
}

} // namespace th
