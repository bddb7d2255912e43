/*
 * Stands in for the main window during polling. attach keeps the device table and connects a
 * lambda to each Poller signal; these fill the public vectors, maps and counters, and
 * statusListCell answers the poller's queries from the cells those signals wrote. The selection is
 * shared state: pop-ups and compare ends set it, and enclosurePolled records menus and refreshes
 * only for that index, so the signal order changes what gets recorded.
 */
#include "support/poll_recorder.h"

namespace th::test {

void PollRecorder::attach(Poller& poller, const DeviceTable& table)
{
    table_ = &table;
    // Paired entries, false then true, show that each poll start is matched by a finish.
    QObject::connect(&poller, &Poller::pollStarted, [this] { timer.push_back(false); });
    QObject::connect(&poller, &Poller::pollFinished, [this] { timer.push_back(true); });
    QObject::connect(&poller, &Poller::statusUpdated,
                     [this](int index, const QString& text, int code) {
                         // Enclosure index 0 lands on row kStatusListFirstRow, below the title
                         // row.
                         cells[index + kStatusListFirstRow][kColumnStatus] = text;
                         codes[index] = code;
                     });
    QObject::connect(&poller, &Poller::popUpWanted, [this](int index) {
        popUps.push_back(index);
        selected = index;
    });
    QObject::connect(&poller, &Poller::compareEnded, [this](int index) {
        compareEnds.push_back(index);
        selections.push_back(index);
        selected = index;
        // A compare end asks for a full refresh only while the information panel is showing.
        if (infoShowing)
            refreshes.emplace_back(index, true);
    });
    QObject::connect(&poller, &Poller::enclosurePolled,
                     [this](int index, bool running, bool rescanPending, bool poppedUp) {
                         // Polls of enclosures other than the selected one leave no trace.
                         if (index != selected)
                             return;
                         menus.push_back(running);
                         // No refresh is recorded while a rescan is pending; otherwise its full
                         // flag follows poppedUp.
                         if (infoShowing && !rescanPending)
                             refreshes.emplace_back(index, poppedUp);
                     });
    QObject::connect(&poller, &Poller::reidentifyWanted, [this](int index) {
        identityRefreshes.push_back(index);
        // These hooks let a test react the way the window would, for example by reloading.
        if (onReidentify)
            onReidentify(index);
    });
    QObject::connect(&poller, &Poller::warningRaised,
                     [this](int, const QString& message, const QString& caption) {
                         warnings.push_back(message);
                         if (prompt)
                             prompt->open(message, caption, PromptIcon::Warning);
                     });
    QObject::connect(&poller, &Poller::rescanWanted, [this] {
        ++rescans;
        if (onRescan)
            onRescan();
    });
    QObject::connect(&poller, &Poller::statusSummaryWritten, [this] { ++summaries; });
}

QString PollRecorder::statusListCell(int row, int column) const
{
    // find is used rather than operator[], so a lookup never adds empty cells; a missing row or
    // column gives an empty string.
    const auto r = cells.find(row);
    if (r == cells.end())
        return {};
    const auto c = r->second.find(column);
    return c == r->second.end() ? QString() : c->second;
}

int PollRecorder::selectedHost() const
{
    // Before attach, or when selected is outside the table, the result is -1.
    if (!table_ || selected < 0 || selected >= table_->count)
        return -1;
    return table_->entries[static_cast<std::size_t>(selected)].hostAdapter;
}

int PollRecorder::selectedTarget() const
{
    if (!table_ || selected < 0 || selected >= table_->count)
        return -1;
    return table_->entries[static_cast<std::size_t>(selected)].targetId;
}

} // namespace th::test
