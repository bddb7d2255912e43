#include "eventlog/event_log_model.h"

#include "common/text.h"
#include "eventlog/log_format.h"

#include <QFile>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace th::eventlog {

namespace {

// Storage for entries added during the run.
constexpr qsizetype kAppendBlockSize = qsizetype{1} << 20;
// Bytes of the file mapped at a time while indexing it: few mappings, and
// little of the file in memory at once.
constexpr qint64 kMapWindow = qint64{2} << 20;

// The smallest row table set aside (64 KiB).
constexpr std::size_t kMinRowTable = 4096;

// The shortest line that is an entry: the fixed columns and a LF. Shorter
// lines are rare (hand edits, other files); they may make the row table grow.
constexpr qint64 kShortestEntryLine = kTextColumn + 1;

#if defined(__SSE2__)
// One bit per byte of the 64 at p: set where the byte is a LF.
inline std::uint64_t lineFeedMask(const char* p)
{
    const __m128i lf = _mm_set1_epi8('\n');
    auto part = [&](int i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))));
    };
    return part(0) | part(1) << 16 | part(2) << 32 | part(3) << 48;
}
#endif

// The file's identity, size and modification time, or size -1 when it
// cannot be read.
template <typename State> State fileStateOf(const struct stat& st)
{
    State s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<qint64>(st.st_size);
    s.modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return s;
}

// Skips one line (the header) in pieces, so an over-long one costs no memory.
void skipLine(QFile& file)
{
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray piece;
    do
        piece = file.readLine(kPiece);
    while (!piece.isEmpty() && !piece.endsWith('\n'));
}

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

EventLogModel::RowTable::~RowTable()
{
    if (rows_)
        munmap(rows_, capacity_ * sizeof(Row));
}

void EventLogModel::RowTable::reset(std::size_t capacity)
{
    if (rows_)
        munmap(rows_, capacity_ * sizeof(Row));
    rows_ = nullptr;
    size_ = capacity_ = 0;
    grow(capacity);
}

void EventLogModel::RowTable::grow(std::size_t capacity)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t want = std::max({capacity, capacity_ * 2, kMinRowTable});
    const std::size_t bytes = (want * sizeof(Row) + page - 1) / page * page;
    void* p = rows_ ? mremap(rows_, capacity_ * sizeof(Row), bytes, MREMAP_MAYMOVE)
                    : mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // Large pages: a million rows cost a few page faults instead of thousands.
    madvise(p, bytes, MADV_HUGEPAGE);
    rows_ = static_cast<Row*>(p);
    capacity_ = bytes / sizeof(Row);
}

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
    fileState_ = {};
    blocks_.clear();
    rows_.reset(0); // gives the memory of a large log back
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
    // Room for as many rows as the file can hold entries, so the table never
    // grows while it fills. Only the rows written take memory.
    const qint64 remaining = std::max<qint64>(file->size() - file->pos(), 0);
    rows_.reset(static_cast<std::size_t>(remaining / kShortestEntryLine + 1));

    // Indexes the lines without keeping their bytes: one buffer is reused,
    // and of a line that runs past the buffer only its first 29 characters
    // (time stamp and address) are carried into the next read.
    char head[kTextColumn];
    qsizetype headLength = 0;
    qint64 lineStart = file->pos();
    qint64 lineLength = 0; // bytes of the current line before this buffer, no LF
    char lastByte = 0;     // the byte before the LF (a CR is not part of the line)
    bool ok = true;

    auto addRow = [this](const char* firstBytes, qint64 start, qint64 length) {
        Row row;
        if (length >= kTextColumn) {
            const LineAddress a = parseLineAddress(QByteArrayView(firstBytes, kTextColumn));
            row.position = static_cast<std::uint64_t>(start);
            row.length = static_cast<std::uint32_t>(
                std::min<qint64>(length, std::numeric_limits<std::uint32_t>::max()));
            row.bus = static_cast<std::int16_t>(a.bus);
            row.target = static_cast<std::int16_t>(a.target);
        }
        rows_.push_back(row);
    };

    // Indexes the next got bytes of the file, found at begin.
    auto scan = [&](const char* const begin, qint64 got) {
        const char* const end = begin + got;
        const char* lineBegin = begin; // the current line's first byte in the buffer
        if (lineLength > 0 || headLength > 0) {
            // A line carried over from the previous read.
            const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', std::size_t(got)));
            const qsizetype segment = (nl ? nl : end) - begin;
            const qsizetype take = std::min<qsizetype>(segment, kTextColumn - headLength);
            std::memcpy(head + headLength, begin, static_cast<std::size_t>(take));
            headLength += take;
            lineLength += segment;
            if (segment > 0)
                lastByte = begin[segment - 1];
            if (!nl)
                return;
            addRow(head, lineStart, lineLength - (lineLength > 0 && lastByte == '\r' ? 1 : 0));
            lineStart += lineLength + 1;
            lineLength = headLength = 0;
            lastByte = 0;
            lineBegin = nl + 1;
        }
        // Whole lines: the time goes here, so the loop does no more than find
        // each LF and fill the row.
        const qint64 bufferStart = lineStart - (lineBegin - begin);
        auto wholeLine = [&](const char* nl) {
            const qint64 length = nl - lineBegin;
            addRow(lineBegin, bufferStart + (lineBegin - begin),
                   length - (length > 0 && nl[-1] == '\r' ? 1 : 0));
            lineBegin = nl + 1;
        };
        const char* at = lineBegin;
#if defined(__SSE2__)
        for (; end - at >= 64; at += 64)
            for (std::uint64_t mask = lineFeedMask(at); mask != 0; mask &= mask - 1)
                wholeLine(at + __builtin_ctzll(mask));
#endif
        while (const auto* nl =
                   static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)))) {
            wholeLine(nl);
            at = nl + 1;
        }
        lineStart = bufferStart + (lineBegin - begin);
        // The rest starts a line that goes on in the next read.
        const qsizetype segment = end - lineBegin;
        if (segment > 0) {
            headLength = std::min<qsizetype>(segment, kTextColumn);
            std::memcpy(head, lineBegin, static_cast<std::size_t>(headLength));
            lineLength = segment;
            lastByte = end[-1];
        }
    };

    // The file is read through windows mapped into memory, which spares
    // copying it; whatever cannot be mapped (a pipe, a special file) is read.
    const qint64 fileSize = file->size();
    qint64 offset = file->pos();
    const auto page = static_cast<qint64>(sysconf(_SC_PAGESIZE));
    bool mapped = file->handle() >= 0;
    while (mapped && offset < fileSize) {
        const qint64 windowStart = offset / page * page;
        const qint64 windowEnd = std::min(fileSize, windowStart + kMapWindow);
        void* window = mmap(nullptr, static_cast<std::size_t>(windowEnd - windowStart), PROT_READ,
                            MAP_PRIVATE | MAP_POPULATE, file->handle(), windowStart);
        if (window == MAP_FAILED) {
            mapped = false;
            break;
        }
        const char* p = static_cast<const char*>(window) + (offset - windowStart);
        for (qint64 left = windowEnd - offset; left > 0;) {
            const qint64 piece = std::min<qint64>(left, readBlock);
            scan(p, piece);
            p += piece;
            left -= piece;
        }
        munmap(window, static_cast<std::size_t>(windowEnd - windowStart));
        offset = windowEnd;
    }
    if (!mapped && file->seek(offset)) {
        std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(readBlock)]);
        for (;;) {
            const qint64 got = file->read(buffer.get(), readBlock);
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            scan(buffer.get(), got);
        }
    }
    if (lineLength > 0) // the last line has no line end
        addRow(head, lineStart, lineLength - (lastByte == '\r' ? 1 : 0));
    if (rows_.empty())
        rows_.push_back(Row{});
    file_ = std::move(file);
    noteFileWritten();
    endResetModel();
    return ok;
}

bool EventLogModel::fileUnchanged() const
{
    if (!file_)
        return true;
    struct stat held {};
    struct stat atPath {};
    if (fstat(file_->handle(), &held) != 0
        || stat(QFile::encodeName(file_->fileName()).constData(), &atPath) != 0)
        return false;
    const auto now = fileStateOf<FileState>(held);
    return now == fileState_ && now.device == static_cast<std::uint64_t>(atPath.st_dev)
           && now.inode == static_cast<std::uint64_t>(atPath.st_ino);
}

void EventLogModel::noteFileWritten()
{
    struct stat held {};
    if (file_ && fstat(file_->handle(), &held) == 0)
        fileState_ = fileStateOf<FileState>(held);
}

bool EventLogModel::reloadIfChanged()
{
    reloadPending_ = false;
    if (fileUnchanged())
        return false;
    auto file = std::make_unique<QFile>(file_->fileName());
    if (!file->open(QIODevice::ReadOnly)) {
        clear();
        return true;
    }
    skipLine(*file);
    loadLines(std::move(file));
    return true;
}

void EventLogModel::scheduleReload() const
{
    if (reloadPending_)
        return;
    reloadPending_ = true;
    auto* self = const_cast<EventLogModel*>(this); // a change of rows, not of this call
    QMetaObject::invokeMethod(
        self, [self]() { self->reloadIfChanged(); }, Qt::QueuedConnection);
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
        // A file replaced or cut down behind the program's back no longer
        // holds these rows: show nothing rather than another file's bytes,
        // and read the rows afresh.
        if (!fileUnchanged()) {
            scheduleReload();
            return {};
        }
        cached.row = row;
        cached.bytes.clear();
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
