// Mail notification end to end against a real SMTP server on 127.0.0.1:
// what the supervisors receive, the setup checks, and the stored setup.
#include "local_smtp_server.h"
#include "notify/mail_notifier.h"
#include "notify/password_cipher.h"
#include "support/scripted_prompt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace th::notify {
namespace {

using test::LocalSmtpServer;
using test::messageLines;

/// Real ticks for the wait deadlines, a fixed wall time for the mail lines.
class FixedWallClock final : public Clock {
public:
    // Ticks come from the system clock, so the client timeouts run in real time.
    std::uint32_t tickCount() const override { return systemClock().tickCount(); }
    QDateTime localNow() const override
    {
        // A fixed local time at offset +3600 s keeps the Date and Time lines predictable.
        return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), QTimeZone(3600));
    }
};

// The exact text the prompt must show when the setup is incomplete.
const QString kMailError = QStringLiteral("Mail Notify Setup error! Please setup again!");

class MailNotifierTest : public ::testing::Test {
public:
    // Builds a complete setup: server, account, sender and a three-entry supervisor list. Tests
    // then spoil single parts of it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings.enableMailNotify = true;
        store.server = QStringLiteral("127.0.0.1");
        store.userId = QStringLiteral("admin");
        store.sender = QStringLiteral("th@example.org");
        client.setTimeoutMs(5000);
        // The four trailing spaces match the format localAddressText produces, as the
        // LocalAddressText test shows.
        notifier.setLocalAddressProvider([] { return QStringLiteral("10.1.2.3    "); });
        // "abc" is kept in the list on purpose; see the To line check below.
        writeSupervisors("a@example.org\r\nabc\r\nb@example.org\r\n");
    }

    // done() fails the test if an expected prompt was never shown.
    void TearDown() override { EXPECT_TRUE(prompt.done()) << "a prompt did not appear"; }

    void startServer(const LocalSmtpServer::Options& options = {})
    {
        if (!LocalSmtpServer::available())
            GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";
        // ASSERT works here because the helper returns void.
        ASSERT_TRUE(server.start(options)) << server.why().toStdString();
        notifier.setServerPort(QString::number(server.port()));
    }

    void writeSupervisors(const QByteArray& content)
    {
        QFile f(dir.filePath(QStringLiteral("svlist.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    static void processReports()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Members are initialised in declaration order. dir, settings, store, prompt, clock and client
    // must all exist before notifier is built from them.
    QTemporaryDir dir;
    Settings settings;
    MemoryMailAccountStore store;
    th::test::ScriptedPrompt prompt;
    FixedWallClock clock;
    SyncSmtpClient client{clock};
    MailNotifier notifier{settings, store, prompt, clock, client, dir.path()};
    LocalSmtpServer server;
};

TEST_F(MailNotifierTest, EventsOfOneEnclosureGoAsOneMailToEverySupervisor)
{
    startServer();
    notifier.connectMailServer();
    ASSERT_TRUE(client.connected());
    // The event holds CR LF followed by ".". The expected body shows CR and LF each turned into a
    // space, so no line consisting of only "." reaches the mail data.
    notifier.queueMailEvent(0, 3, QStringLiteral("HDD2 was removed: ST3500 \r\n."));
    notifier.queueMailEvent(0, 3, QStringLiteral("Fan1 failed"));
    notifier.sendPendingMail();
    processReports();
    EXPECT_TRUE(notifier.pendingMail().isEmpty());

    const auto records = server.records();
    // Both events share host bus 0 and SCSI ID 3 and arrive as one message.
    ASSERT_EQ(records.size(), 1u);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r[QStringLiteral("helo")].toString(), QStringLiteral("admin"));
    EXPECT_EQ(r[QStringLiteral("mail_from")].toString(), QStringLiteral("th@example.org"));
    // "abc" is a recipient, but too short for the To line.
    EXPECT_EQ(r[QStringLiteral("rcpt_tos")].toVariant().toStringList(),
              (QStringList{QStringLiteral("a@example.org"), QStringLiteral("abc"),
                           QStringLiteral("b@example.org")}));
    const QStringList lines = messageLines(r);
    // The headers end at the first empty line.
    const qsizetype blank = lines.indexOf(QString());
    ASSERT_GT(blank, 0);
    const QStringList headers = lines.mid(0, blank);
    EXPECT_TRUE(headers.contains(QStringLiteral("To: a@example.org;b@example.org;")));
    EXPECT_TRUE(headers.contains(QStringLiteral("Subject: Twin Harbor alert - 10.1.2.3    ")));
    // Either sign of the offset is accepted.
    EXPECT_TRUE(headers.contains(QStringLiteral("Date: Thu, 5 Mar 2026 14:07:09 -0100"))
                || headers.contains(QStringLiteral("Date: Thu, 5 Mar 2026 14:07:09 +0100")));
    // The body is the Time line and a blank line, then three lines and a blank line for each
    // event.
    EXPECT_EQ(lines.mid(blank + 1),
              (QStringList{QStringLiteral("Time : 2026/03/05 14:07:09"), QString(),
                           QStringLiteral("Host Bus : 0"), QStringLiteral("SCSI ID : 3"),
                           QStringLiteral("Event : HDD2 was removed: ST3500   ."), QString(),
                           QStringLiteral("Host Bus : 0"), QStringLiteral("SCSI ID : 3"),
                           QStringLiteral("Event : Fan1 failed"), QString()}));
}

TEST_F(MailNotifierTest, EachEnclosurePassSendsItsOwnMail)
{
    startServer();
    notifier.connectMailServer();
    notifier.queueMailEvent(0, 3, QStringLiteral("HDD1 over heat"));
    notifier.sendPendingMail();
    // Only two records are expected, so the empty second send must not produce a mail.
    notifier.sendPendingMail(); // nothing queued: nothing sent
    notifier.queueMailEvent(1, 5, QStringLiteral("HDD2 over heat"));
    notifier.sendPendingMail();
    processReports();
    const auto records = server.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(messageLines(records[0]).contains(QStringLiteral("SCSI ID : 3")));
    EXPECT_TRUE(messageLines(records[1]).contains(QStringLiteral("Host Bus : 1")));
}

TEST_F(MailNotifierTest, EventQueuedWhileAMailIsSentGoesWithTheNext)
{
    startServer();
    notifier.connectMailServer();
    ASSERT_TRUE(client.connected());
    notifier.queueMailEvent(0, 3, QStringLiteral("HDD1 failed or stopped"));
    // Runs while the send below waits for the server (other handlers do).
    QTimer::singleShot(0, [this] { notifier.queueMailEvent(1, 4, QStringLiteral("Fan1 failed")); });
    notifier.sendPendingMail();
    // The late event is held as four lines: Host Bus, SCSI ID, Event and a blank line.
    EXPECT_EQ(notifier.pendingMail().size(), 4) << "the late event was lost";
    notifier.sendPendingMail();
    processReports();
    const auto records = server.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(
        messageLines(records[0]).contains(QStringLiteral("Event : HDD1 failed or stopped")));
    EXPECT_FALSE(messageLines(records[0]).contains(QStringLiteral("Event : Fan1 failed")));
    EXPECT_TRUE(messageLines(records[1]).contains(QStringLiteral("Event : Fan1 failed")));
}

TEST_F(MailNotifierTest, ConnectsOnFirstSendAndLogsInWhenAsked)
{
    LocalSmtpServer::Options options;
    options.authRequired = true;
    startServer(options);
    settings.smtpNeedsAuth = true;
    store.username = QStringLiteral("thuser");
    // The store holds the password in enciphered form, as applySetup writes it.
    store.password = encipherPassword("secret");
    notifier.queueMailEvent(0, 1, QStringLiteral("Rebuilding started"));
    notifier.sendPendingMail(); // not connected yet: connects first
    processReports();
    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0][QStringLiteral("authenticated")].toBool());
    EXPECT_EQ(records[0][QStringLiteral("login")].toString(), QStringLiteral("thuser"));
    EXPECT_EQ(notifier.localAddresses(), QStringLiteral("10.1.2.3    "));
}

TEST_F(MailNotifierTest, QueuedWhileOffIsDropped)
{
    settings.enableMailNotify = false;
    notifier.queueMailEvent(0, 1, QStringLiteral("HDD1 failed or stopped"));
    // With mail off, the event never enters the queue.
    EXPECT_TRUE(notifier.pendingMail().isEmpty());
    settings.enableMailNotify = true;
    notifier.sendPendingMail();
    EXPECT_FALSE(client.connected()) << "nothing to send, no connection";
}

TEST_F(MailNotifierTest, IncompleteSetupTurnsMailOff)
{
    struct Case {
        const char* name;
        std::function<void(MailNotifierTest&)> spoil;
    };
    const Case cases[] = {
        {"no server", [](MailNotifierTest& t) { t.store.server.reset(); }},
        {"no account", [](MailNotifierTest& t) { t.store.userId.reset(); }},
        {"no sender", [](MailNotifierTest& t) { t.store.sender.reset(); }},
        {"no supervisor list",
         [](MailNotifierTest& t) { QFile::remove(t.dir.filePath(QStringLiteral("svlist.txt"))); }},
        {"empty supervisor list", [](MailNotifierTest& t) { t.writeSupervisors(""); }},
        {"login without user name",
         [](MailNotifierTest& t) {
             t.settings.smtpNeedsAuth = true;
             t.store.password = encipherPassword("x");
         }},
        {"login without password",
         [](MailNotifierTest& t) {
             t.settings.smtpNeedsAuth = true;
             t.store.username = QStringLiteral("u");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling SetUp again restores the full setup, rewrites svlist.txt after the removal case
        // and turns mail back on. The same notifier is reused across cases.
        SetUp();
        // The login fields are cleared, so only the spoiled part is missing.
        settings.smtpNeedsAuth = false;
        store.username.reset();
        store.password.reset();
        c.spoil(*this);
        // The expectation is set before the check that should produce the prompt.
        prompt.expectError(kMailError, QStringLiteral("Mail Error"));
        notifier.connectMailServer();
        EXPECT_FALSE(settings.enableMailNotify);
        EXPECT_FALSE(client.connected());
        EXPECT_TRUE(prompt.done());
    }
}

TEST_F(MailNotifierTest, FailuresAreReportedAndTheEventsKept)
{
    LocalSmtpServer::Options options;
    // The list holds only the refused address, so no recipient is accepted.
    options.refuse = {QStringLiteral("b@example.org")};
    startServer(options);
    writeSupervisors("b@example.org\r\n");
    notifier.connectMailServer();
    notifier.queueMailEvent(0, 1, QStringLiteral("Fan2 failed"));
    // The prompt text carries the server's 550 reply code.
    prompt.expectError(QStringLiteral("RqType=9, Error=550"), QStringLiteral("Send Email Error!"));
    notifier.sendPendingMail();
    processReports();
    // The event is kept and a retry is scheduled.
    EXPECT_EQ(notifier.pendingEvents(), 1);
    EXPECT_TRUE(notifier.nextRetryTick().has_value());
    EXPECT_TRUE(server.records().empty());
}

TEST_F(MailNotifierTest, UnreachableServerIsReportedOnce)
{
    quint16 port = 0;
    {
        // Listening on port 0 picks a free port. The server closes at the end of the block, so
        // connecting to that port is refused.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    notifier.setServerPort(QString::number(port));
    notifier.queueMailEvent(0, 1, QStringLiteral("Fan2 failed"));
    // The open fails and is reported; the mail on no connection fails silently.
    prompt.expectError(QStringLiteral("RqType=8, Error=500"), QStringLiteral("Send Email Error!"));
    notifier.sendPendingMail();
    processReports();
    EXPECT_EQ(notifier.pendingEvents(), 1) << "kept for the next try";
}

TEST_F(MailNotifierTest, BusyClientKeepsTheLinesForTheNextSend)
{
    // This server accepts connections but never sends a banner, which leaves the client waiting.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    client.options().host = QStringLiteral("127.0.0.1");
    client.options().port = QString::number(silent.serverPort());
    // open succeeds while the banner is still outstanding, so the client is busy when the send
    // below starts.
    ASSERT_TRUE(client.open().ok()); // still waiting for the banner
    notifier.queueMailEvent(0, 1, QStringLiteral("Fan3 failed"));
    notifier.sendPendingMail();
    EXPECT_EQ(notifier.pendingMail().size(), 4);
    // The expectation is set before abort, because the report it causes is delivered in
    // processReports.
    prompt.expectError(QStringLiteral("RqType=8, Error=426"), QStringLiteral("Send Email Error!"));
    client.abort();
    processReports();
}

TEST_F(MailNotifierTest, ConfirmedSetupIsStoredAndReconnects)
{
    startServer();
    int saves = 0;
    notifier.setSaveSettings([&saves] { ++saves; });
    // Mail starts off, so the test can see applySetup turn it on.
    settings.enableMailNotify = false;

    MailSetup setup;
    setup.server = QStringLiteral("127.0.0.1");
    setup.user = QStringLiteral("desk");
    setup.sender = QStringLiteral("desk@example.org");
    setup.smtpUsername = QStringLiteral("thuser");
    setup.smtpPassword = QStringLiteral("123456789");
    setup.enableMailNotify = true;
    setup.smtpNeedsAuth = false;
    setup.filter.insertNotify = true;
    setup.filter.fanNotify = false;
    // The empty middle entry is kept and written as an empty CR LF line, as the file check below
    // shows.
    setup.supervisors = {QStringLiteral("x@example.org"), QString(),
                         QStringLiteral("y@example.org")};
    notifier.applySetup(setup);

    EXPECT_EQ(saves, 1);
    EXPECT_EQ(store.server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(store.userId, QStringLiteral("desk"));
    EXPECT_EQ(store.sender, QStringLiteral("desk@example.org"));
    EXPECT_EQ(store.username, QStringLiteral("thuser"));
    ASSERT_TRUE(store.password);
    EXPECT_EQ(store.password->size(), 16) << "9 characters take two blocks";
    EXPECT_EQ(decipherPassword(*store.password), QByteArray("123456789"));
    EXPECT_TRUE(settings.enableMailNotify);
    EXPECT_TRUE(settings.insertNotify);
    EXPECT_FALSE(settings.fanNotify);
    QFile list(dir.filePath(QStringLiteral("svlist.txt")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), QByteArray("x@example.org\r\n\r\ny@example.org\r\n"));
    EXPECT_TRUE(client.connected()) << "mail on: connected with the new setup";
    // The client's sign-on name comes from the user field of the setup.
    EXPECT_EQ(client.options().signOn, QStringLiteral("desk"));

    // Read back as the dialog shows it.
    const MailSetup shown = notifier.loadSetup();
    EXPECT_EQ(shown.smtpPassword, QStringLiteral("123456789"));
    EXPECT_EQ(shown.supervisors, setup.supervisors);
    EXPECT_EQ(shown.user, QStringLiteral("desk"));
    EXPECT_TRUE(shown.filter.insertNotify);

    // An empty password is stored as 0 bytes and read back empty.
    setup.smtpPassword = QString();
    setup.enableMailNotify = false;
    notifier.applySetup(setup);
    ASSERT_TRUE(store.password);
    EXPECT_TRUE(store.password->isEmpty());
    EXPECT_EQ(notifier.loadSetup().smtpPassword, QString());
    EXPECT_TRUE(client.connected()) << "turning mail off leaves the connection until exit";
    notifier.quitIfConnected();
    EXPECT_FALSE(client.connected());
}

TEST_F(MailNotifierTest, MissingStoredValuesLoadAsMissing)
{
    // An empty store makes every stored field an empty optional.
    store = MemoryMailAccountStore{};
    QFile::remove(dir.filePath(QStringLiteral("svlist.txt")));
    const MailSetup shown = notifier.loadSetup();
    EXPECT_FALSE(shown.server);
    EXPECT_FALSE(shown.smtpPassword);
    EXPECT_TRUE(shown.supervisors.isEmpty());
}

TEST_F(MailNotifierTest, UnwritableSupervisorListIsReported)
{
    // Answers every prompt with Ok, checks that its icon is Error, and records text and caption.
    struct RecordingPrompt final : Prompt {
        std::vector<std::pair<QString, QString>> shown;
        PromptAnswer ask(const QString& text, const QString& caption, PromptIcon icon,
                         PromptButtons) override
        {
            EXPECT_EQ(icon, PromptIcon::Error);
            shown.emplace_back(text, caption);
            return PromptAnswer::Ok;
        }
    } recording;
    settings.enableMailNotify = false;
    // The directory does not exist, so writing svlist.txt there fails.
    MailNotifier elsewhere{settings, store,  recording,
                           clock,    client, dir.filePath(QStringLiteral("no/such/dir"))};
    MailSetup setup;
    setup.supervisors = {QStringLiteral("x@example.org")};
    elsewhere.applySetup(setup);
    // Exactly one prompt must be shown for the failed write.
    ASSERT_EQ(recording.shown.size(), 1u);
    EXPECT_TRUE(recording.shown[0].first.startsWith(QStringLiteral("Cannot write")));
    EXPECT_TRUE(recording.shown[0].first.contains(QStringLiteral("svlist.txt")));
    EXPECT_EQ(recording.shown[0].second, QStringLiteral("Mail Setup"));
}

TEST(SupervisorList, ReadsCrLfAndLfAndKeepsOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("svlist.txt"));
    struct Case {
        QByteArray content;
        QStringList expected;
    };
    // "\r\n" is one empty entry, while an empty file is no entries. A missing final newline is
    // accepted.
    const Case cases[] = {
        {"a@x\r\nb@x\r\n", {"a@x", "b@x"}},
        {"a@x\nb@x", {"a@x", "b@x"}},
        {"\r\n", {""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        const Result<QStringList> read = readSupervisorList(path);
        ASSERT_TRUE(read.ok()) << read.error().toStdString();
        EXPECT_EQ(*read, c.expected) << c.content.constData();
    }
    // A missing file reads as an empty list, not as an error.
    const Result<QStringList> missing =
        readSupervisorList(dir.filePath(QStringLiteral("none.txt")));
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->isEmpty());
}

/// Records the mail category's warnings while it lives.
class MailLog {
public:
    // The handler is a lambda without captures, used as a plain function pointer. It cannot reach
    // this object, so the lines live in a function-local static.
    MailLog()
    {
        // Clears lines left by an earlier MailLog.
        lines().clear();
        // Only twinharbor.mail messages are kept; the others are not passed on. The previous
        // handler is restored in the destructor.
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& text) {
                if (QLatin1String(context.category) == QLatin1String("twinharbor.mail"))
                    lines().append(text);
            });
    }
    ~MailLog() { qInstallMessageHandler(previous_); }
    static QStringList& lines()
    {
        static QStringList recorded;
        return recorded;
    }

private:
    QtMessageHandler previous_;
};

// Returns a port that had a listener a moment ago and has none once closed goes out of scope.
quint16 closedPort()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    return closed.serverPort();
}

/// The notifier on a clock that moves only when told, for the retry rules.
class MailRetryTest : public MailNotifierTest {
protected:
    // A second notifier, retrying, runs on a manual clock next to the fixture's own notifier.
    void SetUp() override
    {
        MailNotifierTest::SetUp();
        // The poll period of 10 s is also the first retry delay, as the back-off test shows.
        settings.updateTimer = kPollSeconds;
        retrying.setLocalAddressProvider([] { return QStringLiteral("10.1.2.3    "); });
        manualClient.setTimeoutMs(5000);
    }
    // Each poll advances the clock one period, queues one event and tries to send.
    void poll(int event)
    {
        manual.advance(kPollSeconds * 1000);
        retrying.queueMailEvent(0, 1, QStringLiteral("disk %1").arg(event));
        retrying.sendPendingMail();
        processReports();
    }
    void expectConnectFailure()
    {
        prompt.expectError(QStringLiteral("RqType=8, Error=500"),
                           QStringLiteral("Send Email Error!"));
    }

    static constexpr int kPollSeconds = 10;
    // The manual clock starts at tick 1000. manual and manualClient are declared before retrying,
    // which uses them.
    ManualClock manual{1000};
    SyncSmtpClient manualClient{manual};
    MailNotifier retrying{settings, store, prompt, manual, manualClient, dir.path()};
};

TEST_F(MailRetryTest, ServerDownForThreePollsThenUpGetsOneMailWithEveryEventInOrder)
{
    retrying.setServerPort(QString::number(closedPort()));
    expectConnectFailure(); // poll 1
    poll(1);
    expectConnectFailure(); // poll 2, one poll period later
    poll(2);
    // Only 10 s of the 20 s delay have passed, so no attempt and no prompt happen.
    poll(3); // the retry waits two periods now
    EXPECT_EQ(retrying.pendingEvents(), 3);
    EXPECT_TRUE(prompt.done());

    startServer();
    retrying.setServerPort(QString::number(server.port()));
    // Poll 4 comes 20 s after the second failure, when the retry is due, so the send goes ahead.
    poll(4);
    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    QStringList events;
    for (const QString& line : messageLines(records[0])) {
        if (line.startsWith(QLatin1String("Event : ")))
            events.append(line);
    }
    EXPECT_EQ(events, (QStringList{"Event : disk 1", "Event : disk 2", "Event : disk 3",
                                   "Event : disk 4"}));
    EXPECT_EQ(retrying.pendingEvents(), 0);
    // An empty optional means no retry is scheduled.
    EXPECT_FALSE(retrying.nextRetryTick());
}

TEST_F(MailRetryTest, RetriesBackOffFromOnePollPeriodToTenMinutes)
{
    retrying.setServerPort(QString::number(closedPort()));
    retrying.queueMailEvent(0, 1, QStringLiteral("Fan1 failed"));
    std::vector<std::uint32_t> delays;
    for (int attempt = 0; attempt < 9; ++attempt) {
        expectConnectFailure();
        retrying.sendPendingMail();
        processReports();
        ASSERT_TRUE(prompt.done());
        const std::optional<std::uint32_t> due = retrying.nextRetryTick();
        ASSERT_TRUE(due);
        // The delay in seconds is the due tick minus the current tick, divided by 1000.
        delays.push_back((*due - manual.tickCount()) / 1000);
        // Just before the retry is due nothing is tried (no report expected).
        manual.setTick(*due - MailNotifier::kRetrySlackMs - 1);
        retrying.sendPendingMail();
        manual.setTick(*due);
    }
    // The delay doubles from 10 s: 10, 20, 40, 80, 160, 320. Doubling 320 would give 640, which is
    // capped at 600.
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{10, 20, 40, 80, 160, 320, 600, 600, 600}));
    EXPECT_EQ(retrying.pendingEvents(), 1);
}

TEST_F(MailNotifierTest, QueueKeepsTheNewestThousandEventsAndLogsTheDropOnce)
{
    startServer();
    MailLog log;
    // 1005 events against a cap of 1000.
    constexpr int kQueued = MailNotifier::kMaxPendingEvents + 5;
    for (int i = 1; i <= kQueued; ++i)
        notifier.queueMailEvent(0, 2, QStringLiteral("event %1").arg(i));
    EXPECT_EQ(notifier.pendingEvents(), MailNotifier::kMaxPendingEvents);
    notifier.sendPendingMail();
    processReports();
    // One log line covers all 5 dropped events.
    EXPECT_EQ(MailLog::lines().filter(QStringLiteral("dropped")),
              (QStringList{QStringLiteral("Mail queue full: the 5 oldest events were dropped (at "
                                          "most 1000 are kept).")}));
    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    const QStringList lines = messageLines(records[0]);
    const QStringList events = lines.filter(QRegularExpression(QStringLiteral("^Event : ")));
    ASSERT_EQ(events.size(), MailNotifier::kMaxPendingEvents);
    // The 5 oldest are dropped, so the mail holds events 6 to 1005.
    EXPECT_EQ(events.first(), QStringLiteral("Event : event 6"));
    EXPECT_EQ(events.last(), QStringLiteral("Event : event 1005"));
    EXPECT_EQ(notifier.pendingEvents(), 0);
}

TEST_F(MailNotifierTest, PendingEventsSurviveARestartThroughTheStateFile)
{
    const QString path = dir.filePath(QStringLiteral("pending-mail"));
    ASSERT_TRUE(notifier.keepPendingMailIn(path).ok());
    notifier.queueMailEvent(0, 3, QStringLiteral("HDD1 failed or stopped"));
    notifier.queueMailEvent(1, 4, QStringLiteral("Fan2 failed"));
    ASSERT_TRUE(QFile::exists(path));
    // Only the owner may read and write the file; Qt also sets the User flags for the owning user.
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The next run: events queued before the load stay behind the saved ones.
    SyncSmtpClient otherClient{clock};
    // A second notifier on the same directory stands for the next run of the program.
    MailNotifier restarted{settings, store, prompt, clock, otherClient, dir.path()};
    restarted.queueMailEvent(2, 5, QStringLiteral("HDD2 over heat"));
    ASSERT_TRUE(restarted.keepPendingMailIn(path).ok());
    EXPECT_EQ(restarted.pendingMail().filter(QStringLiteral("Event : ")),
              (QStringList{"Event : HDD1 failed or stopped", "Event : Fan2 failed",
                           "Event : HDD2 over heat"}));

    startServer();
    restarted.setServerPort(QString::number(server.port()));
    restarted.setLocalAddressProvider([] { return QStringLiteral("10.1.2.3    "); });
    restarted.sendPendingMail();
    processReports();
    EXPECT_EQ(server.records().size(), 1u);
    // Once the send succeeds and nothing is pending, the state file is removed.
    EXPECT_FALSE(QFile::exists(path)) << "nothing pending, no file";
}

TEST_F(MailNotifierTest, DamagedStateFileIsReportedAndLeftAlone)
{
    const QString path = dir.filePath(QStringLiteral("pending-mail"));
    // The content ends in a partial record, a lone "Host Bus : 0" line.
    const QByteArray kept = "# Twin Harbor pending alert events, oldest first\n"
                            "Host Bus : 0\nSCSI ID : 1\nEvent : x\n\nHost Bus : 0\n";
    struct Case {
        const char* name;
        QByteArray content;
    };
    for (const Case& c : {Case{"cut short", kept}, Case{"no header", "Host Bus : 0\n"},
                          Case{"wrong lines", "# Twin Harbor pending alert events, oldest first\n"
                                              "a\nb\nc\n\n"}}) {
        SCOPED_TRACE(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        // Each damaged file must fail to load, name its path in the error, add no events and stay
        // unchanged on disk.
        const Status loaded = notifier.keepPendingMailIn(path);
        EXPECT_FALSE(loaded.ok());
        EXPECT_TRUE(loaded.error().contains(path));
        EXPECT_EQ(notifier.pendingEvents(), 0);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.content);
    }
}

TEST(LocalAddressText, UpNonLoopbackInterfacesIpv4First)
{
    using A = QHostAddress;
    struct Case {
        const char* name;
        std::vector<InterfaceAddresses> interfaces;
        const char* expected;
    };
    // IPv4 addresses come first in interface order, then IPv6; the link-local fe80::1 is left out.
    // Each address is followed by four spaces. With no usable address, the host name is used
    // instead.
    const Case cases[] = {
        {"loopback and down ones left out",
         {{true, true, {A("127.0.0.1")}},
          {false, false, {A("10.9.9.9")}},
          {true, false, {A("192.168.1.20"), A("fe80::1"), A("2001:db8::20")}},
          {true, false, {A("10.0.0.5")}}},
         "192.168.1.20    10.0.0.5    2001:db8::20    "},
        {"only IPv6", {{true, false, {A("2001:db8::7")}}}, "2001:db8::7    "},
        {"none: the host name", {{true, true, {A("127.0.0.1")}}}, "nas01    "},
        {"no interfaces", {}, "nas01    "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localAddressText(c.interfaces, QStringLiteral("nas01")).toStdString(), c.expected)
            << c.name;
    }
}

TEST_F(MailNotifierTest, TestMailReturnsTheReplyOrTheFailingStepWithoutThePassword)
{
    LocalSmtpServer::Options options;
    options.authRequired = true;
    startServer(options);
    // The setup is read back from SetUp's store and supervisor list, so the recipients are a, abc
    // and b.
    MailSetup setup = notifier.loadSetup();
    setup.transport.port = server.port();
    setup.smtpNeedsAuth = true;
    setup.smtpUsername = QStringLiteral("thuser");
    setup.smtpPassword = QStringLiteral("secret");
    SyncSmtpClient testClient{clock};
    const Result<QString> sent = sendTestMail(testClient, setup, QStringLiteral("10.1.2.3    "));
    ASSERT_TRUE(sent.ok()) << sent.error().toStdString();
    EXPECT_TRUE(sent->startsWith(QStringLiteral("250 "))) << sent->toStdString();
    // The test mail closes its connection when it is done.
    EXPECT_FALSE(testClient.connected());
    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    const QStringList lines = messageLines(records[0]);
    EXPECT_TRUE(lines.contains(QStringLiteral("Subject: Twin Harbor test alert - 10.1.2.3    ")));
    EXPECT_TRUE(lines.contains(QStringLiteral("To: a@example.org;b@example.org;")));
    EXPECT_TRUE(lines.contains(QStringLiteral("X-Mailer: Twin Harbor Utility 1.00")));

    setup.smtpPassword = QStringLiteral("s3cr3t-wrong");
    const Result<QString> refused = sendTestMail(testClient, setup, QString());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().startsWith(QStringLiteral("AUTH failed: 535")))
        << refused.error().toStdString();
    // The error must not contain any part of the password.
    EXPECT_FALSE(refused.error().contains(QStringLiteral("s3cr3t")))
        << refused.error().toStdString();
    // The refused attempt must not add a message.
    EXPECT_EQ(server.records().size(), 1u);

    setup.supervisors.clear();
    EXPECT_FALSE(sendTestMail(testClient, setup, QString()).ok());
}

TEST(SupervisorListFile, IsPrivateAndKeepsItsModeAcrossSaves)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("svlist.txt"));
    // A umask of 022 would normally give 0644, so 0600 shows that the file is made private on
    // purpose.
    const mode_t oldMask = ::umask(022);
    auto modeOf = [&path]() {
        struct stat info {};
        // The mask 07777 keeps only the permission bits; a failed stat gives 0.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    EXPECT_TRUE(writeSupervisorList(path, {QStringLiteral("a@example.org")}).ok());
    EXPECT_EQ(modeOf(), 0600u) << "first save";
    EXPECT_TRUE(writeSupervisorList(path, {QStringLiteral("b@example.org")}).ok());
    EXPECT_EQ(modeOf(), 0600u) << "save over a 0600 file";
    EXPECT_EQ(*readSupervisorList(path), QStringList{QStringLiteral("b@example.org")});
    ::umask(oldMask);
}

} // namespace
} // namespace th::notify
