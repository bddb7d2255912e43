#pragma once

#include "eventlog/event_log_model.h"

#include <QWidget>

namespace th {

class EventLog;
class FileDialogs;
class Prompt;

namespace ui {
class LogGrid;
}

/// The history viewer (form "history_"): a modeless window with one
/// grid ("statusTable_") showing a saved log.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    explicit HistoryWindow(QWidget* parent = nullptr);

    [[nodiscard]] eventlog::EventLogModel& model() { return model_; }
    [[nodiscard]] ui::LogGrid& grid() { return *grid_; }

protected:
    /// Empties the colour table, as every showing starts afresh.
    void showEvent(QShowEvent* event) override;

private:
    eventlog::EventLogModel model_;
    ui::LogGrid* grid_;
};

/// "Event &Log" > "&Open Event Log...": asks for a saved log, loads it into
/// the viewer (hourglass while loading) and shows it, centred on main.
void openEventLogFile(EventLog& log, HistoryWindow& viewer, Prompt& prompt, FileDialogs& dialogs,
                      QWidget* main = nullptr);

} // namespace th
