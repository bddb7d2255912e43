/*
 * Tests EventLog, which appends entries to TwinHarbor.Log in a directory and shows them as rows of
 * an EventLogModel. It also tests the save, open and start-up check helpers around it. Each file
 * line is a header line or a 23-character time stamp, a four-character bus/ID field and the text,
 * ended by CRLF. The fixture gives each test a temporary directory, a ManualClock at a fixed time,
 * and a ScriptedPrompt whose prepared answers must all be used by the end. The cases cover loading
 * at any read block size, moving bad logs to EventLog.bak, suspension, save-and-clear, viewing
 * saved logs, hostile bytes, cut-off last lines and a disk that fills and frees again.
 */
#include "eventlog/event_log.h"

#include "common/clock.h"
#include "common/file_dialogs.h"
#include "eventlog/log_format.h"
#include "support/scripted_prompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace th {
namespace {

using eventlog::EventLogModel;
using test::ScriptedPrompt;

// The start-up check and the viewer accept a file only if it begins with this text in this case.
// Text after it on the first line is allowed.
const QByteArray kHeaderLine = "Twin Harbor Event Log\r\n";

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A missing file reads as "<missing>", so it never equals an expected content, including an
    // empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray formatLine(int i)
{
    // Every line has the same time and address, so only the number in the text tells the rows
    // apart.
    return "2008/03/07 14:05:09.031 0001 entry number " + QByteArray::number(i) + "\r\n";
}

QString cell(const EventLogModel& m, int row, int column)
{
    return m.data(m.index(row, column)).toString();
}

/// Answers the dialogs as prepared and remembers how they were called.
class FakeFileDialogs : public FileDialogs {
public:
    QString answer;
    QString caption, directory, filter;
    QString getOpenFileName(const QString& c, const QString& d, const QString& f) override
    {
        // Keeps the arguments so tests can check caption, directory and filter. An empty answer
        // acts as a cancelled dialog.
        caption = c, directory = d, filter = f;
        return answer;
    }
    QString getSaveFileName(const QString& c, const QString& d, const QString& f) override
    {
        caption = c, directory = d, filter = f;
        return answer;
    }
};

class EventLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Tick 0 is local time 14:05:09.031. Advancing the tick moves the time stamps: after 1500 ms
    // they read 14:05:10.531.
    ManualClock clock{0, QDateTime(QDate(2008, 3, 7), QTime(14, 5, 9, 31))};
    ScriptedPrompt prompt;
    // Declared after clock and prompt, which it refers to, so those are built first.
    EventLog log{dir.path(), clock, prompt};

    QString live() const { return dir.filePath("TwinHarbor.Log"); }
    QString bak() const { return dir.filePath("EventLog.bak"); }

    // Fails the test if any prepared prompt was never shown.
    void TearDown() override { EXPECT_TRUE(prompt.done()); }
};

TEST_F(EventLogTest, EntriesReachTheFileAndTheGridTogether)
{
    log.loadEventLog(); // no file yet: created with the header line only
    EXPECT_EQ(kHeaderLine, readAll(live()));
    EXPECT_EQ(1, log.model().rowCount());
    EXPECT_TRUE(log.model().isRowEmpty(0));

    std::vector<int> added;
    QObject::connect(&log, &EventLog::entryAdded, [&](int row) { added.push_back(row); });
    // Bus 3, ID 12 is written to the file as "0312" and shown as "3 - 12". Bus and ID of -1 give
    // four spaces and an empty address column.
    log.addLogEntry(3, 12, "HDD2 was removed: ST3500");
    clock.advance(1500);
    log.addLogEntry(-1, -1, "Twin Harbor Utility version 1.00 started.");

    EXPECT_EQ(kHeaderLine
                  + "2008/03/07 14:05:09.031 0312 HDD2 was removed: ST3500\r\n"
                    "2008/03/07 14:05:10.531      Twin Harbor Utility version 1.00 started.\r\n",
              readAll(live()));
    // The empty first row was reused, so the two entries are rows 0 and 1.
    const EventLogModel& m = log.model();
    ASSERT_EQ(2, m.rowCount());
    // The grid's time column drops the milliseconds.
    EXPECT_EQ("2008/03/07 14:05:09", cell(m, 0, 0));
    EXPECT_EQ("HDD2 was removed: ST3500", cell(m, 0, 1));
    EXPECT_EQ("3 - 12", cell(m, 0, 2));
    EXPECT_EQ("", cell(m, 1, 2));
    EXPECT_EQ("", m.busId(1));
    // entryAdded carries the row index. The reused empty row is 0, so the next entry is row 1.
    EXPECT_EQ((std::vector<int>{0, 1}), added);
}

TEST_F(EventLogTest, GridShowsAddressesTheFileCannotHoldWhileTheFileStaysReadable)
{
    log.loadEventLog();
    log.addLogEntry(120, 3, "x\ny");
    EXPECT_EQ("120 - 3", cell(log.model(), 0, 2));
    EXPECT_EQ("x y", cell(log.model(), 0, 1));
    EXPECT_EQ(kHeaderLine + "2008/03/07 14:05:09.031 ??03 x y\r\n", readAll(live()));
}

TEST_F(EventLogTest, SuspendedLogKeepsNothing)
{
    log.loadEventLog();
    // While suspended, an entry reaches neither the file nor the grid.
    log.setLogSuspended(true);
    log.addLogEntry(0, 1, "during rescan");
    log.setLogSuspended(false);
    EXPECT_EQ(kHeaderLine, readAll(live()));
    EXPECT_TRUE(log.model().isRowEmpty(0));
    EXPECT_EQ(1, log.model().rowCount());
}

TEST_F(EventLogTest, EntryStillShownWhenTheFileCannotBeWritten)
{
    QTemporaryDir other;
    // The directory does not exist, so the file write fails but the row is still added.
    EventLog gone(other.filePath("no/such/dir"), clock, prompt);
    gone.addLogEntry(0, 2, "kept in the grid");
    EXPECT_EQ("kept in the grid", cell(gone.model(), 0, 1));
}

TEST_F(EventLogTest, AnEntryBeforeAnyLoadStartsTheLogWithItsHeader)
{
    // The program may log (its end) before the log was ever loaded.
    for (const bool emptyFileExists : {false, true}) {
        SCOPED_TRACE(emptyFileExists);
        QFile::remove(live());
        if (emptyFileExists)
            writeFile(live(), "");
        {
            // The inner block destroys early before the file is read back.
            EventLog early{dir.path(), clock, prompt};
            early.addLogEntry(-1, -1, "first");
            early.addLogEntry(0, 2, "second");
        }
        const QByteArray expected = kHeaderLine
                                    + "2008/03/07 14:05:09.031      first\r\n"
                                      "2008/03/07 14:05:09.031 0002 second\r\n";
        EXPECT_EQ(expected, readAll(live()));

        // The next start finds a good log: no message, nothing moved aside.
        EventLog next{dir.path(), clock, prompt};
        // No prompt is prepared, so the check must accept this file silently.
        next.checkEventLogFile();
        EXPECT_EQ(expected, readAll(live()));
        EXPECT_FALSE(QFile::exists(bak()));
    }
}

TEST_F(EventLogTest, StartUpCheckMovesABadLogAside)
{
    const QByteArray bad[] = {
        "",                                       // no first line
        "twin harbor event log\r\nold entry\r\n", // wrong case
        "Twin Harbor\r\n",
        QByteArray("\x00\x01\x02garbage", 10),
    };
    for (const QByteArray& content : bad) {
        // A backup already exists, so the test shows it gets replaced by the bad content.
        writeFile(bak(), "previous backup");
        writeFile(live(), content);
        // Each bad file gets one warning, then it is moved to the backup and the live file is
        // gone.
        prompt.expect({"TwinHarbor.Log: File format error.", "Event Log", PromptIcon::Warning,
                       PromptButtons::Ok, PromptAnswer::Ok});
        log.checkEventLogFile();
        EXPECT_FALSE(QFile::exists(live())) << content.constData();
        EXPECT_EQ(content, readAll(bak()));
    }
    // The load then starts a fresh log.
    log.loadEventLog();
    EXPECT_EQ(kHeaderLine, readAll(live()));
}

TEST_F(EventLogTest, StartUpCheckAcceptsTheHeaderAndAMissingFile)
{
    log.checkEventLogFile(); // missing: nothing to say
    EXPECT_FALSE(QFile::exists(bak()));
    // The header is matched as a prefix: trailing text and an LF-only ending still pass.
    for (const QByteArray& content : {kHeaderLine, QByteArray("Twin Harbor Event Log, more\n")}) {
        writeFile(live(), content);
        log.checkEventLogFile();
        EXPECT_EQ(content, readAll(live()));
        EXPECT_FALSE(QFile::exists(bak()));
    }
}

TEST_F(EventLogTest, BadLogIsKeptWhenItCannotBeCopied)
{
    writeFile(live(), "not a log\r\nsome line\r\n");
    // A directory in the backup's place makes the copy fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir("EventLog.bak"));
    prompt.expect({"TwinHarbor.Log: File format error.", "Event Log", PromptIcon::Warning,
                   PromptButtons::Ok, PromptAnswer::Ok});
    log.checkEventLogFile();
    EXPECT_EQ("not a log\r\nsome line\r\n", readAll(live()));
}

TEST_F(EventLogTest, LoadingKeepsEveryLineAsOneRow)
{
    const QByteArray longText(300, 'L');
    // Every physical line becomes one row. A line shorter than the 29-character prefix (23 for the
    // stamp, a space, 4 for the address, a space) is an empty row. A line of exactly 29 has a time
    // and address but no text. A line with no ending still counts.
    writeFile(live(), kHeaderLine
                          + "2008/03/07 14:05:09.031 0312 first\r\n"
                            "short line\r\n"
                            "2008/03/07 14:05:10.000 0102 \r\n"      // exactly 29: no text
                            "2008/03/07 14:05:11.000 1699 bad bus\n" // LF only
                            "2008/03/07 14:05:12.000      program\r\n"
                            "2008/03/07 14:05:13.000 0001 "
                          + longText + "\r\n" + "2008/03/07 14:05:14.000 0203 no line end");
    log.loadEventLog();
    const EventLogModel& m = log.model();
    ASSERT_EQ(7, m.rowCount());
    EXPECT_EQ("first", cell(m, 0, 1));
    EXPECT_EQ("3 - 12", cell(m, 0, 2));
    EXPECT_TRUE(m.isRowEmpty(1));
    EXPECT_EQ("", cell(m, 1, 0));
    EXPECT_EQ("2008/03/07 14:05:10", cell(m, 2, 0));
    EXPECT_EQ("", cell(m, 2, 1));
    // Address "0102" is shown without leading zeros as "1 - 2".
    EXPECT_EQ("1 - 2", cell(m, 2, 2));
    EXPECT_EQ("bad bus", cell(m, 3, 1));
    EXPECT_EQ("", cell(m, 3, 2));
    EXPECT_EQ("program", cell(m, 4, 1));
    EXPECT_EQ(QString::fromLatin1(longText), cell(m, 5, 1)); // one row, nothing lost
    EXPECT_EQ("no line end", cell(m, 6, 1));
    EXPECT_EQ("2 - 3", cell(m, 6, 2));

    // New entries follow the loaded ones.
    log.addLogEntry(0, 0, "next");
    EXPECT_EQ(8, m.rowCount());
    EXPECT_EQ("next", cell(m, 7, 1));
}

TEST_F(EventLogTest, LoadingAcrossReadBlocksSplitsNoLine)
{
    // Enough lines to fill several read blocks; every row must come back whole.
    QByteArray content = kHeaderLine;
    // Several megabytes of lines, so the load needs many reads.
    const int lines = 200'000;
    for (int i = 0; i < lines; ++i)
        content += formatLine(i);
    writeFile(live(), content);
    log.loadEventLog();
    ASSERT_EQ(lines, log.model().rowCount());
    // Samples rows at the start, in the middle and at the end.
    for (int i : {0, 1, 99'999, 123'457, lines - 1})
        EXPECT_EQ(QStringLiteral("entry number %1").arg(i), cell(log.model(), i, 1)) << i;
}

TEST_F(EventLogTest, OnlyAnEmptyOnlyRowIsReused)
{
    // A single short line loads as one empty row, which the next entry takes. With two rows loaded
    // nothing is reused, and the entry becomes row 3.
    writeFile(live(), kHeaderLine + "short\r\n");
    log.loadEventLog();
    log.addLogEntry(0, 1, "reuses the empty row");
    EXPECT_EQ(1, log.model().rowCount());

    writeFile(live(), kHeaderLine + "short\r\nalso short\r\n");
    log.loadEventLog();
    log.addLogEntry(0, 1, "added after two rows");
    EXPECT_EQ(3, log.model().rowCount());
}

TEST_F(EventLogTest, SaveCopiesClearsAndStartsTheNewLogWithTheSavedEntry)
{
    log.loadEventLog();
    log.addLogEntry(0, 1, "before save");
    const QByteArray before = readAll(live());

    FakeFileDialogs dialogs;
    // No extension was typed, so ".log" is added to the saved name.
    dialogs.answer = dir.filePath("LogBackup/mylog"); // typed without extension
    prompt.expectQuestion("Save event log to file and clear?", "Save Event Log", PromptAnswer::Yes);
    // Moves the stamp 10 ms on, to 14:05:09.041, for the "saved to" entry.
    clock.advance(10);
    saveEventLogAs(log, prompt, dialogs);

    const QString saved = dir.filePath("LogBackup/mylog.log");
    EXPECT_EQ("Save Event Log", dialogs.caption);
    // The proposed folder is LogBackup plus the clock's local date as yyyyMMdd.
    EXPECT_EQ(dir.filePath("LogBackup/20080307"), dialogs.directory);
    EXPECT_EQ("Log Files (*.log)", dialogs.filter);
    EXPECT_EQ(before, readAll(saved));
    // The cleared log holds only the header and the "saved to" entry, which has no address.
    EXPECT_EQ(kHeaderLine + "2008/03/07 14:05:09.041      Event log was saved to " + saved.toUtf8()
                  + "\r\n",
              readAll(live()));
    ASSERT_EQ(1, log.model().rowCount());
    EXPECT_EQ("Event log was saved to " + saved, cell(log.model(), 0, 1));
}

TEST_F(EventLogTest, SaveOverAnExistingFileIsRefusedAndNothingIsCleared)
{
    log.loadEventLog();
    log.addLogEntry(0, 1, "keep me");
    const QByteArray before = readAll(live());
    QDir(dir.path()).mkpath("LogBackup");
    const QString existing = dir.filePath("LogBackup/old.log");
    writeFile(existing, "someone else's file");

    FakeFileDialogs dialogs;
    dialogs.answer = existing;
    prompt.expectQuestion("Save event log to file and clear?", "Save Event Log", PromptAnswer::Yes);
    // The chosen file exists, so the save is refused. Neither that file nor the live log changes.
    prompt.expectError("File is already existed!", "Save Event Log");
    saveEventLogAs(log, prompt, dialogs);

    EXPECT_EQ("someone else's file", readAll(existing));
    EXPECT_EQ(before, readAll(live()));
    EXPECT_EQ("keep me", cell(log.model(), 0, 1));
}

TEST_F(EventLogTest, SaveStopsOnNoOrCancel)
{
    log.loadEventLog();
    log.addLogEntry(0, 1, "keep me");
    const QByteArray before = readAll(live());
    FakeFileDialogs dialogs;

    prompt.expectQuestion("Save event log to file and clear?", "Save Event Log", PromptAnswer::No);
    saveEventLogAs(log, prompt, dialogs);
    // After No, the file dialog is never opened, so no caption was recorded.
    EXPECT_TRUE(dialogs.caption.isEmpty()); // no dialog after No

    prompt.expectQuestion("Save event log to file and clear?", "Save Event Log", PromptAnswer::Yes);
    // An empty answer cancels. The LogBackup folder has already been made, but nothing is saved or
    // cleared.
    saveEventLogAs(log, prompt, dialogs); // dialog cancelled
    EXPECT_TRUE(QFileInfo(dir.filePath("LogBackup")).isDir());
    EXPECT_EQ(before, readAll(live()));
    EXPECT_EQ(1, log.model().rowCount());
}

TEST_F(EventLogTest, OpeningASavedLog)
{
    EventLogModel viewer({"Event time", "Event descript", "Bus - ID"});
    FakeFileDialogs dialogs;
    dialogs.answer = "/x/y.log";
    // The open dialog suggests LogBackup without creating it.
    EXPECT_EQ("/x/y.log", chooseLogToOpen(log, dialogs));
    EXPECT_EQ("Open Event Log", dialogs.caption);
    EXPECT_EQ(dir.filePath("LogBackup"), dialogs.directory);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("LogBackup"))); // not created by opening

    const QString good = dir.filePath("good.log");
    writeFile(good, kHeaderLine + "2008/03/07 14:05:09.031 0105 one\r\n");
    int busyCalls = 0;
    // The busy callback runs twice for one load.
    EXPECT_TRUE(loadSavedLog(good, viewer, prompt, [&](bool) { ++busyCalls; }));
    EXPECT_EQ(2, busyCalls);
    EXPECT_EQ("one", cell(viewer, 0, 1));
    EXPECT_EQ("1 - 5", viewer.busId(0));
    // The caption uses the file name only.
    EXPECT_EQ("History Event - good.log", historyCaption(good));
    EXPECT_EQ("Event descript", viewer.headerData(1, Qt::Horizontal).toString());

    // A file without the header is refused and the viewer keeps its rows.
    const QString bad = dir.filePath("bad.log");
    writeFile(bad, "twin harbor event log\r\n2008/03/07 14:05:09.031 0105 two\r\n");
    // A lower-case header is refused with an error, and the viewer keeps its earlier rows.
    prompt.expectError("File format error!", "Open Event Log");
    EXPECT_FALSE(loadSavedLog(bad, viewer, prompt));
    EXPECT_EQ("one", cell(viewer, 0, 1));

    // A file that cannot be opened shows the viewer empty.
    prompt.expectError("File open error!", "Open Event Log");
    // A file that cannot be opened gives an error but returns true, and the viewer is reset to one
    // empty row.
    EXPECT_TRUE(loadSavedLog(dir.filePath("missing.log"), viewer, prompt));
    EXPECT_EQ(1, viewer.rowCount());
    EXPECT_TRUE(viewer.isRowEmpty(0));
}

TEST_F(EventLogTest, RowsComeOutTheSameWhateverTheReadBlockSize)
{
    // Lines that straddle read blocks in every way: CR and LF split apart,
    // time stamps cut in the middle, a line longer than many blocks.
    const QByteArray content = kHeaderLine
                               + "2008/03/07 14:05:09.031 0312 first\r\n"
                                 "x\r\n"
                                 "\r\n"
                                 "2008/03/07 14:05:10.000 0102 \r\n"
                                 "2008/03/07 14:05:11.000 0405 "
                               + QByteArray(200, 'y') + "\n"
                               + "2008/03/07 14:05:12.000      program\r\n"
                                 "2008/03/07 14:05:13.000 1515 last";
    const QString path = dir.filePath("blocks.log");
    writeFile(path, content);

    auto rowsOf = [&](qsizetype block) {
        EventLogModel m({"a", "b", "c"});
        auto file = std::make_unique<QFile>(path);
        EXPECT_TRUE(file->open(QIODevice::ReadOnly));
        // Reads past the header first, so loadLines sees only entry lines.
        file->readLine();
        EXPECT_TRUE(m.loadLines(std::move(file), block));
        QStringList rows;
        for (int r = 0; r < m.rowCount(); ++r)
            rows << cell(m, r, 0) + "|" + cell(m, r, 1) + "|" + cell(m, r, 2);
        return rows;
    };
    const QStringList expected = {
        "2008/03/07 14:05:09|first|3 - 12",
        "||",
        "||",
        "2008/03/07 14:05:10||1 - 2",
        "2008/03/07 14:05:11|" + QString(200, u'y') + "|4 - 5",
        "2008/03/07 14:05:12|program|",
        "2008/03/07 14:05:13|last|15 - 15",
    };
    // Sizes 1 to 3 split CR from LF and cut time stamps. Sizes 28 to 31 fall around the
    // 29-character prefix, and 4096 holds the whole file.
    for (qsizetype block : {1, 2, 3, 7, 28, 29, 30, 31, 64, 100, 4096})
        EXPECT_EQ(expected, rowsOf(block)) << "block " << block;
}

TEST_F(EventLogTest, ShownTextFollowsTheFileWithoutFaultingWhenItShrinks)
{
    writeFile(live(), kHeaderLine
                          + "2008/03/07 14:05:09.031 0312 first\r\n"
                            "2008/03/07 14:05:10.031 0312 second\r\n");
    log.loadEventLog();
    ASSERT_EQ(2, log.model().rowCount());
    // Someone cuts the file down behind the program's back.
    writeFile(live(), kHeaderLine);
    EXPECT_EQ("", cell(log.model(), 1, 1));
    EXPECT_EQ("3 - 12", cell(log.model(), 1, 2)); // the address is kept from loading
}

TEST_F(EventLogTest, HostileBytesInAFileAreShownAsOneLineOfText)
{
    const QString path = dir.filePath("odd.log");
    // The line holds a NUL, an escape sequence, a bare CR and bytes 0xFF 0xFE. Each control
    // character comes out as a space, and everything stays in one row.
    static const char line[] = "2008/03/07 14:05:09.031 0001 a\x00"
                               "b\x1b[31mc\rd\xff\xfe"
                               "e\r\n";
    // sizeof minus one drops only the literal's final NUL and keeps the NUL inside it.
    writeFile(path, kHeaderLine + QByteArray(line, sizeof line - 1));
    EventLogModel viewer({"a", "b", "c"});
    ASSERT_TRUE(loadSavedLog(path, viewer, prompt));
    ASSERT_EQ(1, viewer.rowCount());
    const QString text = cell(viewer, 0, 1);
    for (QChar c : text)
        EXPECT_FALSE(c.category() == QChar::Other_Control) << text.toStdString();
    EXPECT_TRUE(text.startsWith("a b [31mc d")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("e")) << text.toStdString();
}

TEST_F(EventLogTest, AnUnfinishedLastLineIsEndedBeforeTheNextEntry)
{
    // What a write cut short by a full disk (or a kill) leaves behind.
    const struct {
        QByteArray tail;
        QByteArray ending; // what the entry is preceded by
    } cases[] = {
        {"2008/03/07 14:05:08.000 0002 HDD2 was remov", "\r\n"},
        {"2008/03/07 14:05:08.000 0002 HDD2 was removed\r", "\n"},
        {"2008/03/07 14:05:08.000 0002 HDD2 was removed\r\n", ""},
        {"2008/03/07 14:05:08.000 0002 HDD2 was removed\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail.toStdString());
        writeFile(live(), kHeaderLine + c.tail);
        log.loadEventLog();
        log.addLogEntry(0, 2, "HDD2 was inserted");
        EXPECT_EQ(kHeaderLine + c.tail + c.ending
                      + "2008/03/07 14:05:09.031 0002 HDD2 was inserted\r\n",
                  readAll(live()));
        EXPECT_FALSE(log.writeFailing());
    }
}

// Collects the event log's diagnostic messages.
struct EventLogMessages {
    // Static, so the plain-function handler can reach it. Only messages in the twinharbor.eventlog
    // category are kept.
    static inline QStringList messages;
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        if (QByteArrayView(context.category) == "twinharbor.eventlog")
            messages << text;
    }
    EventLogMessages()
    {
        messages.clear();
        // The previous handler is restored when this goes out of scope.
        previous = qInstallMessageHandler(handler);
    }
    ~EventLogMessages() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

TEST_F(EventLogTest, AFullDiskIsReportedOnceAndLoggingGoesOnWhenSpaceReturns)
{
    // A small file system of its own, so the disk can really fill up.
    const QString mountPoint = dir.filePath("small");
    ASSERT_TRUE(QDir(dir.path()).mkdir("small"));
    // Mounting needs root, so the test is skipped without it. The mount is 16 KiB.
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        // MNT_DETACH unmounts even if something still holds the mount.
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mountPoint)};

    // Ballast that is deleted later to give the space back.
    writeFile(mountPoint + "/ballast", QByteArray(8192, 'b'));
    EventLog small{mountPoint, clock, prompt};
    small.loadEventLog();
    EventLogMessages diagnostics;
    int added = 0;
    // The 1000 limit stops the loop if the disk never reports full.
    while (!small.writeFailing() && added < 1000)
        small.addLogEntry(0, 2,
                          QStringLiteral("HDD2 entry %1 before the disk filled").arg(++added));
    ASSERT_TRUE(small.writeFailing());
    for (int i = 0; i < 5; ++i)
        small.addLogEntry(0, 2, QStringLiteral("HDD2 entry %1 while full").arg(++added));
    // The five writes while full add no messages, so only the first failure is reported.
    ASSERT_EQ(1, diagnostics.messages.size()) << diagnostics.messages.join("\n").toStdString();
    EXPECT_TRUE(diagnostics.messages[0].contains("TwinHarbor.Log"))
        << diagnostics.messages[0].toStdString();

    ASSERT_TRUE(QFile::remove(mountPoint + "/ballast"));
    // After the ballast is removed, this entry is written, and a second message reports that
    // writing works again.
    small.addLogEntry(0, 2, "HDD2 was inserted");
    EXPECT_FALSE(small.writeFailing());
    EXPECT_EQ(2, diagnostics.messages.size()); // the failure, then writing again

    // The grid has every entry; the file has the header, whole lines only
    // (the one cut short stands alone on its line) and the entry after.
    EXPECT_EQ(added + 1, small.model().rowCount());
    // Splitting on LF leaves CR on each line and an empty last piece when the file ends with a
    // line end.
    const QList<QByteArray> lines = readAll(small.logFilePath()).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ("Twin Harbor Event Log\r", lines.first());
    EXPECT_EQ("", lines.last()); // ends with a line end
    EXPECT_EQ("2008/03/07 14:05:09.031 0002 HDD2 was inserted\r", lines[lines.size() - 2]);
    EXPECT_TRUE(lines[1].startsWith("2008/03/07 14:05:09.031 0002 HDD2 entry 1 before"));
    for (const QByteArray& line : lines.mid(1, lines.size() - 2)) {
        EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
        // One time stamp per line shows that the line cut short was ended before the next entry
        // was written.
        EXPECT_EQ(1, line.count("2008/03/07")) << line.toStdString(); // nothing glued on
    }
}

TEST(EventLogModel, EmptyFileGivesOneEmptyRow)
{
    QTemporaryDir dir;
    EventLogModel m({"a", "b", "c"});
    EXPECT_EQ(3, m.columnCount());
    EXPECT_EQ("b", m.headerData(1, Qt::Horizontal).toString());
    auto file = std::make_unique<QFile>(dir.filePath("empty"));
    ASSERT_TRUE(file->open(QIODevice::ReadWrite));
    // An empty file loads as one empty row, and that row's cells hold no value.
    EXPECT_TRUE(m.loadLines(std::move(file)));
    EXPECT_EQ(1, m.rowCount());
    EXPECT_TRUE(m.isRowEmpty(0));
    EXPECT_FALSE(m.data(m.index(0, 1)).isValid());
}

} // namespace
} // namespace th
