#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <vector>

namespace th {

/// The status list (statusTable_): one row per enclosure, in device table order
/// (row i is entry i). Columns 0 and 1 are written by discovery, column 2 by
/// the poll, which also stores the status code for the cell's colour.
class StatusListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 3;
    static constexpr int kHostBusColumn = 0;
    static constexpr int kTargetColumn = 1;
    static constexpr int kStatusColumn = 2;
    /// The status code of column 2 (int), under this role.
    static constexpr int kStatusCodeRole = Qt::UserRole + 1;
    /// No code set yet.
    static constexpr int kNoStatusCode = -100;

    explicit StatusListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// Grows or shrinks to rows; kept rows keep their texts, new rows are empty.
    void setRows(int rows);
    /// Out-of-range rows and columns are ignored.
    void setText(int row, int column, const QString& text);
    void setStatus(int row, const QString& text, int code);
    [[nodiscard]] QString text(int row, int column) const;
    [[nodiscard]] int statusCode(int row) const;

private:
    struct Row {
        std::array<QString, kColumns> cells;
        int code = kNoStatusCode;
    };
    std::vector<Row> rows_;
};

} // namespace th
