/*
 * The main window: it builds the menus, the three pages and the tray, and owns the enclosure
 * table, the status list model, discovery, the poller, mail and the maintenance controller.
 * Start-up runs in order: the constructor builds widgets and dialogs, FormCreate checks privilege
 * and the library and loads settings, and startShell shows or hides the window and brings on
 * InitialScan, either posted or through the splash's activated signal. InitialScan scans the
 * enclosures, loads the event log, creates the Poller and arms the mirror-status timer. The window
 * serves as the poll's and the maintenance controller's host, so they set status cells, selection,
 * menus and the information page through it. Ending goes through terminate and terminateRequested;
 * FormDestroy, called from the destructor, logs, saves settings, frees the library and continues
 * the monitor service.
 */
#include "app/ui/form_main.h"

#include "app/lib_getwnver.h"
#include "eventlog/event_log.h"
#include "eventlog/ui/event_log_grid.h"
#include "eventlog/ui/form_history.h"
#include "maintenance/ui/maintenance_controller.h"
#include "monitor/navigation.h"
#include "monitor/ui/information_page.h"
#include "notify/mail_notifier.h"
#include "notify/smtp_client.h"
#include "notify/ui/mail_setup_dlg.h"
#include "settings/settings_store.h"
#include "settings/ui/preference_dlg.h"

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
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this helper sits at global
    // scope.
    Q_INIT_RESOURCE(app);
}

namespace th {

namespace {

const QString kProduct = QStringLiteral("Twin Harbor");
const QString kVersion = QStringLiteral("version 1.00");
const QString kCaption = QStringLiteral("Twin Harbor");

// For example "%1 Utility %2 started." becomes "Twin Harbor Utility version 1.00 started.".
QString programText(const char* format)
{
    // The program-level texts are "%s Utility %s ..." with the product and version.
    return QString::fromLatin1(format).arg(kProduct, kVersion);
}

// One width per status-list column; the loop in buildPages indexes this array up to
// StatusListModel::kColumns.
constexpr int kGrid1Widths[] = {115, 286, 161};
constexpr int kGridRowHeight = 20;
constexpr int kGridFontPixels = 13;
constexpr int kMsPerSecond = 1000;

// Each page gets a zero-margin vertical layout, so later code adds its widget through
// sheet->layout().
QWidget* addPage(QTabWidget* tabs, const char* objectName, const char* title)
{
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
    void QueueMailEvent(int, int, const QString&) override {}
    void SendPendingMail() override {}
};

/// Logging for the poll and the maintenance commands while no event log
/// is given (tests of the window alone).
class NoEventLog final : public EventLogSink {
public:
    void AddLogEntry(int, int, const QString&) override {}
};

// A single static instance, so references to it stay valid for as long as the poller or the
// maintenance controller holds them.
NoEventLog g_noEventLog;

} // namespace

// discovery_ keeps references to commands_, table_ and statusList_, so by the rules of the
// language those members must be declared before it for the initialisers to see built objects.
TForm_Main::TForm_Main(MainWindowServices services, QString startDirectory, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      startDirectory_(std::move(startDirectory)),
      commands_(services_.aspi),
      discovery_(services_.aspi, commands_, table_, statusList_)
{
    // Registered before any ":/app/..." icon is loaded below.
    initAppResources();
    setObjectName(QStringLiteral("Form_Main"));
    setWindowIcon(QIcon(QStringLiteral(":/app/icon.svg")));
    buildMenus();
    buildPages();
    Timer_MirrorStatus.setObjectName(QStringLiteral("Timer_MirrorStatus"));
    // The timer is only started in InitialScan, but the guard keeps a timeout from reaching a
    // poller that does not exist yet.
    connect(&Timer_MirrorStatus, &QTimer::timeout, this, [this]() {
        if (poller_)
            poller_->Timer_MirrorStatusTimer();
    });
    // Mail is built only when an account store is given; otherwise MailNotBuilt stands in, so the
    // poller always has a MailSink.
    if (services_.mailAccounts) {
        smtp_ = std::make_unique<notify::SyncSmtpClient>(services_.clock);
        mail_ = std::make_unique<notify::MailNotifier>(settings_, *services_.mailAccounts,
                                                       services_.prompt, services_.clock, *smtp_,
                                                       startDirectory_);
        // Mail setup saves the settings through the store when one exists, and does nothing
        // otherwise.
        mail_->setSaveSettings([this]() {
            if (services_.settingsStore)
                services_.settingsStore->SaveSettings(settings_);
        });
    } else {
        mailOff_ = std::make_unique<MailNotBuilt>();
    }

    // The dialogs, created once and kept for the whole run.
    EventLogSink& log = services_.eventLog ? static_cast<EventLogSink&>(*services_.eventLog)
                                           : g_noEventLog;
    // The maintenance controller logs to the event log when there is one, and to the shared no-op
    // sink otherwise.
    maintenance_ = std::make_unique<MaintenanceController>(
        MaintenanceController::Services{commands_, table_, *this, services_.prompt,
                                        services_.fileDialogs, services_.power, log},
        this);
    PreferenceDlg = new TPreferenceDlg(services_.prompt, this);
    if (mail_)
        MailSetupDlg = new notify::TMailSetupDlg(services_.prompt, this);
    Form_History = new TForm_History(this);
    // The Window flag makes the history viewer a separate top-level window while this form still
    // owns it.
    Form_History->setWindowFlag(Qt::Window);
    connect(informationPage_, &InformationPage::compareClicked, maintenance_.get(),
            &MaintenanceController::btnCompareClick);
    connect(informationPage_, &InformationPage::scanClicked, maintenance_.get(),
            &MaintenanceController::btnScanClick);
    Form_Logo = new TForm_Logo(this);
    // The splash's activated signal is one of the ways InitialScan is started; InitialScanDone
    // keeps it to a single run.
    connect(Form_Logo, &TForm_Logo::activated, this, &TForm_Main::InitialScan);
    // The re-scan may have put enclosures into other slots of the table, so
    // each slot's cached pages are read afresh before the next poll compares
    // against them, as after File > Rescan.
    connect(&discovery_, &EnclosureDiscovery::arrivalRescanDone, this, [this](bool found) {
        // When the arrival rescan found nothing, the no-enclosure view is shown before the poll
        // runs over the empty table.
        if (!found)
            discovery_.showNoEnclosure();
        runInitialPoll();
    });
    AboutBox = new TAboutBox(services_.prompt, services_.urlOpener, this);
    wireSubsystemMenus();
    if (services_.eventLog)
        TabSheet3->layout()->addWidget(new ui::EventLogGrid(*services_.eventLog, TabSheet3));
    // The designed client size, unless the pages need more to show whole.
    const int menuHeight = menuBar()->sizeHint().height();
    // The window is at least kClientSize and grows to the pages' size hint, plus the menu bar's
    // height, since resize() counts the menu bar as part of the window.
    resize(kClientSize.expandedTo(PageControl1->sizeHint()) + QSize(0, menuHeight));
}

TForm_Main::~TForm_Main()
{
    // FormDestroy has its own guard, so this call does nothing when the window was already torn
    // down or never ran.
    FormDestroy();
}

void TForm_Main::wireSubsystemMenus()
{
    // Each name must be one given in buildMenus, which creates these actions disabled; wiring
    // enables an action and connects it.
    auto wire = [this](const char* name, auto handler) {
        QAction* action = menuAction(QString::fromLatin1(name));
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, handler);
    };
    // An item whose service is missing stays disabled: preferences need the settings store, save
    // and load need the event log, and mail needs its setup dialog.
    if (services_.settingsStore)
        wire("miPreference", [this]() { miPreferenceClick(); });
    if (services_.eventLog) {
        wire("miSave", [this]() { miSaveClick(); });
        wire("miLoad", [this]() { miLoadClick(); });
    }
    if (MailSetupDlg)
        wire("miMail", [this]() { notify::miMailClick(*MailSetupDlg, *mail_); });
    MaintenanceController* m = maintenance_.get();
    wire("miSetup", [m]() { m->miSetupClick(); });
    wire("miChangeSize", [m]() { m->miChangeSizeClick(); });
    wire("miChangeMode", [m]() { m->miChangeModeClick(); });
    wire("miStartRebuild", [m]() { m->miStartRebuildClick(); });
    wire("miUpdate", [m]() { m->miUpdateClick(); });
    // Just before the Setup menu opens, the controller is asked to bring its items up to date.
    connect(findChild<QMenu*>(QStringLiteral("miSetupMenu")), &QMenu::aboutToShow, m,
            &MaintenanceController::miSetupMenuClick);
}

void TForm_Main::buildMenus()
{
    // An action created without a slot starts disabled and is enabled later by wireSubsystemMenus.
    auto add = [this](QMenu* menu, const char* name, const char* text, void (TForm_Main::*slot)()) {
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
    add(file, "miRescan", "&Rescan", &TForm_Main::miRescanClick);
    file->addSeparator();
    add(file, "miExit", "E&xit", &TForm_Main::miExitClick);

    QMenu* setup = menuBar()->addMenu(QStringLiteral("&Setup"));
    setup->setObjectName(QStringLiteral("miSetupMenu"));
    add(setup, "miPreference", "&Preference...", nullptr);
    setup->addSeparator();
    add(setup, "miSetup", "Duplex Guard &Setup...", nullptr);
    add(setup, "miChangeSize", "&Extend Mirror Size...", nullptr);
    add(setup, "miChangeMode", "&Change RAID Mode...", nullptr);
    add(setup, "miStartRebuild", "Start rebuilding...", nullptr);
    add(setup, "miUpdate", "&Update Firmware...", nullptr);
    setup->addSeparator();
    add(setup, "miMail", "Mail Notification Setup...", nullptr);

    QMenu* log = menuBar()->addMenu(QStringLiteral("Event &Log"));
    log->setObjectName(QStringLiteral("miLogMenu"));
    add(log, "miSave", "&Save Event Log...", nullptr);
    add(log, "miLoad", "&Open Event Log...", nullptr);

    // About is an action placed straight on the menu bar, with no menu under it.
    QAction* about = menuBar()->addAction(QStringLiteral("&About!"));
    about->setObjectName(QStringLiteral("miAboutBox"));
    connect(about, &QAction::triggered, this, &TForm_Main::miAboutBoxClick);

    // The tray's context menu is built even when no tray icon will be created.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    add(PopupMenu1, "miTrayShow", "&Show Twin Harbor Utility", &TForm_Main::miTrayShowClick);
    add(PopupMenu1, "miTrayExit", "E&xit Twin Harbor Utility", &TForm_Main::miTrayExitClick);
}

void TForm_Main::buildPages()
{
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(PageControl1);
    TabSheet1 = addPage(PageControl1, "TabSheet1", "Status List");
    TabSheet2 = addPage(PageControl1, "TabSheet2", "Duplex Guard Information");
    TabSheet3 = addPage(PageControl1, "TabSheet3", "Event Log");

    Grid1 = new QTableView(TabSheet1);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->setModel(&statusList_);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->verticalHeader()->hide();
    Grid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid1->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    Grid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grid1->horizontalHeader()->setStretchLastSection(true);
    Grid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(kGridFontPixels);
    Grid1->setFont(font);
    for (int column = 0; column < StatusListModel::kColumns; ++column)
        Grid1->setColumnWidth(column, kGrid1Widths[column]);
    Grid1->setItemDelegate(new StatusCellDelegate(Grid1));
    TabSheet1->layout()->addWidget(Grid1);
    // Rows the navigation rules refuse leave selected_ unchanged; a valid row becomes the
    // selection and updates the maintenance menus.
    connect(Grid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid() || !canSelectRow(current.row() + kStatusListFirstRow,
                                                        table_.count))
                    return;
                selected_ = current.row();
                selectionChanged();
            });
    // Double-click or Enter on a row opens its information page.
    connect(Grid1, &QAbstractItemView::activated, this,
            [this]() { PageControl1->setCurrentWidget(TabSheet2); });

    informationPage_ = new InformationPage(TabSheet2);
    TabSheet2->layout()->addWidget(informationPage_);
    connect(informationPage_, &InformationPage::previousClicked, this, &TForm_Main::btnLeftClick);
    connect(informationPage_, &InformationPage::nextClicked, this, &TForm_Main::btnRightClick);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm_Main::PageControl1Change);
}

void TForm_Main::buildTray()
{
    // A test hook can decide whether a tray exists; without it, Qt's own check decides.
    const bool available = services_.trayAvailable ? services_.trayAvailable()
                                                   : QSystemTrayIcon::isSystemTrayAvailable();
    if (!available)
        return;
    TrayIcon1 = new QSystemTrayIcon(QIcon(artwork::trayIcon()), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a left click or a double-click restores the window; a right click shows the
                // context menu instead.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    TrayIcon1Restore();
            });
}


QAction* TForm_Main::menuAction(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

// Calls from the poll and the maintenance commands also come through here.
void TForm_Main::AddLogEntry(int bus, int target, const QString& text)
{
    if (!services_.eventLog)
        return;
    // The log is loaded before the first entry is added, so the grid holds the earlier lines
    // before the new one, as the file does.
    if (!logLoaded_) {
        // Ended before the initial scan loaded the log: load it now, so the
        // grid holds the log's earlier lines before this entry, as the file
        // does.
        services_.eventLog->LoadEventLog();
        logLoaded_ = true;
    }
    services_.eventLog->AddLogEntry(bus, target, text);
}

// Returns false when start-up must stop. AppRunning is set to true first and back to false on each
// failure, so FormDestroy skips its cleanup after a failed start.
bool TForm_Main::FormCreate()
{
    AppRunning = true;
    // A test hook may supply the platform code instead of GetWindowsVersion.
    platformCode_ = services_.platformCode ? services_.platformCode() : GetWindowsVersion();

    // Without an administrator check, neither the check nor the service pause happens; every later
    // continue is guarded by the same condition, so pause and continue stay paired.
    if (onNt() && services_.isAdministrator) {
        if (!services_.isAdministrator()) {
            AppRunning = false;
            services_.prompt.error(
                QStringLiteral("You must have the privilege of administrators to execute this program!"),
                kCaption);
            return false;
        }
        // The service is paused only after the privilege check has passed.
        services_.serviceControl.SetMonitorServicePaused(true);
    }

    // A result of zero or below counts as failure; the pause taken above is released before
    // returning.
    if (services_.aspi.LoadAspiLibrary() <= 0) {
        AppRunning = false;
        services_.prompt.error(QStringLiteral("ASPI can't be initialized!"), kCaption);
        if (onNt() && services_.isAdministrator)
            services_.serviceControl.SetMonitorServicePaused(false);
        return false;
    }

    if (services_.eventLog)
        services_.eventLog->CheckEventLogFile();
    if (services_.settingsStore)
        services_.settingsStore->LoadSettings(settings_, services_.prompt);

    // The same title serves the window and the tray tooltip.
    const QString title = QStringLiteral("%1 Utility").arg(kProduct);
    setWindowTitle(title);
    buildTray();
    if (TrayIcon1) {
        TrayIcon1->setToolTip(title);
        TrayIcon1->show();
    }
    return true;
}

void TForm_Main::startShell()
{
    // With ShowOnStart, the window is shown and its showEvent brings the splash, whose activated
    // signal starts the scan. Without ShowOnStart but with no tray, the window is shown and the
    // scan is posted. With a tray and no ShowOnStart, the window stays hidden and the scan is
    // posted.
    if (settings_.showOnStart || !TrayIcon1) {
        // Without a tray there would be no way back to a hidden window, so
        // it starts on screen; the splash still follows ShowOnStart.
        show();
        if (!settings_.showOnStart)
            QMetaObject::invokeMethod(this, &TForm_Main::InitialScan, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(this, &TForm_Main::InitialScan, Qt::QueuedConnection);
    }
}

void TForm_Main::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow: the first showing at start-up brings the splash.
    if (initialPoll_ && settings_.showOnStart && !InitialScanDone && !Form_Logo->isVisible())
        Form_Logo->show();
}

void TForm_Main::InitialScan()
{
    // Also nothing to do when the program was told to end before the
    // posted scan came round.
    if (InitialScanDone || terminating_)
        return;
    // Set before the scan so that a second posted call or splash signal, handled while the scan is
    // running, returns at once.
    InitialScanDone = true;

    // On failure AppRunning is false, so FormDestroy will do nothing; this branch therefore does
    // that cleanup itself (settings, library, service) before ending the program.
    if (!discovery_.ScanEnclosures()) {
        AppRunning = false;
        Form_Logo->hide();
        services_.prompt.error(QStringLiteral("%1 not found!").arg(kProduct), kCaption);
        if (services_.settingsStore)
            services_.settingsStore->SaveSettings(settings_);
        services_.aspi.FreeAspiLibrary();
        if (onNt() && services_.isAdministrator)
            services_.serviceControl.SetMonitorServicePaused(false);
        terminate();
        return;
    }

    // logLoaded_ is set even without an event log, so AddLogEntry never tries to load one later.
    if (services_.eventLog)
        services_.eventLog->LoadEventLog();
    logLoaded_ = true;
    // The Event Log page is shown while the start entry is written and the first poll runs; the
    // status list comes to the front at the end.
    PageControl1->setCurrentWidget(TabSheet3);
    setSelectedIndex(0);

    AddLogEntry(-1, -1, programText("%1 Utility %2 started."));
    if (settings_.enableMailNotify && mail_)
        mail_->ConnectMailServer();
    // The poll starts its status summary clock now.
    poller_ = std::make_unique<Poller>(
        table_, commands_, services_.clock, settings_,
        services_.eventLog ? static_cast<EventLogSink&>(*services_.eventLog) : g_noEventLog,
        mail_ ? static_cast<MailSink&>(*mail_) : *mailOff_, services_.prompt, *this);

    // The first poll fills the status list before the summary is written from it.
    runInitialPoll();
    poller_->WriteStatusSummary();

    PageControl1->setCurrentWidget(TabSheet1);
    // updateTimer is in seconds, so a setting of 5 gives a 5000 ms poll interval.
    Timer_MirrorStatus.setInterval(settings_.updateTimer * kMsPerSecond);
    // From here on setPollTimerEnabled may restart the timer, since it now has an interval.
    pollTimerArmed_ = true;
    Timer_MirrorStatus.start();
    // The screenshot hook in app_main listens for this signal.
    emit initialScanFinished();
}

void TForm_Main::runInitialPoll()
{
    // Every discovery ends here: the user changes pages only while there is
    // an enclosure to show (the program itself still may).
    PageControl1->tabBar()->setEnabled(table_.count > 0);
    // initialPoll_ is true only while RunInitialPoll runs; showEvent also reads it.
    initialPoll_ = true;
    if (poller_)
        poller_->RunInitialPoll();
    initialPoll_ = false;
}

void TForm_Main::setSelectedIndex(int index)
{
    // An out-of-range index leaves both the selection and the grid untouched.
    if (index < 0 || index >= table_.count)
        return;
    selected_ = index;
    Grid1->selectRow(index);
}

void TForm_Main::selectionChanged()
{
    if (selected_ < 0 || selected_ >= table_.count)
        return;
    // The maintenance menus follow whether an operation is running on the selected enclosure.
    SetMaintenanceMenus(operationRunning(table_.entries[static_cast<std::size_t>(selected_)]));
}

void TForm_Main::PageControl1Change()
{
    // Switching to the status list gives the grid keyboard focus.
    if (PageControl1->currentWidget() == TabSheet1)
        Grid1->setFocus(); // TabSheet1Show
    if (PageControl1->currentWidget() != TabSheet2 || table_.count == 0)
        return;
    // The navigation helpers count the title row, so the table index is shifted by
    // kStatusListFirstRow on the way in and out; a selection that is not a data row falls back to
    // the first row.
    const int row = dataRowOrFirst(selected_ + kStatusListFirstRow,
                                   statusList_.rowCount() + kStatusListFirstRow);
    setSelectedIndex(row - kStatusListFirstRow);
    // Also when the row stayed: the menus follow the enclosure's latest state.
    selectionChanged();
    RefreshInformationPanel(selected_, true);
}

void TForm_Main::btnLeftClick()
{
    // previousRow takes no row count, as moving back needs no upper bound.
    const int row = previousRow(selected_ + kStatusListFirstRow);
    setSelectedIndex(row - kStatusListFirstRow);
    RefreshInformationPanel(selected_, true);
}

void TForm_Main::btnRightClick()
{
    const int row =
        nextRow(selected_ + kStatusListFirstRow, statusList_.rowCount() + kStatusListFirstRow);
    setSelectedIndex(row - kStatusListFirstRow);
    RefreshInformationPanel(selected_, true);
}

// While the table is rebuilt, the poll is stopped and log writes are suspended; both are resumed,
// and the override cursor removed, in reverse order at the end.
void TForm_Main::miRescanClick()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (services_.eventLog)
        services_.eventLog->setLogSuspended(true);
    Timer_MirrorStatus.stop();

    // The library is freed and loaded again so the adapters are enumerated afresh; the result is
    // ignored, because a failed load simply makes the scan find nothing.
    services_.aspi.FreeAspiLibrary();
    services_.aspi.LoadAspiLibrary(); // a failure shows up as no adapters below

    PageControl1->setCurrentWidget(TabSheet1);
    if (discovery_.ScanEnclosures()) {
        if (poller_)
            poller_->WriteStatusSummary();
    } else {
        discovery_.showNoEnclosure();
    }
    runInitialPoll();

    Timer_MirrorStatus.start();
    if (services_.eventLog)
        services_.eventLog->setLogSuspended(false);
    QApplication::restoreOverrideCursor();
}

// Returns false only when the user declines the confirmation. An OS-initiated close logs its own
// line and ends without asking, and force skips the question.
bool TForm_Main::ExitProgram(bool force)
{
    if (ClosingByOS) {
        AddLogEntry(-1, -1, programText("%1 Utility %2 closed by OS."));
        terminate();
        return true;
    }
    if (!force
        && !services_.prompt.confirm(QStringLiteral("Are you sure to exit the program?"), kCaption))
        return false;
    terminate();
    return true;
}

void TForm_Main::endSessionByOS()
{
    // ClosingByOS is set before ExitProgram, which reads it to take the no-question branch.
    if (terminating_)
        return; // a second signal while already ending
    ClosingByOS = true;
    ExitProgram(true);
}

// terminating_ makes closeEvent accept, makes InitialScan and setPollTimerEnabled do nothing, and
// stops endSessionByOS from running twice; the signal is queued to QCoreApplication::quit in
// app_main.
void TForm_Main::terminate()
{
    terminating_ = true;
    Timer_MirrorStatus.stop();
    emit terminateRequested();
}

void TForm_Main::FormDestroy()
{
    // destroyed_ keeps this to a single run; AppRunning false means start-up failed, and that path
    // has already done its own cleanup.
    if (destroyed_ || !AppRunning)
        return;
    destroyed_ = true;
    AddLogEntry(-1, -1, programText("%1 Utility %2 closed."));
    Timer_MirrorStatus.stop();
    if (services_.settingsStore)
        services_.settingsStore->SaveSettings(settings_);
    services_.aspi.FreeAspiLibrary();
    if (mail_)
        mail_->quitIfConnected();
    // The same condition as the pause in FormCreate, so the monitor service is continued only when
    // this program paused it.
    if (onNt() && services_.isAdministrator)
        services_.serviceControl.SetMonitorServicePaused(false);
    if (TrayIcon1)
        TrayIcon1->hide();
}

void TForm_Main::closeEvent(QCloseEvent* event)
{
    // Only an OS close or a requested termination really closes the window; the user's close
    // button just hides it, since the program keeps running in the tray.
    if (ClosingByOS || terminating_) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
}

void TForm_Main::miExitClick()
{
    ExitProgram(false);
}

void TForm_Main::miTrayExitClick()
{
    ExitProgram(false);
}

void TForm_Main::miTrayShowClick()
{
    TrayIcon1Restore();
}

void TForm_Main::TrayIcon1Restore()
{
    // After a failed start there is nothing to show, so tray and pop-up requests are ignored.
    if (!AppRunning)
        return;
    showNormal();
    raise();
    activateWindow();
}

void TForm_Main::miAboutBoxClick()
{
    AboutBox->exec();
}

void TForm_Main::miPreferenceClick()
{
    if (!services_.settingsStore)
        return;
    // The poll interval is changed only when the dialog reports that it saved new settings; the
    // running timer picks up the new interval.
    if (th::miPreferenceClick(*PreferenceDlg, settings_, *services_.settingsStore))
        Timer_MirrorStatus.setInterval(settings_.updateTimer * kMsPerSecond);
}

void TForm_Main::miSaveClick()
{
    if (services_.eventLog)
        th::miSaveClick(*services_.eventLog, services_.prompt, services_.fileDialogs);
}

void TForm_Main::miLoadClick()
{
    if (services_.eventLog)
        th::miLoadClick(*services_.eventLog, *Form_History, services_.prompt,
                        services_.fileDialogs, this);
}

// ---- PollHost ----

void TForm_Main::SetStatusCell(int index, const QString& text, int code)
{
    statusList_.setStatus(index, text, code);
}

QString TForm_Main::statusListCell(int row, int column) const
{
    // The poll counts the title row as row 0.
    if (row == 0)
        return statusList_.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // Data rows are shifted back by kStatusListFirstRow to the model's own row numbering.
    return statusList_.text(row - kStatusListFirstRow, column);
}

void TForm_Main::PopUpWindow(int index)
{
    // An out-of-range index still brings the window up, just without changing the selection.
    if (index >= 0 && index < table_.count)
        setSelectedIndex(index);
    TrayIcon1Restore();
}

void TForm_Main::SetSelectedEnclosure(int index, int, int)
{
    setSelectedIndex(index);
}

int TForm_Main::selectedHost() const
{
    // -1 means no enclosure is selected.
    return selected_ >= 0 && selected_ < table_.count
             ? table_.entries[static_cast<std::size_t>(selected_)].hostAdapter
             : -1;
}

int TForm_Main::selectedTarget() const
{
    return selected_ >= 0 && selected_ < table_.count
             ? table_.entries[static_cast<std::size_t>(selected_)].targetId
             : -1;
}

void TForm_Main::SetMaintenanceMenus(bool busy)
{
    maintenance_->SetMaintenanceMenus(busy);
}

bool TForm_Main::isInformationPageShowing() const
{
    return isVisible() && PageControl1->currentWidget() == TabSheet2;
}

void TForm_Main::RefreshInformationPanel(int index, bool full)
{
    if (index < 0 || index >= table_.count)
        return;
    InformationContext context;
    context.selectedIndex = selected_;
    // The row count is given in the navigation helpers' numbering, which includes the title row.
    context.statusListRowCount = statusList_.rowCount() + kStatusListFirstRow;
    // Before the poller exists, the system clock's tick stands for the poll's current tick.
    context.nowTick = poller_ ? poller_->currentTick() : services_.clock.tickCount();
    informationPage_->RefreshInformationPanel(table_.entries[static_cast<std::size_t>(index)], full,
                                              context);
}

bool TForm_Main::isContinueScanChecked() const
{
    return maintenance_->continueScanOnBadSector();
}

void TForm_Main::RefreshEnclosureIdentity(int index)
{
    discovery_.RefreshEnclosureIdentity(index);
}

// Enabling starts the timer only after InitialScan has armed it and while the program is not
// ending; disabling always stops it.
void TForm_Main::setPollTimerEnabled(bool enabled)
{
    // Before the initial scan arms it, the timer has no interval yet.
    if (enabled && pollTimerArmed_ && !terminating_)
        Timer_MirrorStatus.start();
    else if (!enabled)
        Timer_MirrorStatus.stop();
}

// ---- MaintenanceHost ----

QAction* TForm_Main::maintenanceAction(MaintenanceMenu item) const
{
    // Maps each maintenance item to the object name given in buildMenus; a value outside the
    // enumeration yields nullptr, which both setters below ignore.
    switch (item) {
    case MaintenanceMenu::Setup: return menuAction(QStringLiteral("miSetup"));
    case MaintenanceMenu::ExtendMirrorSize: return menuAction(QStringLiteral("miChangeSize"));
    case MaintenanceMenu::ChangeRaidMode: return menuAction(QStringLiteral("miChangeMode"));
    case MaintenanceMenu::StartRebuild: return menuAction(QStringLiteral("miStartRebuild"));
    case MaintenanceMenu::UpdateFirmware: return menuAction(QStringLiteral("miUpdate"));
    }
    return nullptr;
}

void TForm_Main::setMenuEnabled(MaintenanceMenu item, bool enabled)
{
    if (QAction* action = maintenanceAction(item))
        action->setEnabled(enabled);
}

void TForm_Main::setMenuVisible(MaintenanceMenu item, bool visible)
{
    if (QAction* action = maintenanceAction(item))
        action->setVisible(visible);
}

void TForm_Main::SetCompareLook(bool running)
{
    informationPage_->SetCompareLook(running);
}

void TForm_Main::SetScanLook(bool running)
{
    informationPage_->SetScanLook(running);
}

void TForm_Main::setCompareEnabled(bool enabled)
{
    // The buttons are found by object name inside the information page; when a button is not
    // found, nothing changes.
    if (auto* button = informationPage_->findChild<QWidget*>(QStringLiteral("btnCompare")))
        button->setEnabled(enabled);
}

void TForm_Main::setScanEnabled(bool enabled)
{
    if (auto* button = informationPage_->findChild<QWidget*>(QStringLiteral("btnScan")))
        button->setEnabled(enabled);
}

void TForm_Main::setBusyCursor(bool busy)
{
    // Qt stacks override cursors, so each busy call must be matched by exactly one non-busy call.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm_Main::processPendingEvents()
{
    // Lets the maintenance commands keep the window responsive during long steps.
    QCoreApplication::processEvents();
}

} // namespace th
