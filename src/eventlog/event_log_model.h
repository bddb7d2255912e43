#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

namespace th::eventlog {

/// The rows of an event log grid: "time" (19 characters), "text" and
/// "Bus - ID". Entries are kept as their raw file lines in large shared
/// byte blocks plus a 16-byte reference per row, and cells are decoded when
/// asked for, so a log of millions of entries costs little more than its
/// file. An empty log has one empty row, which the next entry reuses.
class EventLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn = 0, TextColumn = 1, BusIdColumn = 2, ColumnCount = 3 };

    /// headers: the three header cells.
    explicit EventLogModel(QStringList headers, QObject* parent = nullptr);
    ~EventLogModel() override;

    /// Back to one empty row.
    void clear();

    /// Replaces the rows with the lines that remain in device (the header has
    /// been read by the caller). A line shorter than 29 characters gives an
    /// empty row; a line of any length stays one row. False with the model
    /// holding what was read when the device reports a read error.
    bool loadLines(QIODevice& device);

    /// Adds a row for one entry, reusing the last row when the model has only
    /// one row and it is empty. line: the file line without its line end;
    /// bus/target: what the "Bus - ID" cell shows (-1: nothing). Returns the
    /// row used.
    int appendEntry(const QByteArray& line, int bus, int target);

    /// The "Bus - ID" text of a row ("" for none).
    [[nodiscard]] QString busId(int row) const;
    /// True when the row shows nothing (the empty row, a short line).
    [[nodiscard]] bool isRowEmpty(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0; ///< 0 for an empty row
        std::int16_t bus = -1;
        std::int16_t target = -1;
    };
    struct Block;

    void resetStorage();
    Row store(const char* bytes, qsizetype length, int bus, int target);
    [[nodiscard]] QByteArrayView lineOf(const Row& row) const;

    QStringList headers_;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<Row> rows_;
};

} // namespace th::eventlog
