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

    /// Bytes scanned per step while indexing a file (read per step when the
    /// file cannot be mapped): small enough to stay in the processor's cache.
    static constexpr qsizetype kDefaultReadBlock = qsizetype{256} << 10;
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

    /// True while the file the rows were read from is still the file at its
    /// path, as the model last saw it: not replaced (same device and inode),
    /// not cut down or changed by anyone else (same size and modification
    /// time). Always true without a file.
    [[nodiscard]] bool fileUnchanged() const;
    /// Takes the file's present size and time as known: the program itself
    /// has just appended to it.
    void noteFileWritten();
    /// Reads the rows afresh from the file's path (skipping its first line)
    /// when the file changed behind the model; an empty model when the path
    /// no longer opens. Returns whether it reloaded. A row whose file changed
    /// shows no text until then, never bytes of another file, and the model
    /// reloads by itself from the event loop.
    bool reloadIfChanged();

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

    /// The row index: one 16-byte entry per row in one block of address
    /// space that grows in place (the kernel moves the pages, nothing is
    /// copied) and is backed by large pages where the system offers them.
    class RowTable {
    public:
        RowTable() = default;
        RowTable(const RowTable&) = delete;
        RowTable& operator=(const RowTable&) = delete;
        ~RowTable();
        /// Empties the table and sets aside room for capacity rows; only the
        /// rows written take memory.
        void reset(std::size_t capacity);
        void push_back(const Row& row)
        {
            if (size_ == capacity_)
                grow(size_ + 1);
            rows_[size_++] = row;
        }
        [[nodiscard]] std::size_t size() const { return size_; }
        [[nodiscard]] bool empty() const { return size_ == 0; }
        Row& operator[](std::size_t i) { return rows_[i]; }
        const Row& operator[](std::size_t i) const { return rows_[i]; }
        Row& front() { return rows_[0]; }

    private:
        void grow(std::size_t capacity);
        Row* rows_ = nullptr;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };
    struct Block;
    struct CachedLine {
        std::size_t row = SIZE_MAX;
        QByteArray bytes;
    };

    /// What identifies the loaded file and its contents as last seen.
    struct FileState {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const FileState&) const = default;
    };

    void resetStorage();
    [[nodiscard]] QByteArray lineOf(std::size_t row) const;
    void scheduleReload() const;

    QStringList headers_;
    std::unique_ptr<QFile> file_;
    FileState fileState_;
    mutable bool reloadPending_ = false;
    std::vector<std::unique_ptr<Block>> blocks_;
    RowTable rows_;
    // Painting asks for the same few rows again and again.
    mutable std::array<CachedLine, 128> cache_;
};

} // namespace th::eventlog
