#pragma once

#include "common/clock.h"
#include "common/event_sinks.h"
#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "monitor/detection.h"
#include "settings/settings.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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

/// The two things the poll asks of whoever shows its results. The main
/// window answers from its widgets; a program without a window answers from
/// its own status list (and false).
class PollQueries {
public:
    virtual ~PollQueries() = default;

    /// Text of a status list cell (row 0 is the title row); empty when absent.
    /// The status summary quotes the list's lines.
    [[nodiscard]] virtual QString statusListCell(int row, int column) const = 0;
    /// True when a scan goes on past a bad sector ("Continue if bad sectors
    /// found." visible and checked).
    [[nodiscard]] virtual bool continueScanOnBadSector() const = 0;
};

/// The poll's questions for a program without a status list: no summary
/// quotes the list, and whether a scan goes on past a bad sector is fixed.
class NoStatusList final : public PollQueries {
public:
    explicit NoStatusList(bool continueOnBadSector = false)
        : continueOnBadSector_(continueOnBadSector)
    {
    }
    [[nodiscard]] QString statusListCell(int, int) const override { return {}; }
    [[nodiscard]] bool continueScanOnBadSector() const override { return continueOnBadSector_; }

private:
    bool continueOnBadSector_;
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

/// The poll cycle (pollAll) over the device table: reads every enclosure's
/// status, turns changes into events, log lines and mail, sends the commands
/// the changes call for, and writes the status summaries. Qt Core only: what
/// happened goes out as signals, so the same cycle runs with or without a
/// window. All references must outlive the poller.
///
/// Signals are emitted synchronously from inside pollAll (connect directly);
/// per enclosure pass the order is reidentifyWanted, warningRaised,
/// compareEnded, statusUpdated, popUpWanted, enclosurePolled.
class Poller : public QObject {
    Q_OBJECT
public:
    Poller(DeviceTable& table, EnclosureCommands& commands, const Clock& clock,
           const Settings& settings, EventLogSink& log, MailSink& mail, const PollQueries& queries,
           QObject* parent = nullptr);

    /// One poll of all enclosures. Re-entrant calls made while a timed poll
    /// runs (from inside the mail pump) return at once.
    void pollAll();

    /// Sets the initial-poll flag around one poll (start-up and Rescan; call
    /// it after every discovery). When it runs inside a poll (from the event
    /// loop of a mail wait), that poll ends without writing anything more.
    /// Better still, rediscover only when isPolling() is false.
    void runInitialPoll();
    /// True only inside runInitialPoll (start-up or a rescan in progress).
    [[nodiscard]] bool isInitialPoll() const { return initialPoll_; }
    /// The program is ending: the poll in progress ends without writing
    /// anything more, and later polls do nothing.
    void stop();
    /// True while pollAll runs.
    [[nodiscard]] bool isPolling() const { return polling_; }

    /// Reading the bad-sector page acknowledges the enclosure's alarm. A
    /// one-off reader (the command-line status) turns this off, so that the
    /// program that watches the enclosure still sees the alarm, logs the bad
    /// sector and continues the scan.
    void setReadsBadSectorPage(bool reads) { readsBadSectorPage_ = reads; }

    /// Writes the status summary into the event log: for each enclosure its
    /// status list line, both disks and failed fans.
    void writeStatusSummary();

    /// Tick (ms) taken at the start of the latest poll; progress rates are
    /// measured against it.
    [[nodiscard]] std::uint32_t currentTick() const { return currentTick_; }
    [[nodiscard]] std::uint32_t lastSummaryTick() const { return lastSummaryTick_; }

signals:
    /// A poll begins; no timed poll may start before pollFinished.
    void pollStarted();
    /// The poll is over (after rescanWanted, when one was emitted).
    void pollFinished();
    /// The enclosure's status list cell: code is the status code (-1
    /// operation running, 0 "No HDD" .. 5 "Warning"), text what to show.
    /// Emitted on every pass, changed or not.
    void statusUpdated(int index, const QString& text, int code);
    /// The status code changed and ErrorPopup is on: the enclosure should be
    /// selected and the window brought up.
    void popUpWanted(int index);
    /// A compare ended on the enclosure: it becomes the selected one.
    void compareEnded(int index);
    /// The pass over the enclosure is done. operationRunning: from its fresh
    /// progress page; rescanPending: an enclosure stopped answering in this
    /// poll, so shown pages are about to be replaced; poppedUp: popUpWanted
    /// was emitted for it in this pass.
    void enclosurePolled(int index, bool operationRunning, bool rescanPending, bool poppedUp);
    /// A firmware update took: the enclosure should be identified again and
    /// its column 1 text rewritten (see refreshedTargetText).
    void reidentifyWanted(int index);
    /// A warning for the user about the enclosure (the arrangement warning),
    /// at most once per enclosure between discoveries.
    void warningRaised(int index, const QString& message, const QString& caption);
    /// An enclosure stopped answering: the bus should be discovered again
    /// and the initial poll run (File > Rescan).
    void rescanWanted();
    /// The periodic status summary was written to the event log.
    void statusSummaryWritten();

private:
    void pollEnclosure(int index);
    /// An enclosure that stopped answering is logged (and mailed) once, and
    /// again when it answers after a rediscovery.
    void noteResponding(int index, const DetectionInput& input, DetectionResult& result);
    /// Reads the enclosure's pages into its cache; what was read and what it
    /// is compared with. Sets offline_ when the offline rule fires.
    [[nodiscard]] DetectionInput readPages(int index);
    /// Logs and mails the pass's events, sends its commands and reports it.
    void apply(int index, const DetectionResult& result);
    /// Sends the commands not sent yet in this pass (commandsSent_ on).
    void sendCommands(int index, const std::vector<DetectedCommand>& commands);
    /// A scan continuation may be sent again once the enclosure is seen
    /// not scanning (and after every discovery).
    void forgetResumeUnlessScanning(int index);
    void raiseArrangementWarning(int index);

    DeviceTable& table_;
    EnclosureCommands& commands_;
    const Clock& clock_;
    const Settings& settings_;
    EventLogSink& log_;
    MailSink& mail_;
    const PollQueries& queries_;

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
    /// Commands of the current pass already sent (per-page mode sends them
    /// page by page).
    std::size_t commandsSent_ = 0;
    /// Counts initial polls, i.e. discoveries of the table.
    std::uint32_t generation_ = 0;
    /// Addresses (host, target) logged as not responding and not back yet.
    std::vector<std::pair<int, int>> silent_;
    /// The offline rule fired for the enclosure of the current pass.
    bool silentNow_ = false;
    bool stopped_ = false;
    bool initialPoll_ = false;
    bool readsBadSectorPage_ = true;
    bool offline_ = false;
    bool polling_ = false;
};

} // namespace th
