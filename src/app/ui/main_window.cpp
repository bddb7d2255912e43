#include "app/ui/main_window.h"

#include "app/desktop_notifier.h"
#include "common/logging.h"
#include "eventlog/event_log.h"
#include "eventlog/ui/event_log_grid.h"
#include "eventlog/ui/history_window.h"
#include "maintenance/ui/maintenance_controller.h"
#include "monitor/navigation.h"
#include "monitor/ui/information_page.h"
#include "notify/mail_notifier.h"
#include "notify/smtp_client.h"
#include "notify/ui/mail_setup_dialog.h"
#include "settings/settings_store.h"
#include "settings/ui/preference_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMenuBar>
#include <QTabBar>
#include <QVBoxLayout>

// The artwork lives in this static library; its resources need an explicit
// registration or the linker drops them.
static void initAppResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this helper sits above
    // namespace th.
    Q_INIT_RESOURCE(app);
}

namespace th {

namespace {

const QString kProduct = QStringLiteral("Twin Harbor");
const QString kVersion = QStringLiteral("version 1.00");
const QString kCaption = QStringLiteral("Twin Harbor");

// The format's %1 receives the product name and %2 the version, so "%1 Utility %2 started."
// becomes the product name followed by " Utility version 1.00 started.".
QString programText(const char* format)
{
    // The program-level texts are "%s Utility %s ..." with the product and version.
    return QString::fromLatin1(format).arg(kProduct, kVersion);
}

// One width in pixels per status list column, in column order; buildPages indexes it by column
// number.
constexpr int kGrid1Widths[] = {115, 286, 161};
constexpr int kGridRowHeight = 20;
constexpr int kGridFontPixels = 13;
// Settings keep updateTimer in seconds and QTimer takes milliseconds, so an updateTimer of 5 gives
// an interval of 5000.
constexpr int kMsPerSecond = 1000;

QWidget* addPage(QTabWidget* tabs, const char* objectName, const char* title)
{
    // Each page is a bare QWidget with a zero-margin vertical layout; later code adds the page's
    // content through sheet->layout(), so that layout must exist before any addWidget call.
    auto* sheet = new QWidget(tabs);
    sheet->setObjectName(QString::fromLatin1(objectName));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs->addTab(sheet, QString::fromLatin1(title));
    return sheet;
}

/// The poll's mail queue when the program has no mail server store:
/// nothing is queued or sent.
class MailNotBuilt final : public MailSink {
public:
    // Both calls discard their input, so the poll can queue and send without checking whether mail
    // exists.
    void queueMailEvent(int, int, const QString&) override {}
    void sendPendingMail() override {}
};

/// Logging for the poll and the maintenance commands while no event log
/// is given (tests of the window alone).
class NoEventLog final : public EventLogSink {
public:
    void addLogEntry(int, int, const QString&) override {}
};

// One shared do-nothing log with static storage, so the references held by the controller and the
// poller stay valid for the whole run.
NoEventLog g_noEventLog;

} // namespace

// The initializers read services_ after the parameter has been moved into it; the parameter itself
// is empty by then.
MainWindow::MainWindow(MainWindowServices services, QString startDirectory, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      startDirectory_(std::move(startDirectory)),
      commands_(services_.transport),
      discovery_(services_.transport, commands_, table_, statusList_)
{
    // Registered before the icon path below is loaded from the resources.
    initAppResources();
    setObjectName(QStringLiteral("Form_Main"));
    setWindowIcon(QIcon(QStringLiteral(":/app/icon.svg")));
    // buildMenus must come before wireSubsystemMenus, which enables its actions, and buildPages
    // before the connects to informationPage_, which it creates.
    buildMenus();
    buildPages();
    pollTimer_.setObjectName(QStringLiteral("Timer_MirrorStatus"));
    // A timeout polls only once the initial scan has created poller_; before that it does nothing.
    connect(&pollTimer_, &QTimer::timeout, this, [this]() {
        if (poller_)
            poller_->pollAll();
    });
    // With a mail account store, a synchronous SMTP client and the notifier are built; without
    // one, mailOff_ takes the notifier's place, so exactly one of mail_ and mailOff_ is set.
    if (services_.mailAccounts) {
        smtp_ = std::make_unique<notify::SyncSmtpClient>(services_.clock);
        mail_ = std::make_unique<notify::MailNotifier>(settings_, *services_.mailAccounts,
                                                       services_.prompt, services_.clock, *smtp_,
                                                       startDirectory_);
        // The notifier saves the settings through this callback, which does nothing without a
        // settings store.
        mail_->setSaveSettings([this]() {
            if (services_.settingsStore)
                services_.settingsStore->saveSettings(settings_);
        });
    } else {
        mailOff_ = std::make_unique<MailNotBuilt>();
    }
    // The predicate tells the notifier the window is out of sight when it is hidden or minimized.
    desktopNotifier_ = std::make_unique<DesktopNotifier>(
        settings_, table_, [this]() { return !isVisible() || isMinimized(); });

    // The dialogs, created once and kept for the whole run.
    EventLogSink& log =
        services_.eventLog ? static_cast<EventLogSink&>(*services_.eventLog) : g_noEventLog;
    // The controller gets this window as its host and the event log, or the no-op log when none
    // was given.
    maintenance_ = std::make_unique<MaintenanceController>(
        MaintenanceController::Services{commands_, table_, *this, services_.prompt,
                                        services_.fileDialogs, services_.power, log},
        this);
    preferenceDialog_ = new PreferenceDialog(services_.prompt, this);
    // The mail setup dialog exists only with a notifier; wireSubsystemMenus enables the mail menu
    // item only when this pointer is set.
    if (mail_) {
        mailSetupDialog_ = new notify::MailSetupDialog(services_.prompt, this);
        mailSetupDialog_->setClock(services_.clock);
        mailSetupDialog_->setFileDialogs(&services_.fileDialogs);
    }
    history_ = new HistoryWindow(this);
    // Qt::Window makes the history a separate top-level window while this window still owns it.
    history_->setWindowFlag(Qt::Window);
    connect(informationPage_, &InformationPage::compareClicked, maintenance_.get(),
            &MaintenanceController::toggleCompare);
    connect(informationPage_, &InformationPage::scanClicked, maintenance_.get(),
            &MaintenanceController::toggleScan);
    splash_ = new SplashScreen(this);
    // Activating the splash starts the initial scan; the guard in initialScan makes a second start
    // harmless.
    connect(splash_, &SplashScreen::activated, this, &MainWindow::initialScan);
    // The re-scan may have put enclosures into other slots of the table, so
    // each slot's cached pages are read afresh before the next poll compares
    // against them, as after File > Rescan.
    connect(&discovery_, &EnclosureDiscovery::arrivalRescanDone, this, [this](bool found) {
        // A re-scan on arrival that found nothing shows the no-enclosure state, and the initial
        // poll runs either way, which also sets whether the tab bar can be used.
        if (!found)
            discovery_.showNoEnclosure();
        runInitialPoll();
    });
    aboutBox_ = new AboutBox(services_.prompt, services_.urlOpener, this);
    wireSubsystemMenus();
    // Without an event log, the event log page stays empty.
    if (services_.eventLog)
        eventLogPage_->layout()->addWidget(
            new ui::EventLogGrid(*services_.eventLog, eventLogPage_));
    // The designed client size, unless the pages need more to show whole.
    const int menuHeight = menuBar()->sizeHint().height();
    // Example: with the designed 592x396 and a page hint of 640x300, expandedTo gives 640x396; a
    // 22-pixel menu bar then makes the window 640x418.
    resize(kClientSize.expandedTo(pages_->sizeHint()) + QSize(0, menuHeight));
}

MainWindow::~MainWindow()
{
    // shutDown's own guards let it be called here even when start-up failed or it already ran.
    shutDown();
}

void MainWindow::wireSubsystemMenus()
{
    // Each wired item was created disabled by buildMenus; wiring enables it and connects its
    // handler, so items of absent subsystems stay disabled.
    auto wire = [this](QAction* action, auto handler) {
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, handler);
    };
    if (services_.settingsStore)
        wire(preferenceAction_, [this]() { showPreferences(); });
    if (services_.eventLog) {
        wire(saveLogAction_, [this]() { saveEventLogAs(); });
        wire(loadLogAction_, [this]() { openEventLogFile(); });
    }
    if (mailSetupDialog_)
        wire(mailAction_, [this]() { notify::showMailSetup(*mailSetupDialog_, *mail_); });
    // The maintenance items are wired unconditionally because the controller always exists; the
    // lambdas hold its raw pointer, owned by this window for its whole life.
    MaintenanceController* m = maintenance_.get();
    wire(setupAction_, [m]() { m->showSetup(); });
    wire(changeSizeAction_, [m]() { m->changeMirrorSize(); });
    wire(changeModeAction_, [m]() { m->changeRaidMode(); });
    wire(startRebuildAction_, [m]() { m->startRebuild(); });
    wire(updateAction_, [m]() { m->updateFirmware(); });
    // The controller brings the Setup menu's items up to date each time it is about to open.
    connect(setupMenu_, &QMenu::aboutToShow, m, &MaintenanceController::updateSetupMenu);
}

void MainWindow::buildMenus()
{
    // A null slot leaves the item disabled until wireSubsystemMenus enables it; the object names
    // set here are what menuAction looks up.
    auto add = [this](QMenu* menu, const char* name, const char* text, void (MainWindow::*slot)()) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        if (slot)
            connect(action, &QAction::triggered, this, slot);
        else
            action->setEnabled(false); // its subsystem is not wired in yet
        return action;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("miFileMenu"));
    add(file, "miRescan", "&Rescan", &MainWindow::rescan);
    file->addSeparator();
    add(file, "miExit", "E&xit", &MainWindow::exitFromMenu);

    setupMenu_ = menuBar()->addMenu(QStringLiteral("&Setup"));
    setupMenu_->setObjectName(QStringLiteral("miSetupMenu"));
    preferenceAction_ = add(setupMenu_, "miPreference", "&Preference...", nullptr);
    setupMenu_->addSeparator();
    setupAction_ = add(setupMenu_, "miSetup", "Duplex Guard &Setup...", nullptr);
    changeSizeAction_ = add(setupMenu_, "miChangeSize", "&Extend Mirror Size...", nullptr);
    changeModeAction_ = add(setupMenu_, "miChangeMode", "&Change RAID Mode...", nullptr);
    startRebuildAction_ = add(setupMenu_, "miStartRebuild", "Start rebuilding...", nullptr);
    updateAction_ = add(setupMenu_, "miUpdate", "&Update Firmware...", nullptr);
    setupMenu_->addSeparator();
    mailAction_ = add(setupMenu_, "miMail", "Mail Notification Setup...", nullptr);

    QMenu* log = menuBar()->addMenu(QStringLiteral("Event &Log"));
    log->setObjectName(QStringLiteral("miLogMenu"));
    saveLogAction_ = add(log, "miSave", "&Save Event Log...", nullptr);
    loadLogAction_ = add(log, "miLoad", "&Open Event Log...", nullptr);

    // About is an action placed directly on the menu bar, with no drop-down.
    QAction* about = menuBar()->addAction(QStringLiteral("&About!"));
    about->setObjectName(QStringLiteral("miAboutBox"));
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);

    // The tray menu is built even without a tray; buildTray attaches it only when a tray icon is
    // created.
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("PopupMenu1"));
    add(trayMenu_, "miTrayShow", "&Show Twin Harbor Utility", &MainWindow::showFromTray);
    add(trayMenu_, "miTrayExit", "E&xit Twin Harbor Utility", &MainWindow::exitFromTray);
}

void MainWindow::buildPages()
{
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(pages_);
    statusPage_ = addPage(pages_, "TabSheet1", "Status List");
    informationTab_ = addPage(pages_, "TabSheet2", "Duplex Guard Information");
    eventLogPage_ = addPage(pages_, "TabSheet3", "Event Log");

    statusTable_ = new QTableView(statusPage_);
    statusTable_->setObjectName(QStringLiteral("Grid1"));
    statusTable_->setAccessibleName(QStringLiteral("Enclosure status list"));
    statusTable_->setModel(&statusList_);
    statusTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    statusTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    statusTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statusTable_->verticalHeader()->hide();
    // Rows keep a fixed height of kGridRowHeight pixels, and the user cannot resize them.
    statusTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    statusTable_->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    statusTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    statusTable_->horizontalHeader()->setStretchLastSection(true);
    statusTable_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(kGridFontPixels);
    statusTable_->setFont(font);
    for (int column = 0; column < StatusListModel::kColumns; ++column)
        statusTable_->setColumnWidth(column, kGrid1Widths[column]);
    statusTable_->setItemDelegate(new StatusCellDelegate(statusTable_));
    statusPage_->layout()->addWidget(statusTable_);
    // The row is checked in status list numbering (model row plus kStatusListFirstRow) against the
    // table's count; a refused row leaves selected_ and the menus as they were.
    connect(statusTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid()
                    || !canSelectRow(current.row() + kStatusListFirstRow, table_.count))
                    return;
                selected_ = current.row();
                selectionChanged();
            });
    // Double-click or Enter on a row opens its information page.
    connect(statusTable_, &QAbstractItemView::activated, this,
            [this]() { pages_->setCurrentWidget(informationTab_); });

    informationPage_ = new InformationPage(informationTab_);
    informationTab_->layout()->addWidget(informationPage_);
    connect(informationPage_, &InformationPage::previousClicked, this, &MainWindow::showPrevious);
    connect(informationPage_, &InformationPage::nextClicked, this, &MainWindow::showNext);
    // Every page change, by the user or by setCurrentWidget, runs onPageChanged.
    connect(pages_, &QTabWidget::currentChanged, this, &MainWindow::onPageChanged);
}

void MainWindow::buildTray()
{
    // The injected check takes precedence over Qt's own. Without a tray trayIcon_ stays null,
    // which startShell and changeEvent read as no way back to a hidden window.
    const bool available = services_.trayAvailable ? services_.trayAvailable()
                                                   : QSystemTrayIcon::isSystemTrayAvailable();
    if (!available)
        return;
    trayIcon_ = new QSystemTrayIcon(QIcon(artwork::trayIcon()), this);
    trayIcon_->setObjectName(QStringLiteral("TrayIcon1"));
    trayIcon_->setContextMenu(trayMenu_);
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click opens nothing; the menu is on the right button.
                if (reason == QSystemTrayIcon::DoubleClick)
                    restoreFromTray();
            });
}

QAction* MainWindow::menuAction(const QString& objectName) const
{
    // findChild searches all descendants and returns null when no action carries that name.
    return findChild<QAction*>(objectName);
}

void MainWindow::addLogEntry(int bus, int target, const QString& text)
{
    // Without an event log, the entry is dropped.
    if (!services_.eventLog)
        return;
    if (!logLoaded_) {
        // Ended before the initial scan loaded the log: load it now, so the
        // grid holds the log's earlier lines before this entry, as the file
        // does.
        services_.eventLog->loadEventLog();
        logLoaded_ = true;
    }
    services_.eventLog->addLogEntry(bus, target, text);
}

// The checks run in order: privilege, pausing the monitor service, loading the bus, the event log
// file, the settings, then the title and tray. Each failure clears appRunning_, which later makes
// shutDown do nothing.
bool MainWindow::runStartupChecks()
{
    appRunning_ = true;
    if (services_.hasDeviceAccess) {
        if (!services_.hasDeviceAccess()) {
            appRunning_ = false;
            explainRefusal(StartupRefusal::NoDeviceAccess);
            services_.prompt.error(
                QStringLiteral(
                    "You must have the privilege of administrators to execute this program!"),
                kCaption);
            return false;
        }
        // The service is paused only when a privilege check exists, and every later failure path
        // resumes it under the same condition.
        services_.serviceControl.setMonitorServicePaused(true);
    }

    // Any result of zero or below counts as a failure to load the bus.
    if (services_.transport.load() <= 0) {
        appRunning_ = false;
        explainRefusal(StartupRefusal::BusNotInitialized);
        services_.prompt.error(QStringLiteral("ASPI can't be initialized!"), kCaption);
        if (services_.hasDeviceAccess)
            services_.serviceControl.setMonitorServicePaused(false);
        return false;
    }

    if (services_.eventLog)
        services_.eventLog->checkEventLogFile();
    if (services_.settingsStore) {
        services_.settingsStore->loadSettings(settings_, services_.prompt);
        // A settings load problem is only reported through explainRefusal; start-up continues with
        // whatever loadSettings left.
        if (!services_.settingsStore->loadProblem().isEmpty())
            explainRefusal(StartupRefusal::SettingsMissing);
    }

    const QString title = QStringLiteral("%1 Utility").arg(kProduct);
    setWindowTitle(title);
    // The tray is built only once every check that can refuse the start has passed.
    buildTray();
    if (trayIcon_) {
        trayIcon_->setToolTip(title);
        trayIcon_->show();
    }
    return true;
}

void MainWindow::explainRefusal(StartupRefusal refusal)
{
    if (services_.explainRefusal)
        services_.explainRefusal(refusal);
}

void MainWindow::startShell()
{
    // Three cases: ShowOnStart shows the window, and showEvent brings the splash whose activation
    // starts the scan. No ShowOnStart with a tray stays hidden and queues the scan. No ShowOnStart
    // without a tray shows the window with no splash and queues the scan. Queued calls run once
    // the event loop runs.
    if (settings_.showOnStart || !trayIcon_) {
        // Without a tray there would be no way back to a hidden window, so
        // it starts on screen; the splash still follows ShowOnStart.
        show();
        if (!settings_.showOnStart)
            QMetaObject::invokeMethod(this, &MainWindow::initialScan, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(this, &MainWindow::initialScan, Qt::QueuedConnection);
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow: the first showing at start-up brings the splash.
    if (initialPoll_ && settings_.showOnStart && !initialScanDone_ && !splash_->isVisible())
        splash_->show();
}

void MainWindow::initialScan()
{
    // Also nothing to do when the program was told to end before the
    // posted scan came round.
    if (initialScanDone_ || terminating_)
        return;
    initialScanDone_ = true;

    // On failure this path saves the settings, unloads the bus and resumes the service itself;
    // with appRunning_ cleared, shutDown later skips its steps, including the "closed" entry.
    if (!discovery_.scanEnclosures()) {
        appRunning_ = false;
        splash_->hide();
        services_.prompt.error(QStringLiteral("%1 not found!").arg(kProduct), kCaption);
        if (services_.settingsStore)
            services_.settingsStore->saveSettings(settings_);
        services_.transport.unload();
        if (services_.hasDeviceAccess)
            services_.serviceControl.setMonitorServicePaused(false);
        terminate();
        return;
    }

    if (services_.eventLog)
        services_.eventLog->loadEventLog();
    // Set even without an event log, so addLogEntry never loads the log a second time.
    logLoaded_ = true;
    pages_->setCurrentWidget(eventLogPage_);
    // The first enclosure in the table is selected; the event log page stays current until the
    // status page is chosen after the first poll.
    setSelectedIndex(0);

    addLogEntry(-1, -1, programText("%1 Utility %2 started."));
    if (settings_.enableMailNotify && mail_)
        mail_->connectMailServer();
    if (terminating_)
        return; // ended during the mail server's greeting
    // The poll starts its status summary clock now. Its mail goes through
    // the desktop notifier, which also tells the desktop while hidden.
    desktopNotifier_->setMailSink(mail_ ? static_cast<MailSink*>(mail_.get()) : mailOff_.get());
    poller_ = std::make_unique<Poller>(
        table_, commands_, services_.clock, settings_,
        services_.eventLog ? static_cast<EventLogSink&>(*services_.eventLog) : g_noEventLog,
        *desktopNotifier_, *this);
    // The poller is wired before its first poll, so that poll's signals already reach the window.
    connectPoller();

    runInitialPoll();
    poller_->writeStatusSummary();

    pages_->setCurrentWidget(statusPage_);
    // pollTimerArmed_ lets pollFinished restart the timer from now on; only from here does the
    // timer have its interval.
    pollTimer_.setInterval(settings_.updateTimer * kMsPerSecond);
    pollTimerArmed_ = true;
    pollTimer_.start();
    emit initialScanFinished();
}

void MainWindow::connectPoller()
{
    Poller* poller = poller_.get();
    // First, so that a pop-up is seen while the window is still hidden.
    desktopNotifier_->watch(*poller);
    // Stopping at the start and restarting at the end keeps polls from overlapping and counts each
    // interval from the end of the previous poll.
    connect(poller, &Poller::pollStarted, this, [this]() { pollTimer_.stop(); });
    connect(poller, &Poller::pollFinished, this, [this]() {
        // A rescan deferred during the poll runs first; rescan restarts the timer itself.
        if (rescanPending_ && !poller_->isPolling() && !terminating_) {
            rescanPending_ = false;
            rescan();
            return; // it restarts the timer
        }
        // Before the initial scan arms it, the timer has no interval yet.
        if (pollTimerArmed_ && !terminating_ && !poller_->isPolling())
            pollTimer_.start();
    });
    connect(poller, &Poller::statusUpdated, &statusList_, &StatusListModel::setStatus);
    connect(poller, &Poller::popUpWanted, this, &MainWindow::popUpWindow);
    connect(poller, &Poller::compareEnded, this, &MainWindow::onCompareEnded);
    connect(poller, &Poller::enclosurePolled, this, &MainWindow::onEnclosurePolled);
    connect(poller, &Poller::reidentifyWanted, &discovery_,
            &EnclosureDiscovery::refreshEnclosureIdentity);
    connect(poller, &Poller::warningRaised, this,
            [this](int, const QString& message, const QString& caption) {
                // Not modal: the polls go on while it is open.
                services_.prompt.open(message, caption, PromptIcon::Warning);
            });
    connect(poller, &Poller::rescanWanted, this, &MainWindow::rescan);
}

void MainWindow::onCompareEnded(int index)
{
    // The enclosure whose compare ended becomes the selection, and its panel is refreshed fully
    // when the information page is showing.
    setSelectedIndex(index);
    if (isInformationPageShowing())
        refreshInformationPanel(index, true);
}

void MainWindow::onEnclosurePolled(int index, bool operationRunning, bool rescanPending,
                                   bool poppedUp)
{
    // Only the selected enclosure's poll updates the menus and the panel; with a rescan pending
    // the panel is not refreshed, since the table's slots may change.
    if (index != selected_)
        return;
    setMaintenanceMenus(operationRunning);
    if (isInformationPageShowing() && !rescanPending)
        refreshInformationPanel(index, poppedUp);
}

void MainWindow::runInitialPoll()
{
    // Every discovery ends here: the user changes pages only while there is
    // an enclosure to show (the program itself still may).
    pages_->tabBar()->setEnabled(table_.count > 0);
    // After the first call initialPoll_ stays false, so showEvent no longer brings the splash.
    initialPoll_ = true;
    if (poller_)
        poller_->runInitialPoll();
    initialPoll_ = false;
}

void MainWindow::setSelectedIndex(int index)
{
    // Out-of-range indexes are ignored, including -1 and every index while the table is empty.
    if (index < 0 || index >= table_.count)
        return;
    selected_ = index;
    statusTable_->selectRow(index);
}

void MainWindow::selectionChanged()
{
    if (selected_ < 0 || selected_ >= table_.count)
        return;
    // The maintenance menus follow whether an operation is running on the selected enclosure.
    setMaintenanceMenus(operationRunning(table_.entries[static_cast<std::size_t>(selected_)]));
}

void MainWindow::onPageChanged()
{
    if (pages_->currentWidget() == statusPage_)
        statusTable_->setFocus(); // statusPageShown
    if (pages_->currentWidget() != informationTab_ || table_.count == 0)
        return;
    // The row is worked out in status list numbering and converted back by subtracting
    // kStatusListFirstRow before it is selected.
    const int row = dataRowOrFirst(selected_ + kStatusListFirstRow,
                                   statusList_.rowCount() + kStatusListFirstRow);
    setSelectedIndex(row - kStatusListFirstRow);
    // Also when the row stayed: the menus follow the enclosure's latest state.
    selectionChanged();
    refreshInformationPanel(selected_, true);
}

void MainWindow::showPrevious()
{
    // Results outside the table are ignored by setSelectedIndex, so the selection then stays where
    // it was.
    const int row = previousRow(selected_ + kStatusListFirstRow);
    setSelectedIndex(row - kStatusListFirstRow);
    refreshInformationPanel(selected_, true);
}

void MainWindow::showNext()
{
    const int row =
        nextRow(selected_ + kStatusListFirstRow, statusList_.rowCount() + kStatusListFirstRow);
    setSelectedIndex(row - kStatusListFirstRow);
    refreshInformationPanel(selected_, true);
}

void MainWindow::rescan()
{
    if (poller_ && poller_->isPolling()) {
        // Asked from inside a poll (a menu click while the mail is sent):
        // rediscovering now would hand the poll's slots to other enclosures.
        qCDebug(lcPoll) << "rescan deferred until the poll ends";
        rescanPending_ = true;
        return;
    }
    // Log entries are suspended and the timer stopped for the whole rediscovery, then both are
    // restored in reverse order.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (services_.eventLog)
        services_.eventLog->setLogSuspended(true);
    pollTimer_.stop();

    // The bus is reloaded so that adapters attached since the last load are seen.
    services_.transport.unload();
    services_.transport.load(); // a failure shows up as no adapters below

    pages_->setCurrentWidget(statusPage_);
    if (discovery_.scanEnclosures()) {
        // A status summary is written only when enclosures were found and the poller exists.
        if (poller_)
            poller_->writeStatusSummary();
    } else {
        discovery_.showNoEnclosure();
    }
    runInitialPoll();

    pollTimer_.start();
    if (services_.eventLog)
        services_.eventLog->setLogSuspended(false);
    QApplication::restoreOverrideCursor();
}

bool MainWindow::exitProgram(bool force)
{
    // An OS-driven close logs its entry and ends without asking; otherwise the user confirms
    // unless force is set. False is returned only when the user declines.
    if (closingByOs_) {
        addLogEntry(-1, -1, programText("%1 Utility %2 closed by OS."));
        terminate();
        return true;
    }
    if (!force
        && !services_.prompt.confirm(QStringLiteral("Are you sure to exit the program?"), kCaption))
        return false;
    terminate();
    return true;
}

void MainWindow::endSessionByOS()
{
    if (terminating_)
        return; // a second signal while already ending
    closingByOs_ = true;
    exitProgram(true);
}

void MainWindow::terminate()
{
    // terminate only stops the work and asks the event loop to quit; the closing entry, saving the
    // settings and freeing the bus belong to shutDown.
    terminating_ = true;
    // The end may be asked from inside a mail wait (a signal, the menu): the
    // wait ends now, and the poll around it logs nothing after the closing lines.
    if (smtp_)
        smtp_->cancelWaits();
    if (poller_)
        poller_->stop();
    pollTimer_.stop();
    emit terminateRequested();
}

void MainWindow::shutDown()
{
    // shutDown runs at most once and only after a start that succeeded and an initial scan that
    // did not fail.
    if (destroyed_ || !appRunning_)
        return;
    destroyed_ = true;
    // addLogEntry loads the log first if the initial scan never did, so this entry follows the
    // log's earlier lines.
    addLogEntry(-1, -1, programText("%1 Utility %2 closed."));
    pollTimer_.stop();
    if (services_.settingsStore)
        services_.settingsStore->saveSettings(settings_);
    services_.transport.unload();
    if (mail_)
        mail_->quitIfConnected();
    if (services_.hasDeviceAccess)
        services_.serviceControl.setMonitorServicePaused(false);
    // The tray icon is hidden last, after the service has been resumed.
    if (trayIcon_)
        trayIcon_->hide();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Minimized, the window goes to the tray as on closing; without a tray
    // it stays on the taskbar, the only way back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayIcon_)
        QTimer::singleShot(0, this, [this]() {
            if (isMinimized())
                hide();
        });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The close button hides the window instead of closing it, unless the program is already
    // ending.
    if (closingByOs_ || terminating_) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
}

void MainWindow::exitFromMenu()
{
    exitProgram(false);
}

void MainWindow::exitFromTray()
{
    exitProgram(false);
}

void MainWindow::showFromTray()
{
    restoreFromTray();
}

void MainWindow::restoreFromTray()
{
    // Once appRunning_ is false, as after "not found", the window is not brought back.
    if (!appRunning_)
        return;
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::setDesktopNotifications(DesktopNotifications* notifications)
{
    desktopNotifier_->setNotifications(notifications);
    // Clicking a desktop notice opens the information page of the enclosure it names.
    if (notifications)
        notifications->setShowHandler(
            [this](int host, int target) { showEnclosureInformation(host, target); });
}

void MainWindow::showEnclosureInformation(int host, int target)
{
    int index = -1;
    // A linear search by host and target; with duplicates the last match wins, and no match leaves
    // -1.
    for (int i = 0; i < table_.count; ++i) {
        const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(i)];
        if (entry.hostAdapter == host && entry.targetId == target)
            index = i;
    }
    // With index -1 popUpWindow keeps the selection and only restores the window.
    popUpWindow(index);
    if (index < 0) // gone since the notice: the window alone
        return;
    // Already on the information page, currentChanged would not fire, so the panel is refreshed
    // directly; otherwise the page change runs onPageChanged, which refreshes it.
    if (pages_->currentWidget() == informationTab_)
        refreshInformationPanel(selected_, true);
    else
        pages_->setCurrentWidget(informationTab_);
}

void MainWindow::showAbout()
{
    aboutBox_->exec();
}

void MainWindow::showPreferences()
{
    if (!services_.settingsStore)
        return;
    // The interval changes only when the dialog reports that its settings were applied.
    if (th::showPreferences(*preferenceDialog_, settings_, *services_.settingsStore))
        pollTimer_.setInterval(settings_.updateTimer * kMsPerSecond);
}

void MainWindow::saveEventLogAs()
{
    if (services_.eventLog)
        th::saveEventLogAs(*services_.eventLog, services_.prompt, services_.fileDialogs);
}

void MainWindow::openEventLogFile()
{
    if (services_.eventLog)
        th::openEventLogFile(*services_.eventLog, *history_, services_.prompt,
                             services_.fileDialogs, this);
}

// ---- PollQueries ----

QString MainWindow::statusListCell(int row, int column) const
{
    // The poll counts the title row as row 0.
    if (row == 0)
        return statusList_.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // Rows from 1 on are data rows, shifted by kStatusListFirstRow to the model's own numbering.
    return statusList_.text(row - kStatusListFirstRow, column);
}

bool MainWindow::continueScanOnBadSector() const
{
    return maintenance_->continueScanOnBadSector();
}

void MainWindow::popUpWindow(int index)
{
    // An invalid index keeps the current selection, but the window is still restored.
    if (index >= 0 && index < table_.count)
        setSelectedIndex(index);
    restoreFromTray();
}

void MainWindow::setMaintenanceMenus(bool busy)
{
    maintenance_->setMaintenanceMenus(busy);
}

bool MainWindow::isInformationPageShowing() const
{
    // While the window is hidden in the tray the page never counts as showing, so polls skip the
    // panel refresh.
    return isVisible() && pages_->currentWidget() == informationTab_;
}

void MainWindow::refreshInformationPanel(int index, bool full)
{
    if (index < 0 || index >= table_.count)
        return;
    InformationContext context;
    context.selectedIndex = selected_;
    // The row count is given in status list numbering, including the title row offset.
    context.statusListRowCount = statusList_.rowCount() + kStatusListFirstRow;
    // Once the poller exists the panel uses the poll's tick, so its times match the poll's; before
    // that it reads the clock directly.
    context.nowTick = poller_ ? poller_->currentTick() : services_.clock.tickCount();
    informationPage_->refreshInformationPanel(table_.entries[static_cast<std::size_t>(index)], full,
                                              context);
}

// ---- MaintenanceHost ----

QAction* MainWindow::maintenanceAction(MaintenanceMenu item) const
{
    switch (item) {
    case MaintenanceMenu::Setup:
        return setupAction_;
    case MaintenanceMenu::ExtendMirrorSize:
        return changeSizeAction_;
    case MaintenanceMenu::ChangeRaidMode:
        return changeModeAction_;
    case MaintenanceMenu::StartRebuild:
        return startRebuildAction_;
    case MaintenanceMenu::UpdateFirmware:
        return updateAction_;
    }
    // Reached only for values outside the enum's listed items; setMenuEnabled and setMenuVisible
    // ignore a null action.
    return nullptr;
}

void MainWindow::setMenuEnabled(MaintenanceMenu item, bool enabled)
{
    if (QAction* action = maintenanceAction(item))
        action->setEnabled(enabled);
}

void MainWindow::setMenuVisible(MaintenanceMenu item, bool visible)
{
    if (QAction* action = maintenanceAction(item))
        action->setVisible(visible);
}

void MainWindow::setCompareLook(bool running)
{
    informationPage_->setCompareLook(running);
}

void MainWindow::setScanLook(bool running)
{
    informationPage_->setScanLook(running);
}

void MainWindow::setCompareEnabled(bool enabled)
{
    informationPage_->setCompareEnabled(enabled);
}

void MainWindow::setScanEnabled(bool enabled)
{
    informationPage_->setScanEnabled(enabled);
}

void MainWindow::setBusyCursor(bool busy)
{
    // Qt keeps override cursors on a stack, so every call with true needs a matching call with
    // false.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::processPendingEvents()
{
    // Pending events, timers and user input included, run here, so handlers of this window can run
    // in the middle of a maintenance command.
    QCoreApplication::processEvents();
}

} // namespace th
