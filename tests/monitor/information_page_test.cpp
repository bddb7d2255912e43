/*
 * Drives InformationPage and its helpers without showing a window, using a status cache built by
 * hand, and checks what each named child widget ends up displaying. The fixture holds a Pages
 * builder, a DeviceEntry and the page. refresh copies the builder's cache into the entry before
 * each refreshInformationPanel call, so a test edits pages and then refreshes. Child widgets are
 * found by object name, so a renamed child fails here. The last tests paint a grid offscreen to
 * count the status delegate's red pixels, and check that both artwork lists render at fixed sizes.
 */
#include "monitor/ui/information_page.h"
#include "qt_printers.h"
#include "status_builder.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace th::test {
namespace {

namespace en = layout::environment;
namespace pg = layout::progress;

// Each test gets a new fixture, so the page starts as constructed and the builder starts with its
// default pages. SetUp puts the entry in block mode at address 1:5 with 512-byte array blocks,
// which is where the expected "1" and "5" host and target texts come from.
class InformationPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        entry.hostAdapter = 1;
        entry.targetId = 5;
        entry.lun = 0;
        entry.blockValid = 1;
        entry.arrayBlockSize = 512;
        entry.cache = pages.c;
    }

    // By default this is a full refresh with the first of four rows selected. now is the tick the
    // rate sample is measured against, and only the progress test sets it.
    void refresh(bool full = true, int selected = 0, int rows = 4, std::uint32_t now = 0)
    {
        // Copied again on every call because tests edit pages.c after SetUp; without this copy the
        // page would keep seeing the cache as SetUp left it.
        entry.cache = pages.c;
        page.refreshInformationPanel(entry, full, {selected, rows, now});
    }

    // A missing label is reported by its name, and an empty string is returned so the rest of the
    // test still runs.
    QString text(const char* name) const
    {
        auto* label = page.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(label, nullptr) << name;
        return label ? label->text() : QString();
    }
    // The page's text colour is read back from the label palette's WindowText role.
    QColor colour(const char* name) const
    {
        return page.findChild<QLabel*>(QString::fromLatin1(name))
            ->palette()
            .color(QPalette::WindowText);
    }
    // Looks up any widget type, so picture labels, panels and buttons share one lookup that
    // reports a missing name.
    QWidget* widget(const char* name) const
    {
        auto* w = page.findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Uses isHidden rather than isVisible because the page is never shown on screen, and isVisible
    // would then be false for every child whatever the page set.
    bool shown(const char* name) const { return !widget(name)->isHidden(); }
    QString hint(const char* name) const { return widget(name)->toolTip(); }

    Pages pages;
    DeviceEntry entry;
    InformationPage page;
};

TEST_F(InformationPageTest, DiskPanelsShowTheCacheWithoutControlCharacters)
{
    // The literal is split so the hex escape ends after 07; written as one string, \x07C would be
    // read as a single escape. The field is expected back eight characters wide, with the bell
    // character shown as a blank.
    Pages::text(pages.c.hdd1Page.data() + layout::disk::kVendor, "AB\x07"
                                                                 "C\0ZZZ");
    pages.c.hdd1Page[layout::disk::kInterface] = 0x10;
    pages.c.arrayPage[layout::array::kInterface] = 0xB1;
    pages.role(2, 0x30);
    refresh();
    EXPECT_EQ(text("stVendor2"), "AB C    "); // the rest of the blanks kept
    EXPECT_EQ(text("stModel2"), "Disk One        ");
    EXPECT_EQ(text("stRevision3"), "2.0 ");
    EXPECT_EQ(text("stCapacity2"), " 8.0 GB");
    EXPECT_EQ(text("stRate2"), "SATA 3.0Gb/S");
    EXPECT_EQ(text("stRate3"), "SATA 1.5Gb/S");
    EXPECT_EQ(text("stStatus2"), "OK");
    EXPECT_EQ(text("stStatus3"), "Primary");
    EXPECT_EQ(colour("stStatus3"), QColor(Qt::blue));
    EXPECT_EQ(text("stRate1"), "USB High Speed");
    EXPECT_EQ(text("stStatus1"), "Mirror active");
    EXPECT_EQ(text("lbRaidMode"), "MIRROR");
    EXPECT_EQ(text("stHostID"), "1");
    EXPECT_EQ(text("stTargetID"), "5");

    // An interface code without a text leaves the old one; an absent disk
    // shows no rate.
    pages.c.arrayPage[layout::array::kInterface] = 0x07;
    pages.disk(2, 0);
    refresh();
    EXPECT_EQ(text("stRate1"), "USB High Speed");
    EXPECT_EQ(text("stRate3"), "");
    EXPECT_EQ(text("stStatus3"), "No disk");
    EXPECT_EQ(colour("stStatus3"), QColor(Qt::red));
}

TEST_F(InformationPageTest, LogicalDriveStatusAndOfflineDisks)
{
    // Each case starts from fresh builder pages and changes only what its lambda sets, so every
    // other field keeps the builder's default.
    struct Case {
        const char* name;
        std::function<void(Pages&)> set;
        const char* logical;
        const char* hdd1;
        const char* hdd2;
    };
    const std::vector<Case> cases = {
        {"stripe_fail", [](Pages& p) { p.mode(3).arrayState(11); }, "Stripe fail", "Offline",
         "Offline"},
        {"jbod_fail_one_disk", [](Pages& p) { p.mode(2).arrayState(5).disk(2, 0); }, "JBOD fail",
         "Offline", "No disk"},
        {"one_disk_degraded", [](Pages& p) { p.arrayState(9).disk(1, 0); }, "Degraded", "No disk",
         "OK"},
        {"no_disk", [](Pages& p) { p.disk(1, 0).disk(2, 2); }, "No disk", "No disk",
         "HD failed/stopped"},
        {"bad_sector", [](Pages& p) { p.badSectors(1).role(1, 0x30); }, "Mirror active",
         "Bad Sector", "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case so one case's mode, states or missing disks cannot carry into the
        // next.
        pages = Pages{};
        c.set(pages);
        refresh();
        EXPECT_EQ(text("stStatus1"), c.logical);
        EXPECT_EQ(text("stStatus2"), c.hdd1);
        EXPECT_EQ(text("stStatus3"), c.hdd2);
    }
    // These are still the last case's pages, and that case left the mode alone, so this checks
    // that the builder's default mode reads as MIRROR.
    EXPECT_EQ(text("lbRaidMode"), "MIRROR");
    pages = Pages{};
    // Mode 0 with array state 0 reads as NORMAL and leaves the logical drive's capacity empty.
    pages.mode(0).arrayState(0);
    refresh();
    EXPECT_EQ(text("lbRaidMode"), "NORMAL");
    EXPECT_EQ(text("stCapacity1"), "");
}

TEST_F(InformationPageTest, FanPicturesHintsAndSpeeds)
{
    // Fan speeds go into the environment page as raw bytes, and the expected hints below show them
    // as rpm. Fan3 gets state 0 and Fan2 gets state 2, which the hints read as fail and disable.
    pages.env(en::kFan1Speed, 45)
        .env(en::kFan2Speed, 40)
        .env(en::kFan3Speed, 100)
        .env(en::kFan3, 0)
        .env(en::kFan2, 2);
    refresh();
    EXPECT_EQ(hint("ImageHD1Fan1"), "Fan1 OK (7500 rpm)");
    EXPECT_EQ(hint("ImageHD2Fan1"), "Fan2 disable");
    EXPECT_EQ(hint("ImageHD1Fan2"), "Fan3 fail (3000 rpm)");
    EXPECT_TRUE(shown("ImageHD1Fan1"));
    EXPECT_TRUE(shown("ImageHD1Fan2"));
    // The hints tie ImageHD1Fan1, ImageHD2Fan1 and ImageHD1Fan2 to Fan1, Fan2 and Fan3. The fourth
    // disk slot and all four mirror-fan pictures are expected hidden.
    EXPECT_FALSE(shown("ImageHD2Fan2"));
    for (const char* name :
         {"ImageMirrorFan1", "ImageMirrorFan2", "ImageMirrorFan3", "ImageMirrorFan4"})
        EXPECT_FALSE(shown(name)) << name;
    // Cache keys match only when the label holds a pixmap that shares data with the one artwork
    // returns, so this also requires artwork to hand out the same pixmap on each call.
    EXPECT_EQ(static_cast<QLabel*>(widget("ImageHD1Fan2"))->pixmap().cacheKey(),
              artwork::imageList1(1).cacheKey());

    pages.env(en::kFan1, 3); // absent
    refresh();
    EXPECT_FALSE(shown("ImageHD1Fan1"));

    // With monitoring off, all four disk-fan pictures are hidden whatever the fan states.
    pages.env(en::kMonitored, 0);
    refresh();
    for (const char* name : {"ImageHD1Fan1", "ImageHD2Fan1", "ImageHD1Fan2", "ImageHD2Fan2"})
        EXPECT_FALSE(shown(name)) << name;

    // Pictures of an absent disk are hidden even with monitoring on.
    pages.env(en::kMonitored, 1).env(en::kFan1, 1).disk(2, 0);
    refresh();
    EXPECT_TRUE(shown("ImageHD1Fan1"));
    EXPECT_FALSE(shown("ImageHD2Fan1"));
    EXPECT_FALSE(shown("ImageTemp2"));
}

TEST_F(InformationPageTest, TemperatureTexts)
{
    struct Case {
        std::uint8_t state, celsius;
        bool visible;
        const char* hint;
        int image;
    };
    // Each case rewrites only the first sensor's state and reading. 50 C shows as 122.0 F (50 × 9
    // / 5 + 32) and 60 C as 140.0 F with over heat added. 91 C reads as a sensor error, 0 C gives
    // no hint, and state 0xFF hides the picture.
    for (const Case c :
         {Case{1, 50, true, "50 C/122.0 F", 3}, Case{0, 60, true, "60 C/140.0 F - Over heat", 4},
          Case{1, 91, true, "Temperature sensor error", 5}, Case{1, 0, true, "", 3},
          Case{0xFF, 50, false, "", -1}}) {
        SCOPED_TRACE(int(c.celsius));
        pages.env(en::kTempState1, c.state).env(en::kTemp1, c.celsius);
        refresh();
        // ASSERT so that a picture with the wrong visibility ends the test, instead of going on to
        // check the hint and pixmap of a state it does not show.
        ASSERT_EQ(shown("ImageTemp1"), c.visible);
        if (!c.visible)
            continue;
        EXPECT_EQ(hint("ImageTemp1"), c.hint);
        EXPECT_EQ(static_cast<QLabel*>(widget("ImageTemp1"))->pixmap().cacheKey(),
                  artwork::imageList1(c.image).cacheKey());
    }
}

TEST_F(InformationPageTest, ProgressPanelRateAndRemainingTime)
{
    // The builder's pages carry no running operation, so the progress panel starts hidden.
    refresh();
    EXPECT_FALSE(shown("panRebuild"));

    // 5 MB/s: 102400 blocks in 10 s, 2048 MB (4194304 blocks) left.
    const std::uint32_t position = 1'000'000;
    // The total is position + 4,194,304 blocks and the current position is position. That leaves
    // 4,194,304 blocks of 512 bytes, 2048 MB, to go. The array capacity is set to the same total.
    pages.arrayState(2).operation(pg::kRebuild, position + 4'194'304, position);
    writeBe32(pages.c.arrayPage.data() + layout::array::kCapacity, position + 4'194'304);
    // The previous sample is at tick 5000, 102,400 blocks back. With now at 15,000 that is 10 s,
    // and 102,400 × 512 bytes = 50 MB, so the rate is 5 MB/s.
    entry.sampleTickPrev = 5000;
    entry.samplePosPrev = position - 102'400;
    // Not a full refresh, the way a poll runs it, with now = 15,000.
    refresh(false, 0, 4, 15'000);
    EXPECT_TRUE(shown("panRebuild"));
    EXPECT_EQ(text("lbProgress"), "Rebuilding progress");
    EXPECT_EQ(text("lbRebuildRate"), "Rebuilding rate");
    EXPECT_EQ(text("stTotalBlocks"), QString::number(position + 4'194'304));
    EXPECT_EQ(text("stRebuildBlocks"), QString::number(position));
    EXPECT_EQ(text("stTotalCapacity"), text("stCapacity1"));
    // 5 MB/s × 60 = 300 MB/min. 2048 MB / 5 MB/s = 409.6 s, shown truncated as 6 min 49 s.
    EXPECT_EQ(text("stRebuildRate"), "300.0MB/min");
    EXPECT_EQ(text("stRemainTime"), " 0h:06m:49s");
    auto* bar = page.findChild<QProgressBar*>("PercentBar");
    // The total of 5,194,304 fits in an int, so the bar takes raw block counts here.
    EXPECT_EQ(bar->maximum(), static_cast<int>(position + 4'194'304));
    EXPECT_EQ(bar->value(), static_cast<int>(position));

    // The operation ends: everything emptied and hidden.
    pages.noOperation();
    refresh();
    EXPECT_FALSE(shown("panRebuild"));
    EXPECT_EQ(text("stRebuildRate"), "");
    EXPECT_EQ(text("stTotalBlocks"), "");
    // The bar's value goes back to 0 when the operation ends.
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(InformationPageTest, ScanUsesTheExtendedPageAndStoresItsPosition)
{
    // Mode 0 with a scan running. With the extended page present, the total and current position
    // come from that page, not from the array or disk pages.
    pages.mode(0).arrayState(0).scan(2, 0);
    writeBe32(pages.c.extendedPage.data() + layout::extended::kTotal, 4'194'304);
    writeBe32(pages.c.extendedPage.data() + layout::extended::kCurrent, 2'000'000);
    entry.hasExtendedPage = 1;
    refresh();
    EXPECT_EQ(text("lbProgress"), "Scan progress");
    EXPECT_EQ(text("lbRebuildRate"), "Scan rate");
    EXPECT_EQ(text("stTotalBlocks"), "4194304");
    // 4,194,304 blocks × 512 bytes = 2 GB.
    EXPECT_EQ(text("stTotalCapacity"), "  2.0 GB");
    EXPECT_EQ(text("stRebuildBlocks"), "2000000");
    // The current position read from the extended page is stored in the entry.
    EXPECT_EQ(entry.samplePosLast, 2'000'000u);

    // Without it, a scan outside mirror mode measures against the disk.
    entry.hasExtendedPage = 0;
    // Set by hand because, without the extended page, the shown position is taken from
    // samplePosLast and the total from HDD2's capacity.
    entry.samplePosLast = 1234;
    writeBe32(pages.c.hdd2Page.data() + layout::disk::kCapacity, 999'999);
    refresh();
    EXPECT_EQ(text("stTotalBlocks"), "999999");
    EXPECT_EQ(text("stRebuildBlocks"), "1234");
}

TEST_F(InformationPageTest, HugeTotalsUseTheGaugeInThousands)
{
    // 0xF0000000 is above INT_MAX, so both numbers are divided by 1000 before they reach the bar:
    // 4,026,531,840 becomes 4,026,531.
    pages.arrayState(2).operation(pg::kRebuild, 0xF000'0000u, 0xE000'0000u);
    writeBe32(pages.c.arrayPage.data() + layout::array::kCapacity, 0xF000'0000u);
    refresh();
    auto* bar = page.findChild<QProgressBar*>("PercentBar");
    EXPECT_EQ(bar->maximum(), static_cast<int>(0xF000'0000u / 1000));
    EXPECT_EQ(bar->value(), static_cast<int>(0xE000'0000u / 1000));
}

TEST_F(InformationPageTest, CompareAndScanButtons)
{
    struct Case {
        const char* name;
        std::function<void(Pages&)> set;
        bool compareEnabled;
        const char* compareText;
        bool scanEnabled;
        const char* scanText;
    };
    const std::vector<Case> cases = {
        {"idle_mirror", {}, true, "Compare HDDs", true, "Scan HDD"},
        {"comparing", [](Pages& p) { p.operation(pg::kCompare, 10, 1); }, true, "Stop compare",
         false, "Scan HDD"},
        {"rebuilding", [](Pages& p) { p.operation(pg::kRebuild, 10, 1); }, false, "Compare HDDs",
         false, "Scan HDD"},
        {"scanning", [](Pages& p) { p.scan(1, 1); }, false, "Compare HDDs", true, "Stop scan"},
        {"one_disk", [](Pages& p) { p.disk(2, 0); }, false, "Compare HDDs", true, "Scan HDD"},
        {"normal_mode", [](Pages& p) { p.mode(0); }, false, "Compare HDDs", true, "Scan HDD"},
    };
    auto* compare = page.findChild<QPushButton*>("btnCompare");
    auto* scan = page.findChild<QPushButton*>("btnScan");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns the compare button to its default look before each case, so a look set earlier
        // cannot colour this case.
        page.setCompareLook(false);
        pages = Pages{};
        // An empty std::function marks the idle mirror case, which uses the builder's pages
        // unchanged.
        if (c.set)
            c.set(pages);
        refresh();
        EXPECT_FALSE(compare->isHidden());
        EXPECT_EQ(compare->isEnabled(), c.compareEnabled);
        EXPECT_EQ(compare->text(), c.compareText);
        EXPECT_EQ(scan->isEnabled(), c.scanEnabled);
        EXPECT_EQ(scan->text(), c.scanText);
        // The scan button's tooltip is expected to follow its text.
        EXPECT_EQ(scan->toolTip(), c.scanText);
    }
    // Looks are set directly, without a refresh: compare in its active look is red, and scan in
    // its inactive look is blue.
    page.setCompareLook(true);
    EXPECT_EQ(compare->palette().color(QPalette::Active, QPalette::ButtonText), QColor(Qt::red));
    page.setScanLook(false);
    EXPECT_EQ(scan->palette().color(QPalette::Active, QPalette::ButtonText), QColor(Qt::blue));
    // Disabled, both look disabled: the style's colour, not the blue.
    page.setCompareLook(false);
    page.setCompareEnabled(false);
    page.setScanEnabled(false);
    for (QPushButton* button : {compare, scan}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::ButtonText),
                  QColor(Qt::blue));
        EXPECT_EQ(button->palette().color(QPalette::Inactive, QPalette::ButtonText),
                  QColor(Qt::blue));
        // The disabled colour is compared against the application palette for that button, so the
        // check does not depend on the style in use.
        EXPECT_EQ(button->palette().color(QPalette::Disabled, QPalette::ButtonText),
                  QApplication::palette(button).color(QPalette::Disabled, QPalette::ButtonText));
    }

    // Per-page enclosures get no scan button.
    entry.blockValid = 0;
    refresh();
    EXPECT_TRUE(scan->isHidden());

    QSignalSpy compareSpy(&page, &InformationPage::compareClicked);
    QSignalSpy scanSpy(&page, &InformationPage::scanClicked);
    // Fresh pages in block mode give the idle mirror case, where both buttons are enabled.
    // Clicking a disabled button would emit nothing, so this setup is needed before the clicks.
    pages = Pages{};
    entry.blockValid = 1;
    refresh();
    compare->click();
    scan->click();
    EXPECT_EQ(compareSpy.count(), 1);
    EXPECT_EQ(scanSpy.count(), 1);
}

TEST_F(InformationPageTest, ArrowsAtTheEndsAfterAFullRefresh)
{
    struct Case {
        int selected, rows;
        bool left, right;
    };
    // Arrow visibility follows the selected index and the row count: the left arrow is hidden at
    // 0, the right arrow at 2 of 4, and both at 0 of 2.
    for (const Case c : {Case{0, 4, false, true}, Case{1, 4, true, true}, Case{2, 4, true, false},
                         Case{0, 2, false, false}}) {
        refresh(true, c.selected, c.rows);
        EXPECT_EQ(shown("btnLeft"), c.left) << c.selected;
        EXPECT_EQ(shown("btnRight"), c.right) << c.selected;
        EXPECT_EQ(hint("btnLeft"), "Previous");
        EXPECT_EQ(hint("btnRight"), "Next");
    }
    // A poll's refresh leaves them alone.
    refresh(false, 1, 4);
    // The left arrow keeps its state from the last full refresh (selected 0), even though this
    // refresh selects 1.
    EXPECT_FALSE(shown("btnLeft"));
}

TEST_F(InformationPageTest, DiskPicturesFromTheirCodes)
{
    refresh(); // the builder's pages carry picture code 0 on both disks
    EXPECT_FALSE(shown("ImageMirror"));
    EXPECT_FALSE(shown("ImageHDD1"));

    pages.c.hdd1Page[layout::disk::kFlags] = 0x10; // code 1
    pages.c.hdd2Page[layout::disk::kFlags] = 0x40; // code 4
    refresh();
    EXPECT_TRUE(shown("ImageMirror"));
    EXPECT_EQ(static_cast<QLabel*>(widget("ImageMirror"))->pixmap().cacheKey(),
              artwork::imageList2(1).cacheKey());
    EXPECT_EQ(static_cast<QLabel*>(widget("ImageHDD1"))->pixmap().cacheKey(),
              artwork::imageList2(2).cacheKey());
    EXPECT_EQ(static_cast<QLabel*>(widget("ImageHDD2"))->pixmap().cacheKey(),
              artwork::imageList2(4).cacheKey());

    // Code 0 on HDD2 hides its picture and switches the mirror picture to entry 0.
    pages.c.hdd2Page[layout::disk::kFlags] = 0x00;
    refresh();
    EXPECT_EQ(static_cast<QLabel*>(widget("ImageMirror"))->pixmap().cacheKey(),
              artwork::imageList2(0).cacheKey());
    EXPECT_FALSE(shown("ImageHDD2"));
}

TEST_F(InformationPageTest, ArbitraryDeviceBytesShowNoControlCharacters)
{
    // A fixed seed and a linear congruential step with the classic C library constants make every
    // run feed the same 300 rounds. Bits 16 to 23 of the state become each byte.
    std::uint32_t seed = 777;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 300; ++round) {
        // Overwrites the whole status cache byte by byte, including pages the builder never sets,
        // so any field can hold any value.
        auto* bytes = reinterpret_cast<std::uint8_t*>(&pages.c);
        for (std::size_t i = 0; i < sizeof(StatusCache); ++i)
            bytes[i] = next();
        // Alternates the extended-page flag, gives the rate sample random old values and does a
        // full refresh every third round, so both refresh paths and the rate arithmetic meet
        // random data.
        entry.hasExtendedPage = round % 2;
        entry.sampleTickPrev = next();
        entry.samplePosPrev = next();
        refresh(round % 3 == 0, 0, 4, 100'000);
        // Every label's text must contain no character below 0x20 and no 0x7F. ASSERT stops at the
        // first failing label and names it in the message.
        for (const QLabel* label : page.findChildren<QLabel*>()) {
            for (const QChar c : label->text())
                ASSERT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x7F)
                    << label->objectName().toStdString();
        }
    }
}

// Counts strongly red pixels in rect. QRect's right and bottom edges are inclusive, so both loops
// run with <=.
int redPixels(const QImage& image, const QRect& rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80)
                ++count;
        }
    return count;
}

TEST(StatusCellDelegate, ErrorsInRedOnlyInTheStatusColumn)
{
    // Column 0 holds "Error" in every row as a control, because only column 2 is the status
    // column.
    QTableWidget grid(4, 3);
    grid.setItemDelegate(new StatusCellDelegate(&grid));
    grid.resize(600, 200);
    const char* status[] = {"Error", "Fatal error", "OK", "Rebuilding  10%"};
    for (int r = 0; r < 4; ++r) {
        grid.setItem(r, 0, new QTableWidgetItem(QStringLiteral("Error")));
        grid.setItem(r, 2, new QTableWidgetItem(QString::fromLatin1(status[r])));
    }
    // grab renders the widget offscreen, so no window has to be shown.
    const QImage image = grid.grab().toImage();
    // visualRect is in viewport coordinates. The viewport's offset inside the grid, past headers
    // and frame, maps each cell into the grabbed image.
    const QPoint offset = grid.viewport()->mapTo(&grid, QPoint(0, 0));
    for (int r = 0; r < 4; ++r) {
        const QRect cell = grid.visualRect(grid.model()->index(r, 2)).translated(offset);
        // Rows 0 and 1 carry error texts and must paint some red; the OK row and the rebuilding
        // row must not.
        EXPECT_EQ(redPixels(image, cell) > 0, r < 2) << status[r];
    }
    const QRect hostCell = grid.visualRect(grid.model()->index(0, 0)).translated(offset);
    EXPECT_EQ(redPixels(image, hostCell), 0);
}

TEST(Artwork, EveryPictureRendersAtItsSize)
{
    for (int i = 0; i < 6; ++i) {
        // Indices 0 to 5 exist in both lists, at 32×32 and 64×48. Index 6 is out of range and
        // gives a null pixmap.
        EXPECT_EQ(artwork::imageList1(i).size(), QSize(32, 32)) << i;
        EXPECT_EQ(artwork::imageList2(i).size(), QSize(64, 48)) << i;
        // Not just the blank background: the drawing was found and rendered.
        const QImage image = artwork::imageList2(i).toImage();
        EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(0, 0x80, 0x80)) << i;
    }
    EXPECT_FALSE(artwork::trayIcon().isNull());
    EXPECT_TRUE(artwork::imageList1(6).isNull());
}

} // namespace
} // namespace th::test
