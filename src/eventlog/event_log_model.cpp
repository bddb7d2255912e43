#include "eventlog/event_log_model.h"

#include "common/text.h"
#include "eventlog/log_format.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>

namespace th::eventlog {

namespace {

// Storage for entries added during the run.
constexpr qsizetype kAppendBlockSize = qsizetype{1} << 20;
// Rough bytes per line, to reserve the row index once for a whole file.
constexpr qint64 kTypicalLineLength = 80;

std::int16_t toAddress(int v)
{
    return static_cast<std::int16_t>(
        std::clamp(v, -1, int{std::numeric_limits<std::int16_t>::max()}));
}

} // namespace

struct EventLogModel::Block {
    explicit Block(qsizetype capacity_)
        : bytes(new char[static_cast<std::size_t>(capacity_)]),
          capacity(capacity_)
    {
    }
    std::unique_ptr<char[]> bytes;
    qsizetype capacity;
    qsizetype used = 0;
};

EventLogModel::EventLogModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent),
      headers_(std::move(headers))
{
    resetStorage();
}

EventLogModel::~EventLogModel() = default;

void EventLogModel::resetStorage()
{
    file_.reset();
    blocks_.clear();
    std::vector<Row>().swap(rows_); // give the memory of a large log back
    rows_.push_back(Row{});
    cache_ = {};
}

void EventLogModel::clear()
{
    beginResetModel();
    resetStorage();
    endResetModel();
}

bool EventLogModel::loadLines(std::unique_ptr<QFile> file, qsizetype readBlock)
{
    beginResetModel();
    resetStorage();
    rows_.clear();
    const qint64 remaining = file->size() - file->pos();
    if (remaining > 0)
        rows_.reserve(static_cast<std::size_t>(remaining / kTypicalLineLength));

    // Indexes the lines without keeping their bytes: one buffer is reused,
    // and of a line that runs past the buffer only its first 29 characters
    // (time stamp and address) are carried into the next read.
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(readBlock)]);
    char head[kTextColumn];
    qsizetype headLength = 0;
    qint64 lineStart = file->pos();
    qint64 lineLength = 0; // bytes of the current line seen so far, no LF
    char lastByte = 0;
    bool ok = true;

    auto finishLine = [&](const char* firstBytes) {
        Row row;
        const qint64 length = lineLength - (lastByte == '\r' ? 1 : 0);
        if (length >= kTextColumn) {
            const LineAddress a = parseLineAddress(QByteArrayView(firstBytes, kTextColumn));
            row.position = static_cast<std::uint64_t>(lineStart);
            row.length = static_cast<std::uint32_t>(
                std::min<qint64>(length, std::numeric_limits<std::uint32_t>::max()));
            row.bus = static_cast<std::int16_t>(a.bus);
            row.target = static_cast<std::int16_t>(a.target);
        }
        rows_.push_back(row);
        lineStart += lineLength + 1;
        lineLength = 0;
        headLength = 0;
        lastByte = 0;
    };

    for (;;) {
        const qint64 got = file->read(buffer.get(), readBlock);
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        const char* p = buffer.get();
        const char* const end = p + got;
        while (p < end) {
            const auto* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* segmentEnd = nl ? nl : end;
            const qsizetype segment = segmentEnd - p;
            if (nl && lineLength == 0) {
                // The whole line lies in the buffer.
                lineLength = segment;
                lastByte = segment > 0 ? nl[-1] : 0;
                finishLine(p);
            } else {
                const qsizetype take = std::min<qsizetype>(segment, kTextColumn - headLength);
                std::memcpy(head + headLength, p, static_cast<std::size_t>(take));
                headLength += take;
                lineLength += segment;
                if (segment > 0)
                    lastByte = segmentEnd[-1];
                if (nl)
                    finishLine(head);
            }
            p = nl ? nl + 1 : end;
        }
    }
    if (lineLength > 0) // the last line has no line end
        finishLine(head);
    if (rows_.empty())
        rows_.push_back(Row{});
    file_ = std::move(file);
    endResetModel();
    return ok;
}

int EventLogModel::appendEntry(const QByteArray& line, int bus, int target)
{
    const qsizetype length = line.size();
    if (blocks_.empty() || blocks_.back()->capacity - blocks_.back()->used < length)
        blocks_.push_back(std::make_unique<Block>(std::max(kAppendBlockSize, length)));
    Block& b = *blocks_.back();
    std::memcpy(b.bytes.get() + b.used, line.constData(), static_cast<std::size_t>(length));
    Row row;
    row.position =
        kInMemory | (std::uint64_t{blocks_.size() - 1} << 32) | static_cast<std::uint32_t>(b.used);
    row.length = static_cast<std::uint32_t>(length);
    row.bus = toAddress(bus);
    row.target = toAddress(target);
    b.used += length;

    if (rows_.size() == 1 && rows_.front().length < kTextColumn) {
        rows_.front() = row;
        cache_ = {};
        emit dataChanged(index(0, 0), index(0, ColumnCount - 1));
        return 0;
    }
    const int r = static_cast<int>(rows_.size());
    beginInsertRows({}, r, r);
    rows_.push_back(row);
    endInsertRows();
    return r;
}

QByteArray EventLogModel::lineOf(std::size_t row) const
{
    const Row& r = rows_[row];
    if (r.position & kInMemory) {
        const auto block = static_cast<std::size_t>((r.position & ~kInMemory) >> 32);
        const auto offset = static_cast<std::uint32_t>(r.position);
        return QByteArray::fromRawData(blocks_[block]->bytes.get() + offset, r.length);
    }
    CachedLine& cached = cache_[row % cache_.size()];
    if (cached.row != row) {
        cached.row = row;
        cached.bytes.clear();
        // A file changed behind our back gives short or odd text, never a fault.
        if (file_ && file_->seek(static_cast<qint64>(r.position)))
            cached.bytes = file_->read(std::min<qint64>(r.length, kMaxShownLine));
    }
    return cached.bytes;
}

QString EventLogModel::busId(int row) const
{
    if (isRowEmpty(row))
        return {};
    const Row& r = rows_[static_cast<std::size_t>(row)];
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
    const auto row = static_cast<std::size_t>(index.row());
    switch (index.column()) {
    case TimeColumn:
        return QString::fromLatin1(lineOf(row).left(kShownTimeLength));
    case TextColumn:
        // Files edited by hand may hold anything; the grid still shows one line.
        return singleLine(QString::fromUtf8(lineOf(row).mid(kTextColumn)));
    case BusIdColumn:
        return busIdText(rows_[row].bus, rows_[row].target);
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
