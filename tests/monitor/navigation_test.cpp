#include "monitor/navigation.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

namespace th {
namespace {

TEST(Navigation, SelectingRowsReadsHostAndTargetFromTheCells)
{
    EXPECT_FALSE(canSelectRow(0, 3)); // the title row
    EXPECT_FALSE(canSelectRow(1, 0)); // nothing discovered
    EXPECT_TRUE(canSelectRow(1, 1));

    EXPECT_EQ(selectionForRow(1, "1 - AIC-7892 SCSI", "5 - ORBEX DUPLEX GUARD 139B"),
              (Selection{0, 1, 5}));
    EXPECT_EQ(selectionForRow(2, "12", "15 - X"), (Selection{1, 12, 15}));
    // A cell that does not start with a number selects no address.
    EXPECT_EQ(selectionForRow(3, "", "x1"), (Selection{2, -1, -1}));
}

TEST(Navigation, PreviousAndNextStopAtTheEnds)
{
    // Three enclosures: rows 1 to 3 below the title row.
    const int rows = 4;
    EXPECT_EQ(previousRow(1), 1);
    EXPECT_EQ(previousRow(3), 2);
    EXPECT_EQ(nextRow(3, rows), 3);
    EXPECT_EQ(nextRow(1, rows), 2);

    EXPECT_EQ(dataRowOrFirst(0, rows), 1);
    EXPECT_EQ(dataRowOrFirst(-1, rows), 1);
    EXPECT_EQ(dataRowOrFirst(4, rows), 1);
    EXPECT_EQ(dataRowOrFirst(3, rows), 3);

    EXPECT_FALSE(previousArrowVisible(0));
    EXPECT_TRUE(previousArrowVisible(1));
    EXPECT_TRUE(nextArrowVisible(1, rows));
    EXPECT_FALSE(nextArrowVisible(2, rows));
}

} // namespace
} // namespace th
