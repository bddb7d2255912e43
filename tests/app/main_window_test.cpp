/*
 * Drives the main window through start-up, polling, shutdown, tray, splash, mail and keyboard
 * paths over a simulated bus. A scripted prompt must see each expected message box in order, and a
 * manual clock moves only when a test advances it. SetUp builds the window from services assembled
 * in makeWindow; tests then usually call runStartupChecks and initialScan, or startShell, which
 * posts the scan, before acting through menu actions, signals or the poller. Results are read back
 * from the log file in the temporary directory, the device table, the status list, the poll timer
 * and the recorded service pause calls. The last tests cover the about box and runApplication,
 * which must refuse before ever entering the event loop when the bus cannot be loaded.
 */
#include "app/os_signals.h"
#include "app/ui/app_main.h"
#include "app/ui/main_window.h"
#include "eventlog/event_log.h"
#include "eventlog/log_format.h"
#include "notify/mail_account_store.h"
#include "notify/mail_notifier.h"
#include "settings/settings_store.h"
#include "support/inert_services.h"
#include "support/scripted_prompt.h"
#include "support/sim_fixture.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTabBar>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace th;
using namespace th::test;

namespace {

// These texts are compared exactly with the log and the message boxes: kStarted is the first entry
// after start-up, and when the system ends the program kClosedByOs comes right before kClosed.
const QString kCaption = QStringLiteral("Twin Harbor");
const QString kStarted = QStringLiteral("Twin Harbor Utility version 1.00 started.");
const QString kClosed = QStringLiteral("Twin Harbor Utility version 1.00 closed.");
const QString kClosedByOs = QStringLiteral("Twin Harbor Utility version 1.00 closed by OS.");

// Records each pause request in order: true at start-up, false when the program resumes the
// service.
struct RecordingServiceControl : ServiceControl {
    std::vector<bool> calls;
    void setMonitorServicePaused(bool pause) override { calls.push_back(pause); }
};

// Any reboot or power-off during these tests is a failure.
struct PowerNeverCalled : PowerService {
    void reboot() override { ADD_FAILURE() << "reboot"; }
    void powerOff() override { ADD_FAILURE() << "power off"; }
};

// Two enclosures on one adapter, at targets 2 and 5, which become rows 0 and 1 of the status list.
sim::Scenario twoEnclosures()
{
    sim::Scenario s;
    s.adapters = {"sim-bus"};
    s.devices.push_back(enclosureAt(0, 2));
    s.devices.push_back(enclosureAt(0, 5));
    return s;
}

/// The main window over a simulated bus, with its log, settings INI and
/// start directory in a temp dir, no tray, and scripted message boxes.
class MainWindowTest : public ::testing::Test {
protected:
    // Settings are written in the constructor body, after all members exist; writeSettings false
    // lets a subclass save its own settings or none at all.
    explicit MainWindowTest(sim::Scenario scenario = twoEnclosures(), bool writeSettings = true)
        : sim(std::move(scenario), &systemClock())
    {
        EXPECT_TRUE(dir.isValid());
        if (writeSettings) {
            Settings defaults;
            defaults.showOnStart = showOnStart;
            SettingsStore(iniPath()).saveSettings(defaults);
        }
    }

    // The window is built in SetUp, after any subclass constructor has written its settings, so it
    // reads them.
    void SetUp() override { makeWindow(); }
    // Every expected message box must have been shown by the end of the test.
    void TearDown() override { EXPECT_TRUE(prompt.done()) << "a message box was not shown"; }

    // Rebuilding replaces both the window and its spy; the lambdas read administrator and
    // trayAvailable each time they are called, so a test can change those values before the checks
    // run.
    void makeWindow()
    {
        MainWindowServices services{prompt,  dialogs,   clock,  sim.transport, power,
                                    service, &eventLog, &store, &mailAccounts, {},
                                    {},      {},        {}};
        services.hasDeviceAccess = [this]() { return administrator; };
        services.trayAvailable = [this]() { return trayAvailable; };
        form = std::make_unique<MainWindow>(services, dir.path());
        // Counts terminateRequested, which the window emits when the program is to end.
        terminated = std::make_unique<QSignalSpy>(form.get(), &MainWindow::terminateRequested);
    }

    QString iniPath() const { return dir.filePath(QStringLiteral("settings.ini")); }

    /// The log file's entry texts (column 3 on), in order.
    QStringList logTexts() const
    {
        // The file is read again on each call, so entries written since the last call appear; a
        // missing file gives an empty list.
        QFile file(dir.filePath(QString::fromLatin1(eventlog::kLogFileName)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList texts;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) { // after the header
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            // Lines no longer than the text column, such as the empty piece after the last LF, are
            // skipped; the entry text is whatever follows that column.
            if (line.size() > eventlog::kTextColumn)
                texts << QString::fromUtf8(line.mid(eventlog::kTextColumn));
        }
        return texts;
    }

    // True only when the checks pass and the program is still running after the initial scan; a
    // scan that finds nothing ends the program.
    bool started()
    {
        if (!form->runStartupChecks())
            return false;
        form->initialScan();
        return form->appRunning();
    }

    QTemporaryDir dir;
    bool showOnStart = false;
    SimBusFixture sim;
    ScriptedPrompt prompt;
    bool trayAvailable = false;
    NoFileDialogs dialogs;
    // Time moves only when a test calls advance.
    ManualClock clock{1000, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89))};
    PowerNeverCalled power;
    RecordingServiceControl service;
    bool administrator = true;
    // The log writes into dir and reports its own errors through the same scripted prompt.
    EventLog eventLog{dir.path(), clock, prompt};
    SettingsStore store{iniPath()};
    notify::MemoryMailAccountStore mailAccounts;
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<QSignalSpy> terminated;
};

// A full start gives two rows with the adapter name only on the first, a status from the first
// poll, the first page selected, and a poll interval of 10000 ms, which comes from the default
// UpdateTimer of 10 that the empty-bus test finds saved.
TEST_F(MainWindowTest, StartsFindsTheEnclosuresAndPolls)
{
    ASSERT_TRUE(started());
    EXPECT_EQ(form->objectName(), "Form_Main");
    EXPECT_EQ(form->windowTitle(), "Twin Harbor Utility");
    EXPECT_EQ(form->deviceTable().count, 2);
    ASSERT_EQ(form->statusList().rowCount(), 2);
    EXPECT_EQ(form->statusList().text(0, 0), "0 - sim-bus");
    EXPECT_EQ(form->statusList().text(1, 0), "0");
    EXPECT_FALSE(form->statusList().text(0, 2).isEmpty()) << "the first poll wrote the status";
    EXPECT_EQ(form->selectedIndex(), 0);
    EXPECT_EQ(form->pageControl().currentWidget()->objectName(), "TabSheet1");
    EXPECT_TRUE(form->pollTimer().isActive());
    EXPECT_EQ(form->pollTimer().interval(), 10000);
    // Start-up pauses the monitor service once and does not resume it while the program runs.
    EXPECT_EQ(service.calls, std::vector<bool>{true});
    ASSERT_FALSE(logTexts().isEmpty());
    EXPECT_EQ(logTexts().first(), kStarted);

    // The scan is posted more than once at times; it runs once.
    const QStringList before = logTexts();
    // A second initialScan adds no log entry and does not end the program.
    form->initialScan();
    EXPECT_EQ(logTexts(), before);
    EXPECT_EQ(terminated->count(), 0);
}

TEST_F(MainWindowTest, ABusThatCannotBeLoadedRefusesToStart)
{
    // The simulated transport cannot be reached, so the checks show the error and refuse; the
    // service pause is undone, and shutDown writes no closing entry because the program never
    // started.
    sim.unreachable = true;
    prompt.expectError("ASPI can't be initialized!", kCaption);
    EXPECT_FALSE(form->runStartupChecks());
    EXPECT_FALSE(form->appRunning());
    EXPECT_EQ(service.calls, (std::vector<bool>{true, false})) << "the service is continued";
    form->shutDown();
    EXPECT_TRUE(logTexts().isEmpty()) << "no exit entry after a refusal";
}

TEST_F(MainWindowTest, AUserWithoutThePrivilegeIsRefused)
{
    // Without the privilege, the checks stop before the transport is loaded or the service is
    // paused.
    administrator = false;
    prompt.expectError("You must have the privilege of administrators to execute this program!",
                       kCaption);
    EXPECT_FALSE(form->runStartupChecks());
    EXPECT_FALSE(form->appRunning());
    EXPECT_FALSE(sim.transport.isLoaded());
    EXPECT_TRUE(service.calls.empty());
}

// An adapter with no devices and no settings file, so start-up warns about the missing settings
// before anything else.
class EmptyBus : public MainWindowTest {
protected:
    EmptyBus()
        : MainWindowTest(sim::Scenario{{"sim-bus"}, {}, {}}, false)
    {
    }
};

TEST_F(EmptyBus, NoEnclosureEndsTheProgramWithSettingsSavedAndTheBusFreed)
{
    // No settings yet: the one warning, then the refusal.
    prompt.expect({"Registry key not found! Default value instead!", "Registry not found",
                   PromptIcon::Warning, PromptButtons::Ok, PromptAnswer::Ok});
    prompt.expectError("Twin Harbor not found!", kCaption);
    // The checks pass; only the scan, finding nothing, reports the missing enclosure and ends the
    // program.
    ASSERT_TRUE(form->runStartupChecks());
    ASSERT_TRUE(sim.transport.isLoaded());
    form->initialScan();

    // Ending frees the transport, resumes the service, saves the default settings and stops the
    // poll timer; no start entry was ever logged.
    EXPECT_FALSE(form->appRunning());
    EXPECT_EQ(terminated->count(), 1);
    EXPECT_FALSE(sim.transport.isLoaded());
    EXPECT_EQ(service.calls, (std::vector<bool>{true, false}));
    QSettings saved(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("UpdateTimer").toInt(), 10);
    EXPECT_FALSE(form->pollTimer().isActive());
    form->shutDown();
    EXPECT_TRUE(logTexts().isEmpty());
}

// Closing only hides the window while the program keeps running; the tray menu's Show action
// brings it back.
TEST_F(MainWindowTest, ClosingTheWindowHidesItAndLogsNothing)
{
    ASSERT_TRUE(started());
    form->show();
    const QStringList before = logTexts();
    EXPECT_TRUE(form->isVisible());
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->appRunning());
    EXPECT_EQ(terminated->count(), 0);
    EXPECT_EQ(logTexts(), before);

    form->menuAction("miTrayShow")->trigger();
    EXPECT_TRUE(form->isVisible());
}

// Answering No keeps the program and the timer running; answering Yes to the tray menu's Exit
// emits terminateRequested once.
TEST_F(MainWindowTest, ExitAsksAndOnlyYesEnds)
{
    ASSERT_TRUE(started());
    const QString question = QStringLiteral("Are you sure to exit the program?");
    prompt.expectQuestion(question, kCaption, PromptAnswer::No);
    form->menuAction("miExit")->trigger();
    EXPECT_EQ(terminated->count(), 0);
    EXPECT_TRUE(form->pollTimer().isActive());

    prompt.expectQuestion(question, kCaption, PromptAnswer::Yes);
    form->menuAction("miTrayExit")->trigger();
    EXPECT_EQ(terminated->count(), 1);

    // shutDown logs the normal closing entry, frees the transport and resumes the service.
    form->shutDown();
    const QStringList texts = logTexts();
    EXPECT_EQ(texts.last(), kClosed);
    EXPECT_FALSE(texts.contains(kClosedByOs));
    EXPECT_FALSE(sim.transport.isLoaded());
    EXPECT_EQ(service.calls, (std::vector<bool>{true, false}));

    // shutDown runs its steps once (the destructor calls it again).
    form->shutDown();
    EXPECT_EQ(logTexts().count(kClosed), 1);
}

// Real signals go through TerminationSignals to endSessionByOS, which emits terminateRequested;
// the spy's wait runs the event loop that delivers the signals.
TEST_F(MainWindowTest, ASignalFromTheSystemLogsClosedByOsThenClosed)
{
    ASSERT_TRUE(started());
    TerminationSignals signalsFromOs;
    ASSERT_TRUE(signalsFromOs.isInstalled());
    QObject::connect(&signalsFromOs, &TerminationSignals::terminationRequested, form.get(),
                     [this](int) { form->endSessionByOS(); });
    std::raise(SIGTERM);
    std::raise(SIGHUP); // a second one while ending changes nothing
    ASSERT_TRUE(terminated->wait(2000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->closingByOS());
    form->shutDown();

    const QStringList texts = logTexts();
    ASSERT_GE(texts.size(), 3);
    // Ending by the system logs its own entry, exactly once, right before the normal closing
    // entry.
    EXPECT_EQ(texts[texts.size() - 2], kClosedByOs);
    EXPECT_EQ(texts.last(), kClosed);
    EXPECT_EQ(texts.count(kClosedByOs), 1);
}

// If endSessionByOS comes before the posted scan runs, processing events must not run the scan;
// the log then holds only the two closing entries and no start entry.
TEST_F(MainWindowTest, EndedBeforeThePostedScanRanTheScanNeverRuns)
{
    ASSERT_TRUE(form->runStartupChecks());
    form->startShell(); // posts the scan
    form->endSessionByOS();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->initialScanDone());
    EXPECT_FALSE(form->pollTimer().isActive());
    form->shutDown();
    EXPECT_EQ(logTexts(), (QStringList{kClosedByOs, kClosed}));
}

// Once the system is ending the session, close is accepted instead of hiding the window.
TEST_F(MainWindowTest, ClosingByOsLetsTheWindowClose)
{
    ASSERT_TRUE(started());
    form->show();
    form->endSessionByOS();
    EXPECT_TRUE(form->close());
}

// The arrangement warning is a modal box, and while it waits the poll timer keeps running and
// further polls still log.
TEST_F(MainWindowTest, AWarningFromThePollDoesNotHoldUpTheNextPolls)
{
    ASSERT_TRUE(started());
    bool ok = false;
    // Sets 0:2 to ask for a disk move, which the next poll reports in the warning box.
    sim.bus->ctl({"arrangement", "0:2", "move"}, &ok);
    ASSERT_TRUE(ok);
    bool timerRan = false;
    QStringList loggedWhileOpen;
    prompt.expect({"Host: 0, Target: 2\r\n\r\nPlease move Disk2 to Disk1!", "WARNING",
                   PromptIcon::Warning, PromptButtons::Ok, PromptAnswer::Ok});
    // Runs while the box is open: two poll intervals of clock time pass, each followed by a poll,
    // and the log is read before the box closes.
    prompt.whileNextOpen([&] {
        // Nobody presses OK; two poll periods pass and a disk is pulled.
        timerRan = form->pollTimer().isActive();
        sim.bus->ctl({"pull", "0:5", "2"}, &ok);
        for (int i = 0; i < 2; ++i) {
            // Advances the manual clock by one poll interval, so each pollAll sees a whole period
            // gone by.
            clock.advance(static_cast<std::uint32_t>(form->pollTimer().interval()));
            form->poller()->pollAll();
        }
        loggedWhileOpen = logTexts();
    });
    // This poll raises the warning; the prompt opens the box and runs the hook above before
    // answering.
    form->poller()->pollAll();
    QCoreApplication::processEvents(); // the box is open, the event loop runs
    EXPECT_TRUE(prompt.done());
    EXPECT_TRUE(timerRan) << "the poll timer must run while the box is open";
    EXPECT_TRUE(loggedWhileOpen.contains("HDD2 was removed: HITACHI HDS722516VLAT80 V34O 153.4 GB"))
        << loggedWhileOpen.join(u'|').toStdString();
}

// Runs once with a tray and once without, rebuilding the window each time so trayAvailable is read
// again; with a tray, minimizing hides the window, and without one the window stays visible and
// there is no tray icon.
TEST_F(MainWindowTest, MinimizingHidesToTheTrayAndADoubleClickBringsItBack)
{
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        trayAvailable = tray;
        makeWindow();
        ASSERT_TRUE(started());
        form->show();
        form->showMinimized();
        QCoreApplication::processEvents();
        EXPECT_EQ(form->isVisible(), !tray);
        if (!tray) {
            EXPECT_EQ(form->trayIcon(), nullptr);
            continue;
        }
        ASSERT_NE(form->trayIcon(), nullptr);
        // The tray icon's signal is emitted directly: a single click must not restore the window,
        // and a double click shows it and clears the minimized state.
        emit form->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QCoreApplication::processEvents();
        EXPECT_FALSE(form->isVisible()) << "a single click opens nothing";
        emit form->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->isMinimized());
    }
}

// The local server accepts connections but never sends a greeting; quitting while mail waits for
// it must return within a second and use under 0.2 s of CPU, so the wait cannot be a busy loop.
TEST_F(MainWindowTest, QuitDuringAStalledMailGreetingEndsAtOnceAndLogsNothingAfter)
{
    QTcpServer stalled; // connections wait in its backlog: no greeting ever
    ASSERT_TRUE(stalled.listen(QHostAddress::LocalHost));
    {
        // A recipient list in the start directory gives the notifier someone to mail.
        QFile list(dir.filePath("svlist.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("ops@example.org\r\n");
    }
    mailAccounts.server = "127.0.0.1";
    mailAccounts.userId = "raidbox";
    mailAccounts.sender = "th@example.org";
    ASSERT_TRUE(form->runStartupChecks());
    // Mail is switched on after the checks, with no authentication, so the connection attempt
    // during the scan goes to the stalled server.
    form->settings().enableMailNotify = true;
    form->settings().smtpNeedsAuth = false;
    ASSERT_NE(form->mail(), nullptr);
    // Passes the stalled server's port as text.
    form->mail()->setServerPort(QString::number(stalled.serverPort()));
    // As the program does: the end quits the event loop, and with it every
    // nested loop returns at once from then on.
    QObject::connect(form.get(), &MainWindow::terminateRequested, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    using Clock = std::chrono::steady_clock;
    Clock::time_point quitAt;
    std::clock_t cpuAtQuit = 0;
    // The scan starts once exec runs the event loop; 300 ms later the system asks the program to
    // end while the greeting is still awaited.
    QTimer::singleShot(0, form.get(), [this] { form->initialScan(); });
    QTimer::singleShot(300, form.get(), [&] {
        quitAt = Clock::now();
        cpuAtQuit = std::clock();
        form->endSessionByOS(); // SIGTERM while the greeting is awaited
    });
    // Returns once the queued quit is delivered; any nested loop waiting for mail must return by
    // then too.
    QCoreApplication::exec();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quitAt);
    // CPU time of the process since the quit, so a busy wait shows even when it ends quickly.
    const double cpu = static_cast<double>(std::clock() - cpuAtQuit) / CLOCKS_PER_SEC;
    EXPECT_LT(took.count(), 1000);
    EXPECT_LT(cpu, 0.2);
    form->shutDown();
    const QStringList texts = logTexts();
    ASSERT_GE(texts.size(), 3);
    // Nothing is logged after the start entry except the two closing entries.
    EXPECT_EQ(texts[texts.size() - 3], kStarted) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts[texts.size() - 2], kClosedByOs);
    EXPECT_EQ(texts.last(), kClosed);
}

// A manual rescan that finds nothing leaves one blank row, keeps polling, keeps the program
// running, disables page changes and logs nothing; a later rescan that finds 0:5 enables the pages
// and fills the row again.
TEST_F(MainWindowTest, RescanThatFindsNothingLeavesOneEmptyRowAndLogsNothing)
{
    ASSERT_TRUE(started());
    const QStringList before = logTexts();
    bool ok = false;
    sim.bus->ctl({"leave", "0:2"}, &ok);
    sim.bus->ctl({"leave", "0:5"}, &ok);
    form->menuAction("miRescan")->trigger();
    ASSERT_EQ(form->statusList().rowCount(), 1);
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(form->statusList().text(0, column), "");
    EXPECT_EQ(logTexts(), before) << "the log is suspended during a rescan";
    EXPECT_TRUE(form->pollTimer().isActive());
    EXPECT_TRUE(form->appRunning());
    EXPECT_FALSE(form->pageControl().tabBar()->isEnabled()) << "no enclosure: no page change";

    sim.bus->ctl({"arrive", "0:5"}, &ok);
    form->menuAction("miRescan")->trigger();
    EXPECT_TRUE(form->pageControl().tabBar()->isEnabled());
    ASSERT_EQ(form->statusList().rowCount(), 1);
    EXPECT_EQ(form->statusList().text(0, 0), "0 - sim-bus");
    EXPECT_EQ(form->statusList().text(0, 1), "5 - ORBEX DUPLEX GUARD 139B");
}

TEST_F(MainWindowTest, AnArrivalRescanLeavesNoEnclosureComparedWithAnotherOnesStatus)
{
    ASSERT_TRUE(started());
    bool ok = false;
    // 0:5 runs on one disk; with 0:2 gone a rescan puts it into slot 0.
    sim.bus->ctl({"pull", "0:5", "2"}, &ok);
    ASSERT_TRUE(ok);
    // This poll records 0:5 as running on one disk before the rescan moves it into slot 0.
    form->poller()->pollAll();
    sim.bus->ctl({"leave", "0:2"}, &ok);
    form->menuAction("miRescan")->trigger();
    ASSERT_EQ(form->deviceTable().count, 1);

    // 0:2 comes back (as after a firmware update) and takes slot 0 again.
    sim.bus->ctl({"arrive", "0:2"}, &ok);
    ASSERT_TRUE(ok);
    // With a wait of zero and the flag set, onDeviceArrived rescans on a later pass of the event
    // loop, which the spy's wait provides.
    form->discovery().setArrivalWait(0);
    form->setRescanOnArrival(true);
    QSignalSpy done(&form->discovery(), &EnclosureDiscovery::arrivalRescanDone);
    form->discovery().onDeviceArrived();
    ASSERT_TRUE(done.wait(2000));
    ASSERT_EQ(form->deviceTable().count, 2);
    EXPECT_EQ(form->statusList().text(0, 1), "2 - ORBEX DUPLEX GUARD 139B");

    // A poll after the arrival rescan adds no entries, because 0:2 is not compared with the status
    // 0:5 left in slot 0.
    const qsizetype before = logTexts().size();
    form->poller()->pollAll();
    const QStringList after = logTexts().mid(before);
    EXPECT_TRUE(after.isEmpty()) << after.join(u'|').toStdString();

    // An arrival rescan that finds nothing leaves one empty row, as File >
    // Rescan does, not the rows of enclosures no longer in the table.
    sim.bus->ctl({"leave", "0:2"}, &ok);
    sim.bus->ctl({"leave", "0:5"}, &ok);
    // Each arrival rescan clears the flag, so it is set again here.
    form->setRescanOnArrival(true);
    form->discovery().onDeviceArrived();
    ASSERT_TRUE(done.wait(2000));
    EXPECT_EQ(form->deviceTable().count, 0);
    ASSERT_EQ(form->statusList().rowCount(), 1);
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(form->statusList().text(0, column), "");
}

// Enter on the grid opens the information page for the current row; Previous and Next move the
// selection and hide themselves at the first and last enclosure.
TEST_F(MainWindowTest, EnterOpensTheInformationPageAndTheArrowsStopAtTheEnds)
{
    ASSERT_TRUE(started());
    auto* grid = form->findChild<QTableView*>("Grid1");
    ASSERT_NE(grid, nullptr);
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_EQ(form->pageControl().currentWidget()->objectName(), "TabSheet2");

    const auto label = [this](const char* name) {
        return form->findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    const auto shown = [this](const char* name) {
        return !form->findChild<QWidget*>(QString::fromLatin1(name))->isHidden();
    };
    auto* next = form->findChild<QAbstractButton*>("btnRight");
    auto* previous = form->findChild<QAbstractButton*>("btnLeft");
    ASSERT_NE(next, nullptr);
    ASSERT_NE(previous, nullptr);
    struct Step {
        QAbstractButton* click;
        const char* target;
        bool previousShown, nextShown;
    };
    // Each step optionally clicks a button, then expects the target shown, which arrows are
    // visible, and the selected index, which is 0 for target 2 and 1 for target 5.
    const Step steps[] = {
        {nullptr, "2", false, true},  // the first enclosure, as selected
        {previous, "2", false, true}, // Previous on the first does nothing
        {next, "5", true, false},     {next, "5", true, false}, // Next on the last does nothing
        {previous, "2", false, true},
    };
    for (const Step& step : steps) {
        if (step.click)
            step.click->click();
        EXPECT_EQ(label("stHostID"), "0");
        EXPECT_EQ(label("stTargetID"), step.target);
        EXPECT_EQ(shown("btnLeft"), step.previousShown) << step.target;
        EXPECT_EQ(shown("btnRight"), step.nextShown) << step.target;
        EXPECT_EQ(form->selectedIndex(), step.target == std::string("2") ? 0 : 1);
    }

    // Back on the status list, the list has the focus for the keyboard.
    form->pageControl().setCurrentIndex(0);
    EXPECT_EQ(form->focusWidget(), grid);
}

// Only the checks run, with no scan; every menu action must exist, with its text and mnemonic, and
// be enabled.
TEST_F(MainWindowTest, HasTheThreePagesAndTheWholeMenu)
{
    ASSERT_TRUE(form->runStartupChecks());
    const char* pages[] = {"Status List", "Duplex Guard Information", "Event Log"};
    ASSERT_EQ(form->pageControl().count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->pageControl().tabText(i), pages[i]);
    const char* items[][2] = {
        {"miRescan", "&Rescan"},
        {"miExit", "E&xit"},
        {"miPreference", "&Preference..."},
        {"miSetup", "Duplex Guard &Setup..."},
        {"miChangeSize", "&Extend Mirror Size..."},
        {"miChangeMode", "&Change RAID Mode..."},
        {"miStartRebuild", "Start rebuilding..."},
        {"miUpdate", "&Update Firmware..."},
        {"miMail", "Mail Notification Setup..."},
        {"miSave", "&Save Event Log..."},
        {"miLoad", "&Open Event Log..."},
        {"miAboutBox", "&About!"},
        {"miTrayShow", "&Show Twin Harbor Utility"},
        {"miTrayExit", "E&xit Twin Harbor Utility"},
    };
    for (const auto& item : items) {
        QAction* action = form->menuAction(QString::fromLatin1(item[0]));
        ASSERT_NE(action, nullptr) << item[0];
        EXPECT_EQ(action->text(), item[1]);
        EXPECT_TRUE(action->isEnabled()) << item[0];
    }
    EXPECT_NE(form->findChild<QWidget*>("Grid1"), nullptr);
    EXPECT_NE(form->findChild<QWidget*>("Grid2"), nullptr);
}

// The constructor saves settings with showOnStart, before SetUp builds the window.
class ShowOnStart : public MainWindowTest {
protected:
    ShowOnStart()
        : MainWindowTest(twoEnclosures(), false)
    {
        Settings settings;
        settings.showOnStart = true;
        SettingsStore(iniPath()).saveSettings(settings);
    }
};

// With showOnStart, the splash opens together with the window and the scan runs while it is up; a
// display time of 30 lets it close by itself with an Accepted result.
TEST_F(ShowOnStart, TheSplashRunsTheScanAndClosesAfterItsTime)
{
    ASSERT_TRUE(form->runStartupChecks());
    form->splash().setDisplayTime(30);
    bool splashUpDuringScan = false;
    // Records whether the splash is visible at the moment the scan finishes.
    QObject::connect(form.get(), &MainWindow::initialScanFinished, form.get(),
                     [&]() { splashUpDuringScan = form->splash().isVisible(); });
    QSignalSpy closed(&form->splash(), &QDialog::finished);
    form->startShell();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->splash().isVisible());

    ASSERT_TRUE(closed.wait(2000));
    EXPECT_TRUE(form->initialScanDone());
    EXPECT_TRUE(splashUpDuringScan) << "the scan runs while the splash is up";
    EXPECT_FALSE(form->splash().isVisible());
    EXPECT_EQ(closed.first().first().toInt(), QDialog::Accepted);
}

// A click on the logo closes the splash at once, stops its timer and accepts it; the splash is 228
// by 74.
TEST_F(ShowOnStart, AClickClosesTheSplash)
{
    ASSERT_TRUE(form->runStartupChecks());
    form->startShell();
    ASSERT_TRUE(form->splash().isVisible());
    form->splash().onLogoClicked();
    EXPECT_FALSE(form->splash().isVisible());
    EXPECT_FALSE(form->splash().timerActive());
    EXPECT_EQ(form->splash().result(), QDialog::Accepted);
    EXPECT_EQ(form->splash().size(), QSize(228, 74));
}

// Without showOnStart no splash appears, and the posted scan runs on the next pass of the event
// loop.
TEST_F(MainWindowTest, WithoutShowOnStartTheScanRunsWithoutSplash)
{
    ASSERT_TRUE(form->runStartupChecks());
    form->startShell();
    EXPECT_FALSE(form->splash().isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->initialScanDone());
    EXPECT_FALSE(form->splash().isVisible());
}

// Mail notification is on, but no server is configured.
class MailOn : public MainWindowTest {
protected:
    MailOn()
        : MainWindowTest(twoEnclosures(), false)
    {
        Settings settings;
        settings.enableMailNotify = true;
        SettingsStore(iniPath()).saveSettings(settings);
    }
};

TEST_F(MailOn, StartUpOpensTheMailConnectionAfterTheStartEntry)
{
    // No server configured: the connection attempt says so and turns mail off.
    prompt.expectError("Mail Notify Setup error! Please setup again!", "Mail Error");
    ASSERT_TRUE(started());
    EXPECT_FALSE(form->settings().enableMailNotify);
    EXPECT_EQ(logTexts().first(), kStarted);
    EXPECT_TRUE(form->pollTimer().isActive());
}

// The URL opener is injected: on success it records the URL, and on failure the about box shows a
// warning.
TEST(aboutBox_, AHomePageThatCannotBeOpenedIsReported)
{
    ScriptedPrompt prompt;
    QUrl opened;
    AboutBox works(prompt, [&opened](const QUrl& url) {
        opened = url;
        return true;
    });
    EXPECT_EQ(works.windowTitle(), "About Twin Harbor Utility");
    works.openHomePage();
    EXPECT_EQ(opened, QUrl(QString::fromLatin1(kHomePage)));

    AboutBox fails(prompt, [](const QUrl&) { return false; });
    prompt.expect({"Unable to open the URL.", "URL Open Error", PromptIcon::Warning,
                   PromptButtons::Ok, PromptAnswer::Ok});
    fails.openHomePage();
    EXPECT_TRUE(prompt.done());
}

/// Collects what the code under test writes on stderr.
class StderrCapture {
public:
    // Redirects file descriptor 2 to a temporary file, flushing stderr first so earlier output is
    // not captured.
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        // If the temporary file cannot be opened, stderr stays as it was and text returns nothing.
        if (file_.open())
            ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores stderr before reading, so later output from the test is not captured, and reads the
    // file from its start.
    QString text()
    {
        restore();
        file_.seek(0);
        return QString::fromLocal8Bit(file_.readAll());
    }

private:
    // Runs only once: saved_ is -1 afterwards, so the destructor does nothing after text has been
    // called.
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_ = -1;
};

// runApplication gets a simulator socket that nobody listens on; it must show the error, return
// kExitRefused without ever calling the event-loop function, and write one stderr line naming the
// socket and the system error.
TEST(RunApplication, ABusThatCannotBeLoadedNeverRunsTheEventLoopAndSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The instance socket and the start directory stay inside the temp dir.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // The environment variable and the working directory change for this test and are restored at
    // the end; a variable that was unset before is unset again rather than set to empty.
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());

    ScriptedPrompt prompt;
    prompt.expectError("ASPI can't be initialized!", "Twin Harbor");
    bool looped = false;
    CommandLine commandLine;
    const QString socket = dir.filePath("nobody-listens.sock");
    commandLine.bus = "sim:" + socket;
    commandLine.settingsFile = dir.filePath("settings.ini");
    StderrCapture stderrText;
    // The second argument supplies the prompt and the function that would run the event loop;
    // looped records whether that function was called.
    const int code = runApplication(*qApp, commandLine, {&prompt, [&looped]() {
                                                             looped = true;
                                                             return 0;
                                                         }});
    EXPECT_EQ(code, kExitRefused);
    EXPECT_FALSE(looped);
    EXPECT_TRUE(prompt.done());
    EXPECT_EQ(stderrText.text(),
              QStringLiteral("twinharbor: simulator bus at %1: socket not answering: "
                             "No such file or directory\n")
                  .arg(socket));

    QDir::setCurrent(oldDir);
    if (oldRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

} // namespace
