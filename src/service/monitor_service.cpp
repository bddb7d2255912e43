/*
 * Runs the enclosure monitor as a headless service. The constructor wires the timers and the
 * device-arrival source. start() loads settings, opens the control socket and the metrics
 * endpoint, then either begins monitoring or enters searching. While monitoring, the single-shot
 * poll timer drives Poller::pollAll and is re-armed after each cycle. While searching, the
 * repeating rediscover timer and the arrival timer retry discovery. Every log line passes through
 * EventSink into the event log and then onLogEntry, which journals it, counts it by kind and may
 * submit it to the event program. snapshot() reads this state for both the HTTP scrape and the
 * textfile.
 */
#include "service/monitor_service.h"

#include "common/clock.h"
#include "common/text.h"
#include "device/bus_selection.h"
#include "device/status_pages.h"
#include "service/metrics_snapshot.h"

#include <QCoreApplication>
#include <QDateTime>

namespace th::service {

namespace {

const QString kProduct = QStringLiteral("Twin Harbor");
const QString kVersion = QStringLiteral("version 1.00");
constexpr int kMsPerSecond = 1000;
/// How long the exit waits for event programs still running or queued.
constexpr int kHookDrainMs = 10'000;

// Fills %1 with kProduct and %2 with kVersion, so "%1 Utility %2 started." names the product and
// its version.
QString programText(const char* format)
{
    return QString::fromLatin1(format).arg(kProduct, kVersion);
}

} // namespace

/// The poll's and the program's event log: the file line and the Event
/// Log row as in the desktop program, then the log stream and the hook.
class MonitorService::EventSink final : public EventLogSink {
public:
    explicit EventSink(MonitorService& service)
        : service_(service)
    {
    }
    void addLogEntry(int bus, int target, const QString& text) override
    {
        // The event log gets the line before onLogEntry does. While a rescan suspends logging,
        // onLogEntry drops it.
        service_.eventLog_.addLogEntry(bus, target, text);
        service_.onLogEntry(bus, target, text);
    }

private:
    MonitorService& service_;
};

// The members are built in their header declaration order, and that order is relied on here:
// settingsStore_ exists before mailAccounts_ dereferences it, and transport_ exists before
// commands_ and discovery_. The hook-failure lambda writes to journal_, and each scrape renders a
// fresh snapshot().
MonitorService::MonitorService(ServiceOptions options, MonitorTiming timing, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      timing_(timing),
      settingsStore_(SettingsStore::forProgram(options_.settingsFile)),
      transport_(makeBusProviderFactory(options_.bus)),
      discovery_(transport_, commands_, table_, statusList_),
      eventLog_(options_.logDirectory, systemClock(), prompt_),
      sink_(std::make_unique<EventSink>(*this)),
      mailAccounts_(*settingsStore_),
      smtp_(systemClock()),
      mail_(settings_, mailAccounts_, prompt_, systemClock(), smtp_, options_.logDirectory),
      hooks_([this](Priority priority, const QString& text) {
          journal_.write(EventKind{events::kHookFailed.name, priority}, text);
      }),
      control_([this]() { return statusLine(); }),
      metricsEndpoint_([this]() { return metrics::renderMetrics(snapshot()); })
{
    hooks_.setLimitMs(timing_.hookLimitMs);
    connect(&control_, &ControlServer::pausedChanged, this, &MonitorService::onPausedChanged);

    // The poll timer is single-shot and re-armed by hand after each cycle. Polls therefore never
    // overlap, and a changed updateTimer takes effect on the next arming.
    pollTimer_.setSingleShot(true);
    connect(&pollTimer_, &QTimer::timeout, this, &MonitorService::onPollTimer);
    // This timer is left repeating, so discovery is retried every rediscoverMs until
    // enterSearching's caller finds an enclosure.
    rediscoverTimer_.setInterval(timing_.rediscoverMs);
    connect(&rediscoverTimer_, &QTimer::timeout, this, &MonitorService::onRediscoverTimer);
    // Each arrival restarts this single-shot timer, so a burst of arrivals leads to one discovery
    // arrivalSettleMs after the last one.
    arrivalTimer_.setSingleShot(true);
    arrivalTimer_.setInterval(timing_.arrivalSettleMs);
    connect(&arrivalTimer_, &QTimer::timeout, this, &MonitorService::onRediscoverTimer);

    // Device arrivals: the kernel's for real hardware, the simulator's watch
    // stream for the simulator bus.
    if (options_.bus.kind == BusChoice::Kind::Simulator) {
        simArrivals_ = std::make_unique<SimArrivalNotifier>(options_.bus.socketPath);
        connect(simArrivals_.get(), &SimArrivalNotifier::deviceArrived, this,
                &MonitorService::onDeviceArrived);
    } else {
        udevArrivals_ = std::make_unique<UdevArrivalWatcher>();
        connect(udevArrivals_.get(), &UdevArrivalWatcher::deviceArrived, this,
                &MonitorService::onDeviceArrived);
    }
}

MonitorService::~MonitorService() = default;

void MonitorService::start()
{
    // A failed transport load is only reported; start-up goes on, and discovery will then find
    // nothing and enter searching.
    if (transport_.load() <= 0)
        prompt_.error(QStringLiteral("ASPI can't be initialized!"), kProduct);
    eventLog_.checkEventLogFile();
    settingsStore_->loadSettings(settings_, prompt_);
    applyEventCommand();

    const QString socketPath = controlSocketPathForService();
    // A control socket that cannot listen is journaled and not fatal; pause and resume are then
    // unavailable.
    if (!control_.listen(socketPath))
        journal_.write(events::kMessage, QStringLiteral("control socket %1 not available: %2")
                                             .arg(socketPath, control_.errorString()));

    // Metrics are served before the first scan, so a scrape also answers while searching.
    startMetrics();
    initialScan();
    writeMetricsTextfile();
    notifier_.ready(statusLine());
    // The first regular poll comes one full period after start, e.g. updateTimer 30 gives 30000
    // ms.
    pollTimer_.start(settings_.updateTimer * kMsPerSecond);
}

void MonitorService::initialScan()
{
    if (discover())
        startMonitoring();
    else
        enterSearching();
}

// The control server is marked busy for the length of the scan.
bool MonitorService::discover()
{
    control_.setBusy(true);
    const bool found = discovery_.scanEnclosures();
    control_.setBusy(false);
    return found;
}

// The poller is created and connected only once, on the first success. On that first run the
// initial poll comes before the status summary; on later runs, such as after searching, the
// summary comes first.
void MonitorService::startMonitoring()
{
    searching_ = false;
    rediscoverTimer_.stop();
    monitoring_ = true;
    control_.setBusy(true);
    if (!started_) {
        // As the desktop program's initial scan: the log, the start entry,
        // mail, one initial poll, the status summary.
        started_ = true;
        eventLog_.loadEventLog();
        sink_->addLogEntry(-1, -1, programText("%1 Utility %2 started."));
        if (settings_.enableMailNotify)
            mail_.connectMailServer();
        poller_ = std::make_unique<Poller>(table_, commands_, systemClock(), settings_, *sink_,
                                           mail_, *this);
        connectPoller();
        poller_->runInitialPoll();
        writeStatusSummary();
    } else {
        writeStatusSummary();
        poller_->runInitialPoll();
    }
    control_.setBusy(false);
    updateStatus();
}

// The "not found" line is journaled only on entering searching, not on each failed retry.
void MonitorService::enterSearching()
{
    monitoring_ = false;
    if (!searching_) {
        searching_ = true;
        journal_.write(events::kNotFound, QStringLiteral("%1 not found!").arg(kProduct));
    }
    rediscoverTimer_.start();
    updateStatus();
}

void MonitorService::connectPoller()
{
    Poller* poller = poller_.get();
    connect(poller, &Poller::pollStarted, this, &MonitorService::onPollStarted);
    connect(poller, &Poller::statusSummaryWritten, this, [this]() { summaryInProgress_ = false; });
    // The poll timer is re-armed when a cycle finishes, unless the service is stopping.
    connect(poller, &Poller::pollFinished, this, [this]() {
        summaryInProgress_ = false;
        if (!stopped_)
            pollTimer_.start(settings_.updateTimer * kMsPerSecond);
    });
    connect(poller, &Poller::statusUpdated, &statusList_, &StatusListModel::setStatus);
    // No window to pop up or select in: the change is already in the log.
    connect(poller, &Poller::reidentifyWanted, &discovery_,
            &EnclosureDiscovery::refreshEnclosureIdentity);
    connect(poller, &Poller::warningRaised, this,
            [this](int index, const QString& message, const QString&) {
                onWarningRaised(index, message);
            });
    connect(poller, &Poller::rescanWanted, this, &MonitorService::rescan);
}

// Stopping the timer keeps a reload or a paused tick from arming a second cycle mid-poll. With
// saveLogHours 2, the summary flag is set once more than 7,200,000 ms have passed since the last
// summary. The unsigned tick difference stays right across a counter wrap.
void MonitorService::onPollStarted()
{
    pollTimer_.stop();
    // The poll writes its periodic status summary first, before any
    // enclosure's events; the same rule tells that it is due.
    const std::uint32_t now = systemClock().tickCount();
    summaryInProgress_ = settings_.saveLogHours > 0
                         && static_cast<std::uint32_t>(settings_.saveLogHours) * kMsPerHour
                                < now - poller_->lastSummaryTick();
}

void MonitorService::onWarningRaised(int index, const QString& message)
{
    // The index comes from the poller and is used as given.
    const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(index)];
    journal_.write(
        LogRecord{events::kArrangementWarning, message, entry.hostAdapter, entry.targetId});
    ++eventCounts_[QByteArray(events::kArrangementWarning.name)];
}

// The flag makes onLogEntry file these lines as a status summary and submit none of them to the
// event program.
void MonitorService::writeStatusSummary()
{
    if (!poller_)
        return;
    summaryInProgress_ = true;
    poller_->writeStatusSummary();
    summaryInProgress_ = false;
}

// A paused or searching tick skips the poll but still refreshes the textfile, the watchdog and the
// status. Duration is observed in seconds (nanoseconds / 1e9), and the timestamp is in seconds
// since the epoch.
void MonitorService::onPollTimer()
{
    if (stopped_)
        return;
    if (monitoring_ && !paused_ && poller_) {
        polling_ = true;
        control_.setBusy(true);
        QElapsedTimer duration;
        duration.start();
        poller_->pollAll();
        pollDuration_.observe(static_cast<double>(duration.nsecsElapsed()) / 1e9);
        lastPollTimestamp_ = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        control_.setBusy(false);
        polling_ = false;
    }
    writeMetricsTextfile();
    notifier_.watchdog();
    updateStatus();
    // pollFinished may already have armed the timer; this covers ticks where no poll ran.
    if (!pollTimer_.isActive() && !stopped_)
        pollTimer_.start(settings_.updateTimer * kMsPerSecond);
    emit pollDone();
}

void MonitorService::onRediscoverTimer()
{
    // The timer keeps firing while paused or monitoring; those ticks do nothing.
    if (stopped_ || paused_ || monitoring_)
        return;
    // The transport is reloaded before scanning, so adapters that appeared since the last load are
    // seen.
    transport_.unload();
    transport_.load();
    if (discover())
        startMonitoring();
    else
        rediscoverTimer_.start(); // from now: an arrival may have restarted it
}

void MonitorService::onDeviceArrived()
{
    // Arrivals matter only while searching; once monitoring, the poll's own rescan handles
    // changes.
    if (searching_ && !paused_ && !stopped_)
        arrivalTimer_.start();
}

void MonitorService::onPausedChanged(bool paused)
{
    // A repeated request for the current state is ignored. Pausing leaves the poll timer running,
    // and onPollTimer skips the poll while paused_ is set.
    if (stopped_ || paused == paused_)
        return;
    paused_ = paused;
    if (paused) {
        journal_.write(events::kPaused,
                       QStringLiteral("Monitoring paused: no command goes to any enclosure."));
        updateStatus();
        writeMetricsTextfile();
        return;
    }
    journal_.write(events::kContinued, QStringLiteral("Monitoring continued."));
    // Another program had the enclosures: they may have changed in any way,
    // so the table is discovered afresh and the initial poll runs again.
    transport_.unload();
    transport_.load();
    if (!discover()) {
        discovery_.showNoEnclosure();
        enterSearching();
        return;
    }
    // If nothing was found before the pause, this is the first start, and its "started" line and
    // poller are made now. Otherwise the existing poller only reruns its initial poll.
    if (!started_) {
        startMonitoring();
        return;
    }
    monitoring_ = true;
    searching_ = false;
    rediscoverTimer_.stop();
    control_.setBusy(true);
    poller_->runInitialPoll();
    control_.setBusy(false);
    updateStatus();
}

void MonitorService::rescan()
{
    // The poll found an enclosure offline: as File > Rescan.
    logSuspended_ = true;
    eventLog_.setLogSuspended(true);
    transport_.unload();
    transport_.load();
    const bool found = discovery_.scanEnclosures();
    if (found)
        writeStatusSummary();
    else
        discovery_.showNoEnclosure();
    // The initial poll runs even when nothing was found, before the switch to searching.
    if (poller_)
        poller_->runInitialPoll();
    eventLog_.setLogSuspended(false);
    logSuspended_ = false;
    if (!found)
        enterSearching();
}

QString MonitorService::statusListCell(int row, int column) const
{
    // Row 0 is the header row; data rows are shifted by kStatusListFirstRow.
    if (row == 0)
        return statusList_.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return statusList_.text(row - kStatusListFirstRow, column);
}

void MonitorService::onLogEntry(int bus, int target, const QString& text)
{
    if (logSuspended_)
        return;
    // During a summary, every line is filed as a status summary whatever its text. Otherwise the
    // kind comes from the text, and the count is kept under that kind's name.
    const EventKind kind = summaryInProgress_ ? events::kStatusSummary : classifyEventText(text);
    journal_.write(LogRecord{kind, text, bus, target});
    ++eventCounts_[QByteArray(kind.name)];
    // Program-wide lines (bus -1) and summary lines run no event program.
    if (bus < 0 || summaryInProgress_)
        return;
    hooks_.submit(hookEventFor(text, bus, target, findEntry(bus, target)));
}

const DeviceEntry* MonitorService::findEntry(int bus, int target) const
{
    // The scan stops at kMaxDevices even if count is larger.
    for (int i = 0; i < table_.count && i < kMaxDevices; ++i) {
        const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(i)];
        if (entry.hostAdapter == bus && entry.targetId == target)
            return &entry;
    }
    return nullptr;
}

QString MonitorService::statusLine() const
{
    std::vector<int> codes;
    for (int i = 0; i < table_.count; ++i) {
        const int code = statusList_.statusCode(i);
        // An entry with no status yet counts as code 1, as in snapshot().
        codes.push_back(code == StatusListModel::kNoStatusCode ? 1 : code);
    }
    const QString summary = statusSummaryLine(codes, false);
    // Paused takes precedence: a paused service that is also searching reports "paused: ".
    if (paused_)
        return QStringLiteral("paused: ") + summary;
    if (!monitoring_)
        return QStringLiteral("searching: ") + summary;
    return QStringLiteral("running: ") + summary;
}

void MonitorService::updateStatus()
{
    notifier_.status(statusLine());
}

void MonitorService::applyEventCommand()
{
    // --exec wins over the EventCommand setting; with neither, the program is empty after
    // trimming.
    QString program = options_.exec;
    if (program.isEmpty())
        program = settingsStore_->readString(kEventCommandSetting).value_or(QString());
    hooks_.setProgram(program.trimmed());
}

void MonitorService::reloadSettings()
{
    if (stopped_)
        return;
    notifier_.reloading();
    settingsStore_->loadSettings(settings_, prompt_);
    applyEventCommand();
    // The server values are read afresh by every connection; a connection
    // made with the old ones is ended so that the next one uses the new.
    mail_.quitIfConnected();
    if (settings_.enableMailNotify && started_)
        mail_.connectMailServer();
    // The timer is restarted only when it is running, so the new period applies from now. During a
    // poll the timer is stopped, and pollFinished arms it with the new value.
    if (pollTimer_.isActive())
        pollTimer_.start(settings_.updateTimer * kMsPerSecond);
    journal_.write(
        events::kSettingsReloaded,
        QStringLiteral("Settings read again: poll every %1 s, mail %2.")
            .arg(settings_.updateTimer)
            .arg(settings_.enableMailNotify ? QStringLiteral("on") : QStringLiteral("off")));
    notifier_.reloaded();
}

void MonitorService::startMetrics()
{
    QString listen = options_.metricsListen.value_or(QString());
    if (!options_.metricsListen) {
        listen = settingsStore_->readString(kMetricsListenSetting)
                     .value_or(QStringLiteral("127.0.0.1:%1").arg(metrics::kDefaultPort));
    }
    if (listen.trimmed().isEmpty())
        return;
    auto address = parseListenAddress(listen.trimmed());
    Result<quint16> port =
        address ? metricsEndpoint_.listen(*address) : Result<quint16>::failure(address.error());
    // A bad address or a port in use is journaled and the service runs on without metrics.
    if (!port) {
        journal_.write(events::kMessage,
                       QStringLiteral("metrics not served: %1").arg(port.error()));
        return;
    }
    journal_.write(events::kOther,
                   QStringLiteral("Metrics at http://%1:%2/metrics")
                       .arg(address->host.isEmpty() ? QStringLiteral("*") : address->host)
                       .arg(*port));
}

void MonitorService::writeMetricsTextfile()
{
    // Without --metrics-textfile, no file is written.
    if (options_.metricsTextfile.isEmpty())
        return;
    const QString error = metrics::writeTextfileAtomically(options_.metricsTextfile,
                                                           metrics::renderMetrics(snapshot()));
    // Said once until a write succeeds again.
    if (!error.isEmpty() && !textfileFailed_)
        journal_.write(events::kMessage, QStringLiteral("metrics file: %1").arg(error));
    textfileFailed_ = !error.isEmpty();
}

metrics::Snapshot MonitorService::snapshot() const
{
    metrics::Snapshot snap;
    std::vector<int> codes;
    for (int i = 0; i < table_.count; ++i) {
        const int code = statusList_.statusCode(i);
        codes.push_back(code == StatusListModel::kNoStatusCode ? 1 : code);
    }
    snap.enclosures = enclosureMetrics(
        table_, codes,
        [this](int row) {
            // Column 0 names the adapter on its first row ("0 - sim-bus").
            for (int i = 0; i < table_.count; ++i) {
                const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(i)];
                const QString cell = statusList_.text(i, StatusListModel::kHostBusColumn);
                if (entry.hostAdapter == row && cell.contains(QLatin1String(" - ")))
                    return cell.section(QLatin1String(" - "), 1).toUtf8();
            }
            return QByteArray();
        },
        systemClock().tickCount());
    // Every enclosure event kind is listed, with 0 for kinds not yet written, so the series exist
    // from the first scrape.
    for (const EventKind& kind : enclosureEventKinds()) {
        const auto it = eventCounts_.find(QByteArray(kind.name));
        snap.events.push_back({kind.name, it == eventCounts_.end() ? 0 : it->second});
    }
    const auto mail = eventCounts_.find(QByteArray(events::kMailFailed.name));
    snap.mailFailures = mail == eventCounts_.end() ? 0 : mail->second;
    snap.hookFailures = hooks_.failures();
    snap.pollDuration = pollDuration_;
    snap.lastPollTimestampSeconds = lastPollTimestamp_;
    snap.pollPeriodSeconds = settings_.updateTimer;
    snap.paused = paused_;
    return snap;
}

void MonitorService::stop()
{
    // A second stop, e.g. SIGINT after SIGTERM, does nothing.
    if (stopped_)
        return;
    stopped_ = true;
    notifier_.stopping();
    pollTimer_.stop();
    rediscoverTimer_.stop();
    arrivalTimer_.stop();
    // The system ends the program: as the desktop program at the end of a
    // session, "closed by OS." and then "closed.".
    if (started_) {
        sink_->addLogEntry(-1, -1, programText("%1 Utility %2 closed by OS."));
        sink_->addLogEntry(-1, -1, programText("%1 Utility %2 closed."));
    }
    transport_.unload();
    mail_.quitIfConnected();
    // Event programs get up to kHookDrainMs to finish. Whatever remains is journaled, and
    // finished() is emitted either way.
    if (!hooks_.waitForIdle(kHookDrainMs))
        journal_.write(events::kHookFailed,
                       QStringLiteral("event program %1: %2 running and %3 waiting at exit")
                           .arg(hooks_.program())
                           .arg(hooks_.running())
                           .arg(hooks_.queued()));
    emit finished();
}

} // namespace th::service
