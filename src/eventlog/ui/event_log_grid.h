#pragma once

#include "eventlog/log_format.h"

#include <QStyledItemDelegate>
#include <QTableView>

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
    eventlog::EventLogModel& model_;
    mutable eventlog::RowColourTable colours_; // filled as rows are painted
};

/// A log grid: 3 columns, row height 20, whole-row selection, resizable
/// columns, no grid lines, coloured rows.
class LogGrid : public QTableView {
    Q_OBJECT
public:
    LogGrid(eventlog::EventLogModel& model, int descriptionWidth, QWidget* parent = nullptr);
    [[nodiscard]] RowColourDelegate& colourDelegate() const { return *delegate_; }

protected:
    /// Before painting, a log changed behind the grid is read afresh (from
    /// the event loop, never during painting).
    void paintEvent(QPaintEvent* event) override;

private:
    eventlog::EventLogModel& logModel_;
    RowColourDelegate* delegate_;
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
