/*
 * Exercises the event log's Qt views against a real log file in a temporary directory: the live
 * grid bound to an EventLog, and the history window that opens a saved log through
 * openEventLogFile. Each test builds an EventLog from the fixture's directory, clock and scripted
 * prompt, then writes the file or adds entries and checks the grid's model, selection, scrolling
 * and painted pixels. The grid finishes its work only in the event loop, so tests call
 * QApplication::processEvents before checking what it shows. Row colours come from the delegate's
 * colour table, whose slots are handed out as rows are painted.
 */
#include "eventlog/event_log.h"
#include "eventlog/ui/event_log_grid.h"
#include "eventlog/ui/history_window.h"

#include "common/clock.h"
#include "common/file_dialogs.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace th {
namespace {

using test::ScriptedPrompt;

// Stands in for the file dialogs: the open dialog returns whatever path the test stores in answer,
// and the save dialog always returns an empty string.
class OpenDialog : public FileDialogs {
public:
    QString answer;
    QString getOpenFileName(const QString&, const QString&, const QString&) override
    {
        return answer;
    }
    QString getSaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

// Builds one CRLF-ended entry for each of nine enclosures, all stamped with the fixture clock's
// time, so eight enclosures fill the colour slots and a ninth must reuse one.
QByteArray nineEnclosures()
{
    QByteArray lines;
    // Bus 0 targets 0 to 7, then bus 1 target 0.
    for (const char* address :
         {"0000", "0001", "0002", "0003", "0004", "0005", "0006", "0007", "0100"})
        lines += QByteArray("2008/03/07 14:05:09.031 ") + address + " entry\r\n";
    return lines;
}

// Each test gets a fresh temporary directory for the log file, a clock held at one fixed moment,
// and a prompt scripted with the messages the test expects.
class GridTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ManualClock clock{0, QDateTime(QDate(2008, 3, 7), QTime(14, 5, 9, 31))};
    ScriptedPrompt prompt;
};

// Checks the grid's fixed layout before any entry exists; an empty log still shows one row.
TEST_F(GridTest, EventLogGridLayoutAndHeaders)
{
    EventLog log(dir.path(), clock, prompt);
    ui::EventLogGrid grid(log);
    EXPECT_EQ("Grid2", grid.objectName());
    const QStringList headers = {"Event Time", "Event Description", "Bus - ID"};
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(headers[c], grid.model()->headerData(c, Qt::Horizontal).toString());
    EXPECT_EQ(137, grid.columnWidth(0));
    EXPECT_EQ(371, grid.columnWidth(1));
    EXPECT_EQ(63, grid.columnWidth(2));
    EXPECT_EQ(20, grid.verticalHeader()->defaultSectionSize());
    EXPECT_FALSE(grid.showGrid());
    EXPECT_EQ(QAbstractItemView::SelectRows, grid.selectionBehavior());
    EXPECT_EQ(QHeaderView::Interactive, grid.horizontalHeader()->sectionResizeMode(1));
    EXPECT_EQ(1, grid.model()->rowCount()); // the empty row
}

// Fifty entries overflow a grid 100 pixels tall, so the newest row lies inside the viewport only
// if the grid scrolled to it.
TEST_F(GridTest, NewEntryIsSelectedAndInView)
{
    EventLog log(dir.path(), clock, prompt);
    log.loadEventLog();
    ui::EventLogGrid grid(log);
    grid.resize(600, 100);
    grid.show();
    for (int i = 0; i < 50; ++i)
        log.addLogEntry(0, i % 16, QStringLiteral("entry %1").arg(i));
    QApplication::processEvents(); // the grid follows once the burst is over
    EXPECT_EQ(49, grid.currentIndex().row());
    EXPECT_TRUE(grid.selectionModel()->isRowSelected(49, {}));
    // A second pass lets the scroll settle before the row's rectangle is compared with the
    // viewport.
    QApplication::processEvents();
    const QRect last = grid.visualRect(grid.model()->index(49, 0));
    EXPECT_TRUE(grid.viewport()->rect().contains(last)) << last.y();
}

/// Whether a pixel within the rectangle has about this colour (text is
/// antialiased, so its stems, not its edges, carry the colour).
bool hasColour(const QImage& image, const QRect& rect, const QColor& colour)
{
    // Scans every pixel and returns on the first whose summed red, green and blue differences are
    // under 60; a pixel of (250, 10, 10) matches pure red at a distance of 20, and an empty
    // rectangle gives false.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                < 60)
                return true;
        }
    return false;
}

// Entries alternate between targets 1 and 2 of bus 0, so neighbouring rows must take different
// colours; the image is grabbed after two event-loop passes so that selection and scrolling are
// painted.
TEST_F(GridTest, RowsInTheirColoursTheNewestHighlightedAndTheBarAsAnyOther)
{
    EventLog log(dir.path(), clock, prompt);
    log.loadEventLog();
    ui::EventLogGrid grid(log);
    grid.resize(600, 200);
    grid.show();
    for (int i = 0; i < 30; ++i)
        log.addLogEntry(0, 1 + i % 2, QStringLiteral("HDD1 over heat. %1").arg(i));
    QApplication::processEvents();
    QApplication::processEvents();
    const QImage image = grid.viewport()->grab().toImage();
    // visualRect is in logical pixels while the grabbed image may be scaled, so the rectangle is
    // multiplied by the image's device pixel ratio.
    auto rowRect = [&](int row) {
        const QRect r = grid.visualRect(grid.model()->index(row, 1));
        return QRect(r.topLeft() * image.devicePixelRatio(), r.size() * image.devicePixelRatio());
    };
    const auto colourOf = [&](const char* busId) {
        return QColor::fromRgb(eventlog::kRowColours[static_cast<std::size_t>(
            grid.colourDelegate().colours().slotFor(QString::fromLatin1(busId)))]);
    };
    // Rows 28 and 29 show; 29, the newest, is selected.
    ASSERT_TRUE(grid.viewport()->rect().contains(grid.visualRect(grid.model()->index(28, 1))));
    EXPECT_NE(colourOf("0 - 1"), colourOf("0 - 2"));
    EXPECT_TRUE(hasColour(image, rowRect(28), colourOf("0 - 1")));
    EXPECT_FALSE(hasColour(image, rowRect(28), colourOf("0 - 2")));
    const QRect newest = rowRect(29);
    const QColor highlight = grid.palette().color(QPalette::Active, QPalette::Highlight);
    // Just inside the newest row's top edge, the pixel must be the palette highlight rather than
    // the row colour.
    EXPECT_EQ(highlight, image.pixelColor(newest.center().x(), newest.top() + 1));
    EXPECT_TRUE(hasColour(image, newest,
                          grid.palette().color(QPalette::Active, QPalette::HighlightedText)));

    // The grid's scroll bar draws a copy of its picture; it must look as a
    // plain one in the same state, also after rows came without moving it.
    QScrollBar* bar = grid.verticalScrollBar();
    // Builds a standalone vertical bar with the same size, range, steps and value, so any
    // difference between the two pictures comes from the grid's own drawing.
    auto plainPicture = [&]() {
        QScrollBar plain(Qt::Vertical);
        plain.resize(bar->size());
        plain.setRange(bar->minimum(), bar->maximum());
        plain.setPageStep(bar->pageStep());
        plain.setSingleStep(bar->singleStep());
        plain.setValue(bar->value());
        return plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // Both pictures are converted to ARGB32 so that QImage equality compares pixels in one format.
    auto picture = [&]() { return bar->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
    EXPECT_TRUE(plainPicture() == picture());
    log.addLogEntry(0, 1, QStringLiteral("HDD1 over heat."));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(plainPicture() == picture());
}

// The file ends with a line too short to hold an address; grabbing paints rows in order, so 0 - 0
// to 0 - 7 take slots 0 to 7 and 1 - 0 wraps to slot 0.
TEST_F(GridTest, NinthEnclosurePaintedTakesSlotZero)
{
    EventLog log(dir.path(), clock, prompt);
    QFile file(log.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Twin Harbor Event Log\r\n" + nineEnclosures() + "short\r\n");
    file.close();
    log.loadEventLog();
    ui::EventLogGrid grid(log);
    grid.resize(600, 400);
    grid.grab(); // paints every row once, top to bottom
    auto& colours = grid.colourDelegate().colours();
    // Lookups of painted enclosures find their slots without taking new ones.
    EXPECT_EQ(0, colours.slotFor("1 - 0")); // the ninth
    EXPECT_EQ(1, colours.slotFor("0 - 1"));
    EXPECT_EQ(7, colours.slotFor("0 - 7"));
}

// Covers two ways the file can change under a shown grid: rewritten in place with other contents,
// and swapped for another file by rename.
TEST_F(GridTest, ALogCutDownOrReplacedWhileShownIsReadAfresh)
{
    EventLog log(dir.path(), clock, prompt);
    auto write = [](const QString& path, const QByteArray& entries) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("Twin Harbor Event Log\r\n" + entries);
    };
    auto entries = [](const char* word, int count) {
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += "2008/03/07 14:05:09.031 0001 " + QByteArray(word) + " "
                     + QByteArray::number(i) + "\r\n";
        return lines;
    };
    auto text = [&](int row) { return log.model().index(row, 1).data().toString(); };
    write(log.logFilePath(), entries("old", 40));
    log.loadEventLog();
    ui::EventLogGrid grid(log);
    grid.resize(600, 200);
    grid.show();
    QApplication::processEvents();
    grid.grab();

    // Cut down and written anew in place (same file): no row shows the new
    // bytes, and the grid reads the file afresh from the event loop.
    write(log.logFilePath(), entries("new", 3) + entries("newer", 50));
    // Before the event loop runs, the model still holds the 40 old rows, and none may have picked
    // up text from the new bytes.
    for (int row = 0; row < 40; ++row)
        EXPECT_FALSE(text(row).startsWith("new")) << row;
    grid.grab();
    QApplication::processEvents();
    ASSERT_EQ(53, log.model().rowCount());
    EXPECT_EQ("new 0", text(0));
    EXPECT_EQ("newer 49", text(52));

    // Replaced by another file: the next entry goes to the new file, and the
    // rows are those of the new file and the entry.
    const QString other = dir.filePath("other.log");
    write(other, entries("replacement", 2));
    // rename puts a different file at the log's path in one step, so the path no longer names the
    // file that was read.
    ASSERT_EQ(0, ::rename(QFile::encodeName(other).constData(),
                          QFile::encodeName(log.logFilePath()).constData()));
    // Adding an entry is what notices the replacement: the model ends with the two replacement
    // rows plus the new entry, 3 rows.
    log.addLogEntry(0, 1, "after the replacement");
    ASSERT_EQ(3, log.model().rowCount());
    EXPECT_EQ("replacement 0", text(0));
    EXPECT_EQ("replacement 1", text(1));
    EXPECT_EQ("after the replacement", text(2));
    QApplication::processEvents();
    EXPECT_EQ(2, grid.currentIndex().row());
}

TEST_F(GridTest, HistoryViewerShowsASavedLog)
{
    HistoryWindow viewer;
    EXPECT_EQ("Form_History", viewer.objectName());
    EXPECT_EQ("History Event", viewer.windowTitle());
    EXPECT_EQ(QSize(560, 360), viewer.size());
    EXPECT_EQ("Grid1", viewer.grid().objectName());
    EXPECT_EQ(316, viewer.grid().columnWidth(1));
    EXPECT_EQ("Event time", viewer.model().headerData(0, Qt::Horizontal).toString());

    EventLog log(dir.path(), clock, prompt);
    const QString path = dir.filePath("20080307.log");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Twin Harbor Event Log\r\n" + nineEnclosures());
    file.close();

    // Takes slot 0 before the viewer is shown, so 9 - 9 receiving slot 0 afterwards proves that
    // showing cleared the table.
    viewer.grid().colourDelegate().colours().slotFor("5 - 5");
    OpenDialog dialogs;
    dialogs.answer = path;
    openEventLogFile(log, viewer, prompt, dialogs);
    EXPECT_TRUE(viewer.isVisible());
    EXPECT_EQ("History Event - 20080307.log", viewer.windowTitle());
    EXPECT_EQ(9, viewer.model().rowCount());
    // Showing started the colour table afresh.
    EXPECT_EQ(0, viewer.grid().colourDelegate().colours().slotFor("9 - 9"));
    viewer.hide();

    QFile bad(dir.filePath("bad.log"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("Not a log\r\n");
    bad.close();
    dialogs.answer = bad.fileName();
    // The bad file's first line is not the log header; the error must appear and the viewer must
    // stay hidden with its earlier title.
    prompt.expectError("File format error!", "Open Event Log");
    openEventLogFile(log, viewer, prompt, dialogs);
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_EQ("History Event - 20080307.log", viewer.windowTitle());
    EXPECT_TRUE(prompt.done());
}

} // namespace
} // namespace th
