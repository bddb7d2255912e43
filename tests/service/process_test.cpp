// twinharbord as a process against the simulator, with no display: the
// systemd notifications, the log lines of the shared table, priorities on
// stderr, the event program, SIGHUP, SIGTERM, the pause, and an enclosure
// that arrives after the start.
#include "app/system_services.h"
#include "notify/local_smtp_server.h"
#include "support/hostile_bus.h"
#include "support/monitor_log_lines.h"
#include "support/sim_process.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

/// Polls until the condition holds or ms have passed.
bool waitUntil(const std::function<bool()>& condition, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

/// The datagram socket that stands in for systemd's NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), 100), address.sun_path);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    [[nodiscard]] bool ok() const { return ok_; }
    /// Every datagram received so far, one after the other.
    QByteArray received()
    {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0)
            all_ += QByteArray(buffer, n) + '\n';
        return all_;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    QByteArray all_;
};

class Service : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before every test: a private directory with a state folder, the monitor settings,
        // an executable hook script, a bound notify socket and a running simulator. Any failed
        // step stops the test before the service is started.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("state"));
        ASSERT_TRUE(writeFile(dir.filePath("settings.ini"), th::test::kMonitorSettings));
        // The hook writes every TWINHARBOR_ variable of its environment, sorted, into hook.<event>
        // in the temp dir. Tests wait for that file to learn that the event program ran, and
        // compare its sorted lines with what they expect.
        ASSERT_TRUE(writeFile(dir.filePath("hook"),
                              "#!/bin/sh\nenv | grep '^TWINHARBOR_' | sort > \""
                                  + dir.path().toUtf8() + "/hook.$TWINHARBOR_EVENT\"\n"));
        // Owner read and execute only; without the execute bit the service could not run the hook.
        QFile::setPermissions(dir.filePath("hook"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(notify.ok());
        ASSERT_TRUE(sim.start(th::test::kMonitorScenario));
    }

    void TearDown() override
    {
        // A test that failed part way can leave the service running. It is killed here so the next
        // test starts with no process still holding the sockets.
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(5000);
        }
        sim.stop();
    }

    QString simSocket() const { return dir.filePath("sim.sock"); }
    QString controlSocket() const { return dir.filePath("control"); }
    QString logFile() const { return dir.filePath("state/TwinHarbor.Log"); }

    /// Starts the service on the simulator, or on the bus at busSocket.
    void startService(const QStringList& metrics = {"--metrics-listen", "127.0.0.1:0"},
                      const QString& busSocket = {})
    {
        // The environment is built from the caller's environment. The display variables and the
        // TWINHARBOR_ bus and settings variables are removed, so the service sees only what this
        // fixture sets and passes.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("TWINHARBOR_BUS");
        env.remove("TWINHARBOR_SETTINGS");
        // NOTIFY_SOCKET points at the datagram socket the fixture bound, so readiness, status and
        // watchdog messages arrive where the tests can read them.
        env.insert("NOTIFY_SOCKET", dir.filePath("notify"));
        // JOURNAL_STREAM is set as systemd sets it for a service whose stderr goes to the journal.
        // The tests then expect log lines on stderr that start with a syslog priority such as <6>.
        env.insert("JOURNAL_STREAM", "8:4242");
        env.insert("STATE_DIRECTORY", dir.filePath("state"));
        env.insert("TWINHARBOR_CONTROL_SOCKET", controlSocket());
        service.setProcessEnvironment(env);
        service.setWorkingDirectory(dir.path());
        // The bus defaults to the simulator's socket; a test can pass another socket instead, as
        // the proxy test does. The metrics arguments are appended last, so a test can replace them
        // or empty them.
        const QStringList arguments{"--bus",
                                    "sim:" + (busSocket.isEmpty() ? simSocket() : busSocket),
                                    "--settings",
                                    dir.filePath("settings.ini"),
                                    "--exec",
                                    dir.filePath("hook"),
                                    "--metrics-textfile",
                                    dir.filePath("metrics.prom")};
        service.start(QStringLiteral(TH_SERVICE_PATH), arguments + metrics);
        ASSERT_TRUE(service.waitForStarted());
        // With stderr as the read channel, waitForReadyRead in stderrText waits for stderr output
        // rather than stdout.
        service.setReadChannel(QProcess::StandardError);
    }

    bool waitForNotification(const char* what, int ms = 20000)
    {
        return waitUntil([&]() { return notify.received().contains(what); }, ms);
    }

    QByteArray stderrText()
    {
        // Without an event loop here, the wait is what reads the pipe.
        if (service.state() == QProcess::Running)
            service.waitForReadyRead(10);
        // readAllStandardError drains the pipe, so each chunk is appended to err. Callers
        // therefore search and count in everything printed since the start, not only in the newest
        // output.
        err += service.readAllStandardError();
        return err;
    }

    bool waitForStderr(const QByteArray& text, int ms = 20000)
    {
        return waitUntil([&]() { return stderrText().contains(text); }, ms);
    }

    bool waitForLine(const th::test::LogLine& line, int ms = 20000)
    {
        return waitUntil(
            [&]() {
                // The whole log file is read again on every poll. The line counts as found as soon
                // as it appears anywhere in the file, whatever its position.
                const auto lines = th::test::readLogLines(logFile());
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            ms);
    }

    QString ctl(const QStringList& words)
    {
        // When the simulator's control command gives no output, the result is a text that can
        // never equal "ok" and that names the failed words in the assertion message.
        return sim.ctlOutput(words).value_or("ctl failed: " + words.join(' '));
    }

    // On a failed ctl the text is not a number, and toInt gives 0.
    int commandCount() { return ctl({"commands"}).toInt(); }

    /// The port the service announced for its metrics; 0 when none.
    quint16 metricsPort()
    {
        const QByteArray text = stderrText();
        const qsizetype at = text.indexOf("Metrics at http://127.0.0.1:");
        return at < 0 ? 0 : static_cast<quint16>(text.mid(at + 28).split('/').value(0).toInt());
    }

    /// One HTTP request to the metrics port; the whole reply.
    QByteArray scrape(const QByteArray& method = "GET", const QByteArray& path = "/metrics")
    {
        QTcpSocket socket;
        // With no announced port this connects to port 0, which fails, and the result is "not
        // connected".
        socket.connectToHost(QHostAddress::LocalHost, metricsPort());
        if (!socket.waitForConnected(3000))
            return "not connected";
        // Connection: close lets the server end the reply. Reading then stops once the socket has
        // been silent for 3 s.
        socket.write(method + " " + path
                     + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        QByteArray reply;
        while (socket.waitForReadyRead(3000))
            reply += socket.readAll();
        return reply;
    }

    QByteArray statusOverSocket()
    {
        QLocalSocket socket;
        socket.connectToServer(controlSocket());
        if (!socket.waitForConnected(3000))
            return "not connected";
        // The control socket takes one line per command and answers with one line. The loop waits
        // until a whole line is buffered, giving up after 3 s of silence.
        socket.write("status\n");
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(3000))
                return "no answer";
        return socket.readLine().trimmed();
    }

    void stopService()
    {
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        ASSERT_TRUE(service.waitForFinished(20000));
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service.exitCode(), 0);
    }

    // Members are built in the order they are declared, so dir must come first: notify and sim
    // take their paths from it when they are constructed.
    QTemporaryDir dir;
    NotifySocket notify{dir.filePath("notify")};
    th::test::SimulatorProcess sim{simSocket()};
    QProcess service;
    QByteArray err;
};

TEST_F(Service, MonitorsLikeTheDesktopProgramAndReportsToSystemdJournalAndHook)
{
    // Default arguments: the simulator bus and metrics on a free loopback port.
    startService();
    ASSERT_TRUE(waitForNotification("READY=1")) << stderrText().toStdString();
    EXPECT_TRUE(notify.received().contains("STATUS=running: 2 enclosures, OK"));

    // Each fault is applied and its log line awaited before the next one. This keeps the log in
    // the order that expectedRun compares against after the stop.
    for (const th::test::Fault& fault : th::test::faults()) {
        ASSERT_EQ(ctl(fault.ctl), "ok");
        ASSERT_TRUE(waitForLine(fault.line)) << fault.line.text.toStdString();
    }
    ASSERT_TRUE(waitForNotification("STATUS=running: 2 enclosures, 1 error, 1 single disk"))
        << notify.received().toStdString();
    // WATCHDOG=1 shows the service sends keep-alive messages while it runs.
    EXPECT_TRUE(waitForNotification("WATCHDOG=1"));
    ASSERT_TRUE(waitUntil([this]() { return QFile::exists(dir.filePath("hook.disk-failed")); }));

    const QByteArray metrics = scrape();
    EXPECT_TRUE(metrics.startsWith("HTTP/1.1 200")) << metrics.left(200).toStdString();
    // The labels bus 0, target 2, disk 2 match the disk removed by the faults, and presence reads
    // 0. The target 5 disk 1 state and one disk-failed event follow from the failure fault.
    EXPECT_TRUE(metrics.contains("twinharbor_disk_present{bus=\"0\",target=\"2\",disk=\"2\"} 0\n"));
    EXPECT_TRUE(metrics.contains("twinharbor_disk_state{bus=\"0\",target=\"5\",disk=\"1\"} 2\n"));
    EXPECT_TRUE(metrics.contains("twinharbor_events_total{event=\"disk-failed\"} 1\n"));
    QFile textfile(dir.filePath("metrics.prom"));
    ASSERT_TRUE(textfile.open(QIODevice::ReadOnly));
    // The text file is written next to the HTTP endpoint and carries the same series, including
    // the pause flag at 0.
    EXPECT_TRUE(textfile.readAll().contains("twinharbor_paused 0\n"));

    stopService();
    const auto lines = th::test::readLogLines(logFile());
    EXPECT_EQ(lines, th::test::expectedRun()) << th::test::describe(lines).toStdString();
    EXPECT_TRUE(notify.received().contains("STOPPING=1"));

    const QByteArray text = stderrText();
    // The prefixes are syslog priorities: 6 for the informational start and close lines, 4 for the
    // removal and 2 for the failure.
    EXPECT_TRUE(text.contains("<6>Twin Harbor Utility version 1.00 started.\n"));
    EXPECT_TRUE(text.contains("<4>0 - 2: HDD2 was removed: " + th::test::kDisk.toUtf8() + "\n"));
    EXPECT_TRUE(
        text.contains("<2>0 - 5: HDD1 failed or stopped: " + th::test::kDisk.toUtf8() + "\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("<6>Twin Harbor Utility version 1.00 closed.\n"));

    QFile hook(dir.filePath("hook.disk-removed"));
    ASSERT_TRUE(hook.open(QIODevice::ReadOnly));
    // The exact content of the file is compared, so no extra TWINHARBOR_ variable may reach the
    // hook. The lines are in the alphabetical order produced by sort in the hook script.
    EXPECT_EQ(hook.readAll(), "TWINHARBOR_BUS=0\n"
                              "TWINHARBOR_CONTROL_SOCKET="
                                  + controlSocket().toUtf8()
                                  + "\n"
                                    "TWINHARBOR_ENCLOSURE=ORBEX DUPLEX GUARD 139B\n"
                                    "TWINHARBOR_EVENT=disk-removed\n"
                                    "TWINHARBOR_SEVERITY=warning\n"
                                    "TWINHARBOR_TARGET=2\n"
                                    "TWINHARBOR_TEXT=HDD2 was removed: "
                                  + th::test::kDisk.toUtf8() + "\n");
}

TEST_F(Service, SighupReadsANewPollPeriod)
{
    startService();
    ASSERT_TRUE(waitForNotification("READY=1"));
    // The simulator counts the commands it receives; a rising count means the service is polling.
    const int before = commandCount();
    // With UpdateTimer=3, a new command within 8 s shows that polling is running before the
    // reload.
    ASSERT_TRUE(waitUntil([&]() { return commandCount() > before; }, 8000)) << "polls every 3 s";

    QByteArray settings = th::test::kMonitorSettings;
    settings.replace("UpdateTimer=3", "UpdateTimer=30");
    ASSERT_TRUE(writeFile(dir.filePath("settings.ini"), settings));
    ::kill(static_cast<pid_t>(service.processId()), SIGHUP);
    ASSERT_TRUE(waitForStderr("Settings read again: poll every 30 s"))
        << stderrText().toStdString();
    EXPECT_TRUE(waitForNotification("RELOADING=1"));
    const int after = commandCount();
    // 4.5 s is more than the old 3 s period but far below 30 s. A count that stays unchanged shows
    // the new period is in force and the old timer no longer fires.
    QThread::msleep(4500);
    EXPECT_EQ(commandCount(), after) << "no poll within 4.5 s of a 30 s period";
    EXPECT_EQ(service.state(), QProcess::Running);
    stopService();
}

TEST_F(Service, PausedItSendsNothingAndStillAnswers)
{
    startService();
    ASSERT_TRUE(waitForNotification("READY=1"));
    // The control socket file can appear after READY=1, so the test waits for it before the
    // desktop-side control object connects.
    ASSERT_TRUE(waitUntil([this]() { return QFile::exists(controlSocket()); }));

    // The test plays the desktop program, which asks the service over its control socket to pause.
    th::MonitorServiceControl desktop(controlSocket());
    desktop.setMonitorServicePaused(true);
    ASSERT_TRUE(desktop.holdsPause());
    const int paused = commandCount();
    // Even while paused, the service answers status requests on the control socket.
    EXPECT_EQ(statusOverSocket(), "paused: 2 enclosures, OK");
    // A disk is pulled while paused. No command may reach the bus, so the service does not see the
    // change until it resumes.
    ASSERT_EQ(ctl({"pull", "0:2", "2"}), "ok");
    QThread::msleep(4500); // more than a poll period
    EXPECT_EQ(commandCount(), paused);
    // Exactly one "Monitoring paused" line is printed, not one per skipped poll.
    EXPECT_EQ(stderrText().count("Monitoring paused"), 1);

    desktop.setMonitorServicePaused(false);
    EXPECT_FALSE(desktop.holdsPause());
    // Commands reach the bus again after the pause is released.
    ASSERT_TRUE(waitUntil([&]() { return commandCount() > paused; }));
    ASSERT_TRUE(waitForStderr("Monitoring continued."));
    // A fresh initial poll: the change made while paused is the new normal.
    QThread::msleep(3500);
    EXPECT_TRUE(waitUntil([this]() {
        return statusOverSocket() == "running: 2 enclosures, 1 single disk";
    })) << statusOverSocket().toStdString();
    stopService();
}

TEST_F(Service, NoEnclosureAtStartIsNotAnEnd)
{
    // Both enclosures leave the simulated bus before the start, so the first discovery finds
    // nothing.
    ASSERT_EQ(ctl({"leave", "0:2"}), "ok");
    ASSERT_EQ(ctl({"leave", "0:5"}), "ok");
    startService();
    ASSERT_TRUE(waitForNotification("READY=1"));
    EXPECT_TRUE(notify.received().contains("STATUS=searching: no enclosure"));
    // The warning is priority 4 on stderr. The service keeps running instead of exiting.
    ASSERT_TRUE(waitForStderr("<4>Twin Harbor not found!\n"));
    EXPECT_EQ(service.state(), QProcess::Running);

    ASSERT_EQ(ctl({"arrive", "0:5"}), "ok");
    // The enclosure at target 5 that arrives later is found without a restart, and its log line is
    // written.
    ASSERT_TRUE(waitForLine({"0005", "0 - sim-bus, 5 - ORBEX DUPLEX GUARD 141B OK."}))
        << stderrText().toStdString();
    // The first logged line is still the start line, so searching adds no earlier entries to the
    // log.
    EXPECT_EQ(th::test::readLogLines(logFile()).front().text,
              "Twin Harbor Utility version 1.00 started.");
    // Exactly one warning is printed, however many searches ran before the arrival.
    EXPECT_EQ(stderrText().count("not found!"), 1);
    stopService();
}

TEST_F(Service, WithoutMailItNeverLoadsTheTlsLibrary)
{
    // Megabytes of resident memory for nothing: only a mail connection
    // needs TLS. (The metrics endpoint's HTTP server loads it on its own.)
    startService({"--metrics-listen="});
    ASSERT_TRUE(waitForNotification("READY=1"));
    // /proc/<pid>/maps lists every file mapped into the running service, including shared
    // libraries, so a loaded libssl or libcrypto shows up there by name.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(service.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libssl")) << "the TLS library is loaded";
    EXPECT_FALSE(mapped.contains("libcrypto")) << "the crypto library is loaded";
    stopService();
}

TEST_F(Service, AnEnclosureSilentForThirtySecondsIsRediscovered)
{
    // A bus that answers garbage: after more than 30 s without a good read
    // the enclosures are offline ("Enclosure is not responding.") and the
    // table is rediscovered (the adapter list, then INQUIRY, asked of the
    // bus); not before. The desktop program's fault test runs the other
    // faults.
    const QString proxy = dir.filePath("proxy.sock");
    // The proxy sits between the service and the simulator. It relays the bus and counts the
    // discovery requests that pass through it, and its mode can be switched to garbage replies.
    th::test::HostileBus bus(proxy.toStdString(), simSocket().toStdString());
    startService({"--metrics-listen", "127.0.0.1:0"}, proxy);
    ASSERT_TRUE(waitForNotification("READY=1")) << stderrText().toStdString();
    ASSERT_TRUE(waitForLine({"0005", "0 - sim-bus, 5 - ORBEX DUPLEX GUARD 141B OK."}));
    const int before = bus.discoveryRequests();
    EXPECT_GT(before, 0) << "the start-up discovery";
    QElapsedTimer sinceFault;
    sinceFault.start();
    // The timer starts just before the bus turns bad and measures the time since the fault.
    bus.setMode(th::test::HostileBus::Mode::Garbage);
    // "0002" is the log key used for the offline message.
    const th::test::LogLine offline{"0002", "Enclosure is not responding."};
    const auto logged = [&]() {
        const auto lines = th::test::readLogLines(logFile());
        return std::find(lines.begin(), lines.end(), offline) != lines.end();
    };
    // The last good read was at most one poll (3 s) before the fault. The
    // notifications are read all along, as systemd does: a full socket
    // would hold the service.
    waitUntil(
        [&]() {
            notify.received();
            return sinceFault.elapsed() >= 20000;
        },
        25000);
    // No new discovery request and no offline line are allowed inside the 30 s.
    EXPECT_EQ(bus.discoveryRequests(), before) << "rediscovered before 30 s";
    EXPECT_FALSE(logged()) << "offline before 30 s";
    // Both the offline line and a new discovery must appear within 30 s more. That is up to 50 s
    // after the fault, which leaves margin beyond the 30 s threshold.
    EXPECT_TRUE(waitUntil(
        [&]() {
            notify.received();
            return logged() && bus.discoveryRequests() > before;
        },
        30000))
        << "after " << sinceFault.elapsed() << " ms: " << bus.discoveryRequests() - before
        << " discovery requests; stderr:\n"
        << stderrText().toStdString();
    EXPECT_EQ(service.state(), QProcess::Running);
    stopService();
}

TEST_F(Service, MailsTheEventsAsTheDesktopProgramDoes)
{
    // The SMTP server needs the aiosmtpd module for python3; without it the test is skipped, not
    // failed.
    if (!th::notify::test::LocalSmtpServer::available())
        GTEST_SKIP() << "no aiosmtpd for /usr/bin/python3";
    th::notify::test::LocalSmtpServer server;
    ASSERT_TRUE(server.start({})) << server.why().toStdString();
    QByteArray settings = th::test::kMonitorSettings;
    // Mail is enabled for removal and failure events, and sent to the local server on the port it
    // was given.
    settings += "EnableMailNotify=1\nRemoveNotify=1\nFailNotify=1\nSMTPServer=127.0.0.1\n"
                "SMTPUserID=raidbox\nSMTPSender=th@example.org\nSmtpPort="
                + QByteArray::number(server.port()) + "\n";
    ASSERT_TRUE(writeFile(dir.filePath("settings.ini"), settings));
    // The recipient list sits in the state directory, one address per CRLF-ended line.
    ASSERT_TRUE(writeFile(dir.filePath("state/svlist.txt"), "ops@example.org\r\n"));
    startService();
    ASSERT_TRUE(waitForNotification("READY=1"));
    // Pulling disk 2 at target 2 causes a removal event, which is expected to arrive as the first
    // recorded message.
    ASSERT_EQ(ctl({"pull", "0:2", "2"}), "ok");
    ASSERT_TRUE(waitUntil([&]() { return !server.records().empty(); }))
        << stderrText().toStdString();
    const QJsonObject message = server.records().front();
    EXPECT_TRUE(th::notify::test::messageLines(message).join('\n').contains("HDD2 was removed: "
                                                                            + th::test::kDisk))
        << th::notify::test::messageLines(message).join('\n').toStdString();
    stopService();
    // The check is made after the stop, so stderr includes everything printed during the mail
    // send.
    EXPECT_FALSE(stderrText().contains("Error=")) << stderrText().toStdString();
}

TEST_F(Service, TheMetricsEndpointServesOnlyMetricsAndNeverHoldsUpThePoll)
{
    startService();
    ASSERT_TRUE(waitForNotification("READY=1"));
    ASSERT_NE(metricsPort(), 0) << stderrText().toStdString();
    // A client that connects and says nothing.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, metricsPort());
    ASSERT_TRUE(silent.waitForConnected(3000));

    // Paths other than /metrics, and methods other than GET and HEAD, get 404.
    EXPECT_TRUE(scrape("GET", "/other").startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(scrape("POST").startsWith("HTTP/1.1 404"));
    const QByteArray head = scrape("HEAD");
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200")) << head.toStdString();
    // Headers only: the length the body would have, and no body.
    EXPECT_TRUE(head.endsWith("\r\n\r\n")) << head.toStdString();
    EXPECT_FALSE(head.contains("twinharbor_")) << head.toStdString();
    // 16 is the length of "Content-Length: ". The value after it, up to the next '\r', must be
    // over 1000 bytes, the size a GET body would have.
    const qsizetype length = head.indexOf("Content-Length: ");
    ASSERT_GE(length, 0) << head.toStdString();
    EXPECT_GT(head.mid(length + 16).split('\r').value(0).toInt(), 1000);

    // 100 scrapes at once, all answered in full.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // All 100 connections are opened before any request is written, so they are open at the same
    // time.
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, metricsPort());
    }
    for (auto& client : clients) {
        ASSERT_TRUE(client->waitForConnected(3000));
        client->write("GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    }
    int answered = 0;
    for (auto& client : clients) {
        // To the end of the body: the server may keep the connection open.
        QByteArray reply;
        // The reply is complete once the blank line after the headers and a Content-Length header
        // before it are present, and the body has that many bytes. For example, with the headers
        // ending at offset 120 and a length of 2000, at least 2124 bytes are needed.
        const auto complete = [&reply]() {
            const qsizetype end = reply.indexOf("\r\n\r\n");
            const qsizetype at = reply.indexOf("Content-Length: ");
            return end >= 0 && at >= 0 && at < end
                   && reply.size() >= end + 4 + reply.mid(at + 16).split('\r').value(0).toInt();
        };
        // Reading stops when the reply is complete, or after 5 s of silence, which leaves an
        // incomplete reply not counted.
        while (!complete() && client->waitForReadyRead(5000))
            reply += client->readAll();
        answered +=
            reply.startsWith("HTTP/1.1 200") && reply.contains("twinharbor_disk_present") ? 1 : 0;
    }
    EXPECT_EQ(answered, 100);

    const int before = commandCount();
    // After the 100 scrapes the poll must still issue commands within 8 s, about two and a half
    // poll periods.
    ASSERT_TRUE(waitUntil([&]() { return commandCount() > before; }, 8000)) << "the poll goes on";

    const QByteArray reply = scrape();
    const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    QProcess promtool;
    // promtool check metrics reads the exposition text on stdin and exits non-zero on a format
    // error. When promtool is not installed the test is skipped after the checks above have run.
    promtool.start(QStringLiteral("promtool"), {"check", "metrics"});
    if (!promtool.waitForStarted())
        GTEST_SKIP() << "no promtool here";
    promtool.write(body);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(20000));
    EXPECT_EQ(promtool.exitCode(), 0)
        << promtool.readAll().toStdString() << promtool.readAllStandardError().toStdString();
    stopService();
}

/// The body of an HTTP/1.0 GET on 127.0.0.1 (1.0: no chunked reply to undo).
QByteArray httpGet(quint16 port, const QByteArray& path)
{
    // With HTTP/1.0 and no keep-alive, the reply ends when the server closes, so the read loop
    // reaches the end. An empty result means no connection, no reply, or no blank line after the
    // headers.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(5000))
        reply += socket.readAll();
    const qsizetype end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : reply.mid(end + 4);
}

/// The disks Prometheus has as present, summed over all its series; -1 while
/// it has none (not up yet, or not scraped yet).
int disksPresentInPrometheus(quint16 port)
{
    // The Prometheus query API answers with JSON. Each series in data.result carries a value pair
    // of a timestamp and the sample as a string.
    const QJsonObject reply =
        QJsonDocument::fromJson(httpGet(port, "/api/v1/query?query=twinharbor_disk_present"))
            .object();
    const QJsonArray result = reply.value("data").toObject().value("result").toArray();
    // -1 stands both for a failed query and for a successful one with no series yet, so callers
    // keep polling until the first scrape.
    if (reply.value("status").toString() != "success" || result.isEmpty())
        return -1;
    int present = 0;
    // Each series is one disk with value 1 or 0. Four present disks give 4, and after one pull the
    // sum is 3.
    for (const auto& series : result)
        present += series.toObject().value("value").toArray().at(1).toString().toInt();
    return present;
}

quint16 freeLoopbackPort()
{
    // Listening on port 0 gets a free port from the system. The probe closes when it goes out of
    // scope, which frees the port for Prometheus to bind.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

TEST_F(Service, PrometheusScrapesItAndSeesAPulledDisk)
{
    startService();
    ASSERT_TRUE(waitForNotification("READY=1"));
    const quint16 metrics = metricsPort();
    ASSERT_NE(metrics, 0) << stderrText().toStdString();

    const quint16 web = freeLoopbackPort();
    ASSERT_NE(web, 0);
    ASSERT_TRUE(QDir(dir.path()).mkpath("tsdb"));
    // A one-second scrape and evaluation interval lets the pulled disk show in queries within the
    // 30 s wait.
    ASSERT_TRUE(writeFile(dir.filePath("prometheus.yml"),
                          "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                          "scrape_configs:\n  - job_name: twinharbor\n    static_configs:\n"
                          "      - targets: ['127.0.0.1:"
                              + QByteArray::number(metrics) + "']\n"));
    QProcess prometheus;
    // Stdout and stderr are merged, so one readAll gives Prometheus's whole log for the failure
    // message.
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(QStringLiteral("prometheus"),
                     {"--config.file=" + dir.filePath("prometheus.yml"),
                      "--storage.tsdb.path=" + dir.filePath("tsdb"),
                      "--web.listen-address=127.0.0.1:" + QString::number(web)});
    if (!prometheus.waitForStarted(5000))
        GTEST_SKIP() << "no prometheus here";
    // Prometheus is asked to stop first and is killed if it has not ended after 10 s.
    const auto stopPrometheus = [&prometheus]() {
        prometheus.terminate();
        if (!prometheus.waitForFinished(10000)) {
            prometheus.kill();
            prometheus.waitForFinished(5000);
        }
    };

    // Two enclosures of two disks each.
    const bool scraped = waitUntil([&]() { return disksPresentInPrometheus(web) == 4; }, 60000);
    // A failed ASSERT returns from the test at once, so Prometheus is stopped before it; otherwise
    // it would be left running.
    if (!scraped)
        stopPrometheus();
    ASSERT_TRUE(scraped) << prometheus.readAll().toStdString();

    ASSERT_EQ(ctl({"pull", "0:2", "2"}), "ok");
    EXPECT_TRUE(waitUntil([&]() { return disksPresentInPrometheus(web) == 3; }, 30000))
        << "still " << disksPresentInPrometheus(web);
    stopPrometheus();
    stopService();
}

TEST_F(Service, AHostileDeviceTextReachesTheHookAsData)
{
    // The working directory of the service is the temp dir: a shell that
    // read the text would make "pw" there.
    ASSERT_EQ(ctl({"text", "0:5", "hdd2.model", R"($(touch pw);"'`)"}), "ok");
    startService();
    ASSERT_TRUE(waitForNotification("READY=1"));
    ASSERT_EQ(ctl({"pull", "0:5", "2"}), "ok");
    ASSERT_TRUE(waitUntil([this]() { return QFile::exists(dir.filePath("hook.disk-removed")); }));
    stopService();
    QFile hook(dir.filePath("hook.disk-removed"));
    ASSERT_TRUE(hook.open(QIODevice::ReadOnly));
    // The text arrives in the hook's environment unchanged, quotes and backticks included. The
    // missing pw file shows no shell ran it as a command.
    EXPECT_TRUE(hook.readAll().contains(
        R"(TWINHARBOR_TEXT=HDD2 was removed: HITACHI $(touch pw);"'` V34O)"));
    EXPECT_FALSE(QFile::exists(dir.filePath("pw")));
}

TEST(ServiceCommandLine, BadOptionsGiveOneLineAndExitTwo)
{
    // The four cases are an unknown option, an unaccepted bus value, an option without its value,
    // and a stray argument. Each must print a single line starting with the program name and exit
    // with code 2.
    const QStringList cases[] = {{"--bogus"}, {"--bus", "usb"}, {"--log-dir"}, {"extra"}};
    for (const QStringList& args : cases) {
        QProcess program;
        program.start(QStringLiteral(TH_SERVICE_PATH), args);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), 2) << args.join(' ').toStdString();
        const QByteArray text = program.readAllStandardError();
        EXPECT_EQ(text.count('\n'), 1) << text.toStdString();
        EXPECT_TRUE(text.startsWith("twinharbord: "));
    }
    QProcess help;
    help.start(QStringLiteral(TH_SERVICE_PATH), {"--help"});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    // --help goes to stdout with exit code 0, unlike the errors on stderr.
    EXPECT_TRUE(help.readAllStandardOutput().contains("--log-dir DIR"));
}

TEST(ServiceUnit, SystemdAcceptsTheUnit)
{
    const QString analyze = QStringLiteral("/usr/bin/systemd-analyze");
    if (!QFile::exists(analyze))
        GTEST_SKIP() << "no systemd-analyze here";
    QFile unit(QStringLiteral(TH_UNIT_FILE));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    QByteArray text = unit.readAll();
    // The exact ExecStart line must be present before the replace; otherwise the replace would do
    // nothing and the check would pass on an unchanged unit.
    ASSERT_TRUE(text.contains("ExecStart=/usr/bin/twinharbord\n"));
    // The unit names the installed program; verify it with the built one.
    text.replace("/usr/bin/twinharbord", QByteArray(TH_SERVICE_PATH));
    QTemporaryDir dir;
    const QString copy = dir.filePath("duplexguardservice.service");
    ASSERT_TRUE(writeFile(copy, text));
    QProcess verify;
    // The manual page is checked by the packaging test, where it is installed.
    verify.start(analyze, {"verify", "--man=no", copy});
    ASSERT_TRUE(verify.waitForFinished(30000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
}

} // namespace
