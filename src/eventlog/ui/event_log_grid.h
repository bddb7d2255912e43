#pragma once

#include "eventlog/log_format.h"

#include <QPixmap>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <optional>

class QStyleOptionFocusRect;

namespace th {

class EventLog;
class FileDialogs;
class Prompt;

namespace eventlog {
class EventLogModel;
}

namespace ui {

/// Paints rows in their enclosure's colour (slot table of the grid); the
/// selected row, empty rows and rows without "Bus - ID" keep the default look.
class RowColourDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RowColourDelegate(eventlog::EventLogModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    [[nodiscard]] eventlog::RowColourTable& colours() const { return colours_; }

private:
    void drawFocusFrame(QPainter* painter, const QStyleOptionFocusRect& focus, const QStyle* style,
                        const QWidget* widget) const;
    /// True when the text certainly fits in width pixels without eliding.
    [[nodiscard]] bool surelyFits(const QString& text, const QStyleOptionViewItem& option,
                                  int width) const;

    struct FocusFrameKey {
        QSize size;
        QRgb background = 0;
        qint64 palette = 0;
        int state = 0;
        qreal ratio = 1;
        friend bool operator==(const FocusFrameKey&, const FocusFrameKey&) = default;
    };

    eventlog::EventLogModel& model_;
    mutable eventlog::RowColourTable colours_; // filled as rows are painted
    mutable QPixmap focusFrame_;               // the style's focus frame, drawn once
    mutable std::optional<FocusFrameKey> focusFrameKey_;
    mutable std::array<qreal, 256> latin1Advances_{}; // -1: measure the text instead
    mutable std::optional<QFont> advancesFont_;       // the font of latin1Advances_
};

/// A log grid: 3 columns, row height 20, whole-row selection, resizable
/// columns, no grid lines, coloured rows.
///
/// A log may hold millions of rows, so the grid places rows by arithmetic
/// (row × row height) instead of through a row header: adding, showing or
/// scrolling to a row costs the same however long the log is, and a reset
/// sets up nothing per row. The row header stays hidden and holds no rows.
class LogGrid : public QTableView {
    Q_OBJECT
public:
    LogGrid(eventlog::EventLogModel& model, int descriptionWidth, QWidget* parent = nullptr);
    [[nodiscard]] RowColourDelegate& colourDelegate() const { return *delegate_; }

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void setSelectionModel(QItemSelectionModel* selectionModel) override;

protected:
    /// Before painting, a log changed behind the grid is read afresh (from
    /// the event loop, never during painting).
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    [[nodiscard]] int rowTop(int row) const; ///< in viewport coordinates
    [[nodiscard]] int rowAtY(int y) const;   ///< -1 outside the rows

    eventlog::EventLogModel& logModel_;
    RowColourDelegate* delegate_;
    QStringListModel noRows_;             // the row header's model: it counts no rows
    QItemSelectionModel headerSelection_; // the column header's: never selects
};

/// The Event Log page's grid (objectName "Grid2"). After new entries it
/// selects the newest row and scrolls it into view, once per pass of the
/// event loop.
class EventLogGrid : public LogGrid {
    Q_OBJECT
public:
    explicit EventLogGrid(EventLog& log, QWidget* parent = nullptr);

    /// Selects and shows the newest entry now (normally run from the event loop).
    void followNewestEntry();

private:
    int followRow_ = -1;
    bool followPending_ = false;
};

} // namespace ui
} // namespace th
