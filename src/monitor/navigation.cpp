/*
 * Maps status list rows to enclosure indices and back; row 0 is the title row, so data row r is
 * table index r - 1. The functions are pure and need no order of calls.
 */
#include "monitor/navigation.h"

namespace th {

namespace {
constexpr int kNumberWidth = 2;
constexpr int kFirstDataRow = 1;
} // namespace

int leadingNumber(const QString& cell)
{
    bool ok = false;
    // "12 abc" gives 12, " 3" gives 3, "ab" gives -1.
    const int n = cell.left(kNumberWidth).trimmed().toInt(&ok, 10);
    return ok ? n : -1;
}

bool canSelectRow(int row, int deviceCount)
{
    return row >= kFirstDataRow && deviceCount > 0;
}

Selection selectionForRow(int row, const QString& hostCell, const QString& targetCell)
{
    return {row - kFirstDataRow, leadingNumber(hostCell), leadingNumber(targetCell)};
}

int dataRowOrFirst(int currentRow, int rowCount)
{
    return currentRow >= kFirstDataRow && currentRow < rowCount ? currentRow : kFirstDataRow;
}

int previousRow(int currentRow)
{
    return currentRow > kFirstDataRow ? currentRow - 1 : currentRow;
}

int nextRow(int currentRow, int rowCount)
{
    // The last row is rowCount - 1, so Next stays there; Previous likewise never moves above row
    // 1.
    return currentRow < rowCount - 1 ? currentRow + 1 : currentRow;
}

bool previousArrowVisible(int selectedIndex)
{
    return selectedIndex > 0;
}

bool nextArrowVisible(int selectedIndex, int rowCount)
{
    // rowCount includes the title row: the last enclosure's index is rowCount - 2.
    return selectedIndex < rowCount - 2;
}

} // namespace th
