// The protocol engine against scripted server conversations. A script is a
// list of steps: "S: text" the server sends a line, "C: text" the client
// must have sent exactly that line next, "S+ bytes" raw bytes without a line
// end, "resolve N", "connect N" transport results, "close" the peer closes.
#include "notify/codecs.h"
#include "notify/smtp_engine.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <deque>
#include <string>
#include <vector>

namespace th::notify {
namespace {

using Kind = SmtpAction::Kind;

// One RequestDone action, as the request number and its error code; defaulted equality lets whole
// lists be compared.
struct Done {
    int request;
    int error;
    bool operator==(const Done&) const = default;
};

// Drives an SmtpEngine without sockets: tests call its requests and event handlers and then
// collect what it asks for through takeActions. The clock is fixed at a +8 hour offset, which
// yields the Date header the "mail delivered" row expects.
class Harness {
public:
    Harness()
        : clock_(0, QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), QTimeZone(8 * 3600)))
    {
        // The scripts show HELO and EHLO carrying signOn ("admin"), not this host name.
        engine.setLocalHostName(QStringLiteral("thhost"));
        SmtpOptions& o = engine.options();
        o.host = QStringLiteral("mail.example.org");
        o.port = QStringLiteral("2525");
        o.signOn = QStringLiteral("admin");
        o.fromName = QStringLiteral("th@example.org");
        o.hdrFrom = o.fromName;
        o.hdrTo = QStringLiteral("a@example.org;");
        o.hdrSubject = QStringLiteral("Twin Harbor alert - 10.0.0.5    ");
        o.rcptName = {QStringLiteral("a@example.org")};
        o.mailMessage = {QStringLiteral("line one")};
        o.charSet = QStringLiteral("us-ascii");
    }

    /// Runs the engine's actions like a transport that writes at once.
    void pump()
    {
        // Repeats until takeActions returns nothing, because onSent, and the events fed in, can
        // make the engine produce further actions.
        for (;;) {
            const auto actions = engine.takeActions();
            if (actions.empty())
                return;
            // onSent is called once per batch, after every Send in it, as if the transport had
            // finished writing all of them.
            bool sent = false;
            for (const auto& a : actions) {
                switch (a.kind) {
                case Kind::Send: {
                    raw += a.bytes;
                    QByteArray bytes = a.bytes;
                    // Each Send must be exactly one CRLF-terminated line with no CR or LF inside
                    // it. That lets tests compare whole lines, and it catches any field that could
                    // split a command.
                    EXPECT_TRUE(bytes.endsWith("\r\n"));
                    bytes.chop(2);
                    EXPECT_FALSE(bytes.contains('\r') || bytes.contains('\n'))
                        << "a line break inside one line: " << bytes.constData();
                    lines.push_back(bytes);
                    sent = true;
                    break;
                }
                case Kind::Resolve:
                    resolved.push_back(a.host);
                    break;
                case Kind::Connect:
                    connectedTo.push_back(a.host + u':' + QString::number(a.port)
                                          + (a.tls ? QStringLiteral(" tls") : QString()));
                    break;
                case Kind::StartTls:
                    ++handshakes;
                    break;
                case Kind::Close:
                // Close and Abort are counted together; tests check only that the connection was
                // shut.
                case Kind::Abort:
                    ++closes;
                    break;
                case Kind::DataLine:
                    ++dataLines;
                    break;
                case Kind::RequestDone:
                    // The request enum is stored as int so that it compares with the kOpen-style
                    // constants.
                    done.push_back({static_cast<int>(a.request), a.error});
                    break;
                }
            }
            if (sent)
                engine.onSent();
        }
    }

    /// Plays a script; returns false (with a failure) on the first mismatch.
    void play(const std::vector<std::string>& script)
    {
        for (const std::string& step : script) {
            SCOPED_TRACE(step);
            // rfind with position 0 is a prefix test.
            if (step.rfind("S: ", 0) == 0) {
                // "S: " steps add CRLF; "S+ " steps deliver raw bytes, so tests can split or merge
                // replies at any byte.
                engine.onReceived(QByteArray::fromStdString(step.substr(3)) + "\r\n");
            } else if (step.rfind("S+ ", 0) == 0) {
                engine.onReceived(QByteArray::fromStdString(step.substr(3)));
            } else if (step.rfind("C: ", 0) == 0) {
                // "C: " compares against the oldest client line not yet checked. The ASSERT ends
                // play() when the client has sent nothing.
                ASSERT_FALSE(lines.empty()) << "client sent nothing";
                EXPECT_EQ(lines.front().toStdString(), step.substr(3));
                lines.pop_front();
            } else if (step.rfind("resolve ", 0) == 0) {
                const int error = std::stoi(step.substr(8));
                engine.onResolved(error, error ? QString() : QStringLiteral("192.0.2.7"),
                                  QStringLiteral("Host not found"));
            } else if (step.rfind("connect ", 0) == 0) {
                engine.onConnected(std::stoi(step.substr(8)));
            } else if (step == "close") {
                engine.onClosed();
            } else {
                FAIL() << "bad script step";
            }
            pump();
        }
    }

    // Calls the request through a member pointer, expects it to be accepted, and pumps the first
    // actions it produces.
    void start(Status (SmtpEngine::*request)())
    {
        EXPECT_TRUE((engine.*request)().ok());
        pump();
    }

    // Declared before engine so that it is constructed first, because engine takes a reference to
    // it.
    ManualClock clock_;
    SmtpEngine engine{clock_};
    // A FIFO of sent lines that "C: " steps consume in order.
    std::deque<QByteArray> lines;
    QByteArray raw;
    std::vector<QString> resolved;
    std::vector<QString> connectedTo;
    std::vector<Done> done;
    int closes = 0;
    int dataLines = 0;
    int handshakes = 0;
};

// A plain open without login, shared by most tests.
const std::vector<std::string> kOpenHelo = {"resolve 0", "connect 0", "S: 220 ready",
                                            "C: HELO admin", "S: 250 hello"};

constexpr int kOpen = static_cast<int>(SmtpRequest::Open);
constexpr int kMail = static_cast<int>(SmtpRequest::Mail);
constexpr int kQuit = static_cast<int>(SmtpRequest::Quit);
constexpr int kConnect = static_cast<int>(SmtpRequest::Connect);

// Every row of the failure table and the main paths, as one table.
struct TranscriptCase {
    const char* name;
    SmtpAuthType auth;
    bool openFirst; ///< run a successful HELO open before the request
    Status (SmtpEngine::*request)();
    std::vector<std::string> script;
    Done expected;
    // Whether the connection must still be open after the report.
    bool connectedAfter;
};

// Test listings name a case by its row, not by its bytes.
void PrintTo(const TranscriptCase& c, std::ostream* os)
{
    *os << c.name;
}

class Transcript : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcript, EndsAsExpected)
{
    const TranscriptCase& c = GetParam();
    Harness h;
    h.engine.options().authType = c.auth;
    // The username and password contain spaces, so the encoded lines cover more than plain words.
    h.engine.options().username = QStringLiteral("User Name");
    h.engine.options().password = QStringLiteral("Pass word");
    // The preliminary open runs without a login so that it always follows kOpenHelo; the row's
    // auth type is restored afterward.
    if (c.openFirst) {
        h.engine.options().authType = SmtpAuthType::None;
        h.start(&SmtpEngine::open);
        h.play(kOpenHelo);
        // The preliminary open must end with exactly one successful report before the row's own
        // request starts.
        ASSERT_EQ(h.done, (std::vector<Done>{{kOpen, 0}}));
        h.done.clear();
        h.engine.options().authType = c.auth;
    }
    h.start(c.request);
    h.play(c.script);
    EXPECT_EQ(h.done, (std::vector<Done>{c.expected})) << c.name;
    EXPECT_TRUE(h.lines.empty()) << "unexpected client line: " << h.lines.front().constData();
    // Every row, success or failure, leaves the engine in Ready.
    EXPECT_EQ(h.engine.state(), SmtpState::Ready);
    EXPECT_EQ(h.engine.connected(), c.connectedAfter);
}

// The expected client lines for the LOGIN exchange, encoded the same way the engine encodes them.
const std::string kUserB64 = "C: " + base64Encode("User Name").toStdString();
const std::string kPassB64 = "C: " + base64Encode("Pass word").toStdString();

// Notable rows: a refused connect gives 500 for open but the raw code for connect. A banner other
// than 220 ends the open. A refused EHLO falls back to HELO and skips the login. A 535 keeps the
// connection. Quit ends only when the peer closes. AUTH on a HELO session fails with 500 and sends
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Smtp, Transcript,
    ::testing::Values(
        TranscriptCase{"open with HELO",
                       SmtpAuthType::None,
                       false,
                       &SmtpEngine::open,
                       kOpenHelo,
                       {kOpen, 0},
                       true},
        TranscriptCase{"unresolved host",
                       SmtpAuthType::None,
                       false,
                       &SmtpEngine::open,
                       {"resolve 11001"},
                       {kOpen, 11001},
                       false},
        TranscriptCase{"refused connect, open",
                       SmtpAuthType::None,
                       false,
                       &SmtpEngine::open,
                       {"resolve 0", "connect 10061"},
                       {kOpen, 500},
                       false},
        TranscriptCase{"refused connect, plain connect",
                       SmtpAuthType::None,
                       false,
                       &SmtpEngine::connect,
                       {"resolve 0", "connect 10061"},
                       {kConnect, 10061},
                       false},
        TranscriptCase{"banner not 220",
                       SmtpAuthType::None,
                       false,
                       &SmtpEngine::open,
                       {"resolve 0", "connect 0", "S: 554 no service here"},
                       {kOpen, 554},
                       false},
        TranscriptCase{"multi-line banner",
                       SmtpAuthType::None,
                       false,
                       &SmtpEngine::open,
                       {"resolve 0", "connect 0", "S: 220-first", "S: 220-second", "S: 220 last",
                        "C: HELO admin", "S: 250 ok"},
                       {kOpen, 0},
                       true},
        TranscriptCase{"login accepted",
                       SmtpAuthType::Login,
                       false,
                       &SmtpEngine::open,
                       {"resolve 0", "connect 0", "S: 220 ready", "C: EHLO admin",
                        "S: 250-mail.example.org", "S: 250-AUTH LOGIN PLAIN", "S: 250 HELP",
                        "C: AUTH LOGIN", "S: 334 VXNlciBOYW1lAA==", kUserB64, "S: 334 UGFzc3dvcmQA",
                        kPassB64, "S: 235 2.7.0 Authentication successful"},
                       {kOpen, 0},
                       true},
        TranscriptCase{"refused login 535",
                       SmtpAuthType::Login,
                       false,
                       &SmtpEngine::open,
                       {"resolve 0", "connect 0", "S: 220 ready", "C: EHLO admin", "S: 250 ok",
                        "C: AUTH LOGIN", "S: 334 VXNlciBOYW1lAA==", kUserB64, "S: 334 UGFzc3dvcmQA",
                        kPassB64, "S: 535 5.7.8 Authentication failed"},
                       {kOpen, 535},
                       true},
        TranscriptCase{"EHLO refused: HELO without login",
                       SmtpAuthType::Login,
                       false,
                       &SmtpEngine::open,
                       {"resolve 0", "connect 0", "S: 220 ready", "C: EHLO admin", "S: 500 what?",
                        "C: HELO admin", "S: 250 ok"},
                       {kOpen, 0},
                       true},
        TranscriptCase{"peer close during open",
                       SmtpAuthType::None,
                       false,
                       &SmtpEngine::open,
                       {"resolve 0", "connect 0", "S: 220 ready", "C: HELO admin", "close"},
                       {kOpen, 10004},
                       false},
        TranscriptCase{"mail delivered",
                       SmtpAuthType::None,
                       true,
                       &SmtpEngine::mail,
                       {"C: MAIL FROM:<th@example.org>", "S: 250 ok", "C: RCPT TO:<a@example.org>",
                        "S: 250 ok", "C: DATA", "S: 354 go ahead", "C: From: th@example.org",
                        "C: To: a@example.org;", "C: Subject: Twin Harbor alert - 10.0.0.5    ",
                        "C: Sender: th@example.org", "C: Mime-Version: 1.0",
                        "C: Content-Type: text/plain; charset=\"us-ascii\"",
                        "C: Date: Thu, 5 Mar 2026 14:07:09 +0800",
                        "C: X-Mailer: Twin Harbor Utility 1.00", "C: ", "C: line one", "C: .",
                        "S: 250 queued"},
                       {kMail, 0},
                       true},
        TranscriptCase{"sender refused",
                       SmtpAuthType::None,
                       true,
                       &SmtpEngine::mail,
                       {"C: MAIL FROM:<th@example.org>", "S: 553 not you"},
                       {kMail, 553},
                       true},
        TranscriptCase{"DATA refused sends nothing more",
                       SmtpAuthType::None,
                       true,
                       &SmtpEngine::mail,
                       {"C: MAIL FROM:<th@example.org>", "S: 250 ok", "C: RCPT TO:<a@example.org>",
                        "S: 250 ok", "C: DATA", "S: 554 no data for you"},
                       {kMail, 554},
                       true},
        TranscriptCase{"peer close during mail",
                       SmtpAuthType::None,
                       true,
                       &SmtpEngine::mail,
                       {"C: MAIL FROM:<th@example.org>", "close"},
                       {kMail, 10004},
                       false},
        TranscriptCase{"quit waits for the close",
                       SmtpAuthType::None,
                       true,
                       &SmtpEngine::quit,
                       {"C: QUIT", "S: 221 bye", "close"},
                       {kQuit, 0},
                       false},
        TranscriptCase{"AUTH without ESMTP",
                       SmtpAuthType::Login,
                       true,
                       &SmtpEngine::auth,
                       {},
                       {static_cast<int>(SmtpRequest::Auth), 500},
                       true}),
    [](const ::testing::TestParamInfo<TranscriptCase>& info) {
        // Test names allow only letters, digits and underscores, so every other character becomes
        // '_'; for example "refused login 535" becomes "refused_login_535".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(SmtpEngine, OpenResolvesTheHostAndConnectsToThePort)
{
    Harness h;
    h.start(&SmtpEngine::open);
    h.play(kOpenHelo);
    // The host name goes to resolution, and the connect uses the resolved address with the
    // configured port.
    EXPECT_EQ(h.resolved, (std::vector<QString>{QStringLiteral("mail.example.org")}));
    EXPECT_EQ(h.connectedTo, (std::vector<QString>{QStringLiteral("192.0.2.7:2525")}));
}

TEST(SmtpEngine, RefusedRecipientsDoNotStopTheOthers)
{
    struct Case {
        const char* refused; // which of A, B, C the server refuses
        int result;
        bool dataSent;
    };
    for (const Case c : {Case{"B", 0, true}, Case{"C", 550, false}, Case{"AB", 0, true}}) {
        SCOPED_TRACE(c.refused);
        Harness h;
        h.engine.options().rcptName = {QStringLiteral("A@x.org"), QStringLiteral(" B@x.org "),
                                       QStringLiteral("<C@x.org>")};
        h.start(&SmtpEngine::open);
        h.play(kOpenHelo);
        h.done.clear();
        h.start(&SmtpEngine::mail);
        // Gives each recipient a refusal or an acceptance according to the case's letters.
        auto reply = [&](char who) {
            return std::string(std::strchr(c.refused, who) ? "S: 550 no such user" : "S: 250 ok");
        };
        h.play({"C: MAIL FROM:<th@example.org>", "S: 250 ok", "C: RCPT TO:<A@x.org>", reply('A'),
                "C: RCPT TO:<B@x.org>", reply('B'), "C: RCPT TO:<C@x.org>", reply('C')});
        // Per the three cases, the outcome follows the reply to the last recipient. Refusing B, or
        // both A and B, still leads to DATA; refusing C fails the mail with 550 and sends no DATA.
        if (c.dataSent) {
            h.play({"C: DATA"});
            // No report yet, because the script stops before the server's 354.
            EXPECT_TRUE(h.done.empty());
        } else {
            EXPECT_TRUE(h.lines.empty());
            EXPECT_EQ(h.done, (std::vector<Done>{{kMail, c.result}}));
        }
    }
}

TEST(SmtpEngine, RepliesAreAssembledFromPiecesAndOnlyCrLfEndsThem)
{
    Harness h;
    h.start(&SmtpEngine::open);
    // "22", "0 rea", "dy\r" and "\n" join into "220 ready"; the CR at the end of one piece and the
    // LF at the start of the next still count as one line end.
    h.play({"resolve 0", "connect 0", "S+ 22", "S+ 0 rea", "S+ dy\r", "S+ \n", "C: HELO admin",
            "S+ 250 not yet\n", "S+ still not\r\n"});
    // "250 not yet\nstill not" is one line: its code is 250.
    EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 0}}));
    // The lone LF stayed inside the reply text, so the reply ended only at the later CRLF.
    EXPECT_EQ(h.engine.lastResponse(), QStringLiteral("250 not yet\nstill not"));
}

TEST(SmtpEngine, MalformedRepliesNeverCountAsAccepted)
{
    // A reply without a proper code must fail the step, even for commands
    // that accept any code below 500.
    for (const char* reply : {"hello", "-250 ok", "099 odd", "600 odd", ""}) {
        SCOPED_TRACE(reply);
        Harness h;
        h.start(&SmtpEngine::open);
        h.play({"resolve 0", "connect 0", "S: 220 ready", "C: HELO admin",
                std::string("S: ") + reply});
        ASSERT_EQ(h.done.size(), 1u);
        // 500 is the engine's own code for a reply it cannot read.
        EXPECT_EQ(h.done[0].error, 500);
    }
}

TEST(SmtpEngine, OverlongReplyLineDropsTheConnection)
{
    Harness h;
    h.start(&SmtpEngine::open);
    h.play({"resolve 0", "connect 0", "S: 220 ready", "C: HELO admin"});
    // One byte more than the receive buffer, with no line end.
    h.engine.onReceived(QByteArray(SmtpEngine::kReceiveBufferSize + 1, 'x'));
    h.pump();
    // The request fails with 500, the connection is shut with a single close action, and no part
    // of the data is taken as a reply.
    EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 500}}));
    EXPECT_FALSE(h.engine.connected());
    EXPECT_EQ(h.closes, 1);
}

TEST(SmtpEngine, BodyLinesAreDotStuffedAndCut)
{
    Harness h;
    // ownHeaders suppresses the generated headers, so the body lines follow 354 directly.
    h.engine.options().ownHeaders = true;
    h.engine.options().mailMessage = {QStringLiteral("."), QStringLiteral(".hidden"),
                                      QStringLiteral("plain"), QString(1100, u'y'),
                                      QStringLiteral("..two")};
    h.start(&SmtpEngine::open);
    h.play(kOpenHelo);
    h.done.clear();
    h.start(&SmtpEngine::mail);
    h.play({"C: MAIL FROM:<th@example.org>", "S: 250 ok", "C: RCPT TO:<a@example.org>", "S: 250 ok",
            "C: DATA", "S: 354 go", "C: ..", "C: ..hidden", "C: plain",
            "C: " + std::string(1023, 'y'), "C: ...two", "C: .", "S: 250 queued"});
    EXPECT_EQ(h.done, (std::vector<Done>{{kMail, 0}}));
    // Six DataLine actions, matching the six lines sent after 354, the closing dot included.
    EXPECT_EQ(h.dataLines, 6);
}

TEST(SmtpEngine, LineBreaksInAnyFieldNeverReachTheWire)
{
    // Device texts and stored settings end up in these fields. None may
    // split a command or header, and no "." line may end the message early.
    Harness h;
    SmtpOptions& o = h.engine.options();
    o.signOn = QStringLiteral("admin\r\nRSET");
    o.hdrSubject = QStringLiteral("alert\r\nBcc: victim@x.org");
    o.hdrFrom = QStringLiteral("th@example.org\nX-Evil: 1");
    o.rcptName = {QStringLiteral("a@x.org\r\nRCPT TO:<victim@x.org>"), QStringLiteral("b@x.org")};
    o.mailMessage = {QStringLiteral("Event : disk\r\n.\r\nMAIL FROM:<spoof@x.org>"),
                     QStringLiteral("tail\rmore")};
    h.start(&SmtpEngine::open);
    // In the greeting, CR and LF each become a space, so "admin\r\nRSET" is sent as "admin  RSET"
    // on one line.
    h.play({"resolve 0", "connect 0", "S: 220 ready", "C: HELO admin  RSET", "S: 250 ok"});
    h.done.clear();
    h.start(&SmtpEngine::mail);
    // The sender is used as given for the envelope; the bad recipient is
    // refused here, the good one still gets the mail.
    o.fromName = QStringLiteral("th@example.org");
    // The recipient that contains a line break gets no RCPT TO at all, and the next recipient is
    // still sent.
    h.play({"C: MAIL FROM:<th@example.org>", "S: 250 ok", "C: RCPT TO:<b@x.org>", "S: 250 ok",
            "C: DATA", "S: 354 go"});
    // The remaining lines are the headers and body sent after 354.
    std::vector<QByteArray> body(h.lines.begin(), h.lines.end());
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), QByteArray("."));
    int dotLines = 0;
    for (const QByteArray& line : body)
        dotLines += line == "." ? 1 : 0;
    EXPECT_EQ(dotLines, 1) << "only the final line may be a lone dot";
    // In headers, CRLF turns into two spaces and a lone LF into one space (the From line below),
    // so the injected text stays inside its header.
    EXPECT_NE(std::find(body.begin(), body.end(), QByteArray("Subject: alert  Bcc: victim@x.org")),
              body.end());
    EXPECT_NE(std::find(body.begin(), body.end(), QByteArray("From: th@example.org X-Evil: 1")),
              body.end());
    // In the body, CRLF, LF and a lone CR split a field into separate lines, and the resulting
    // lone dot is stuffed to "..".
    for (const char* expected : {"Event : disk", "..", "MAIL FROM:<spoof@x.org>", "tail", "more"})
        EXPECT_NE(std::find(body.begin(), body.end(), QByteArray(expected)), body.end())
            << expected;
    // The raw bytes never end a line right after the injected recipient address, so it was never
    // sent as a command.
    EXPECT_FALSE(h.raw.contains("victim@x.org>\r\n"));
}

TEST(SmtpEngine, SenderWithLineBreakIsRefusedBeforeSending)
{
    Harness h;
    h.start(&SmtpEngine::open);
    h.play(kOpenHelo);
    h.done.clear();
    // The envelope sender is not cleaned like the other fields; a line break in it refuses the
    // whole mail.
    h.engine.options().fromName = QStringLiteral("th@x.org>\r\nRCPT TO:<victim@x.org");
    h.start(&SmtpEngine::mail);
    EXPECT_TRUE(h.lines.empty());
    // Refused with 501 before any line is sent, and the connection is kept.
    EXPECT_EQ(h.done, (std::vector<Done>{{kMail, 501}}));
    EXPECT_TRUE(h.engine.connected());
}

TEST(SmtpEngine, NextMailAfterAFailedOneResetsTheTransaction)
{
    Harness h;
    h.start(&SmtpEngine::open);
    h.play(kOpenHelo);
    h.done.clear();
    h.start(&SmtpEngine::mail);
    h.play({"C: MAIL FROM:<th@example.org>", "S: 250 ok", "C: RCPT TO:<a@example.org>",
            "S: 550 unknown"});
    ASSERT_EQ(h.done, (std::vector<Done>{{kMail, 550}}));
    h.done.clear();
    h.start(&SmtpEngine::mail);
    // Because the previous mail failed after MAIL FROM, the next one first sends RSET and then
    // starts again with MAIL FROM.
    h.play({"C: RSET", "S: 250 ok", "C: MAIL FROM:<th@example.org>", "S: 250 ok"});
    // No report, because the script stops inside the new transaction.
    EXPECT_TRUE(h.done.empty());
}

TEST(SmtpEngine, QuitEndsOnlyWhenTheServerCloses)
{
    Harness h;
    h.start(&SmtpEngine::open);
    h.play(kOpenHelo);
    h.done.clear();
    h.start(&SmtpEngine::quit);
    h.play({"C: QUIT", "S: 221 bye"});
    // A 221 reply alone does not finish quit; the engine stays busy until the peer closes.
    EXPECT_TRUE(h.done.empty());
    EXPECT_NE(h.engine.state(), SmtpState::Ready);
    h.play({"close"});
    EXPECT_EQ(h.done, (std::vector<Done>{{kQuit, 0}}));
}

TEST(SmtpEngine, RequestsRefusedInTheWrongState)
{
    Harness h;
    // Refusals are returned synchronously as a Status error, and the report check at the end of
    // the test shows that they are never reported.
    EXPECT_EQ(h.engine.mail().error(), QStringLiteral("SMTP component not connected"));
    EXPECT_EQ(h.engine.quit().error(), QStringLiteral("SMTP component not connected"));
    EXPECT_TRUE(h.engine.open().ok());
    // A second open while the first one runs is refused.
    EXPECT_EQ(h.engine.open().error(), QStringLiteral("SMTP component not ready"));
    h.pump();
    h.play(kOpenHelo);
    EXPECT_EQ(h.engine.connect().error(), QStringLiteral("SMTP component already connected"));
    h.engine.options().rcptName.clear();
    // An empty recipient list is refused by rcptTo and by mail alike, before anything is sent.
    EXPECT_EQ(h.engine.rcptTo().error(), QStringLiteral("RcptName list is empty"));
    EXPECT_EQ(h.engine.mail().error(), QStringLiteral("RcptName list is empty"));
    h.pump();
    EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 0}})) << "refusals are never reported";
}

TEST(SmtpEngine, AbortEndsTheRunningRequestWith426)
{
    Harness h;
    h.start(&SmtpEngine::open);
    h.play({"resolve 0", "connect 0"});
    // The abort comes after the connect but before the banner arrives.
    h.engine.abort();
    h.pump();
    EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 426}}));
    EXPECT_EQ(h.engine.errorMessage(), QStringLiteral("426 Operation aborted."));
    EXPECT_EQ(h.engine.state(), SmtpState::Ready);
    EXPECT_FALSE(h.engine.connected());
    // Events that arrive after the abort change nothing and produce no report.
    h.play({"close", "S: 220 late banner"});
    EXPECT_EQ(h.done.size(), 1u) << "nothing more after the abort";
}

TEST(SmtpEngine, OtherLoginMethods)
{
    // The envelope sender never stands in for the login name.
    for (const char* from : {"", "th@example.org"}) {
        SCOPED_TRACE(std::string("PLAIN, sender \"") + from + "\"");
        Harness h;
        h.engine.options().authType = SmtpAuthType::Plain;
        h.engine.options().username = QStringLiteral("tim");
        h.engine.options().password = QStringLiteral("pw");
        h.engine.options().fromName = QString::fromLatin1(from);
        h.start(&SmtpEngine::open);
        // The PLAIN payload is the username twice and then the password, separated by NUL bytes
        // (10 bytes in all), whatever the sender address.
        h.play({"resolve 0", "connect 0", "S: 220 ready", "C: EHLO admin", "S: 250 ok",
                "C: AUTH PLAIN " + base64Encode(QByteArray("tim\0tim\0pw", 10)).toStdString(),
                "S: 235 ok"});
        EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 0}}));
    }
    {
        SCOPED_TRACE("CRAM-MD5, the RFC 2195 example");
        Harness h;
        h.engine.options().authType = SmtpAuthType::CramMd5;
        h.engine.options().username = QStringLiteral("tim");
        h.engine.options().password = QStringLiteral("tanstaaftanstaaf");
        h.start(&SmtpEngine::open);
        h.play({"resolve 0", "connect 0", "S: 220 ready", "C: EHLO admin", "S: 250 ok",
                "C: AUTH CRAM-MD5",
                "S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+",
                "C: dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "S: 235 ok"});
        EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 0}}));
    }
    // An empty challenge and a challenge that is not base64 both end the open with 500 and leave
    // the engine's own error text in lastResponse.
    for (const char* challenge : {"S: 334", "S: 334 !!not base64!!"}) {
        SCOPED_TRACE(challenge);
        Harness h;
        h.engine.options().authType = SmtpAuthType::CramMd5;
        h.start(&SmtpEngine::open);
        h.play({"resolve 0", "connect 0", "S: 220 ready", "C: EHLO admin", "S: 250 ok",
                "C: AUTH CRAM-MD5", challenge});
        EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 500}}));
        EXPECT_TRUE(
            h.engine.lastResponse().startsWith(QStringLiteral("500 Malformed MD5 Challege: ")));
    }
}

TEST(SmtpEngine, HeaderOrderWithOptionalFields)
{
    Harness h;
    SmtpOptions& o = h.engine.options();
    // Reply-To and Return-Path come before From, Sender takes hdrSender instead of the from
    // address, and Html changes the content type to text/html.
    o.hdrReplyTo = QStringLiteral("reply@x.org");
    o.hdrReturnPath = QStringLiteral("bounce@x.org");
    o.hdrSender = QStringLiteral("sender@x.org");
    o.contentType = SmtpContentType::Html;
    h.start(&SmtpEngine::open);
    h.play(kOpenHelo);
    // DATA is issued directly after the open; only the header order is checked, so the script
    // stops after Content-Type.
    h.start(&SmtpEngine::data);
    h.play({"C: DATA", "S: 354 go", "C: Reply-To: reply@x.org", "C: Return-Path: bounce@x.org",
            "C: From: th@example.org", "C: To: a@example.org;",
            "C: Subject: Twin Harbor alert - 10.0.0.5    ", "C: Sender: sender@x.org",
            "C: Mime-Version: 1.0", "C: Content-Type: text/html; charset=\"us-ascii\""});
}

/// A harness set for STARTTLS with the strongest login the server offers.
void startTlsSetup(Harness& h)
{
    SmtpOptions& o = h.engine.options();
    o.security = SmtpSecurity::StartTls;
    o.authType = SmtpAuthType::Best;
    o.username = QStringLiteral("tim");
    o.password = QStringLiteral("pw");
}

// With STARTTLS configured, the engine greets with EHLO even before any login.
const std::vector<std::string> kEhloBeforeTls = {"resolve 0", "connect 0", "S: 220 ready",
                                                 "C: EHLO admin"};

TEST(SmtpEngine, StartTlsUpgradesGreetsAgainAndLogsInWithTheStrongestOffered)
{
    Harness h;
    startTlsSetup(h);
    h.start(&SmtpEngine::open);
    h.play(kEhloBeforeTls);
    // Login methods offered before TLS do not count.
    h.play({"S: 250-hello", "S: 250-AUTH CRAM-MD5", "S: 250 STARTTLS", "C: STARTTLS",
            "S: 220 go ahead"});
    // After the 220 reply the engine asks for one handshake and sends nothing until onEncrypted.
    EXPECT_EQ(h.handshakes, 1);
    EXPECT_TRUE(h.lines.empty()) << "nothing sent before the handshake";
    EXPECT_FALSE(h.engine.encrypted());
    // onEncrypted stands for the transport's completed handshake; the engine then greets again
    // with EHLO.
    h.engine.onEncrypted();
    h.pump();
    EXPECT_TRUE(h.engine.encrypted());
    // With LOGIN and PLAIN offered after encryption, Best chooses PLAIN.
    h.play({"C: EHLO admin", "S: 250-hello again", "S: 250-AUTH LOGIN PLAIN", "S: 250 8BITMIME",
            "C: AUTH PLAIN " + base64Encode(QByteArray("tim\0tim\0pw", 10)).toStdString(),
            "S: 235 ok"});
    EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 0}}));
    // authMethods holds only the offer made after TLS.
    EXPECT_EQ(h.engine.authMethods(), (QStringList{"LOGIN", "PLAIN"}));
}

TEST(SmtpEngine, StartTlsFailuresSendNothingMoreInClearText)
{
    struct Case {
        const char* name;
        std::vector<std::string> script;
        const char* error;
        const char* step;
    };
    // A server that does not offer STARTTLS, a refused STARTTLS, and a refused EHLO all end the
    // open; unlike the plain case, a refused EHLO gets no HELO fallback. Bytes arriving in the
    // same read as the 220 reply are rejected too.
    const Case cases[] = {
        {"not offered",
         {"S: 250-hello", "S: 250 AUTH LOGIN PLAIN"},
         "500 The server does not offer STARTTLS; nothing is sent without encryption.",
         "STARTTLS"},
        {"refused",
         {"S: 250-hello", "S: 250 STARTTLS", "C: STARTTLS", "S: 454 not now"},
         "454 not now",
         "STARTTLS"},
        {"EHLO refused: no HELO in clear", {"S: 502 no"}, "502 no", "EHLO"},
        {"clear text after the reply",
         {"S: 250-hello", "S: 250 STARTTLS", "C: STARTTLS", "S+ 220 go\r\n250 injected\r\n"},
         "500 Data in clear text after the STARTTLS reply.",
         "STARTTLS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        startTlsSetup(h);
        h.start(&SmtpEngine::open);
        h.play(kEhloBeforeTls);
        h.play(c.script);
        // Every case ends with exactly one failed report, no further client line, no handshake,
        // and the connection shut.
        EXPECT_EQ(h.done.size(), 1u);
        EXPECT_NE(h.done.at(0).error, 0);
        EXPECT_EQ(h.engine.errorMessage().toStdString(), c.error);
        EXPECT_EQ(h.engine.failedStep().toStdString(), c.step);
        EXPECT_TRUE(h.lines.empty()) << "sent in clear: " << h.lines.front().constData();
        EXPECT_EQ(h.handshakes, 0);
        EXPECT_FALSE(h.engine.connected());
        EXPECT_GE(h.closes, 1);
    }
}

TEST(SmtpEngine, TlsHandshakeFailureEndsTheRequestWithItsReason)
{
    Harness h;
    startTlsSetup(h);
    h.start(&SmtpEngine::open);
    h.play(kEhloBeforeTls);
    h.play({"S: 250-hello", "S: 250 STARTTLS", "C: STARTTLS", "S: 220 go ahead"});
    // The transport's reason text is passed through behind the "500 TLS failed: " prefix.
    h.engine.onTlsFailed(QStringLiteral("certificate refused: expired (SHA-256 AB:CD)"));
    h.pump();
    EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 500}}));
    EXPECT_EQ(h.engine.errorMessage(),
              QStringLiteral("500 TLS failed: certificate refused: expired (SHA-256 AB:CD)"));
    EXPECT_FALSE(h.engine.connected());
    EXPECT_TRUE(h.lines.empty());
}

TEST(SmtpEngine, ImplicitTlsConnectsEncryptedAndLogsInWithoutStartTls)
{
    Harness h;
    h.engine.options().security = SmtpSecurity::Tls;
    h.engine.options().authType = SmtpAuthType::Best;
    h.engine.options().username = QStringLiteral("tim");
    h.engine.options().password = QStringLiteral("pw");
    h.start(&SmtpEngine::open);
    // The server offers LOGIN in the "AUTH=" form, which the engine also accepts.
    h.play({"resolve 0", "connect 0", "S: 220 ready", "C: EHLO admin", "S: 250-hi",
            "S: 250 AUTH=LOGIN", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: dGlt",
            "S: 334 UGFzc3dvcmQ6", "C: cHc=", "S: 235 ok"});
    // Implicit TLS is requested on the connect action itself, and no STARTTLS is sent.
    EXPECT_EQ(h.connectedTo, (std::vector<QString>{QStringLiteral("192.0.2.7:2525 tls")}));
    EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 0}}));
    // No method this client knows: a clear failure, no password sent.
    Harness none;
    none.engine.options().security = SmtpSecurity::Tls;
    none.engine.options().authType = SmtpAuthType::Best;
    none.start(&SmtpEngine::open);
    // The only method offered is one the engine does not know.
    none.play({"resolve 0", "connect 0", "S: 220 ready", "C: EHLO admin", "S: 250-hi",
               "S: 250 AUTH XOAUTH2"});
    EXPECT_EQ(none.done, (std::vector<Done>{{kOpen, 500}}));
    // The open fails at the AUTH step, and the error names the offered method.
    EXPECT_EQ(none.engine.failedStep(), QStringLiteral("AUTH"));
    EXPECT_TRUE(none.engine.errorMessage().contains(QStringLiteral("XOAUTH2")));
}

TEST(SmtpEngine, AReplyThatNeverEndsDropsTheConnection)
{
    Harness h;
    startTlsSetup(h);
    h.start(&SmtpEngine::open);
    h.play(kEhloBeforeTls);
    QByteArray flood;
    // 1001 continuation lines and no final line, so the reply never completes.
    for (int i = 0; i <= 1000; ++i)
        flood += "250-X-EXTENSION-" + QByteArray::number(i) + "\r\n";
    h.engine.onReceived(flood);
    h.pump();
    EXPECT_EQ(h.done, (std::vector<Done>{{kOpen, 500}}));
    // The engine gives up on the line count alone, with 500, and shuts the connection.
    EXPECT_EQ(h.engine.errorMessage(), QStringLiteral("500 Reply of too many lines."));
    EXPECT_FALSE(h.engine.connected());
}

TEST(rfc822DateTime, EnglishNamesAndZone)
{
    const QDate d(2026, 12, 6); // a Sunday
    const QTime t(9, 5, 3);
    struct Case {
        int offsetSeconds;
        const char* expected;
    };
    // The output has an English day name, an unpadded day, zero-padded time, and the zone as sign
    // plus HHMM; a zero offset is written as -0000, and a half-hour offset gives +0530.
    for (const Case c : {Case{8 * 3600, "Sun, 6 Dec 2026 09:05:03 +0800"},
                         Case{-5 * 3600, "Sun, 6 Dec 2026 09:05:03 -0500"},
                         Case{0, "Sun, 6 Dec 2026 09:05:03 -0000"},
                         Case{5 * 3600 + 1800, "Sun, 6 Dec 2026 09:05:03 +0530"}}) {
        EXPECT_EQ(rfc822DateTime(QDateTime(d, t, QTimeZone(c.offsetSeconds))),
                  QString::fromLatin1(c.expected));
    }
}

TEST(servicePort, NamesAndNumbers)
{
    // A service name and a decimal number are both accepted.
    EXPECT_EQ(servicePort(QStringLiteral("smtp")), std::optional<std::uint16_t>(25));
    EXPECT_EQ(servicePort(QStringLiteral("2525")), std::optional<std::uint16_t>(2525));
    // Empty input, an unknown name, a 32-character name, and 70000, which exceeds the 16-bit
    // range, all yield no port.
    EXPECT_FALSE(servicePort(QString()));
    EXPECT_FALSE(servicePort(QStringLiteral("no-such-service-here")));
    EXPECT_FALSE(servicePort(QString(32, u'a')));
    EXPECT_FALSE(servicePort(QStringLiteral("70000")));
}

} // namespace
} // namespace th::notify
