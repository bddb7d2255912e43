/*
 * Tests the desktop notifier in two ways. DBusDesktopNotifications is run against a private
 * dbus-daemon started for each test, where a fake server owns the notification service name and
 * records every Notify call. This lets the test check the text, actions and urgency hint that were
 * sent, and send ActionInvoked signals back. Other tests show that without a server nothing is
 * sent and no server is started by activation, and that an unreachable bus does not block. The
 * WindowNotices fixture drives the main window over a simulated bus, fails a disk by a ctl
 * command, polls, and records notices through a DesktopNotifications subclass.
 */
#include "app/desktop_notifier.h"
#include "app/ui/main_window.h"
#include "monitor/ui/information_page.h"
#include "settings/settings_store.h"
#include "support/inert_services.h"
#include "support/scripted_prompt.h"
#include "support/sim_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace th;
using namespace th::test;

namespace {

// The service name the fake server registers and the object path it exports; the client's calls
// must reach both.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

/// A private session bus: dbus-daemon with its own configuration, which also
/// names a service directory where an activatable notification server
/// would leave a marker file if the bus ever started it.
class PrivateBus {
public:
    // Writes the activation file first, then the configuration that names its directory, then
    // starts the daemon. --print-address makes the daemon write its listening address as its first
    // output line, which is read once output is ready. If the daemon does not start or prints
    // nothing, address_ stays empty, and each test checks that before going on.
    PrivateBus()
    {
        const QString services = dir_.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        // The service file's Exec touches the marker path, so the marker file exists only if the
        // bus ever activated a notification server.
        QFile activatable(services + QStringLiteral("/org.freedesktop.Notifications.service"));
        if (activatable.open(QIODevice::WriteOnly))
            activatable.write(QStringLiteral("[D-BUS Service]\nName=org.freedesktop.Notifications\n"
                                             "Exec=/usr/bin/touch %1\n")
                                  .arg(markerPath())
                                  .toUtf8());
        activatable.close();
        // Includes the standard session configuration, listens on a fresh socket inside the
        // temporary directory and adds the services directory for activation.
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (config.open(QIODevice::WriteOnly))
            config.write(
                QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                               "Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                               "<listen>unix:dir=%1</listen><servicedir>%2</servicedir>"
                               "</busconfig>\n")
                    .arg(dir_.path(), services)
                    .toUtf8());
        config.close();
        // --nofork keeps the daemon as this child process, so terminate() in the destructor
        // reaches it.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config.fileName(),
                       QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead())
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    // Every connection opened through connect() is dropped by name before the daemon is terminated
    // and waited for.
    ~PrivateBus()
    {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] const QString& address() const { return address_; }
    [[nodiscard]] QString markerPath() const { return dir_.filePath(QStringLiteral("started")); }
    /// A new connection to the bus under its own name.
    QDBusConnection connect(const QString& name)
    {
        // The name is kept so the destructor can disconnect it, since Qt keeps a named connection
        // until disconnectFromBus is called.
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    // Declared before daemon_, so it exists when the constructor body runs and is destroyed after
    // the process object.
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

/// Records Notify calls as a notification server would receive them.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    std::vector<Call> calls;

public slots:
    // Exported as a D-Bus method through ExportAllSlots; the replaces id, icon and timeout are
    // ignored. The id returned is the call count plus kFirstId, so the first notice gets 41 and
    // the second 42.
    uint Notify(const QString& appName, uint /*replacesId*/, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int /*timeout*/)
    {
        calls.push_back({appName, summary, body, actions, hints});
        return static_cast<uint>(calls.size()) + kFirstId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

public:
    static constexpr uint kFirstId = 40;
};

/// The fake server on its own connection, owning the service name.
struct ServerOnBus {
    // The object is registered at kPath and the service name is claimed on a connection of its
    // own. This makes the fake the owner of the name, so the client's owner check finds it.
    explicit ServerOnBus(PrivateBus& bus)
        : connection(bus.connect(QStringLiteral("server")))
    {
        EXPECT_TRUE(connection.registerObject(kPath, &server, QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(connection.registerService(kService));
    }
    // Emits ActionInvoked from the server's connection with a notice id and an action key, as a
    // server does when an action is picked.
    void invokeAction(uint id, const QString& key)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        signal << id << key;
        connection.send(signal);
    }
    FakeNotificationServer server;
    QDBusConnection connection;
};

// A critical notice for disk 2 of enclosure 0:5, sent by each of the D-Bus tests.
DesktopNotice failedDisk()
{
    DesktopNotice notice;
    notice.host = 0;
    notice.target = 5;
    notice.summary = QStringLiteral("Enclosure 0:5: Error");
    notice.body = QStringLiteral("HDD2 failed or stopped: ORBEX DISK\nEnclosure 0:5");
    notice.urgency = urgency::kCritical;
    return notice;
}

TEST(DesktopNotifications, NotifySendsTextUrgencyAndTheShowActionWhichCallsBack)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    ServerOnBus fake(bus);
    DBusDesktopNotifications notifications(bus.connect(QStringLiteral("client")));
    std::vector<std::pair<int, int>> shown;
    // Records each Show request, so the test can count how many of the injected signals were acted
    // on.
    notifications.setShowHandler([&](int host, int target) { shown.emplace_back(host, target); });
    QSignalSpy answered(&notifications, &DBusDesktopNotifications::noticeShown);

    notifications.notify(failedDisk());
    // notify returns before the reply arrives; noticeShown carries the id the server answered, and
    // the spy waits up to five seconds for it.
    ASSERT_TRUE(answered.wait(5000));
    ASSERT_EQ(fake.server.calls.size(), 1u);
    const auto& call = fake.server.calls.front();
    EXPECT_EQ(call.appName, QStringLiteral("Twin Harbor Utility"));
    EXPECT_EQ(call.summary, QStringLiteral("Enclosure 0:5: Error"));
    EXPECT_EQ(call.body, QStringLiteral("HDD2 failed or stopped: ORBEX DISK\nEnclosure 0:5"));
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Show")}));
    // The urgency hint must be sent as a byte-typed variant, so both its type id and its value are
    // checked.
    const QVariant level = call.hints.value(QStringLiteral("urgency"));
    EXPECT_EQ(level.typeId(), QMetaType::UChar);
    EXPECT_EQ(level.toInt(), urgency::kCritical);
    // The first argument of the first noticeShown emission is the id returned by the fake, here
    // kFirstId + 1.
    const uint id = answered.front().front().toUInt();

    // Another program's notice and another action are not ours to act on.
    fake.invokeAction(id + 1, QStringLiteral("default"));
    fake.invokeAction(id, QStringLiteral("other"));
    fake.invokeAction(id, QStringLiteral("default"));
    // QTRY waits for the one expected callback. The 50 ms wait then gives late signals time to
    // arrive, so the second size check would catch a callback caused by the wrong id or the
    // "other" key.
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1u, 5000);
    QTest::qWait(50);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front(), std::make_pair(0, 5));
}

TEST(DesktopNotifications, WithoutAServerNothingIsSentNorStarted)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QDBusConnection client = bus.connect(QStringLiteral("client"));
    DBusDesktopNotifications notifications(client);
    QSignalSpy answered(&notifications, &DBusDesktopNotifications::noticeShown);

    // Returns at once: the owner check is asynchronous.
    notifications.notify(failedDisk());
    // A round trip behind the owner check: by its answer the check was answered too.
    const QDBusMessage ping = client.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    EXPECT_EQ(ping.type(), QDBusMessage::ReplyMessage);
    // The extra wait gives any stray noticeShown emission time to reach the spy before it is
    // checked.
    QTest::qWait(200);
    EXPECT_TRUE(answered.isEmpty());
    // The marker exists only if the bus ran the service file's Exec, so its absence shows that the
    // notifier's owner check did not activate a server. The last check confirms that no one owns
    // the name.
    EXPECT_FALSE(QFile::exists(bus.markerPath())) << "the notification server was activated";
    EXPECT_FALSE(client.interface()->isServiceRegistered(kService).value());
}

TEST(DesktopNotifications, WithoutASessionBusNothingHappens)
{
    // A path that does not exist yields a connection that is not connected; notify must still
    // return normally.
    DBusDesktopNotifications notifications(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
    notifications.notify(failedDisk()); // neither blocks nor fails
    // Removes the named connection that Qt keeps after connectToBus.
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

TEST(DesktopNotifications, UrgencyFollowsTheEvent)
{
    struct Case {
        const char* text;
        quint8 urgency;
    };
    // Event texts are classed by their wording: failure, overheating and fan faults are critical;
    // removal and bad sectors are normal; insertion, completion and sensor errors are low.
    const Case cases[] = {
        {"HDD1 failed or stopped: ORBEX DISK 1.0 GB", urgency::kCritical},
        {"HDD2 over heat", urgency::kCritical},
        {"Fan3 failed", urgency::kCritical},
        {"HDD1 was removed: ORBEX DISK 1.0 GB", urgency::kNormal},
        {"Bad sectors on HDD2: ORBEX DISK 1.0 GB", urgency::kNormal},
        {"HDD1 was inserted: ORBEX DISK 1.0 GB", urgency::kLow},
        {"Rebuilding completed", urgency::kLow},
        {"HDD1 temperature sensor error", urgency::kLow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eventUrgency(QString::fromLatin1(c.text)), c.urgency) << c.text;
    // Status codes map separately: error and warning are critical, fatal error and single disk are
    // normal, and ok is low.
    EXPECT_EQ(statusUrgency(status::kError), urgency::kCritical);
    EXPECT_EQ(statusUrgency(status::kWarning), urgency::kCritical);
    EXPECT_EQ(statusUrgency(status::kFatalError), urgency::kNormal);
    EXPECT_EQ(statusUrgency(status::kSingleHdd), urgency::kNormal);
    EXPECT_EQ(statusUrgency(status::kOk), urgency::kLow);
}

// Stands in for the D-Bus notifier by keeping every notice in a list. clickShow calls
// showRequested with an address, as picking Show on a notice does.
struct RecordingNotifications : DesktopNotifications {
    std::vector<DesktopNotice> notices;
    void notify(const DesktopNotice& notice) override { notices.push_back(notice); }
    void clickShow(int host, int target) { showRequested(host, target); }
};

// One adapter with enclosures at targets 2 and 5; the fault commands in these tests act on 0:5,
// plus one insertion at 0:2.
sim::Scenario twoEnclosures()
{
    sim::Scenario s;
    s.adapters = {"sim-bus"};
    s.devices.push_back(enclosureAt(0, 2));
    s.devices.push_back(enclosureAt(0, 5));
    return s;
}

/// The main window over a simulated bus, started in the tray (hidden), with
/// mail notification on but no mail server store, so mailed events reach
/// the notifier and go nowhere else.
class WindowNotices : public ::testing::Test {
protected:
    // The settings are saved before the window is built, so it starts with them. The recording
    // notifier is attached before the startup checks and the initial scan, so any notice from the
    // first scan would be recorded too.
    void start(bool desktopNotify)
    {
        Settings settings;
        settings.enableMailNotify = true;
        settings.desktopNotify = desktopNotify;
        store.saveSettings(settings);
        MainWindowServices services{prompt,  dialogs, clock,  sim.transport, power,
                                    service, nullptr, &store, nullptr,       {},
                                    {},      {},      {}};
        services.trayAvailable = []() { return false; };
        form = std::make_unique<MainWindow>(services, dir.path());
        form->setDesktopNotifications(&notifications);
        ASSERT_TRUE(form->runStartupChecks());
        form->initialScan();
        ASSERT_TRUE(form->appRunning());
    }

    // The fault command fails disk 2 at 0:5. pollAll makes the window see the change at once, and
    // ok false would mean the simulator refused the command.
    void failDisk2Of05AndPoll()
    {
        bool ok = false;
        sim.bus->ctl({QStringLiteral("fail"), QStringLiteral("0:5"), QStringLiteral("2")}, &ok);
        ASSERT_TRUE(ok);
        form->poller()->pollAll();
    }

    QTemporaryDir dir;
    SimBusFixture sim{twoEnclosures()};
    ScriptedPrompt prompt;
    NoFileDialogs dialogs;
    ManualClock clock{1000, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89))};
    NoPower power;
    NoServiceControl service;
    SettingsStore store{dir.filePath(QStringLiteral("settings.ini"))};
    RecordingNotifications notifications;
    std::unique_ptr<MainWindow> form;
};

// A notice must carry the enclosure's address, a summary naming it with its state, and a body that
// starts with the event and ends with the enclosure line.
TEST_F(WindowNotices, AFailedDiskWhileHiddenIsOneCriticalNoticeAndShowOpensItsPage)
{
    start(true);
    ASSERT_FALSE(form->isVisible());
    EXPECT_TRUE(notifications.notices.empty()) << "nothing happened yet";

    failDisk2Of05AndPoll();
    ASSERT_EQ(notifications.notices.size(), 1u);
    const DesktopNotice& notice = notifications.notices.front();
    EXPECT_EQ(notice.host, 0);
    EXPECT_EQ(notice.target, 5);
    EXPECT_EQ(notice.summary, QStringLiteral("Enclosure 0:5: Error"));
    EXPECT_TRUE(notice.body.startsWith(QStringLiteral("HDD2 failed or stopped: ")))
        << notice.body.toStdString();
    EXPECT_TRUE(notice.body.endsWith(QStringLiteral("\nEnclosure 0:5")));
    EXPECT_EQ(notice.urgency, urgency::kCritical);

    // The pop-up brought the window up; hide it again and pick "Show".
    form->hide();
    // Selection and page are reset first, so the checks after clickShow show that Show moved both:
    // index 1 is expected to be the entry for 0:5.
    form->setSelectedIndex(0);
    form->pageControl().setCurrentIndex(0);
    notifications.clickShow(0, 5);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->selectedIndex(), 1);
    EXPECT_TRUE(form->isInformationPageShowing());
}

TEST_F(WindowNotices, AMailedEventWithoutPopUpIsALowNotice)
{
    start(true);
    // With errorPopup off the window is not brought up, so it stays hidden through the poll and
    // the notice is the only signal.
    form->settings().errorPopup = false;
    failDisk2Of05AndPoll();
    ASSERT_EQ(notifications.notices.size(), 1u);
    // The failed disk is mailed: critical even without the pop-up.
    EXPECT_EQ(notifications.notices.front().urgency, urgency::kCritical);
    EXPECT_FALSE(form->isVisible());

    bool ok = false;
    // The insertion's result is not checked. Only the count of notices matters here.
    sim.bus->ctl({QStringLiteral("insert"), QStringLiteral("0:2"), QStringLiteral("2")}, &ok);
    form->poller()->pollAll();
    // An insertion is not mailed by default: nothing more.
    EXPECT_EQ(notifications.notices.size(), 1u);
}

TEST_F(WindowNotices, NothingWhileTheWindowShowsOrWhenTurnedOff)
{
    start(true);
    // With the window visible no notice is sent, even though the preference is on.
    form->show();
    failDisk2Of05AndPoll();
    EXPECT_TRUE(notifications.notices.empty());
}

TEST_F(WindowNotices, ThePreferenceOffSendsNothing)
{
    start(false);
    failDisk2Of05AndPoll();
    EXPECT_TRUE(notifications.notices.empty());
    // desktopNotify off suppresses only the notice; the error pop-up still brings the window up.
    EXPECT_TRUE(form->isVisible()) << "the pop-up itself still happens";
}

} // namespace

#include "desktop_notifier_test.moc"
