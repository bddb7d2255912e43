#include "eventlog/event_log_model.h"

#include "common/text.h"
#include "eventlog/log_format.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <limits>

namespace th::eventlog {

namespace {

// Lines are read in blocks of this size; a block is kept as the storage of
// the lines it holds, so loading copies the file once.
constexpr qsizetype kReadBlockSize = qsizetype{8} << 20;
constexpr qsizetype kMinReadBlockSize = 4096;
// Storage for entries added during the run.
constexpr qsizetype kAppendBlockSize = qsizetype{1} << 20;
// Rough bytes per line, to reserve the row table once for a whole file.
constexpr qsizetype kTypicalLineLength = 64;

QByteArrayView withoutLineEnd(const char* begin, const char* end)
{
    if (end > begin && end[-1] == '\r')
        --end;
    return QByteArrayView(begin, end - begin);
}

} // namespace

struct EventLogModel::Block {
    explicit Block(qsizetype capacity_) : bytes(new char[static_cast<std::size_t>(capacity_)]), capacity(capacity_) {}
    std::unique_ptr<char[]> bytes;
    qsizetype capacity;
    qsizetype used = 0;
};

EventLogModel::EventLogModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers))
{
    resetStorage();
}

EventLogModel::~EventLogModel() = default;

void EventLogModel::resetStorage()
{
    blocks_.clear();
    std::vector<Row>().swap(rows_); // give the memory of a large log back
    rows_.push_back(Row{});
}

void EventLogModel::clear()
{
    beginResetModel();
    resetStorage();
    endResetModel();
}

EventLogModel::Row EventLogModel::store(const char* bytes, qsizetype length, int bus, int target)
{
    if (length == 0)
        return Row{};
    // A line longer than the free room of the last block gets a block of
    // its own size when it would not fit a fresh one either.
    if (blocks_.empty() || blocks_.back()->capacity - blocks_.back()->used < length)
        blocks_.push_back(std::make_unique<Block>(std::max(kAppendBlockSize, length)));
    Block& b = *blocks_.back();
    std::memcpy(b.bytes.get() + b.used, bytes, static_cast<std::size_t>(length));
    Row row;
    row.block = static_cast<std::uint32_t>(blocks_.size() - 1);
    row.offset = static_cast<std::uint32_t>(b.used);
    row.length = static_cast<std::uint32_t>(length);
    row.bus = static_cast<std::int16_t>(std::clamp(bus, -1, int{std::numeric_limits<std::int16_t>::max()}));
    row.target = static_cast<std::int16_t>(std::clamp(target, -1, int{std::numeric_limits<std::int16_t>::max()}));
    b.used += length;
    return row;
}

bool EventLogModel::loadLines(QIODevice& device)
{
    beginResetModel();
    resetStorage();
    rows_.clear();
    const qint64 remaining = device.isSequential() ? 0 : device.size() - device.pos();
    if (remaining > 0)
        rows_.reserve(static_cast<std::size_t>(remaining / kTypicalLineLength));

    bool ok = true;
    qsizetype carried = 0; // bytes of an unfinished line at the start of the next block
    std::unique_ptr<Block> block;
    for (;;) {
        // Small files get small blocks; a line longer than a block makes the
        // next block twice its length, so it is read whole in the end.
        const qint64 available = std::max<qint64>(device.bytesAvailable(), 0);
        qsizetype size = std::clamp<qsizetype>(available + carried + 1, kMinReadBlockSize, kReadBlockSize);
        if (carried * 2 > size)
            size = carried * 2;
        auto next = std::make_unique<Block>(size);
        if (carried > 0)
            std::memcpy(next->bytes.get(), block->bytes.get() + block->used, static_cast<std::size_t>(carried));
        if (block) {
            if (block->used > 0)
                blocks_.push_back(std::move(block));
        }
        block = std::move(next);
        block->used = 0;

        const qint64 got = device.read(block->bytes.get() + carried, block->capacity - carried);
        if (got < 0)
            ok = false;
        const qsizetype filled = carried + std::max<qint64>(got, 0);
        const bool atEnd = got <= 0;

        const char* base = block->bytes.get();
        const char* p = base;
        const char* end = base + filled;
        const auto blockIndex = static_cast<std::uint32_t>(blocks_.size());
        while (p < end) {
            const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl && !atEnd)
                break;
            const char* lineEnd = nl ? nl : end;
            const QByteArrayView line = withoutLineEnd(p, lineEnd);
            Row row;
            if (line.size() >= kTextColumn) {
                const LineAddress a = parseLineAddress(line);
                row.block = blockIndex;
                row.offset = static_cast<std::uint32_t>(p - base);
                row.length = static_cast<std::uint32_t>(line.size());
                row.bus = static_cast<std::int16_t>(a.bus);
                row.target = static_cast<std::int16_t>(a.target);
            }
            rows_.push_back(row);
            p = nl ? nl + 1 : end;
        }
        block->used = p - base;
        carried = filled - block->used;
        if (atEnd)
            break;
    }
    if (block && block->used > 0)
        blocks_.push_back(std::move(block));
    if (rows_.empty())
        rows_.push_back(Row{});
    endResetModel();
    return ok;
}

int EventLogModel::appendEntry(const QByteArray& line, int bus, int target)
{
    const Row row = store(line.constData(), line.size(), bus, target);
    if (rows_.size() == 1 && rows_.front().length < kTextColumn) {
        rows_.front() = row;
        emit dataChanged(index(0, 0), index(0, ColumnCount - 1));
        return 0;
    }
    const int r = static_cast<int>(rows_.size());
    beginInsertRows({}, r, r);
    rows_.push_back(row);
    endInsertRows();
    return r;
}

QByteArrayView EventLogModel::lineOf(const Row& row) const
{
    if (row.length == 0)
        return {};
    return QByteArrayView(blocks_[row.block]->bytes.get() + row.offset, row.length);
}

QString EventLogModel::busId(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return {};
    const Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.length < kTextColumn)
        return {};
    return busIdText(r.bus, r.target);
}

bool EventLogModel::isRowEmpty(int row) const
{
    return row < 0 || static_cast<std::size_t>(row) >= rows_.size()
        || rows_[static_cast<std::size_t>(row)].length < kTextColumn;
}

int EventLogModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(std::min<std::size_t>(rows_.size(), std::numeric_limits<int>::max()));
}

int EventLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant EventLogModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || isRowEmpty(index.row()))
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    const QByteArrayView line = lineOf(r);
    switch (index.column()) {
    case TimeColumn:
        return QString::fromLatin1(line.first(kShownTimeLength));
    case TextColumn:
        // Files edited by hand may hold anything; the grid still shows one line.
        return singleLine(QString::fromUtf8(line.sliced(kTextColumn)));
    case BusIdColumn:
        return busIdText(r.bus, r.target);
    default:
        return {};
    }
}

QVariant EventLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0
        || section >= headers_.size())
        return {};
    return headers_[section];
}

} // namespace th::eventlog
