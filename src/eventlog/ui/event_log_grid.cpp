#include "eventlog/ui/event_log_grid.h"

#include "eventlog/event_log.h"
#include "eventlog/event_log_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>
#include <limits>
#include <optional>

namespace th::ui {

namespace {
constexpr int kRowHeight = 20;
constexpr int kTimeWidth = 137;
constexpr int kBusIdWidth = 63;
constexpr int kEventLogDescriptionWidth = 371;
/// A scroll bar that paints the style's picture of itself only when it would
/// look different. Each new entry of a long log moves the range and the
/// value by a row while the handle stays on the same pixels, and Qt repaints
/// the bar on every range change; drawing the bar afresh each time cost more
/// than drawing the new row. While the pointer is over it or it is dragged,
/// it paints as any scroll bar does.
class SteadyScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        if ((change == SliderRangeChange || change == SliderValueChange) && painted_
            && look() == *painted_)
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        if (underMouse() || isSliderDown()) {
            painted_.reset();
            QScrollBar::paintEvent(event);
            return;
        }
        const Look now = look();
        if (!painted_ || *painted_ != now) {
            const qreal ratio = devicePixelRatioF();
            picture_ = QPixmap(size() * ratio);
            picture_.setDevicePixelRatio(ratio);
            picture_.fill(Qt::transparent);
            QPainter painter(&picture_);
            QStyleOptionSlider option;
            initStyleOption(&option);
            option.subControls = QStyle::SC_All;
            option.activeSubControls = QStyle::SC_None;
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
            painted_ = now;
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, picture_); // clipped to the region being painted
    }
    void changeEvent(QEvent* event) override
    {
        painted_.reset(); // style, palette, enabled state: draw afresh
        QScrollBar::changeEvent(event);
    }

private:
    struct Look {
        QRect handle;
        QSize size;
        qreal ratio = 1;
        bool atMinimum = false;
        bool atMaximum = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    [[nodiscard]] Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                size(), devicePixelRatioF(), value() == minimum(), value() == maximum()};
    }

    std::optional<Look> painted_;
    QPixmap picture_;
};

} // namespace

RowColourDelegate::RowColourDelegate(eventlog::EventLogModel& model, QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model)
{
}

void RowColourDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    // Drawn here rather than through the style's item layout: a cell is one
    // line of plain text, and the general layout (icons, check boxes, word
    // wrap) shaped each text three times, the most of what a new entry cost.
    const bool selected = option.state & QStyle::State_Selected;
    QPalette::ColorGroup group = QPalette::Disabled;
    if (option.state & QStyle::State_Enabled)
        group = (option.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));

    QColor colour =
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QString busId = model_.busId(index.row());
    if (!selected && !busId.isEmpty())
        colour = QColor::fromRgb(
            eventlog::kRowColours[static_cast<std::size_t>(colours_.slotFor(busId))]);

    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
    QString text = index.data(Qt::DisplayRole).toString();
    if (!surelyFits(text, option, textRect.width()))
        text = option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width());
    painter->save();
    painter->setFont(option.font);
    painter->setPen(colour);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &option, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        focus.backgroundColor =
            option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
        drawFocusFrame(painter, focus, style, widget);
    }
}

bool RowColourDelegate::surelyFits(const QString& text, const QStyleOptionViewItem& option,
                                   int width) const
{
    // Measuring a text shapes it, as dear as drawing it, and nearly every
    // cell fits: the sum of its characters' own advances (Latin-1 ones,
    // from a table made once per font) settles that without shaping. A few
    // pixels spare cover kerning; anything else is measured.
    constexpr qreal kSparePixels = 2;
    if (!advancesFont_ || *advancesFont_ != option.font) {
        const QFontMetricsF metrics(option.font);
        for (std::size_t c = 0; c < latin1Advances_.size(); ++c) {
            const QChar ch(static_cast<char16_t>(c));
            latin1Advances_[c] = ch.isPrint() ? metrics.horizontalAdvance(ch) : -1;
        }
        advancesFont_ = option.font;
    }
    qreal sum = kSparePixels;
    for (const QChar c : text) {
        if (c.unicode() >= latin1Advances_.size() || latin1Advances_[c.unicode()] < 0)
            return false;
        sum += latin1Advances_[c.unicode()];
        if (sum > width)
            return false;
    }
    return true;
}

void RowColourDelegate::drawFocusFrame(QPainter* painter, const QStyleOptionFocusRect& focus,
                                       const QStyle* style, const QWidget* widget) const
{
    // The style strokes an antialiased outline, dearer than the text; the
    // frame looks the same in every row, so it is drawn once and copied.
    const qreal ratio = painter->device()->devicePixelRatioF();
    const FocusFrameKey key{focus.rect.size(), focus.backgroundColor.rgba(),
                            focus.palette.cacheKey(), static_cast<int>(focus.state), ratio};
    if (!focusFrameKey_ || *focusFrameKey_ != key) {
        focusFrame_ = QPixmap(focus.rect.size() * ratio);
        focusFrame_.setDevicePixelRatio(ratio);
        focusFrame_.fill(Qt::transparent);
        QPainter frame(&focusFrame_);
        QStyleOptionFocusRect atOrigin = focus;
        atOrigin.rect.moveTopLeft({0, 0});
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &atOrigin, &frame, widget);
        focusFrameKey_ = key;
    }
    painter->drawPixmap(focus.rect.topLeft(), focusFrame_);
}

LogGrid::LogGrid(eventlog::EventLogModel& model, int descriptionWidth, QWidget* parent)
    : QTableView(parent),
      logModel_(model),
      delegate_(new RowColourDelegate(model, this))
{
    headerSelection_.setModel(&model);
    setModel(&model);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    // Rows are placed by arithmetic; the hidden row header gets a model of
    // its own without rows, so it never tracks a million sections.
    verticalHeader()->setModel(&noRows_);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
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

void LogGrid::setSelectionModel(QItemSelectionModel* selectionModel)
{
    QTableView::setSelectionModel(selectionModel);
    // The header shows no selection, yet with the grid's selection model it
    // repainted itself whole at every change of the selected row, that is at
    // every new entry.
    if (horizontalHeader()->model() == headerSelection_.model())
        horizontalHeader()->setSelectionModel(&headerSelection_);
}

int LogGrid::rowTop(int row) const
{
    const qint64 top = qint64{row} * kRowHeight - verticalOffset();
    return static_cast<int>(std::clamp<qint64>(top, std::numeric_limits<int>::min() / 2,
                                               std::numeric_limits<int>::max() / 2));
}

int LogGrid::rowAtY(int y) const
{
    const qint64 position = qint64{y} + verticalOffset();
    if (position < 0)
        return -1;
    const qint64 row = position / kRowHeight;
    return row < model()->rowCount(rootIndex()) ? static_cast<int>(row) : -1;
}

int LogGrid::verticalOffset() const
{
    return verticalScrollBar()->value();
}

QRect LogGrid::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model())
        return {};
    return QRect(columnViewportPosition(index.column()), rowTop(index.row()),
                 columnWidth(index.column()), kRowHeight);
}

QModelIndex LogGrid::indexAt(const QPoint& point) const
{
    const int row = rowAtY(point.y());
    const int column = horizontalHeader()->logicalIndexAt(point.x());
    if (row < 0 || column < 0)
        return {};
    return model()->index(row, column, rootIndex());
}

void LogGrid::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const qint64 top = qint64{index.row()} * kRowHeight;
    const int height = viewport()->height();
    qint64 value = verticalScrollBar()->value();
    switch (hint) {
    case PositionAtTop:
        value = top;
        break;
    case PositionAtBottom:
        value = top + kRowHeight - height;
        break;
    case PositionAtCenter:
        value = top - (height - kRowHeight) / 2;
        break;
    case EnsureVisible:
        if (top < value)
            value = top;
        else if (top + kRowHeight > value + height)
            value = top + kRowHeight - height;
        break;
    }
    verticalScrollBar()->setValue(
        static_cast<int>(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max())));
}

void LogGrid::updateGeometries()
{
    if (auto* corner = findChild<QAbstractButton*>(); corner && corner->parent() == this)
        corner->hide();
    QHeaderView* header = horizontalHeader();
    const int headerHeight = header->isHidden() ? 0 : header->sizeHint().height();
    // Only when they change: moving the header repaints it.
    if (viewportMargins() != QMargins(0, headerHeight, 0, 0))
        setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    const QRect headerArea(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    if (header->geometry() != headerArea)
        header->setGeometry(headerArea);

    const qint64 rows = model() ? model()->rowCount(rootIndex()) : 0;
    const qint64 content = rows * kRowHeight;
    QScrollBar* vertical = verticalScrollBar();
    vertical->setSingleStep(kRowHeight);
    vertical->setPageStep(area.height());
    vertical->setRange(0, static_cast<int>(std::clamp<qint64>(content - area.height(), 0,
                                                              std::numeric_limits<int>::max())));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setSingleStep(kRowHeight);
    horizontal->setPageStep(area.width());
    horizontal->setRange(0, std::max(0, header->length() - area.width()));
    // Skips the table's own, which would lay rows out through the row header.
    QAbstractItemView::updateGeometries(); // NOLINT(bugprone-parent-virtual-call): on purpose, see
                                           // above
}

void LogGrid::paintEvent(QPaintEvent* event)
{
    // A log replaced or cut down behind the grid is read afresh from the
    // event loop; until then rows of a changed file show no text.
    if (!logModel_.fileUnchanged())
        QMetaObject::invokeMethod(
            &logModel_, [m = &logModel_]() { m->reloadIfChanged(); }, Qt::QueuedConnection);
    const QRect area = event->rect();
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0)
        return;
    const int first = std::max(0, rowAtY(std::max(area.top(), rowTop(0))));
    int last = rowAtY(area.bottom());
    if (last < 0)
        last = rows - 1;
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QHeaderView* header = horizontalHeader();
    const QModelIndex current = currentIndex();
    const QItemSelectionModel* selection = selectionModel();
    for (int row = first; row <= last; ++row) {
        for (int section = 0; section < header->count(); ++section) {
            const int column = header->logicalIndex(section);
            if (header->isSectionHidden(column))
                continue;
            const QRect rect(header->sectionViewportPosition(column), rowTop(row),
                             header->sectionSize(column), kRowHeight);
            if (!rect.intersects(area))
                continue;
            const QModelIndex index = model()->index(row, column, rootIndex());
            QStyleOptionViewItem option = base;
            option.rect = rect;
            if (selection && selection->isSelected(index))
                option.state |= QStyle::State_Selected;
            if (index == current && hasFocus())
                option.state |= QStyle::State_HasFocus;
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
}

QModelIndex LogGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : 0;
    int column = current.isValid() ? current.column() : horizontalHeader()->logicalIndex(0);
    const int page = std::max(1, viewport()->height() / kRowHeight);
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
        column = std::max(0, column - 1);
        break;
    case MoveRight:
        column = std::min(model()->columnCount(rootIndex()) - 1, column + 1);
        break;
    }
    return model()->index(std::clamp(row, 0, rows - 1), column, rootIndex());
}

void LogGrid::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const int rows = model()->rowCount(rootIndex());
    const int columns = model()->columnCount(rootIndex());
    if (rows == 0 || columns == 0)
        return;
    const QRect r = rect.normalized();
    auto rowOf = [&](int y) {
        const qint64 row = (qint64{y} + verticalOffset()) / kRowHeight;
        return static_cast<int>(std::clamp<qint64>(row, 0, rows - 1));
    };
    const QItemSelection chosen(model()->index(rowOf(r.top()), 0, rootIndex()),
                                model()->index(rowOf(r.bottom()), columns - 1, rootIndex()));
    selectionModel()->select(chosen, command);
}

QRegion LogGrid::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid())
            continue;
        const int left = columnViewportPosition(range.left());
        const int right = columnViewportPosition(range.right()) + columnWidth(range.right());
        const qint64 top = qint64{range.top()} * kRowHeight - verticalOffset();
        const qint64 bottom = qint64{range.bottom() + 1} * kRowHeight - verticalOffset();
        const QRect rect(
            QPoint(left, static_cast<int>(std::clamp<qint64>(top, -1, area.bottom() + 1))),
            QPoint(right - 1,
                   static_cast<int>(std::clamp<qint64>(bottom - 1, -1, area.bottom() + 1))));
        region += rect & area;
    }
    return region;
}

void LogGrid::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    updateGeometries();
    const QRect area = viewport()->rect();
    const int count = std::min(end - start + 1, area.height() / kRowHeight + 1);
    const QRect added(0, rowTop(start), area.width(), count * kRowHeight);
    if (added.intersects(area))
        viewport()->update(added & area);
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
