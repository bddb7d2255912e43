#include "eventlog/ui/event_log_grid.h"

#include "eventlog/event_log.h"
#include "eventlog/event_log_model.h"

#include <QHeaderView>

namespace th::ui {

namespace {
constexpr int kRowHeight = 20;
constexpr int kTimeWidth = 137;
constexpr int kBusIdWidth = 63;
constexpr int kEventLogDescriptionWidth = 371;
} // namespace

RowColourDelegate::RowColourDelegate(eventlog::EventLogModel& model, QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model)
{
}

void RowColourDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    const QString busId = model_.busId(index.row());
    if ((option.state & QStyle::State_Selected) || busId.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const int slot = colours_.slotFor(busId);
    QStyleOptionViewItem coloured = option;
    const QColor colour = QColor::fromRgb(eventlog::kRowColours[static_cast<std::size_t>(slot)]);
    coloured.palette.setColor(QPalette::Text, colour);
    coloured.palette.setColor(QPalette::WindowText, colour);
    QStyledItemDelegate::paint(painter, coloured, index);
}

LogGrid::LogGrid(eventlog::EventLogModel& model, int descriptionWidth, QWidget* parent)
    : QTableView(parent),
      logModel_(model),
      delegate_(new RowColourDelegate(model, this))
{
    setModel(&model);
    setItemDelegate(delegate_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    // Fixed row heights keep a grid of a million rows cheap to lay out.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    setColumnWidth(eventlog::EventLogModel::TimeColumn, kTimeWidth);
    setColumnWidth(eventlog::EventLogModel::TextColumn, descriptionWidth);
    setColumnWidth(eventlog::EventLogModel::BusIdColumn, kBusIdWidth);
}

void LogGrid::paintEvent(QPaintEvent* event)
{
    if (!logModel_.fileUnchanged())
        QMetaObject::invokeMethod(
            &logModel_, [m = &logModel_]() { m->reloadIfChanged(); }, Qt::QueuedConnection);
    QTableView::paintEvent(event);
}

EventLogGrid::EventLogGrid(EventLog& log, QWidget* parent)
    : LogGrid(log.model(), kEventLogDescriptionWidth, parent)
{
    setObjectName(QStringLiteral("Grid2"));
    // Selecting a row makes the header work out row positions, which costs
    // time in proportion to the rows. Entries come in bursts (one poll, one
    // operation), so the grid follows once per burst, when the program is
    // back in its event loop, rather than once per entry.
    connect(&log, &EventLog::entryAdded, this, [this](int row) {
        followRow_ = row;
        if (followPending_)
            return;
        followPending_ = true;
        QMetaObject::invokeMethod(this, &EventLogGrid::followNewestEntry, Qt::QueuedConnection);
    });
}

void EventLogGrid::followNewestEntry()
{
    followPending_ = false;
    if (followRow_ < 0 || followRow_ >= model()->rowCount())
        return;
    selectRow(followRow_);
    scrollTo(model()->index(followRow_, 0), QAbstractItemView::EnsureVisible);
}

} // namespace th::ui
