/*
 * Backs the status list with a vector of rows, each holding three cell strings and a status code.
 * Views read it through rowCount, data and headerData. Discovery and the poll change it through
 * setRows, setText and setStatus, which emit the row insert, remove or dataChanged notifications
 * that views rely on. Setters and the text and code getters ignore out-of-range indexes.
 */
#include "app/status_list_model.h"

namespace th {

StatusListModel::StatusListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int StatusListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent has no children, as Qt expects of table models.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StatusListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant StatusListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return row.cells[static_cast<std::size_t>(index.column())];
    // The status code is returned under kStatusCodeRole for any column of the row, not only column
    // 2.
    if (role == kStatusCodeRole)
        return row.code;
    return {};
}

QVariant StatusListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case kHostBusColumn:
        return QStringLiteral("Host Bus, Name");
    case kTargetColumn:
        return QStringLiteral("Target ID, Name");
    case kStatusColumn:
        return QStringLiteral("Status");
    default:
        return {};
    }
}

void StatusListModel::setRows(int rows)
{
    // Negative counts are treated as zero, so setRows(-3) on 2 rows removes rows 0 to 1.
    rows = std::max(rows, 0);
    const int now = rowCount();
    if (rows > now) {
        // Growing from 2 to 5 announces rows 2 to 4; begin and end must bracket the resize so
        // views never see a size they were not told of.
        beginInsertRows({}, now, rows - 1);
        rows_.resize(static_cast<std::size_t>(rows));
        endInsertRows();
    } else if (rows < now) {
        beginRemoveRows({}, rows, now - 1);
        rows_.resize(static_cast<std::size_t>(rows));
        endRemoveRows();
    }
}

void StatusListModel::setText(int row, int column, const QString& text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return;
    rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)] = text;
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell);
}

void StatusListModel::setStatus(int row, const QString& text, int code)
{
    if (row < 0 || row >= rowCount())
        return;
    Row& r = rows_[static_cast<std::size_t>(row)];
    r.cells[kStatusColumn] = text;
    r.code = code;
    const QModelIndex cell = index(row, kStatusColumn);
    emit dataChanged(cell, cell);
}

QString StatusListModel::text(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return {};
    return rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
}

int StatusListModel::statusCode(int row) const
{
    if (row < 0 || row >= rowCount())
        return kNoStatusCode;
    return rows_[static_cast<std::size_t>(row)].code;
}

} // namespace th
