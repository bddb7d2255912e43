// End to end: a disk pulled in the simulated enclosure is detected by the
// poll and mailed, four lines per event, to every supervisor through a real
// SMTP server that requires AUTH LOGIN.
#include "device/discovery.h"
#include "local_smtp_server.h"
#include "monitor/poller.h"
#include "notify/mail_notifier.h"
#include "notify/password_cipher.h"
#include "support/poll_recorder.h"
#include "support/scripted_prompt.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <memory>

namespace th::notify {
namespace {

using namespace std::chrono_literals;

// Log sink that keeps only the text of each entry, so the test can check that the mailed event
// line was also logged.
class NullLog final : public EventLogSink {
public:
    void addLogEntry(int, int, const QString& text) override { lines << text; }
    QStringList lines;
};

/// Real ticks for the SMTP deadlines; the poll has its own manual clock.
class MailClock final : public Clock {
public:
    // SMTP deadlines use real ticks, so timeouts still run while the poller uses its own manual
    // clock.
    std::uint32_t tickCount() const override { return systemClock().tickCount(); }
    // A fixed local time, so the mail's Time line can be compared as exact text.
    QDateTime localNow() const override { return QDateTime(QDate(2026, 6, 1), QTime(8, 30, 0)); }
};

TEST(SimulatorToMail, PulledDiskIsMailedToEverySupervisor)
{
    if (!test::LocalSmtpServer::available())
        GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";
    test::LocalSmtpServer server;
    test::LocalSmtpServer::Options options;
    options.authRequired = true;
    ASSERT_TRUE(server.start(options)) << server.why().toStdString();

    QTemporaryDir dir;
    {
        QFile list(dir.filePath(QStringLiteral("svlist.txt")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        // Two supervisors separated by CRLF; both must appear as recipients in this order.
        list.write("ops@example.org\r\nadmin@example.org\r\n");
    }
    Settings settings;
    settings.enableMailNotify = true;
    settings.smtpNeedsAuth = true;
    MemoryMailAccountStore store;
    store.server = QStringLiteral("127.0.0.1");
    store.userId = QStringLiteral("raidbox");
    store.sender = QStringLiteral("th@example.org");
    store.username = QStringLiteral("thuser");
    // The store holds the password in its enciphered form, which the notifier deciphers for AUTH
    // LOGIN.
    store.password = encipherPassword("secret");
    th::test::ScriptedPrompt prompt;
    MailClock mailClock;
    SyncSmtpClient client{mailClock};
    MailNotifier mail{settings, store, prompt, mailClock, client, dir.path()};
    // The test server listens on a free port, which is handed to the notifier as text.
    mail.setServerPort(QString::number(server.port()));
    mail.setLocalAddressProvider([] { return QStringLiteral("192.168.7.20    "); });

    sim::Scenario scenario;
    scenario.adapters = {QStringLiteral("Sim Adapter")};
    sim::ScenarioDevice device;
    device.ha = 0;
    device.target = 2;
    device.enclosure.rate = 1'000'000;
    scenario.devices.push_back(device);
    ManualClock pollClock(100'000);
    th::test::SimBusFixture simulator(std::move(scenario), &pollClock);
    simulator.transport.load();
    DeviceTable table;
    NullLog log;
    th::test::PollRecorder host;
    Poller poller(table, simulator.commands, pollClock, settings, log, mail, host);
    host.attach(poller, table);
    ASSERT_EQ(scanEnclosures(simulator.transport, simulator.commands, table).size(), 1u);
    mail.connectMailServer(); // at start, mail on
    // Connecting before the poll fails fast here if the server or login does not work, before any
    // event exists.
    ASSERT_TRUE(client.connected());
    poller.runInitialPoll();

    bool ok = false;
    simulator.bus->ctl(sim::splitCommandLine(QStringLiteral("pull 0:2 2")), &ok);
    ASSERT_TRUE(ok);
    simulator.bus->advance(10s);
    // The manual clock is moved on 10000 ticks along with ten seconds of bus time, so the next
    // poll can see the removal.
    pollClock.advance(10'000);
    poller.pollAll();
    // Lets queued work run before the server's records are read.
    QCoreApplication::processEvents();

    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r[QStringLiteral("login")].toString(), QStringLiteral("thuser"));
    EXPECT_EQ(
        r[QStringLiteral("rcpt_tos")].toVariant().toStringList(),
        (QStringList{QStringLiteral("ops@example.org"), QStringLiteral("admin@example.org")}));
    const QStringList lines = test::messageLines(r);
    EXPECT_TRUE(lines.contains(QStringLiteral("Subject: Twin Harbor alert - 192.168.7.20    ")));
    const qsizetype time = lines.indexOf(QStringLiteral("Time : 2026/06/01 08:30:00"));
    ASSERT_GT(time, 0);
    // The Time line is followed by exactly five lines: blank, host bus, SCSI ID, event, blank,
    // with nothing after them.
    ASSERT_EQ(lines.size(), time + 6);
    EXPECT_EQ(lines[time + 1], QString());
    EXPECT_EQ(lines[time + 2], QStringLiteral("Host Bus : 0"));
    EXPECT_EQ(lines[time + 3], QStringLiteral("SCSI ID : 2"));
    EXPECT_TRUE(lines[time + 4].startsWith(QStringLiteral("Event : HDD2 was removed: ")))
        << lines[time + 4].toStdString();
    EXPECT_EQ(lines[time + 5], QString());
    // mid(8) drops the eight characters of "Event : ", leaving the text that was also written to
    // the event log.
    EXPECT_TRUE(log.lines.contains(lines[time + 4].mid(8)));
    // Ends the session that connectMailServer opened.
    mail.quitIfConnected();
}

} // namespace
} // namespace th::notify
