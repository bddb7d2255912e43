// Event log files, whole: the program's own log at start (header check,
// then loading every line) and a saved log opened in the history viewer.
// Every cell of every row is read back, as the grid would.
#include "common/clock.h"
#include "eventlog/event_log.h"
#include "eventlog/event_log_model.h"
#include "eventlog/log_format.h"
#include "fuzz_support.h"

#include <QDir>

#include <cstdlib>

namespace {

void readEveryCell(th::eventlog::EventLogModel& model)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column)
            (void)model.data(model.index(row, column));
        (void)model.busId(row);
        (void)model.isRowEmpty(row);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::NullPrompt prompt;
    const QString saved = th::fuzz::writeScratchFile(QStringLiteral("saved.log"), data, size);
    th::eventlog::EventLogModel viewer(
        {QStringLiteral("Date/Time"), QStringLiteral("Event"), QStringLiteral("Bus - ID")});
    (void)th::loadSavedLog(saved, viewer, prompt);
    readEveryCell(viewer);

    // The start directory's log: checked, then loaded (a bad one is moved aside).
    const QString start = th::fuzz::scratchDirectory() + QStringLiteral("/start");
    QDir(start).removeRecursively();
    QDir().mkpath(start);
    (void)th::fuzz::writeScratchFile(
        QStringLiteral("start/") + QLatin1StringView(th::eventlog::kLogFileName), data, size);
    th::ManualClock clock;
    th::EventLog log(start, clock, prompt);
    log.checkEventLogFile();
    log.loadEventLog();
    readEveryCell(log.model());
    return 0;
}
