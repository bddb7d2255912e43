#pragma once

#include "app/enclosure_discovery.h"
#include "app/lib_general.h"
#include "app/status_list_model.h"
#include "app/ui/about_box.h"
#include "app/ui/form_logo.h"
#include "common/clock.h"
#include "common/file_dialogs.h"
#include "common/power_service.h"
#include "common/prompt.h"
#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "device/lib_aspi.h"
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
class TMailSetupDlg;
} // namespace notify

class EventLog;
class InformationPage;
class MaintenanceController;
class SettingsStore;
class TForm_History;
class TPreferenceDlg;

/// Everything the main window reaches outside itself. The references must
/// outlive the window; the pointers may be null while their subsystem is
/// not part of the build (their menu items stay disabled).
struct MainWindowServices {
    Prompt& prompt;
    FileDialogs& fileDialogs;
    const Clock& clock;
    AspiLibrary& aspi;
    PowerService& power;
    ServiceControl& serviceControl;
    EventLog* eventLog = nullptr;
    SettingsStore* settingsStore = nullptr;
    /// Where the mail server values are kept; null: no mail notification
    /// (nothing is queued or sent).
    notify::MailAccountStore* mailAccounts = nullptr;
    /// Null: no privilege check (the simulator bus needs none).
    std::function<bool()> isAdministrator;
    /// The platform code; the privilege check and the service control run
    /// only on the NT code.
    std::function<int()> platformCode;
    UrlOpener urlOpener;
    /// Whether the desktop has a system tray; null asks QSystemTrayIcon.
    std::function<bool()> trayAvailable;
};

/// The main window "Form_Main": start-up checks, the initial scan, the three
/// pages, the menus, the tray, and the ways the program ends.
class TForm_Main : public QMainWindow, public PollHost, public MaintenanceHost {
    Q_OBJECT
public:
    /// The window's initial client size.
    static constexpr QSize kClientSize{592, 396};

    TForm_Main(MainWindowServices services, QString startDirectory, QWidget* parent = nullptr);
    ~TForm_Main() override;

    /// The start-up checks: privilege, monitoring service, bus, event log,
    /// settings. False (with its message shown) when the program must not
    /// run; then no event loop runs and FormDestroy does nothing.
    bool FormCreate();

    /// After a successful FormCreate: shows the window with the splash, or
    /// stays in the tray and runs the initial scan at once.
    void startShell();

    /// Discovery, the event log page, the start entry, mail, the first poll
    /// and the poll timer. Runs once. Ends the program when nothing is found.
    void InitialScan();

    /// True when the program is ending. force skips the question.
    bool ExitProgram(bool force) override;

    /// The session or the system is ending the program (log-off, SIGTERM,
    /// SIGHUP): logs "closed by OS" and ends.
    void endSessionByOS();

    /// The exit steps after the event loop: "closed" entry, settings saved,
    /// bus freed, mail closed, service continued. Only when AppRunning; runs
    /// at most once.
    void FormDestroy();

    // Menu and tray handlers.
    void miRescanClick() override;
    void miExitClick();
    void miPreferenceClick();
    void miSaveClick();
    void miLoadClick();
    void miAboutBoxClick();
    void miTrayShowClick();
    void miTrayExitClick();
    /// Back from the tray (tray icon, second copy, error pop-up).
    void TrayIcon1Restore();

    [[nodiscard]] bool appRunning() const { return AppRunning; }
    [[nodiscard]] bool closingByOS() const { return ClosingByOS; }
    [[nodiscard]] bool initialScanDone() const { return InitialScanDone; }
    [[nodiscard]] bool terminating() const { return terminating_; }
    [[nodiscard]] const QString& startDirectory() const { return startDirectory_; }
    [[nodiscard]] Settings& settings() { return settings_; }
    [[nodiscard]] DeviceTable& deviceTable() { return table_; }
    [[nodiscard]] EnclosureCommands& commands() { return commands_; }
    [[nodiscard]] StatusListModel& statusList() { return statusList_; }
    [[nodiscard]] EnclosureDiscovery& discovery() { return discovery_; }
    [[nodiscard]] TForm_Logo& splash() { return *Form_Logo; }
    [[nodiscard]] QTimer& pollTimer() { return Timer_MirrorStatus; }
    [[nodiscard]] QTabWidget& pageControl() { return *PageControl1; }
    [[nodiscard]] QSystemTrayIcon* trayIcon() { return TrayIcon1; }

    /// The selected enclosure: the index into the device table, or -1.
    [[nodiscard]] int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);

    /// Previous / Next on the information page.
    void btnLeftClick();
    void btnRightClick();
    /// The page control changed pages: the information page is refreshed.
    void PageControl1Change();

    /// The poll, from the initial scan on; null before.
    [[nodiscard]] Poller* poller() { return poller_.get(); }
    [[nodiscard]] MaintenanceController* maintenance() { return maintenance_.get(); }
    [[nodiscard]] notify::MailNotifier* mail() { return mail_.get(); }
    [[nodiscard]] InformationPage* informationPage() { return informationPage_; }
    [[nodiscard]] TForm_History* historyViewer() { return Form_History; }
    [[nodiscard]] TPreferenceDlg* preferenceDialog() { return PreferenceDlg; }

    // PollHost
    void SetStatusCell(int index, const QString& text, int code) override;
    [[nodiscard]] QString statusListCell(int row, int column) const override;
    void PopUpWindow(int index) override;
    void SetSelectedEnclosure(int index, int host, int target) override;
    [[nodiscard]] int selectedHost() const override;
    [[nodiscard]] int selectedTarget() const override;
    void SetMaintenanceMenus(bool busy) override;
    [[nodiscard]] bool isInformationPageShowing() const override;
    void RefreshInformationPanel(int index, bool full) override;
    [[nodiscard]] bool isContinueScanChecked() const override;
    void RefreshEnclosureIdentity(int index) override;
    void setPollTimerEnabled(bool enabled) override;

    // MaintenanceHost
    [[nodiscard]] int selectedEnclosure() const override { return selected_; }
    void setMenuEnabled(MaintenanceMenu item, bool enabled) override;
    void setMenuVisible(MaintenanceMenu item, bool visible) override;
    void SetCompareLook(bool running) override;
    void SetScanLook(bool running) override;
    void setCompareEnabled(bool enabled) override;
    void setScanEnabled(bool enabled) override;
    void setRescanOnArrival(bool rescan) override { discovery_.setRescanOnArrival(rescan); }
    void setBusyCursor(bool busy) override;
    void processPendingEvents() override;

    /// Menu items by objectName, for wiring and tests.
    [[nodiscard]] QAction* menuAction(const QString& objectName) const;

    /// Adds an event log entry, when the event log is part of the build.
    void AddLogEntry(int bus, int target, const QString& text);

signals:
    /// The program is ending: the event loop should quit.
    void terminateRequested();
    /// The initial scan has finished (enclosures found, first poll done).
    void initialScanFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void buildPages();
    void buildTray();
    void wireSubsystemMenus();
    void selectionChanged();
    void terminate();
    void runInitialPoll();
    [[nodiscard]] QAction* maintenanceAction(MaintenanceMenu item) const;
    [[nodiscard]] bool onNt() const { return platformCode_ == kNtPlatformCode; }

    static constexpr int kNtPlatformCode = 12;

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
    std::unique_ptr<Poller> poller_;
    std::unique_ptr<MaintenanceController> maintenance_;
    bool pollTimerArmed_ = false;

    bool AppRunning = false;
    bool ClosingByOS = false;
    bool InitialScanDone = false;
    bool initialPoll_ = true;
    bool terminating_ = false;
    bool destroyed_ = false;
    bool logLoaded_ = false;
    int platformCode_ = 0;
    int selected_ = -1;

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QTableView* Grid1 = nullptr;
    QTimer Timer_MirrorStatus;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    TForm_Logo* Form_Logo = nullptr;
    TAboutBox* AboutBox = nullptr;
    TForm_History* Form_History = nullptr;
    notify::TMailSetupDlg* MailSetupDlg = nullptr;
    InformationPage* informationPage_ = nullptr;
    TPreferenceDlg* PreferenceDlg = nullptr;
};

} // namespace th
