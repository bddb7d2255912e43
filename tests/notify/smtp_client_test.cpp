// The client over real sockets: against a real SMTP server (aiosmtpd) for
// delivery and login, and against small in-test servers for the failures a
// real server does not produce on request (silence, a dropped connection).
#include "local_smtp_server.h"
#include "notify/smtp_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>
#include <vector>

namespace th::notify {
namespace {

using test::LocalSmtpServer;
using test::messageLines;
using test::TestCertificates;

using Reports = std::vector<std::pair<int, int>>;

LocalSmtpServer::Options authRequired()
{
    LocalSmtpServer::Options options;
    options.authRequired = true;
    return options;
}

class SmtpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Five seconds per request is ample for a local server; the tests of silent or slow
        // servers lower it so that their runs stay short.
        client.setTimeoutMs(5000);
        // Every completed request lands in reports as a (request, error) pair, so tests can check
        // both the order and the outcome of what the client finished.
        QObject::connect(&client, &SmtpClient::requestDone,
                         [this](int request, int error) { reports.emplace_back(request, error); });
        // The options live in the client and are edited in place; tests below override single
        // fields after SetUp and before they open.
        SmtpOptions& o = client.options();
        o.host = QStringLiteral("127.0.0.1");
        o.signOn = QStringLiteral("admin");
        o.fromName = QStringLiteral("th@example.org");
        o.hdrFrom = o.fromName;
        // The header To line keeps its trailing semicolon as written, while rcptName holds the
        // envelope recipients separately; the delivery test expects both forms unchanged.
        o.hdrTo = QStringLiteral("a@example.org;b@example.org;");
        // The trailing spaces are part of the subject and must survive into the header, as the
        // prefix check in the delivery test shows.
        o.hdrSubject = QStringLiteral("Twin Harbor alert - 127.0.0.1    ");
        o.charSet = QStringLiteral("us-ascii");
        o.rcptName = {QStringLiteral("a@example.org"), QStringLiteral("b@example.org")};
        // The body mixes a normal line, an empty line and a line that begins with a dot, so one
        // delivery covers blank lines and dot-stuffing.
        o.mailMessage = {QStringLiteral("Time : 2026/03/05 14:07:09"), QString(),
                         QStringLiteral(".starts with a dot")};
    }

    void startServer(const LocalSmtpServer::Options& options = {})
    {
        if (!LocalSmtpServer::available())
            GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";
        // why() carries the server's start-up reason into the failure message.
        ASSERT_TRUE(server.start(options)) << server.why().toStdString();
        client.options().port = QString::number(server.port());
    }

    /// Lets the queued completion reports arrive.
    Reports drainReports()
    {
        // Runs the event loop twice, so that completion signals posted during the last request are
        // delivered before the list is taken.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        Reports out;
        // Swapping leaves reports empty, so each call returns only what finished since the
        // previous call.
        out.swap(reports);
        return out;
    }

    // The fixture's client uses the real clock; the deadline test further down builds its own
    // client on a clock it controls.
    SyncSmtpClient client{systemClock()};
    LocalSmtpServer server;
    Reports reports;
};

// A full open, mail and quit run against aiosmtpd, followed by a check of what the server recorded
// for that session.
TEST_F(SmtpClientTest, DeliversAMailWithHeadersInOrder)
{
    startServer();
    ASSERT_TRUE(client.openSync());
    ASSERT_TRUE(client.mailSync());
    ASSERT_TRUE(client.QuitSync());
    // QuitSync returns only after the session ends; the engine test shows that quit completes when
    // the peer closes.
    EXPECT_FALSE(client.connected());
    // One report per request, in call order (open, mail, quit), each with error 0.
    EXPECT_EQ(drainReports(), (Reports{{8, 0}, {9, 0}, {6, 0}}));

    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r[QStringLiteral("helo")].toString(), QStringLiteral("admin"));
    // No authType is set, so the client greets with HELO, and the server records the session as
    // not extended.
    EXPECT_FALSE(r[QStringLiteral("extended")].toBool()) << "HELO without a login";
    EXPECT_EQ(r[QStringLiteral("mail_from")].toString(), QStringLiteral("th@example.org"));
    EXPECT_EQ(r[QStringLiteral("rcpt_tos")].toVariant().toStringList(),
              (QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}));
    const QStringList lines = messageLines(r);
    // Twelve lines: eight headers, the empty separator, then the three body lines.
    ASSERT_EQ(lines.size(), 12);
    // The Date line is matched only up to its prefix because its value comes from the system
    // clock. Sender repeats the from address because no separate sender header is set.
    const QStringList prefixes = {"From: th@example.org",
                                  "To: a@example.org;b@example.org;",
                                  "Subject: Twin Harbor alert - 127.0.0.1    ",
                                  "Sender: th@example.org",
                                  "Mime-Version: 1.0",
                                  "Content-Type: text/plain; charset=\"us-ascii\"",
                                  "Date: ",
                                  "X-Mailer: Twin Harbor Utility 1.00",
                                  "",
                                  "Time : 2026/03/05 14:07:09",
                                  "",
                                  ".starts with a dot"};
    // Prefix matching means the header values may carry more after the expected text without
    // failing the loop.
    for (int i = 0; i < prefixes.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(prefixes[i])) << lines[i].toStdString();
    // The server undoes the dot-stuffing: the body line arrives as written.
    EXPECT_EQ(lines[11], QStringLiteral(".starts with a dot"));
}

TEST_F(SmtpClientTest, LogsInWithAuthLoginAfterEhlo)
{
    startServer(authRequired());
    // A login needs EHLO, which the next assertion confirms through esmtpSupported().
    client.options().authType = SmtpAuthType::Login;
    client.options().username = QStringLiteral("thuser");
    client.options().password = QStringLiteral("secret");
    ASSERT_TRUE(client.openSync());
    EXPECT_TRUE(client.engine().esmtpSupported());
    ASSERT_TRUE(client.mailSync());
    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    // The server records the login name and whether it accepted it, so this checks the exchange
    // itself, not just a return value.
    EXPECT_TRUE(records[0][QStringLiteral("authenticated")].toBool());
    EXPECT_EQ(records[0][QStringLiteral("login")].toString(), QStringLiteral("thuser"));
    EXPECT_TRUE(records[0][QStringLiteral("extended")].toBool());
}

TEST_F(SmtpClientTest, RefusedLoginIsReportedWith535)
{
    startServer(authRequired());
    client.options().authType = SmtpAuthType::Login;
    client.options().username = QStringLiteral("thuser");
    // The server requires a login and refuses this password.
    client.options().password = QStringLiteral("wrong");
    EXPECT_FALSE(client.openSync());
    // The server's own reply code 535 becomes the error of the open report.
    EXPECT_EQ(drainReports(), (Reports{{8, 535}}));
    // The client is back in Ready, so another request may be issued; the engine's transcript table
    // shows that the connection survives a refused login.
    EXPECT_EQ(client.state(), SmtpState::Ready);
}

TEST_F(SmtpClientTest, RefusedRecipientStillDeliversToTheOthers)
{
    LocalSmtpServer::Options options;
    // The server refuses this one address at RCPT time and accepts the others.
    options.refuse = {QStringLiteral("nobody@example.org")};
    startServer(options);
    client.options().rcptName = {QStringLiteral("a@example.org"),
                                 QStringLiteral("nobody@example.org"),
                                 QStringLiteral("b@example.org")};
    ASSERT_TRUE(client.openSync());
    // The mail still succeeds because recipients after the refused one were accepted.
    EXPECT_TRUE(client.mailSync());
    ASSERT_EQ(server.records().size(), 1u);
    // The server saw only the accepted recipients in the envelope, in their original order.
    EXPECT_EQ(server.records()[0][QStringLiteral("rcpt_tos")].toVariant().toStringList(),
              (QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}));

    // Refused last recipient: the mail fails with 550 and no data is sent,
    // and the next mail on the same connection still goes through.
    client.options().rcptName = {QStringLiteral("a@example.org"),
                                 QStringLiteral("nobody@example.org")};
    // Discards the reports of the first open and mail, so the next check sees only the failing
    // mail.
    drainReports();
    EXPECT_FALSE(client.mailSync());
    // With the last recipient refused, the mail fails with that reply's code, 550, and the record
    // count below shows that no DATA followed.
    EXPECT_EQ(drainReports(), (Reports{{9, 550}}));
    EXPECT_EQ(server.records().size(), 1u);
    client.options().rcptName = {QStringLiteral("b@example.org")};
    // A mail on the same connection works again; the engine test shows that it begins with RSET to
    // clear the failed transaction.
    EXPECT_TRUE(client.mailSync());
    EXPECT_EQ(server.records().size(), 2u);
}

TEST_F(SmtpClientTest, SilentServerTimesOutWith426)
{
    // This server accepts the connection but never writes, so no banner ever arrives.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    client.options().port = QString::number(silent.serverPort());
    // A 300 ms wait keeps the test short; the 3 s bound below leaves room for slow machines but
    // still catches a wait that ignores this setting.
    client.setTimeoutMs(300);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.openSync());
    EXPECT_LT(timer.elapsed(), 3000);
    // The expired wait is reported as 426 with the fixed text checked next.
    EXPECT_EQ(drainReports(), (Reports{{8, 426}}));
    EXPECT_EQ(client.engine().errorMessage(), QStringLiteral("426 Timeout"));
    // After the timeout the client is disconnected and back in Ready, so it can open again.
    EXPECT_EQ(client.state(), SmtpState::Ready);
    EXPECT_FALSE(client.connected());
}

// Servers that hold the client: a greeting one byte per second, and a
// 10 MB line. The client gives up within its wait for the request and
// reports the failure; nothing it received is taken as a reply.
TEST_F(SmtpClientTest, TricklingOrFloodingServerEndsTheRequestWithinItsWait)
{
    // Each case names the behavior, picks the server's way of stalling, and gives the error code
    // the report must carry.
    struct Case {
        const char* what;
        bool trickle;
        int expectedError;
    };
    for (const Case c :
         {Case{"one byte per second", true, 426}, Case{"a 10 MB line", false, 500}}) {
        // A fresh listener per case, so the second case does not connect to the first one's
        // socket.
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        // The timer is declared outside the lambda so it outlives the connection handler; the
        // lambda captures it by reference.
        QTimer trickle;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            // The socket is a child of the server, so it is destroyed with the server at the end
            // of the iteration.
            QTcpSocket* s = server.nextPendingConnection();
            if (!c.trickle) {
                // Ten megabytes in one write with no line end: the client stops reading at its
                // buffer limit and fails with 500, as the engine's overlong-line test shows.
                s->write(QByteArray(10 * 1024 * 1024, 'x'));
                return;
            }
            // One digit each second keeps bytes flowing but never completes a line. The 426 result
            // therefore means the wait runs from the start of the request and is not renewed by
            // each byte received.
            QObject::connect(&trickle, &QTimer::timeout, s, [s] { s->write("2"); });
            trickle.start(1000);
        });
        client.options().port = QString::number(server.serverPort());
        // 2.5 s lets about two trickled bytes arrive before the wait expires.
        client.setTimeoutMs(2500);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(client.openSync()) << c.what;
        // Two seconds of slack over the wait for event-loop and teardown delays.
        EXPECT_LT(timer.elapsed(), 2500 + 2000) << c.what;
        const Reports done = drainReports();
        // Exactly one report, so nothing the server sent was taken as a separate reply.
        ASSERT_EQ(done.size(), 1u) << c.what;
        EXPECT_EQ(done[0].second, c.expectedError) << c.what;
        EXPECT_FALSE(client.connected()) << c.what;
    }
}

/// Ticks that jump a second at every reading, starting just below the
/// 32-bit wrap, so that a wait measures its deadline on this clock alone.
class JumpingClock final : public Clock {
public:
    // Returns the current reading and then advances by one step, so every call the client makes
    // moves the clock a second forward.
    std::uint32_t tickCount() const override
    {
        const std::uint32_t now = tick_;
        tick_ += kStepMs;
        return now;
    }
    QDateTime localNow() const override { return QDateTime::currentDateTime(); }
    // Starts 5000 below the 32-bit maximum, so the readings wrap to small values after about five
    // steps, well inside a 15 s wait.
    static constexpr std::uint32_t kStart = 0xFFFFFFFFu - 5000u;
    static constexpr std::uint32_t kStepMs = 1000;
    // The unsigned subtraction wraps modulo 2^32, so the distance stays correct across the wrap.
    // For example, after 20 readings tick_ is 14999 and elapsed() returns 20000.
    std::uint32_t elapsed() const { return tick_ - kStart; }

private:
    // Mutable because tickCount() is const but must advance.
    mutable std::uint32_t tick_ = kStart;
};

TEST(SyncSmtpClientDeadline, DefaultWaitIsFifteenSecondsOfTheClockAcrossTheWrap)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    JumpingClock clock;
    // The client reads time only from this clock, so the wait length is measured in clock steps,
    // not real seconds.
    SyncSmtpClient client{clock};
    Reports reports;
    QObject::connect(&client, &SmtpClient::requestDone,
                     [&reports](int request, int error) { reports.emplace_back(request, error); });
    client.options().host = QStringLiteral("127.0.0.1");
    client.options().port = QString::number(silent.serverPort());
    // Without setTimeoutMs the wait defaults to 15000 ms.
    ASSERT_EQ(client.timeoutMs(), 15000);
    EXPECT_FALSE(client.openSync());
    const std::uint32_t waited = clock.elapsed();
    // The clock must have moved at least the full wait and at most three steps beyond it; the
    // readings cross 0xFFFFFFFF early in the wait, so the deadline has to be compared across the
    // wrap.
    EXPECT_GE(waited, 15000u);
    EXPECT_LE(waited, 15000u + 3 * JumpingClock::kStepMs) << "the wait outlived its deadline";
    // Two event-loop passes deliver the queued report; this test has no fixture to call
    // drainReports.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, (Reports{{8, 426}}));
    EXPECT_EQ(client.engine().errorMessage(), QStringLiteral("426 Timeout"));
}

TEST_F(SmtpClientTest, RefusedConnectionIsReportedWith500)
{
    // The server listens only inside the block and is destroyed at its end, leaving a port with
    // nothing behind it.
    quint16 port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    client.options().port = QString::number(port);
    EXPECT_FALSE(client.openSync());
    // open turns the refused connection into 500, the same mapping as the engine's "refused
    // connect, open" row.
    EXPECT_EQ(drainReports(), (Reports{{8, 500}}));
    // A plain connect reports the socket's own error number.
    EXPECT_FALSE(client.connectSync());
    // connect passes the socket error number through unchanged, matching the engine's "refused
    // connect, plain connect" row.
    EXPECT_EQ(drainReports(), (Reports{{0, 10061}}));
}

TEST_F(SmtpClientTest, PeerClosingDuringARequestIsReportedWith10004)
{
    QTcpServer rude;
    ASSERT_TRUE(rude.listen(QHostAddress::LocalHost, 0));
    // The server sends a valid banner and then closes as soon as the client writes anything, which
    // is its HELO, so the close lands in the middle of the open.
    QObject::connect(&rude, &QTcpServer::newConnection, [&rude] {
        QTcpSocket* s = rude.nextPendingConnection();
        s->write("220 hello\r\n");
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->disconnectFromHost(); });
    });
    client.options().port = QString::number(rude.serverPort());
    EXPECT_FALSE(client.openSync());
    // A peer close during a request is reported as 10004, the same code as the engine rows "peer
    // close during open" and "peer close during mail".
    EXPECT_EQ(drainReports(), (Reports{{8, 10004}}));
    EXPECT_FALSE(client.connected());
}

TEST_F(SmtpClientTest, UnresolvableHostAndUnconnectedRequests)
{
    // An empty host cannot be resolved, so the open fails at name lookup with 11001.
    client.options().host = QString();
    EXPECT_FALSE(client.openSync());
    EXPECT_EQ(drainReports(), (Reports{{8, 11001}}));
    // Requests that cannot start return false and are never reported.
    EXPECT_FALSE(client.mailSync());
    EXPECT_FALSE(client.QuitSync());
    EXPECT_TRUE(drainReports().empty());
}

/// A CA and three server certificates, made once for all TLS tests: for
/// 127.0.0.1, for another host name, and for 127.0.0.1 from another CA.
class TlsTest : public SmtpClientTest {
protected:
    // Certificates are made once for the whole suite. If any step fails, why collects both
    // objects' reasons, and SetUp then fails every test with that text.
    static void SetUpTestSuite()
    {
        certs = new TestCertificates;
        stranger = new TestCertificates;
        // The chain short-circuits, so after the first failure the later certificates are not
        // attempted. "good" carries both the IP and the localhost name, "wrongname" only another
        // DNS name, and stranger's "good" is issued by a CA the client is never given.
        if (!certs->createCa() || !certs->createServer("good", "IP:127.0.0.1,DNS:localhost")
            || !certs->createServer("wrongname", "DNS:mail.example.org") || !stranger->createCa()
            || !stranger->createServer("good", "IP:127.0.0.1"))
            why = certs->why() + stranger->why();
    }
    static void TearDownTestSuite()
    {
        delete certs;
        delete stranger;
    }

    void SetUp() override
    {
        SmtpClientTest::SetUp();
        // Fails each test rather than skipping when the certificates could not be made.
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        // The client trusts only the suite CA, so stranger's certificates fail with an issuer
        // error.
        client.options().caFile = certs->caFile();
    }

    // By default the server uses the suite CA's "good" certificate. Every TLS server also requires
    // a login, so a session record implies the login step ran.
    static LocalSmtpServer::Options tlsServer(LocalSmtpServer::Options::Tls tls,
                                              const TestCertificates& from = *certs,
                                              const QString& name = QStringLiteral("good"))
    {
        LocalSmtpServer::Options o;
        o.tls = tls;
        o.certFile = from.certFile(name);
        o.keyFile = from.keyFile(name);
        o.authRequired = true;
        return o;
    }

    void logIn(SmtpSecurity security)
    {
        client.options().security = security;
        // Best lets the client choose among the methods the server offers after encryption.
        client.options().authType = SmtpAuthType::Best;
        client.options().username = QStringLiteral("thuser");
        client.options().password = QStringLiteral("secret");
    }

    static QString fingerprint(const QString& certFile)
    {
        const auto list = QSslCertificate::fromPath(certFile);
        return list.isEmpty()
                   ? QString()
                   : QString::fromLatin1(
                       list.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    }

    // Static inline members are shared by every test of the suite and live from SetUpTestSuite
    // until TearDownTestSuite.
    static inline TestCertificates* certs = nullptr;
    static inline TestCertificates* stranger = nullptr;
    static inline QString why;
};

using Tls = LocalSmtpServer::Options::Tls;

TEST_F(TlsTest, StartTlsThenLoginWithTheMethodTheServerOffers)
{
    struct Case {
        const char* excluded;
        const char* expected;
    };
    // Each case hides one mechanism from the server's offer, so the client must log in with the
    // other one.
    for (const Case c : {Case{"LOGIN", "PLAIN"}, Case{"PLAIN", "LOGIN"}}) {
        SCOPED_TRACE(c.expected);
        // A local server per iteration, so the two runs do not share records or a port.
        LocalSmtpServer::Options options = tlsServer(Tls::StartTls);
        options.excludeAuth = {QString::fromLatin1(c.excluded)};
        LocalSmtpServer local;
        if (!LocalSmtpServer::available())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        ASSERT_TRUE(local.start(options)) << local.why().toStdString();
        client.options().port = QString::number(local.port());
        logIn(SmtpSecurity::StartTls);
        ASSERT_TRUE(client.openSync()) << client.engine().errorMessage().toStdString();
        // encrypted() is true only after the STARTTLS handshake has completed.
        EXPECT_TRUE(client.engine().encrypted());
        ASSERT_TRUE(client.mailSync()) << client.engine().errorMessage().toStdString();
        ASSERT_TRUE(client.QuitSync());
        const auto records = local.records();
        ASSERT_EQ(records.size(), 1u);
        // The server itself records that the session ran over TLS, so this is not only the
        // client's view.
        EXPECT_TRUE(records[0][QStringLiteral("tls")].toBool());
        EXPECT_TRUE(records[0][QStringLiteral("authenticated")].toBool());
        EXPECT_EQ(records[0][QStringLiteral("mechanism")].toString(),
                  QString::fromLatin1(c.expected));
        EXPECT_EQ(records[0][QStringLiteral("login")].toString(), QStringLiteral("thuser"));
        // The reports are not checked here; draining them leaves the list empty for the next
        // iteration.
        drainReports();
    }
}

TEST_F(TlsTest, ImplicitTlsDeliversWithLogin)
{
    // Implicit TLS: the connection is encrypted from the first byte, with no STARTTLS exchange.
    startServer(tlsServer(Tls::Implicit));
    logIn(SmtpSecurity::Tls);
    ASSERT_TRUE(client.openSync()) << client.engine().errorMessage().toStdString();
    ASSERT_TRUE(client.mailSync()) << client.engine().errorMessage().toStdString();
    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0][QStringLiteral("tls")].toBool());
    EXPECT_TRUE(records[0][QStringLiteral("authenticated")].toBool());
    // Only open and mail ran, so there are two reports and no quit.
    EXPECT_EQ(drainReports(), (Reports{{8, 0}, {9, 0}}));
}

TEST_F(TlsTest, RefusedCertificatesNameTheReasonAndTheFingerprint)
{
    struct Case {
        const char* name;
        Tls tls;
        const TestCertificates* from;
        const char* cert;
        const char* reason;
    };
    // A wrong host name fails the name check. The stranger CA fails the issuer check in both
    // STARTTLS and implicit TLS modes.
    const Case cases[] = {
        {"wrong host name, STARTTLS", Tls::StartTls, certs, "wrongname", "host name"},
        {"untrusted CA, STARTTLS", Tls::StartTls, stranger, "good", "issuer"},
        {"untrusted CA, TLS", Tls::Implicit, stranger, "good", "issuer"},
    };
    if (!LocalSmtpServer::available())
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalSmtpServer local;
        ASSERT_TRUE(local.start(tlsServer(c.tls, *c.from, QString::fromLatin1(c.cert))))
            << local.why().toStdString();
        client.options().port = QString::number(local.port());
        // The client's security mode must match the server's, or the failure would come from the
        // protocol and not from the certificate.
        logIn(c.tls == Tls::StartTls ? SmtpSecurity::StartTls : SmtpSecurity::Tls);
        EXPECT_FALSE(client.openSync());
        const QString error = client.engine().errorMessage();
        // The refusal reason follows a fixed prefix, and the reason word is matched without regard
        // to case.
        EXPECT_TRUE(error.startsWith(QStringLiteral("500 TLS failed: certificate refused: ")))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << error.toStdString();
        const QString print = fingerprint(c.from->certFile(QString::fromLatin1(c.cert)));
        ASSERT_FALSE(print.isEmpty());
        // The error names the exact certificate that was refused, by its SHA-256 fingerprint.
        EXPECT_TRUE(error.contains(QStringLiteral("SHA-256 ") + print)) << error.toStdString();
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(drainReports(), (Reports{{8, 500}}));
        // The handshake failed before any transaction, so the server has no session record.
        EXPECT_TRUE(local.records().empty());
    }
}

TEST_F(TlsTest, ServerWithoutStartTlsGetsNothingAfterEhlo)
{
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    QByteArray transcript;
    // A scripted server that offers AUTH but no STARTTLS, and records every byte the client sends.
    QObject::connect(&plain, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = plain.nextPendingConnection();
        s->write("220 plain.example.org ESMTP\r\n");
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &transcript] {
            const QByteArray got = s->readAll();
            transcript += got;
            // EHLO gets a multi-line reply and anything else gets "250 ok", so any further command
            // from the client would be answered and would show up in the transcript.
            if (got.startsWith("EHLO"))
                s->write("250-plain.example.org\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n");
            else
                s->write("250 ok\r\n");
        });
    });
    client.options().port = QString::number(plain.serverPort());
    logIn(SmtpSecurity::StartTls);
    EXPECT_FALSE(client.openSync());
    // failedStep names the protocol step at which the open stopped.
    EXPECT_EQ(client.engine().failedStep(), QStringLiteral("STARTTLS"));
    EXPECT_EQ(client.engine().errorMessage(),
              QStringLiteral("500 The server does not offer STARTTLS; nothing is sent without "
                             "encryption."));
    // Let anything the client might still send arrive.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Only the greeting was sent, so neither AUTH nor the password went out unencrypted.
    EXPECT_EQ(transcript, QByteArray("EHLO admin\r\n"));
    // The client dropped the connection after the failure, so mail fails at once and the
    // transcript stays unchanged.
    EXPECT_FALSE(client.mailSync()) << "no connection left to send on";
    EXPECT_EQ(transcript, QByteArray("EHLO admin\r\n"));
}

} // namespace
} // namespace th::notify
