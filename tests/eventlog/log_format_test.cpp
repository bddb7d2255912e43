/*
 * Checks the plain-text log format byte for byte: how a line is built from a time, an address and
 * text, how the header line is recognised, how an address is read back from a line, and how the
 * colour table hands out row slots.
 */
#include "eventlog/log_format.h"

#include <gtest/gtest.h>

namespace th::eventlog {
namespace {

// Fixed moment used for every line, so the expected strings can be written out in full.
const QDateTime kTime(QDate(2008, 3, 7), QTime(14, 5, 9, 31));

struct LineCase {
    const char* name;
    int bus;
    int target;
    QString text;
    const char* line;
};

TEST(LogFormat, LinesAreFormedByteForByte)
{
    const LineCase cases[] = {
        {"enclosure", 3, 12, "HDD2 was removed", "2008/03/07 14:05:09.031 0312 HDD2 was removed"},
        {"program level", -1, -1, "started.", "2008/03/07 14:05:09.031      started."},
        {"bus only negative", 2, -1, "x", "2008/03/07 14:05:09.031      x"},
        {"no text", 0, 0, "", "2008/03/07 14:05:09.031 0000 "},
        // Device text must never break the line or the file's columns.
        {"control characters", 1, 2, QStringLiteral("a\r\nb\tc\x1b"),
         "2008/03/07 14:05:09.031 0102 a  b c "},
        {"bus beyond two digits", 100, 5, "t", "2008/03/07 14:05:09.031 ??05 t"},
        {"non-ASCII text as UTF-8", 0, 1, QStringLiteral(u"Temp 45\u00b0C"),
         "2008/03/07 14:05:09.031 0001 Temp 45\xc2\xb0"
         "C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QByteArray(c.line), formatLogLine(kTime, c.bus, c.target, c.text)) << c.name;
}

TEST(LogFormat, TimeStampIsAlways23Characters)
{
    EXPECT_EQ("2008/03/07 14:05:09.031", formatTimeStamp(kTime));
    EXPECT_EQ("1999/12/31 23:59:59.999",
              formatTimeStamp(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999))));
    // Even an invalid date yields a stamp of the full length, so the columns after it stay in
    // place.
    EXPECT_EQ(kTimeStampLength, formatTimeStamp(QDateTime()).size());
}

TEST(LogFormat, HeaderCheckComparesTheFirst21CharactersExactly)
{
    // Only the first 21 characters count and case matters: longer text passes, while a leading
    // space or a shorter line fails.
    EXPECT_TRUE(isHeaderLine("Twin Harbor Event Log"));
    EXPECT_TRUE(isHeaderLine("Twin Harbor Event Log\r\n"));
    EXPECT_TRUE(isHeaderLine("Twin Harbor Event Logbook and more"));
    EXPECT_FALSE(isHeaderLine("twin harbor event log"));
    EXPECT_FALSE(isHeaderLine("Twin Harbor Event Lo"));
    EXPECT_FALSE(isHeaderLine(""));
    EXPECT_FALSE(isHeaderLine(" Twin Harbor Event Log"));
}

TEST(LogFormat, AddressIsReadOnlyFromFourDigitsInRange)
{
    struct Case {
        const char* line;
        int bus;
        int target;
    };
    // The address is the four characters after the stamp and its space; a line must reach 29
    // characters, each of the four must itself be a digit, and each two-digit pair must lie in 0
    // to 15, else both parts are -1.
    const Case cases[] = {
        {"2008/03/07 14:05:09.031 0312 text", 3, 12},
        {"2008/03/07 14:05:09.031 1515 ", 15, 15}, // exactly 29 characters
        {"2008/03/07 14:05:09.031 0312", -1, -1},  // 28 characters: too short
        {"2008/03/07 14:05:09.031      started.", -1, -1},
        {"2008/03/07 14:05:09.031 1600 x", -1, -1},
        {"2008/03/07 14:05:09.031 0016 x", -1, -1},
        {"2008/03/07 14:05:09.031 ??05 x", -1, -1},
        // Not digits, though the arithmetic on them would land in 0..15.
        {"2008/03/07 14:05:09.031 0:0; x", -1, -1},
        {"2008/03/07 14:05:09.031 -1-1 x", -1, -1},
        // Next to the digits, and bytes that would carry into their neighbours.
        {"2008/03/07 14:05:09.031 0/05 x", -1, -1},
        {"2008/03/07 14:05:09.031 00:5 x", -1, -1},
        {"2008/03/07 14:05:09.031 \xFA\xFF"
         "05 x",
         -1, -1},
        {"2008/03/07 14:05:09.031 05\xB0\xB1 x", -1, -1},
    };
    for (const auto& c : cases) {
        const LineAddress a = parseLineAddress(c.line);
        EXPECT_EQ(c.bus, a.bus) << c.line;
        EXPECT_EQ(c.target, a.target) << c.line;
    }
    EXPECT_EQ("3 - 12", busIdText(3, 12));
    EXPECT_EQ("", busIdText(-1, -1));
}

TEST(RowColourTable, EightEnclosuresKeepTheirSlotsAndTheNinthTakesSlotZero)
{
    // Slots are handed out in turn from a counter that wraps after eight; a bus id already in the
    // table keeps its slot until another bus id takes it.
    RowColourTable table;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i, table.slotFor(busIdText(0, i)));
    // Painting again finds the same slots.
    EXPECT_EQ(3, table.slotFor(busIdText(0, 3)));
    EXPECT_EQ(0, table.slotFor(busIdText(1, 0)));
    // The first enclosure lost slot 0; when next painted it takes the
    // counter's slot, 1, away from the second.
    EXPECT_EQ(1, table.slotFor(busIdText(0, 0)));
    EXPECT_EQ(2, table.slotFor(busIdText(0, 1)));
    EXPECT_EQ(0, table.slotFor(busIdText(1, 0)));

    // clear empties the table and restarts the counter, so 0 - 7 now takes slot 0.
    table.clear();
    EXPECT_EQ(0, table.slotFor(busIdText(0, 7)));
    EXPECT_EQ(1, table.slotFor(busIdText(1, 0)));
}

} // namespace
} // namespace th::eventlog
