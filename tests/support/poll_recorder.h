#pragma once

#include "common/prompt.h"
#include "device/device_table.h"
#include "monitor/poller.h"

#include <QString>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace th::test {

/// The window as the poll sees it: answers the poll's queries from a status
/// list of its own, records every signal, and keeps a selection the way the
/// main window does (pop-ups and compare ends select; menus and the
/// information panel follow only the selected enclosure).
class PollRecorder final : public PollQueries {
public:
    /// Connects to the poll's signals.
    void attach(Poller& poller, const DeviceTable& table);

    [[nodiscard]] QString statusListCell(int row, int column) const override;
    [[nodiscard]] bool continueScanOnBadSector() const override { return continueScan; }

    /// Address of the selected enclosure; -1 when none.
    [[nodiscard]] int selectedHost() const;
    [[nodiscard]] int selectedTarget() const;

    /// Status list cells by row (row 0 is the title row) and column.
    std::map<int, std::map<int, QString>> cells;
    /// The latest status code per enclosure index.
    std::map<int, int> codes;
    std::vector<int> popUps, selections, identityRefreshes, compareEnds;
    /// Maintenance menu updates for the selected enclosure (busy flag).
    std::vector<bool> menus;
    /// The poll timer: false when a poll starts, true when it ends.
    std::vector<bool> timer;
    /// Information panel refreshes (index, full) while infoShowing.
    std::vector<std::pair<int, bool>> refreshes;
    std::vector<QString> warnings;
    int summaries = 0;
    int rescans = 0;

    int selected = -1;
    bool infoShowing = false;
    bool continueScan = false;
    /// When set, warnings are opened there as the window opens them.
    Prompt* prompt = nullptr;
    std::function<void()> onRescan;
    std::function<void(int)> onReidentify;

private:
    const DeviceTable* table_ = nullptr;
};

} // namespace th::test
