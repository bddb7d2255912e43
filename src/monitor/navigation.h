#pragma once

#include <QString>

namespace th {

/// The selected enclosure: table index, host adapter and target ID.
struct Selection {
    int index = -1;
    int host = -1;
    int target = -1;
    friend bool operator==(const Selection&, const Selection&) = default;
};

/// The number at the start of a status list cell: its first two characters,
/// trimmed, read as a decimal number; -1 when they are not one.
[[nodiscard]] int leadingNumber(const QString& cell);

/// canSelectCell: only data rows, and only with an enclosure discovered.
[[nodiscard]] bool canSelectRow(int row, int deviceCount);

/// The selection for status list row (>= 1) from its column 0 and 1 texts.
[[nodiscard]] Selection selectionForRow(int row, const QString& hostCell,
                                        const QString& targetCell);

/// onPageChanged: the current row when it is a data row, else row 1.
[[nodiscard]] int dataRowOrFirst(int currentRow, int rowCount);

/// Previous and Next: the row to move to, or the current row at the ends.
[[nodiscard]] int previousRow(int currentRow);
[[nodiscard]] int nextRow(int currentRow, int rowCount);

/// Visibility of the arrows after a full refresh.
[[nodiscard]] bool previousArrowVisible(int selectedIndex);
[[nodiscard]] bool nextArrowVisible(int selectedIndex, int rowCount);

} // namespace th
