/*
 * Builds a modeless history window that holds one LogGrid over its own three-column EventLogModel,
 * and opens saved logs into it. openEventLogFile asks for a path, loads it into the window's
 * model, titles the window after the path, centres it on main, then hides and shows it so that
 * showEvent runs again.
 */
#include "eventlog/ui/history_window.h"

#include "eventlog/event_log.h"
#include "eventlog/ui/event_log_grid.h"

#include <QGuiApplication>
#include <QVBoxLayout>

namespace th {

namespace {
constexpr int kWidth = 560;
constexpr int kHeight = 360;
constexpr int kDescriptionWidth = 316;
} // namespace

HistoryWindow::HistoryWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_({QStringLiteral("Event time"), QStringLiteral("Event descript"),
              QStringLiteral("Bus - ID")}),
      grid_(new ui::LogGrid(model_, kDescriptionWidth, this))
{
    setObjectName(QStringLiteral("Form_History"));
    setWindowTitle(QStringLiteral("History Event"));
    grid_->setObjectName(QStringLiteral("Grid1"));
    grid_->setAccessibleName(QStringLiteral("Event log"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    resize(kWidth, kHeight);
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    // The colour table hands out slots in the order rows are first painted, so clearing it before
    // painting makes each showing start again at slot 0.
    grid_->colourDelegate().colours().clear();
    QWidget::showEvent(event);
}

void openEventLogFile(EventLog& log, HistoryWindow& viewer, Prompt& prompt, FileDialogs& dialogs,
                      QWidget* main)
{
    const QString path = chooseLogToOpen(log, dialogs);
    if (path.isEmpty())
        return;
    // The callback is called with true before loading and false after it; each override cursor set
    // must be matched by one restore.
    const bool show = loadSavedLog(path, viewer.model(), prompt, [](bool busy) {
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
    if (!show)
        return;
    viewer.setWindowTitle(historyCaption(path));
    // The viewer's top-left goes where main's centre minus the viewer's own centre falls, which
    // centres it on main.
    if (main)
        viewer.move(main->geometry().center() - viewer.rect().center());
    // Shown again from scratch so the colour table starts empty each time.
    viewer.hide();
    viewer.show();
    viewer.raise();
    viewer.activateWindow();
}

} // namespace th
