#pragma once

#include "app/device_arrival.h"
#include "app/enclosure_discovery.h"
#include "app/settings_mail_store.h"
#include "app/status_list_model.h"
#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "device/scsi_transport.h"
#include "eventlog/event_log.h"
#include "metrics/metrics.h"
#include "monitor/poller.h"
#include "notify/mail_notifier.h"
#include "notify/smtp_client.h"
#include "service/control_server.h"
#include "service/hook_runner.h"
#include "service/journal.h"
#include "service/log_prompt.h"
#include "service/metrics_endpoint.h"
#include "service/service_options.h"
#include "service/systemd_notifier.h"
#include "settings/settings.h"
#include "settings/settings_store.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

namespace th::service {

/// The settings value naming the event program when --exec is not given.
inline constexpr char kEventCommandSetting[] = "EventCommand";
/// The settings value giving the metrics address when --metrics-listen is
/// not given.
inline constexpr char kMetricsListenSetting[] = "MetricsListen";

/// Timing of the monitor; tests shorten it.
struct MonitorTiming {
    int rediscoverMs = 60'000;   ///< discovery again while no enclosure is found
    int arrivalSettleMs = 2'000; ///< wait after a device arrives before discovery
    int hookLimitMs = HookRunner::kDefaultLimitMs;
};

/// The headless monitor: the desktop program's start-up, discovery, poll
/// cycle, event log, status summaries and mail, without a window. Message
/// boxes become lines of the log stream; no enclosure is not an end (it
/// searches again on arrival and every minute); the control socket pauses
/// it; the service manager hears READY, STATUS, WATCHDOG and STOPPING.
class MonitorService : public QObject, public PollQueries {
    Q_OBJECT
public:
    MonitorService(ServiceOptions options, MonitorTiming timing = {}, QObject* parent = nullptr);
    ~MonitorService() override;

    /// Settings, event log, control socket, the initial scan, READY=1.
    void start();
    /// SIGTERM, SIGINT: the closing lines, STOPPING=1, then finished().
    void stop();
    /// SIGHUP: the settings again (poll period, mail values, event program).
    void reloadSettings();

    [[nodiscard]] bool isPaused() const { return paused_; }
    [[nodiscard]] bool isMonitoring() const { return monitoring_; }
    /// "running: 2 enclosures, OK", "paused: ...", "searching: no enclosure".
    [[nodiscard]] QString statusLine() const;
    /// Events written so far, by stable name.
    [[nodiscard]] const std::map<QByteArray, std::uint64_t>& eventCounts() const
    {
        return eventCounts_;
    }
    [[nodiscard]] const HookRunner& hooks() const { return hooks_; }
    /// The metrics of the last poll (what a scrape and the textfile show).
    [[nodiscard]] metrics::Snapshot snapshot() const;

    // PollQueries
    [[nodiscard]] QString statusListCell(int row, int column) const override;
    /// Nobody ticks "Continue if bad sectors found." here.
    [[nodiscard]] bool continueScanOnBadSector() const override { return false; }

    /// The poll found an enclosure offline: as File > Rescan.
    void rescan();

signals:
    /// The exit steps are done: the event loop may end.
    void finished();
    /// A poll cycle (or a paused tick) is over.
    void pollDone();

private:
    class EventSink;
    friend class EventSink;

    void onLogEntry(int bus, int target, const QString& text);
    void initialScan();
    bool discover();
    void startMonitoring();
    void enterSearching();
    void onPollTimer();
    void onRediscoverTimer();
    void onDeviceArrived();
    void onPausedChanged(bool paused);
    void updateStatus();
    void applyEventCommand();
    void writeStatusSummary();
    void connectPoller();
    void onPollStarted();
    void onWarningRaised(int index, const QString& message);
    void startMetrics();
    void writeMetricsTextfile();
    /// The table entry of enclosure bus:target, nullptr when none.
    [[nodiscard]] const DeviceEntry* findEntry(int bus, int target) const;

    ServiceOptions options_;
    MonitorTiming timing_;
    JournalWriter journal_;
    LogPrompt prompt_{journal_};
    SystemdNotifier notifier_;
    std::unique_ptr<SettingsStore> settingsStore_;
    Settings settings_;
    ScsiTransport transport_;
    EnclosureCommands commands_{transport_};
    DeviceTable table_;
    StatusListModel statusList_;
    EnclosureDiscovery discovery_;
    EventLog eventLog_;
    std::unique_ptr<EventSink> sink_;
    SettingsMailAccountStore mailAccounts_;
    notify::SyncSmtpClient smtp_;
    notify::MailNotifier mail_;
    std::unique_ptr<Poller> poller_;
    HookRunner hooks_;
    ControlServer control_;
    std::unique_ptr<UdevArrivalWatcher> udevArrivals_;
    std::unique_ptr<SimArrivalNotifier> simArrivals_;

    std::map<QByteArray, std::uint64_t> eventCounts_;
    MetricsEndpoint metricsEndpoint_;
    metrics::Histogram pollDuration_;
    double lastPollTimestamp_ = 0.0;
    bool textfileFailed_ = false;
    QTimer pollTimer_;
    QTimer rediscoverTimer_;
    QTimer arrivalTimer_;
    bool started_ = false;    ///< the "started." line is written
    bool monitoring_ = false; ///< enclosures are in the table
    bool searching_ = false;  ///< "not found" said; discovery repeats
    bool paused_ = false;
    bool polling_ = false;
    bool summaryInProgress_ = false;
    bool logSuspended_ = false;
    bool stopped_ = false;
};

} // namespace th::service
