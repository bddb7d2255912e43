#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QFile;

namespace th::eventlog {

/// The rows of an event log grid: "time" (19 characters), "text" and
/// "Bus - ID". A log has no size limit, so rows loaded from a file are kept
/// as a 16-byte index entry each (where the line is, how long, its address)
/// and their text is read back from the file when a cell is shown; entries
/// added during the run are kept in memory. An empty log has one empty row,
/// which the next entry reuses.
class EventLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn = 0, TextColumn = 1, BusIdColumn = 2, ColumnCount = 3 };

    /// Bytes read per step while indexing a file.
    static constexpr qsizetype kDefaultReadBlock = qsizetype{4} << 20;
    /// A cell shows at most this much of one line.
    static constexpr qsizetype kMaxShownLine = 64 * 1024;

    /// headers: the three header cells.
    explicit EventLogModel(QStringList headers, QObject* parent = nullptr);
    ~EventLogModel() override;

    /// Back to one empty row; lets go of any loaded file.
    void clear();

    /// Replaces the rows with the lines from the file's current position to
    /// its end (the caller has read the header). A line shorter than 29
    /// characters gives an empty row; a line of any length stays one row.
    /// The model keeps the open file to show the rows' text. False when the
    /// file reports a read error; the rows read so far stay.
    bool loadLines(std::unique_ptr<QFile> file, qsizetype readBlock = kDefaultReadBlock);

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
        /// File offset, or kInMemory | block << 32 | offset for added entries.
        std::uint64_t position = 0;
        std::uint32_t length = 0; ///< without the line end; 0 for an empty row
        std::int16_t bus = -1;
        std::int16_t target = -1;
    };
    static constexpr std::uint64_t kInMemory = std::uint64_t{1} << 63;
    struct Block;
    struct CachedLine {
        std::size_t row = SIZE_MAX;
        QByteArray bytes;
    };

    void resetStorage();
    [[nodiscard]] QByteArray lineOf(std::size_t row) const;

    QStringList headers_;
    std::unique_ptr<QFile> file_;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<Row> rows_;
    // Painting asks for the same few rows again and again.
    mutable std::array<CachedLine, 128> cache_;
};

} // namespace th::eventlog
