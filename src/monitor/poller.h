#pragma once

#include "common/clock.h"
#include "common/event_sinks.h"
#include "common/prompt.h"
#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "settings/settings.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace th {

/// The status list's title row; enclosure i lives on row i + 1.
inline constexpr int kStatusListFirstRow = 1;
/// Columns of the status list.
inline constexpr int kColumnHost = 0;
inline constexpr int kColumnTarget = 1;
inline constexpr int kColumnStatus = 2;

/// A read of the status block failing for longer than this (ms since the last
/// good read) makes the enclosure count as offline.
inline constexpr std::uint32_t kOfflineAfterMs = 30'000;
inline constexpr std::uint32_t kMsPerHour = 3'600'000;

/// What the poll needs from the main window. The main window implements it;
/// tests record the calls.
class PollHost {
public:
    virtual ~PollHost() = default;

    /// Column 2 ("Status") of the enclosure's row. code is the status code
    /// (-1 operation running, 0 "No HDD" .. 5 "Warning"); text is what to show.
    virtual void setStatusCell(int index, const QString& text, int code) = 0;
    /// Text of a status list cell (row 0 is the title row); empty when absent.
    [[nodiscard]] virtual QString statusListCell(int row, int column) const = 0;

    /// Makes the enclosure the selected one (index, host, target), selects its
    /// row, shows the window, restores it from the tray and raises it.
    virtual void popUpWindow(int index) = 0;
    /// Makes the enclosure the selected one without showing anything.
    virtual void setSelectedEnclosure(int index, int host, int target) = 0;
    [[nodiscard]] virtual int selectedHost() const = 0;
    [[nodiscard]] virtual int selectedTarget() const = 0;

    /// Enabled state of the maintenance menu items for the selected enclosure.
    virtual void setMaintenanceMenus(bool busy) = 0;
    /// True while the "Duplex Guard Information" page is the visible page.
    [[nodiscard]] virtual bool isInformationPageShowing() const = 0;
    virtual void refreshInformationPanel(int index, bool full) = 0;

    /// True when "Continue if bad sectors found." is visible and checked.
    [[nodiscard]] virtual bool isContinueScanChecked() const = 0;

    /// File > Rescan: rediscovers the table and runs the initial poll again.
    virtual void rescan() = 0;
    /// Re-identifies the entry and rewrites its column 1 cell (after a
    /// firmware update). See refreshedTargetText().
    virtual void refreshEnclosureIdentity(int index) = 0;

    /// Stops or restarts the poll timer; the poll keeps it stopped while it
    /// runs so that polls never overlap.
    virtual void setPollTimerEnabled(bool enabled) = 0;
};

/// Builds the operation block and sends it to the enclosure (LUN 0). The
/// result is not reported: a failed start shows in later status pages.
void startOperation(EnclosureCommands& commands, DeviceAddress address, Operation operation,
                    bool start);
/// Continues a scan (operation ScanHdd1 or ScanHdd2) at blockAddress.
void resumeScanAt(EnclosureCommands& commands, DeviceAddress address, Operation operation,
                  std::uint32_t blockAddress);

/// From the cached progress page (see layout::progress::isRunning).
[[nodiscard]] bool operationRunning(const DeviceEntry& entry);

/// Column 1 text for the entry after a fresh identification, or an empty
/// text when the enclosure does not identify (then nothing is rewritten).
[[nodiscard]] QString refreshedTargetText(EnclosureCommands& commands, const DeviceEntry& entry);

/// The poll cycle (pollAll) over the device table: reads
/// every enclosure's status, turns changes into events, log lines and mail,
/// keeps the status list and the selected enclosure's views up to date.
/// Widget-free; everything on screen goes through PollHost. All references
/// must outlive the poller.
class Poller {
public:
    Poller(DeviceTable& table, EnclosureCommands& commands, const Clock& clock,
           const Settings& settings, EventLogSink& log, MailSink& mail, Prompt& prompt,
           PollHost& host);

    /// One poll of all enclosures. Re-entrant calls made while a timed poll
    /// runs (from inside the mail pump) return at once.
    void pollAll();

    /// Sets the initial-poll flag around one poll (start-up and Rescan).
    void runInitialPoll();
    /// True only inside runInitialPoll (start-up or a rescan in progress).
    [[nodiscard]] bool isInitialPoll() const { return initialPoll_; }

    /// Writes the status summary into the event log: for each enclosure its
    /// status list line, both disks and failed fans.
    void writeStatusSummary();

    /// Shows the arrangement warning for the entry when one applies and it was
    /// not yet shown since the last discovery.
    void showArrangementWarning(int index);

    /// Tick (ms) taken at the start of the latest poll; progress rates are
    /// measured against it.
    [[nodiscard]] std::uint32_t currentTick() const { return currentTick_; }
    [[nodiscard]] std::uint32_t lastSummaryTick() const { return lastSummaryTick_; }

private:
    void pollEnclosure(int index);

    DeviceTable& table_;
    EnclosureCommands& commands_;
    const Clock& clock_;
    const Settings& settings_;
    EventLogSink& log_;
    MailSink& mail_;
    Prompt& prompt_;
    PollHost& host_;

    std::uint32_t currentTick_ = 0;
    std::uint32_t lastSummaryTick_ = 0;
    /// The last scan continuation sent per slot; an alarm the enclosure keeps
    /// raised for the same block must not restart the scan there every poll.
    struct Resume {
        Operation operation;
        std::uint32_t blockAddress;
        friend bool operator==(const Resume&, const Resume&) = default;
    };
    std::array<std::optional<Resume>, kMaxDevices> lastResume_{};
    bool initialPoll_ = false;
    bool offline_ = false;
    bool polling_ = false;
};

} // namespace th
