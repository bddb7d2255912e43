#pragma once

#include "app/enclosure_discovery.h"
#include "app/status_list_model.h"
#include "app/system_services.h"
#include "app/ui/about_box.h"
#include "app/ui/splash_screen.h"
#include "common/clock.h"
#include "common/file_dialogs.h"
#include "common/power_service.h"
#include "common/prompt.h"
#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "device/scsi_transport.h"
#include "maintenance/maintenance_host.h"
#include "monitor/poller.h"
#include "settings/settings.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>

namespace th {

namespace notify {
class MailAccountStore;
class MailNotifier;
class SyncSmtpClient;
class MailSetupDialog;
} // namespace notify

class DesktopNotifications;
class DesktopNotifier;
class EventLog;
class InformationPage;
class MaintenanceController;
class SettingsStore;
class HistoryWindow;
class PreferenceDialog;

/// The boxes start-up may show before the window opens.
enum class StartupRefusal { NoDeviceAccess, BusNotInitialized, SettingsMissing };

/// Everything the main window reaches outside itself. The references must
/// outlive the window; the pointers may be null while their subsystem is
/// not part of the build (their menu items stay disabled).
struct MainWindowServices {
    Prompt& prompt;
    FileDialogs& fileDialogs;
    const Clock& clock;
    ScsiTransport& transport;
    PowerService& power;
    ServiceControl& serviceControl;
    EventLog* eventLog = nullptr;
    SettingsStore* settingsStore = nullptr;
    /// Where the mail server values are kept; null: no mail notification
    /// (nothing is queued or sent).
    notify::MailAccountStore* mailAccounts = nullptr;
    /// Null: no privilege check (the simulator bus needs none).
    std::function<bool()> hasDeviceAccess;
    UrlOpener urlOpener;
    /// Whether the desktop has a system tray; null asks QSystemTrayIcon.
    std::function<bool()> trayAvailable;
    /// Called before each refusal box at start: says on the terminal what
    /// was tried and why it failed. Null: nothing is said.
    std::function<void(StartupRefusal)> explainRefusal;
};

/// The main window "Form_Main": start-up checks, the initial scan, the three
/// pages, the menus, the tray, and the ways the program ends.
class MainWindow : public QMainWindow, public PollQueries, public MaintenanceHost {
    Q_OBJECT
public:
    /// The window's initial client size.
    static constexpr QSize kClientSize{592, 396};

    MainWindow(MainWindowServices services, QString startDirectory, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The start-up checks: privilege, monitoring service, bus, event log,
    /// settings. False (with its message shown) when the program must not
    /// run; then no event loop runs and shutDown does nothing.
    bool runStartupChecks();

    /// After a successful runStartupChecks: shows the window with the splash, or
    /// stays in the tray and runs the initial scan at once.
    void startShell();

    /// Discovery, the event log page, the start entry, mail, the first poll
    /// and the poll timer. Runs once. Ends the program when nothing is found.
    void initialScan();

    /// True when the program is ending. force skips the question.
    bool exitProgram(bool force) override;

    /// The session or the system is ending the program (log-off, SIGTERM,
    /// SIGHUP): logs "closed by OS" and ends.
    void endSessionByOS();

    /// The exit steps after the event loop: "closed" entry, settings saved,
    /// bus freed, mail closed, service continued. Only when appRunning_; runs
    /// at most once.
    void shutDown();

    // Menu and tray handlers.
    void rescan();
    void exitFromMenu();
    void showPreferences();
    void saveEventLogAs();
    void openEventLogFile();
    void showAbout();
    void showFromTray();
    void exitFromTray();
    /// Back from the tray (tray icon, second copy, error pop-up).
    void restoreFromTray();
    /// Where desktop notices go while the window is hidden; null (the
    /// default): none are sent.
    void setDesktopNotifications(DesktopNotifications* notifications);
    /// A notice's "Show": the window comes up at the enclosure's
    /// information page.
    void showEnclosureInformation(int host, int target);

    [[nodiscard]] bool appRunning() const { return appRunning_; }
    [[nodiscard]] bool closingByOS() const { return closingByOs_; }
    [[nodiscard]] bool initialScanDone() const { return initialScanDone_; }
    [[nodiscard]] bool terminating() const { return terminating_; }
    [[nodiscard]] const QString& startDirectory() const { return startDirectory_; }
    [[nodiscard]] Settings& settings() { return settings_; }
    [[nodiscard]] DeviceTable& deviceTable() { return table_; }
    [[nodiscard]] EnclosureCommands& commands() { return commands_; }
    [[nodiscard]] StatusListModel& statusList() { return statusList_; }
    [[nodiscard]] EnclosureDiscovery& discovery() { return discovery_; }
    [[nodiscard]] SplashScreen& splash() { return *splash_; }
    [[nodiscard]] QTimer& pollTimer() { return pollTimer_; }
    [[nodiscard]] QTabWidget& pageControl() { return *pages_; }
    [[nodiscard]] QSystemTrayIcon* trayIcon() { return trayIcon_; }

    /// The selected enclosure: the index into the device table, or -1.
    [[nodiscard]] int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);

    /// Previous / Next on the information page.
    void showPrevious();
    void showNext();
    /// The page control changed pages: the information page is refreshed.
    void onPageChanged();

    /// The poll, from the initial scan on; null before.
    [[nodiscard]] Poller* poller() { return poller_.get(); }
    [[nodiscard]] MaintenanceController* maintenance() { return maintenance_.get(); }
    [[nodiscard]] notify::MailNotifier* mail() { return mail_.get(); }
    [[nodiscard]] InformationPage* informationPage() { return informationPage_; }
    [[nodiscard]] HistoryWindow* historyViewer() { return history_; }
    [[nodiscard]] PreferenceDialog* preferenceDialog() { return preferenceDialog_; }

    // PollQueries
    [[nodiscard]] QString statusListCell(int row, int column) const override;
    [[nodiscard]] bool continueScanOnBadSector() const override;

    /// The selected enclosure is the index's, the window shows, comes back
    /// from the tray and is raised (the error pop-up).
    void popUpWindow(int index);
    /// Enabled state of the maintenance menu items for the selected enclosure.
    void setMaintenanceMenus(bool busy);
    /// True while the "Duplex Guard Information" page is the visible page.
    [[nodiscard]] bool isInformationPageShowing() const;
    void refreshInformationPanel(int index, bool full);

    // MaintenanceHost
    [[nodiscard]] int selectedEnclosure() const override { return selected_; }
    void setMenuEnabled(MaintenanceMenu item, bool enabled) override;
    void setMenuVisible(MaintenanceMenu item, bool visible) override;
    void setCompareLook(bool running) override;
    void setScanLook(bool running) override;
    void setCompareEnabled(bool enabled) override;
    void setScanEnabled(bool enabled) override;
    void setRescanOnArrival(bool rescan) override { discovery_.setRescanOnArrival(rescan); }
    void setBusyCursor(bool busy) override;
    void processPendingEvents() override;

    /// Menu items by objectName, for tests.
    [[nodiscard]] QAction* menuAction(const QString& objectName) const;

    /// Adds an event log entry, when the event log is part of the build.
    void addLogEntry(int bus, int target, const QString& text);

signals:
    /// The program is ending: the event loop should quit.
    void terminateRequested();
    /// The initial scan has finished (enclosures found, first poll done).
    void initialScanFinished();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void explainRefusal(StartupRefusal refusal);
    void buildMenus();
    void buildPages();
    void buildTray();
    void wireSubsystemMenus();
    void selectionChanged();
    void terminate();
    void runInitialPoll();
    void connectPoller();
    void onEnclosurePolled(int index, bool operationRunning, bool rescanPending, bool poppedUp);
    void onCompareEnded(int index);
    [[nodiscard]] QAction* maintenanceAction(MaintenanceMenu item) const;

    MainWindowServices services_;
    QString startDirectory_;
    Settings settings_;
    DeviceTable table_;
    EnclosureCommands commands_;
    StatusListModel statusList_;
    EnclosureDiscovery discovery_;
    std::unique_ptr<MailSink> mailOff_;
    std::unique_ptr<notify::SyncSmtpClient> smtp_;
    std::unique_ptr<notify::MailNotifier> mail_;
    std::unique_ptr<DesktopNotifier> desktopNotifier_;
    std::unique_ptr<Poller> poller_;
    std::unique_ptr<MaintenanceController> maintenance_;
    bool pollTimerArmed_ = false;
    /// A rescan asked for while a poll ran; it runs when the poll ends.
    bool rescanPending_ = false;

    bool appRunning_ = false;
    bool closingByOs_ = false;
    bool initialScanDone_ = false;
    bool initialPoll_ = true;
    bool terminating_ = false;
    bool destroyed_ = false;
    bool logLoaded_ = false;
    int selected_ = -1;

    QTabWidget* pages_ = nullptr;
    QWidget* statusPage_ = nullptr;
    QWidget* informationTab_ = nullptr;
    QWidget* eventLogPage_ = nullptr;
    QTableView* statusTable_ = nullptr;
    QTimer pollTimer_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QMenu* setupMenu_ = nullptr;
    QAction* preferenceAction_ = nullptr;
    QAction* setupAction_ = nullptr;
    QAction* changeSizeAction_ = nullptr;
    QAction* changeModeAction_ = nullptr;
    QAction* startRebuildAction_ = nullptr;
    QAction* updateAction_ = nullptr;
    QAction* mailAction_ = nullptr;
    QAction* saveLogAction_ = nullptr;
    QAction* loadLogAction_ = nullptr;
    SplashScreen* splash_ = nullptr;
    AboutBox* aboutBox_ = nullptr;
    HistoryWindow* history_ = nullptr;
    notify::MailSetupDialog* mailSetupDialog_ = nullptr;
    InformationPage* informationPage_ = nullptr;
    PreferenceDialog* preferenceDialog_ = nullptr;
};

} // namespace th
