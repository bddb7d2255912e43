/*
 * Keeps the SMTP protocol as a state machine that performs no I/O itself. Request methods check
 * the state, set accepted_ reply codes and next_, and queue SmtpActions; the transport collects
 * them with takeActions and reports back through onResolved, onConnected, onReceived, onSent,
 * onEncrypted, onTlsFailed and onClosed. Incoming bytes are split into CRLF lines and parsed into
 * reply codes, and handleReply moves the current request on by next_ until triggerRequestDone ends
 * it. open() and mail() set bits in fctSet_, and nextStep starts those steps one at a time in a
 * fixed order until finish queues a single RequestDone and returns the state to Ready.
 */
#include "smtp_engine.h"

#include "codecs.h"
#include "common/text.h"

#include <netdb.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace th::notify {

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr int kMaxServiceName = 32;
constexpr std::uint16_t kSmtpPort = 25;
constexpr int kBannerCode = 220;
// Caps the lines of one multi-line reply; handleLine checks it.
constexpr qsizetype kMaxReplyLines = 1000;

const QString kNotReady = QStringLiteral("SMTP component not ready");
const QString kAlreadyConnected = QStringLiteral("SMTP component already connected");
const QString kNotConnected = QStringLiteral("SMTP component not connected");

QByteArray wire(const QString& text)
{
    // Everything sent to the server is encoded as UTF-8.
    return text.toUtf8();
}

// Header values and command arguments are one line each: a line break in
// them would end the line early and start another header or command.
QString oneLine(const QString& text)
{
    return singleLine(text);
}

// Used where a line break makes the input refused outright rather than flattened.
bool hasLineBreak(const QString& text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

QString angleAddress(const QString& address)
{
    // "Bob <a@b>" is kept as it is; "a@b" becomes "<a@b>".
    const QString trimmed = address.trimmed();
    if (trimmed.contains(u'<') && trimmed.contains(u'>'))
        return trimmed;
    return u'<' + trimmed + u'>';
}

// continuation marks a "250-" line, which means more lines of the same reply follow.
struct ReplyCode {
    int code = 0;
    bool continuation = false;
};

// Skips blanks, an optional sign and reads the digits. A reply without a
// three-digit code is malformed and counts as a failure (500), so that a
// hostile or broken server can never make a refused step look accepted.
ReplyCode parseReplyCode(const QString& line)
{
    // "250-SIZE" gives 250 with continuation, and "250 OK" gives 250 alone. "99 x", "2500" and
    // "abc" all give kProtocol.
    qsizetype i = 0;
    while (i < line.size()
           && (line[i] == u' ' || line[i] == u'\t' || line[i] == u'\r' || line[i] == u'\n'))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == u'+' || line[i] == u'-')) {
        negative = line[i] == u'-';
        ++i;
    }
    const qsizetype digitsStart = i;
    long value = 0;
    // At most nine digits are read, so value stays below 10^9 and fits in a 32-bit long.
    while (i < line.size() && line[i].isDigit() && i - digitsStart < 9) {
        value = value * 10 + line[i].digitValue();
        ++i;
    }
    ReplyCode reply;
    // The continuation mark is the character right after the digits, and it is read even when the
    // code turns out to be malformed.
    reply.continuation = i < line.size() && line[i] == u'-';
    if (negative || i == digitsStart || value < 100 || value > 599)
        reply.code = smtp_error::kProtocol;
    else
        reply.code = static_cast<int>(value);
    return reply;
}

QString requestName(SmtpRequest request)
{
    static constexpr std::array<const char*, 14> kNames = {
        "connect", "HELO", "MAIL FROM", "VRFY", "RCPT TO", "DATA",    "QUIT",
        "RSET",    "open", "mail",      "EHLO", "AUTH",    "command", "STARTTLS"};
    // Indexed by the numeric value of SmtpRequest, so the 14 names follow that numbering.
    return QLatin1String(kNames[static_cast<std::size_t>(request)]);
}

} // namespace

QString rfc822DateTime(const QDateTime& local)
{
    static constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                         "Fri", "Sat", "Sun"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = local.date();
    const QTime t = local.time();
    // Bias in minutes west of UTC, as the zone sign convention below expects.
    const int bias = -local.offsetFromUtc() / 60;
    const int absBias = std::abs(bias);
    const QChar sign = bias < 0 ? u'+' : u'-';
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QLatin1String(kDays[static_cast<std::size_t>(d.dayOfWeek() - 1)]))
        .arg(d.day())
        .arg(QLatin1String(kMonths[static_cast<std::size_t>(d.month() - 1)]))
        .arg(d.year())
        .arg(t.hour(), 2, 10, QChar(u'0'))
        .arg(t.minute(), 2, 10, QChar(u'0'))
        .arg(t.second(), 2, 10, QChar(u'0'))
        .arg(sign)
        .arg(absBias / 60, 2, 10, QChar(u'0'))
        .arg(absBias % 60, 2, 10, QChar(u'0'));
}

std::optional<std::uint16_t> servicePort(const QString& service)
{
    // An empty name, or one of 32 characters or more, is refused before any lookup.
    if (service.isEmpty() || service.size() >= kMaxServiceName)
        return std::nullopt;
    bool numeric = false;
    const uint number = service.toUInt(&numeric);
    // A numeric name is taken as the port itself: "587" gives 587, while "70000" gives no port.
    if (numeric)
        return number <= 0xFFFF ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(number))
                                : std::nullopt;
    const QByteArray name = service.toLatin1();
    servent entry{};
    servent* found = nullptr;
    std::array<char, 1024> buffer{};
    if (getservbyname_r(name.constData(), "tcp", &entry, buffer.data(), buffer.size(), &found) == 0
        && found != nullptr)
        return static_cast<std::uint16_t>(ntohs(static_cast<std::uint16_t>(found->s_port)));
    // Minimal systems may come without a service table.
    if (service == QLatin1String("smtp"))
        return kSmtpPort;
    return std::nullopt;
}

SmtpEngine::SmtpEngine(const Clock& clock)
    : clock_(clock)
{
}

std::vector<SmtpAction> SmtpEngine::takeActions()
{
    std::vector<SmtpAction> out;
    // The swap hands the queued actions over and leaves the queue empty for the next round.
    out.swap(actions_);
    return out;
}

void SmtpEngine::setError(int status, const QString& text)
{
    // Also used by the synchronous client to put its timeout text on a request that has already
    // finished.
    statusCode_ = status;
    errorMessage_ = text;
    lastResponse_ = text;
}

Status SmtpEngine::checkReady() const
{
    // InternalReady is accepted so that steps started by nextStep pass the same checks as direct
    // calls.
    if (state_ != SmtpState::Ready && state_ != SmtpState::InternalReady)
        return Status::failure(kNotReady);
    return {};
}

Status SmtpEngine::checkCommand() const
{
    if (Status s = checkReady(); !s)
        return s;
    if (!connected_)
        return Status::failure(kNotConnected);
    return {};
}

void SmtpEngine::beginRequest(SmtpRequest type)
{
    // Inside open() or mail(), request_ and the first error text are kept, so the final report
    // names the high-level request and its first failure.
    if (!highLevel_) {
        request_ = type;
        errorMessage_.clear();
        failedStep_.clear();
    }
    // Reset so that this request can report once; triggerRequestDone ignores every later report.
    doneAlready_ = false;
    waitingClose_ = false;
}

void SmtpEngine::sendLine(const QByteArray& line)
{
    // Lines are dropped silently once the connection is gone; a failure, if any, is reported
    // through fail.
    if (!connected_)
        return;
    actions_.push_back({SmtpAction::Kind::Send, line + kCrLf, {}, 0, request_, 0});
}

void SmtpEngine::execAsync(SmtpRequest type, const QString& command, std::vector<int> accepted,
                           Next next)
{
    beginRequest(type);
    accepted_ = std::move(accepted);
    next_ = next;
    state_ = SmtpState::WaitingResponse;
    replyLines_.clear();
    sendLine(wire(command));
}

Status SmtpEngine::connect()
{
    if (Status s = checkReady(); !s)
        return s;
    if (connected_)
        return Status::failure(kAlreadyConnected);
    beginRequest(SmtpRequest::Connect);
    // A new connection forgets everything the previous session learned: the EHLO capabilities, the
    // encryption and any open transaction.
    receiveBuffer_.clear();
    esmtp_ = false;
    encrypted_ = false;
    startTlsOffered_ = false;
    authMethods_.clear();
    transactionOpen_ = false;
    state_ = SmtpState::DnsLookup;
    actions_.push_back({SmtpAction::Kind::Resolve, {}, options_.host, 0, request_, 0});
    return {};
}

void SmtpEngine::onResolved(int error, const QString& address, const QString& errorText)
{
    // A result arriving after an abort or a new request is ignored.
    if (state_ != SmtpState::DnsLookup)
        return;
    if (error != 0) {
        fail(error, QStringLiteral("500 %1 (Winsock error #%2)").arg(errorText).arg(error));
        return;
    }
    // The port name is resolved only after the host, so a bad port is reported as kNoData after a
    // successful lookup.
    const auto port = servicePort(options_.port);
    if (!port) {
        fail(smtp_error::kNoData, QStringLiteral("500 Unknown service \"%1\" (Winsock error #%2)")
                                      .arg(oneLine(options_.port))
                                      .arg(smtp_error::kNoData));
        return;
    }
    state_ = SmtpState::Connecting;
    const bool tls = options_.security == SmtpSecurity::Tls;
    actions_.push_back({SmtpAction::Kind::Connect, {}, address, *port, request_, 0, tls});
}

void SmtpEngine::onConnected(int error)
{
    if (state_ != SmtpState::Connecting)
        return;
    if (error != 0) {
        connected_ = false;
        // Inside a high-level request a failed connect is reported as 500.
        fail(highLevel_ ? smtp_error::kProtocol : error,
             QStringLiteral("500 Connect failed (Winsock error #%1)").arg(error));
        return;
    }
    connected_ = true;
    // With implicit TLS the transport reports the connection once encrypted.
    encrypted_ = options_.security == SmtpSecurity::Tls;
    // The connect request does not end until the 220 banner arrives in handleLine.
    state_ = SmtpState::WaitingBanner;
}

// Tears the session down and queues an Abort for the transport. It does not end the request; its
// callers do that through fail or triggerRequestDone.
void SmtpEngine::dropConnection()
{
    receiveBuffer_.clear();
    connected_ = false;
    esmtp_ = false;
    encrypted_ = false;
    sendingBody_ = false;
    transactionOpen_ = false;
    actions_.push_back({SmtpAction::Kind::Abort, {}, {}, 0, request_, 0});
}

void SmtpEngine::onEncrypted()
{
    if (state_ != SmtpState::WaitingResponse || next_ != Next::TlsHandshake)
        return;
    encrypted_ = true;
    // What the server said before the handshake no longer holds.
    esmtp_ = false;
    startTlsOffered_ = false;
    authMethods_.clear();
    // A completed handshake is what ends the STARTTLS request with success.
    triggerRequestDone(0);
}

void SmtpEngine::onTlsFailed(const QString& reason)
{
    const bool handshake = state_ == SmtpState::WaitingResponse && next_ == Next::TlsHandshake;
    // Covers both an implicit-TLS connection still in Connecting and a STARTTLS handshake; at any
    // other time the report is ignored.
    if (state_ != SmtpState::Connecting && !handshake)
        return;
    dropConnection();
    fail(smtp_error::kProtocol, QStringLiteral("500 TLS failed: ") + oneLine(reason));
}

void SmtpEngine::fail(int code, const QString& text)
{
    statusCode_ = code;
    lastResponse_ = text;
    // errorMessage_ keeps the first error of the request, while lastResponse_ follows the latest.
    if (errorMessage_.isEmpty())
        errorMessage_ = text;
    triggerRequestDone(code);
}

void SmtpEngine::onReceived(const QByteArray& bytes)
{
    receiveBuffer_.append(bytes);
    for (;;) {
        // A partial line stays in the buffer until its CRLF arrives in a later call.
        const qsizetype end = receiveBuffer_.indexOf(kCrLf);
        if (end < 0)
            break;
        const QString line = QString::fromUtf8(receiveBuffer_.constData(), end);
        receiveBuffer_.remove(0, end + 2);
        handleLine(line);
        if (!connected_)
            return; // the line ended the connection; what follows is moot
        // Once the STARTTLS reply is accepted, the loop stops and the transport is asked for the
        // handshake.
        if (state_ == SmtpState::WaitingResponse && next_ == Next::TlsHandshake) {
            // Bytes after the STARTTLS reply were sent in clear text and would
            // be read as if they came over TLS: an injection, refuse it.
            if (!receiveBuffer_.isEmpty()) {
                protocolFailure(QStringLiteral("500 Data in clear text after the STARTTLS reply."));
                return;
            }
            actions_.push_back({SmtpAction::Kind::StartTls, {}, {}, 0, request_, 0});
            return;
        }
    }
    // What remains after the loop is one unfinished line, and the size cap bounds it.
    if (receiveBuffer_.size() > kReceiveBufferSize)
        protocolFailure(QStringLiteral("500 Reply line too long."));
}

void SmtpEngine::protocolFailure(const QString& text)
{
    // When the engine is idle the connection is only dropped; no request is reported.
    const bool inRequest = state_ != SmtpState::Ready || highLevel_;
    dropConnection();
    if (inRequest)
        fail(smtp_error::kProtocol, text);
}

void SmtpEngine::handleLine(const QString& line)
{
    lastResponse_ = line;
    const ReplyCode reply = parseReplyCode(line);
    switch (state_) {
    case SmtpState::WaitingBanner:
        // Continuation lines of a multi-line banner are skipped; only its last line decides.
        if (reply.continuation)
            return;
        statusCode_ = reply.code;
        // Any banner code other than 220, for example 554, closes the connection and ends the
        // connect request with that code.
        if (reply.code != kBannerCode) {
            if (errorMessage_.isEmpty())
                errorMessage_ = line;
            actions_.push_back({SmtpAction::Kind::Close, {}, {}, 0, request_, 0});
            connected_ = false;
            triggerRequestDone(reply.code);
            return;
        }
        state_ = SmtpState::Connected;
        triggerRequestDone(0);
        return;
    case SmtpState::WaitingResponse:
        // Lines arriving while the handshake is due are ignored here; onReceived refuses them.
        if (next_ == Next::TlsHandshake)
            return; // nothing may come in clear text until the handshake
        // A server that never ends its reply must not fill the memory.
        if (replyLines_.size() >= kMaxReplyLines) {
            protocolFailure(QStringLiteral("500 Reply of too many lines."));
            return;
        }
        replyLines_.append(line);
        handleReply(reply.code, reply.continuation);
        if (!reply.continuation)
            replyLines_.clear();
        return;
    default:
        return; // nobody asked
    }
}

void SmtpEngine::handleReply(int code, bool continuation)
{
    if (continuation)
        return;
    statusCode_ = code;
    int result = 0;
    // With no accepted codes, any code below 500 succeeds: VRFY's 252 passes and 550 fails.
    // Otherwise the code must be listed, so 251 fails a MAIL FROM that accepts only 250.
    if (accepted_.empty())
        result = code < 500 ? 0 : code;
    else
        result = std::find(accepted_.begin(), accepted_.end(), code) != accepted_.end() ? 0 : code;
    if (result != 0 && errorMessage_.isEmpty())
        errorMessage_ = lastResponse_;

    switch (next_) {
    case Next::Ehlo:
        if (result == 0) {
            esmtp_ = true;
            readCapabilities();
        }
        triggerRequestDone(result);
        return;
    case Next::StartTls:
        if (result != 0) {
            dropConnection();
            // A refused STARTTLS drops the connection rather than going on in clear text.
            return triggerRequestDone(result);
        }
        next_ = Next::TlsHandshake; // onReceived asks the transport for the handshake
        return;
    case Next::TlsHandshake:
        return;
    case Next::AuthLoginUser:
        // AUTH LOGIN runs 334 → user name, then 334 → password, then 235 to succeed; any other
        // code ends the request at that step.
        if (result != 0)
            return triggerRequestDone(result);
        accepted_ = {334};
        next_ = Next::AuthLoginPassword;
        sendLine(base64Encode(wire(options_.username)));
        return;
    case Next::AuthLoginPassword:
        if (result != 0)
            return triggerRequestDone(result);
        accepted_ = {235};
        next_ = Next::Plain;
        sendLine(base64Encode(wire(options_.password)));
        return;
    case Next::AuthCramChallenge: {
        if (result != 0)
            return triggerRequestDone(result);
        const QString line = lastResponse_;
        // The challenge follows "334 " (four characters). A reply with nothing after that, or text
        // that does not decode, is a protocol failure.
        const auto challenge =
            line.size() > 4 ? base64Decode(line.mid(4).toLatin1()) : std::optional<QByteArray>();
        if (!challenge) {
            fail(smtp_error::kProtocol, QStringLiteral("500 Malformed MD5 Challege: ") + line);
            return;
        }
        const QByteArray response =
            wire(options_.username) + ' ' + toHex(hmacMd5(wire(options_.password), *challenge));
        accepted_ = {235};
        next_ = Next::Plain;
        sendLine(base64Encode(response));
        return;
    }
    case Next::MailFrom:
        if (result == 0)
            transactionOpen_ = true;
        triggerRequestDone(result);
        return;
    case Next::RcptTo:
        // Each recipient's reply moves on to the next; sendNextRecipient ends the request after
        // the last one.
        rcptResult_ = result;
        ++rcptIndex_;
        sendNextRecipient();
        return;
    case Next::Data:
        if (result != 0)
            return triggerRequestDone(result);
        // The 354 reply starts the body. Lines then go out one per onSent, and the reply to the
        // final "." must be 250.
        buildDataLines();
        accepted_ = {250};
        next_ = Next::DataEnd;
        sendingBody_ = true;
        sendNextBodyLine();
        return;
    case Next::DataEnd:
        sendingBody_ = false;
        dataLines_.clear();
        if (result == 0)
            transactionOpen_ = false;
        triggerRequestDone(result);
        return;
    case Next::Rset:
        if (result == 0)
            transactionOpen_ = false;
        triggerRequestDone(result);
        return;
    case Next::Quit:
        // A successful QUIT on a TLS link closes from this side and ends at once. On a plain link
        // it waits for the server's close in onClosed.
        if (result == 0 && connected_ && encrypted_) {
            // A TLS server may wait for our close_notify before it closes:
            // close from this side instead of waiting for the server's.
            connected_ = false;
            actions_.push_back({SmtpAction::Kind::Close, {}, {}, 0, request_, 0});
            triggerRequestDone(0);
            return;
        }
        // The request ends when the server closes the connection.
        if (result == 0 && connected_) {
            waitingClose_ = true;
            return;
        }
        triggerRequestDone(result);
        return;
    case Next::Plain:
    case Next::None:
        triggerRequestDone(result);
        return;
    }
}

Status SmtpEngine::helo()
{
    return greet(SmtpRequest::Helo, QStringLiteral("HELO "), Next::Plain);
}

Status SmtpEngine::ehlo()
{
    return greet(SmtpRequest::Ehlo, QStringLiteral("EHLO "), Next::Ehlo);
}

Status SmtpEngine::greet(SmtpRequest request, const QString& verb, Next next)
{
    if (Status s = checkCommand(); !s)
        return s;
    // signOn overrides the local host name the transport supplied.
    const QString name = options_.signOn.isEmpty() ? localHostName_ : options_.signOn;
    execAsync(request, verb + oneLine(name), {250}, next);
    return {};
}

Status SmtpEngine::auth()
{
    if (Status s = checkCommand(); !s)
        return s;
    // Refusals from here on return success, because the request counts as started; the failure
    // comes through fail as a normal report.
    if (!esmtp_) {
        beginRequest(SmtpRequest::Auth);
        fail(smtp_error::kProtocol, QStringLiteral("500 ESMTP not supported."));
        return {};
    }
    // With STARTTLS or TLS configured, no login is attempted until encrypted_ is set.
    if (options_.security != SmtpSecurity::None && !encrypted_) {
        // The password never crosses a link that was meant to be encrypted.
        beginRequest(SmtpRequest::Auth);
        fail(smtp_error::kProtocol, QStringLiteral("500 Login refused: the connection is not "
                                                   "encrypted."));
        return {};
    }
    SmtpAuthType type = options_.authType;
    // The methods are tried in a fixed order against the EHLO list. A server offering "LOGIN
    // PLAIN" gets PLAIN.
    if (type == SmtpAuthType::Best) {
        type = SmtpAuthType::None;
        // Strongest first: CRAM-MD5 never sends the password itself.
        for (const auto& [name, method] :
             {std::pair{QStringLiteral("CRAM-MD5"), SmtpAuthType::CramMd5},
              std::pair{QStringLiteral("PLAIN"), SmtpAuthType::Plain},
              std::pair{QStringLiteral("LOGIN"), SmtpAuthType::Login}}) {
            if (authMethods_.contains(name)) {
                type = method;
                break;
            }
        }
        if (type == SmtpAuthType::None) {
            beginRequest(SmtpRequest::Auth);
            fail(smtp_error::kProtocol,
                 QStringLiteral("500 The server offers no login method this program knows (%1).")
                     .arg(authMethods_.isEmpty() ? QStringLiteral("none")
                                                 : authMethods_.join(u' ')));
            return {};
        }
    }
    switch (type) {
    case SmtpAuthType::None:
    case SmtpAuthType::Best:
        beginRequest(SmtpRequest::Auth);
        fail(smtp_error::kProtocol, QStringLiteral("500 No Authorization Type Selected."));
        return {};
    case SmtpAuthType::Login:
        execAsync(SmtpRequest::Auth, QStringLiteral("AUTH LOGIN"), {334}, Next::AuthLoginUser);
        return {};
    case SmtpAuthType::Plain: {
        // Both identities are the login name: the envelope sender is no
        // account, and servers refuse to act for an identity not logged in.
        const QByteArray token = wire(options_.username) + '\0' + wire(options_.username) + '\0'
                                 + wire(options_.password);
        beginRequest(SmtpRequest::Auth);
        accepted_ = {235};
        next_ = Next::Plain;
        state_ = SmtpState::WaitingResponse;
        sendLine("AUTH PLAIN " + base64Encode(token));
        return {};
    }
    case SmtpAuthType::CramMd5:
        execAsync(SmtpRequest::Auth, QStringLiteral("AUTH CRAM-MD5"), {334},
                  Next::AuthCramChallenge);
        return {};
    }
    return {};
}

Status SmtpEngine::startTls()
{
    if (Status s = checkCommand(); !s)
        return s;
    if (encrypted_) {
        beginRequest(SmtpRequest::StartTls);
        fail(smtp_error::kProtocol, QStringLiteral("500 The connection is already encrypted."));
        return {};
    }
    // The session is dropped as well, so nothing more can be sent in clear text on this
    // connection.
    if (!startTlsOffered_) {
        // Going on in clear text would send the login and the alerts
        // unprotected to whoever removed STARTTLS from the reply.
        beginRequest(SmtpRequest::StartTls);
        dropConnection();
        fail(smtp_error::kProtocol,
             QStringLiteral("500 The server does not offer STARTTLS; nothing is sent without "
                            "encryption."));
        return {};
    }
    // The 220 reply is followed by the handshake; onEncrypted ends the request.
    execAsync(SmtpRequest::StartTls, QStringLiteral("STARTTLS"), {kBannerCode}, Next::StartTls);
    return {};
}

void SmtpEngine::readCapabilities()
{
    startTlsOffered_ = false;
    authMethods_.clear();
    // The first line is the greeting; each further one names an extension.
    for (qsizetype i = 1; i < replyLines_.size(); ++i) {
        const QString text = replyLines_[i].mid(4).trimmed().toUpper();
        if (text == QLatin1String("STARTTLS")) {
            startTlsOffered_ = true;
        } else if (text.startsWith(QLatin1String("AUTH "))
                   || text.startsWith(QLatin1String("AUTH="))) {
            for (const QString& m : text.mid(5).split(u' ', Qt::SkipEmptyParts)) {
                if (!authMethods_.contains(m))
                    authMethods_.append(m);
            }
        }
    }
}

Status SmtpEngine::vrfy()
{
    if (Status s = checkCommand(); !s)
        return s;
    // No accepted codes are given, so any reply below 500 counts as success.
    execAsync(SmtpRequest::Vrfy, QStringLiteral("VRFY ") + oneLine(options_.vrfyName), {},
              Next::Plain);
    return {};
}

Status SmtpEngine::mailFrom()
{
    if (Status s = checkCommand(); !s)
        return s;
    if (hasLineBreak(options_.fromName)) {
        // Refused here: sent, it would smuggle a second command to the server.
        beginRequest(SmtpRequest::MailFrom);
        fail(501, QStringLiteral("501 Line break in the sender address."));
        return {};
    }
    execAsync(SmtpRequest::MailFrom, QStringLiteral("MAIL FROM:") + angleAddress(options_.fromName),
              {250}, Next::MailFrom);
    return {};
}

Status SmtpEngine::rcptTo()
{
    if (Status s = checkCommand(); !s)
        return s;
    // An empty list is refused before the request starts, so it produces no report.
    if (options_.rcptName.isEmpty())
        return Status::failure(QStringLiteral("RcptName list is empty"));
    beginRequest(SmtpRequest::RcptTo);
    accepted_ = {250, 251};
    next_ = Next::RcptTo;
    state_ = SmtpState::WaitingResponse;
    rcptIndex_ = 0;
    rcptResult_ = 0;
    sendNextRecipient();
    return {};
}

void SmtpEngine::sendNextRecipient()
{
    // One RCPT is sent per call, and the next one goes out when its reply arrives. Addresses with
    // a line break are skipped, each counted as a 501.
    while (rcptIndex_ < options_.rcptName.size()) {
        const QString& rcpt = options_.rcptName[rcptIndex_];
        if (!hasLineBreak(rcpt)) {
            sendLine(wire(QStringLiteral("RCPT TO:") + angleAddress(rcpt)));
            return;
        }
        // Refused here like a server would, so that the others still get the mail.
        rcptResult_ = 501;
        statusCode_ = 501;
        lastResponse_ = QStringLiteral("501 Line break in a recipient address.");
        if (errorMessage_.isEmpty())
            errorMessage_ = lastResponse_;
        ++rcptIndex_;
    }
    // Reached once the index passes the last recipient.
    triggerRequestDone(rcptResult_);
}

Status SmtpEngine::data()
{
    if (Status s = checkCommand(); !s)
        return s;
    execAsync(SmtpRequest::Data, QStringLiteral("DATA"), {354}, Next::Data);
    return {};
}

void SmtpEngine::buildDataLines()
{
    dataLines_.clear();
    // With ownHeaders set, the message lines are sent as they stand and must carry their own
    // headers and blank line.
    if (!options_.ownHeaders) {
        auto header = [this](const char* name, const QString& value) {
            dataLines_.push_back(QByteArray(name) + wire(oneLine(value)));
        };
        if (!options_.hdrReplyTo.trimmed().isEmpty())
            header("Reply-To: ", options_.hdrReplyTo);
        if (!options_.hdrReturnPath.trimmed().isEmpty())
            header("Return-Path: ", options_.hdrReturnPath);
        header("From: ", options_.hdrFrom);
        header("To: ", options_.hdrTo);
        header("Subject: ", options_.hdrSubject);
        // Sender falls back to From when it is empty and From is not.
        if (!options_.hdrSender.trimmed().isEmpty())
            header("Sender: ", options_.hdrSender);
        else if (!options_.hdrFrom.trimmed().isEmpty())
            header("Sender: ", options_.hdrFrom);
        dataLines_.emplace_back("Mime-Version: 1.0");
        const char* type =
            options_.contentType == SmtpContentType::Html ? "text/html" : "text/plain";
        header("Content-Type: ",
               QLatin1String(type) + QStringLiteral("; charset=\"") + options_.charSet + u'"');
        header("Date: ", rfc822DateTime(clock_.localNow()));
        dataLines_.emplace_back("X-Mailer: Twin Harbor Utility 1.00");
        // The empty line ends the headers.
        dataLines_.emplace_back();
    }
    for (const QString& text : options_.mailMessage) {
        // A line break inside a line starts a line of its own, which is then
        // dot-stuffed like any other, so no "." line can end the message early.
        QString normalized = text;
        // "a\r\nb\rc" becomes the three lines "a", "b" and "c".
        normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        for (const QString& part : normalized.split(u'\n')) {
            // Each line is cut to kMaxBodyLine characters before it is encoded.
            QByteArray line = wire(part.left(kMaxBodyLine));
            // ".x" is sent as "..x", so only the final line below is a lone ".".
            if (line.startsWith('.'))
                line.prepend('.');
            dataLines_.push_back(line);
        }
    }
    dataLines_.emplace_back(".");
}

void SmtpEngine::sendNextBodyLine()
{
    // Sends one line per call. The DataLine action lets the synchronous client extend its deadline
    // while the body flows.
    if (!sendingBody_ || dataLines_.empty())
        return;
    const QByteArray line = dataLines_.front();
    dataLines_.pop_front();
    sendLine(line);
    actions_.push_back({SmtpAction::Kind::DataLine, {}, {}, 0, request_, 0});
    if (dataLines_.empty())
        sendingBody_ = false; // the final "." is out; the reply decides
}

void SmtpEngine::onSent()
{
    if (sendingBody_ && connected_)
        sendNextBodyLine();
}

Status SmtpEngine::quit()
{
    if (Status s = checkCommand(); !s)
        return s;
    execAsync(SmtpRequest::Quit, QStringLiteral("QUIT"), {221}, Next::Quit);
    return {};
}

Status SmtpEngine::rset()
{
    if (Status s = checkCommand(); !s)
        return s;
    execAsync(SmtpRequest::Rset, QStringLiteral("RSET"), {250}, Next::Rset);
    return {};
}

Status SmtpEngine::open()
{
    if (Status s = checkReady(); !s)
        return s;
    if (connected_)
        return Status::failure(kAlreadyConnected);
    highLevel_ = true;
    request_ = SmtpRequest::Open;
    errorMessage_.clear();
    highLevelResult_ = 0;
    failedStep_.clear();
    // The steps depend on the options. STARTTLS with a login gives connect, EHLO, STARTTLS, EHLO,
    // AUTH; plain text without a login gives connect and HELO.
    const bool login = options_.authType != SmtpAuthType::None;
    if (options_.security == SmtpSecurity::StartTls)
        fctSet_ = fctConnect | fctEhlo | fctStartTls | fctEhloTls | (login ? fctAuth : 0u);
    else
        fctSet_ = login ? (fctConnect | fctEhlo | fctAuth) : (fctConnect | fctHelo);
    nextStep();
    return {};
}

Status SmtpEngine::mail()
{
    if (Status s = checkCommand(); !s)
        return s;
    if (options_.rcptName.isEmpty())
        return Status::failure(QStringLiteral("RcptName list is empty"));
    highLevel_ = true;
    request_ = SmtpRequest::Mail;
    errorMessage_.clear();
    failedStep_.clear();
    highLevelResult_ = 0;
    fctSet_ = fctMailFrom | fctRcptTo | fctData;
    // A mail that failed after its MAIL FROM left a transaction open on the
    // server, which would refuse the next MAIL FROM as nested.
    if (transactionOpen_)
        fctSet_ |= fctRset;
    nextStep();
    return {};
}

Status SmtpEngine::startStep(unsigned fct)
{
    switch (fct) {
    case fctStartTls:
        return startTls();
    case fctEhloTls:
        return ehlo();
    case fctConnect:
        return connect();
    case fctHelo:
        return helo();
    case fctEhlo:
        return ehlo();
    case fctAuth:
        return auth();
    case fctVrfy:
        return vrfy();
    case fctRset:
        return rset();
    case fctMailFrom:
        return mailFrom();
    case fctRcptTo:
        return rcptTo();
    case fctData:
        return data();
    case fctQuit:
        return quit();
    default:
        // Only single bits have a request; any other value cannot start.
        return Status::failure(kNotReady);
    }
}

QString SmtpEngine::stepName(unsigned fct)
{
    switch (fct) {
    case fctConnect:
        return QStringLiteral("connect");
    case fctHelo:
        return QStringLiteral("HELO");
    case fctEhlo:
    case fctEhloTls:
        return QStringLiteral("EHLO");
    case fctStartTls:
        return QStringLiteral("STARTTLS");
    case fctAuth:
        return QStringLiteral("AUTH");
    case fctVrfy:
        return QStringLiteral("VRFY");
    case fctRset:
        return QStringLiteral("RSET");
    case fctMailFrom:
        return QStringLiteral("MAIL FROM");
    case fctRcptTo:
        return QStringLiteral("RCPT TO");
    case fctData:
        return QStringLiteral("DATA");
    case fctQuit:
        return QStringLiteral("QUIT");
    default:
        return {};
    }
}

void SmtpEngine::nextStep()
{
    // An abort during a high-level request ends it here with kAborted.
    if (state_ == SmtpState::Abort) {
        errorMessage_ = QStringLiteral("426 Operation aborted.");
        finish(smtp_error::kAborted);
        return;
    }
    static constexpr std::array<unsigned, 12> kOrder = {
        fctConnect, fctHelo, fctEhlo,     fctStartTls, fctEhloTls, fctAuth,
        fctVrfy,    fctRset, fctMailFrom, fctRcptTo,   fctData,    fctQuit};
    // Starts only the first pending step in kOrder. Its end comes back through triggerRequestDone,
    // which calls nextStep again.
    for (const unsigned fct : kOrder) {
        if ((fctSet_ & fct) == 0)
            continue;
        fctSet_ &= ~fct;
        fctCurrent_ = fct;
        state_ = SmtpState::InternalReady;
        // A step that cannot start ends the whole request at once with kProtocol, naming that
        // step.
        if (Status s = startStep(fct); !s) {
            // The step could not even start (the connection went away).
            statusCode_ = smtp_error::kProtocol;
            if (errorMessage_.isEmpty())
                errorMessage_ = QStringLiteral("500 ") + s.error();
            if (failedStep_.isEmpty())
                failedStep_ = stepName(fct);
            finish(smtp_error::kProtocol);
        }
        return;
    }
    // No step is left, so the request ends with the first failure recorded, or 0.
    finish(highLevelResult_);
}

void SmtpEngine::triggerRequestDone(int result)
{
    // Reports after the first one for the same request are ignored, for example a close after a
    // failure.
    if (doneAlready_)
        return;
    doneAlready_ = true;
    waitingClose_ = false;
    sendingBody_ = false;
    if (!highLevel_) {
        finish(result);
        return;
    }
    if (result != 0) {
        // A refused EHLO without STARTTLS falls back to HELO alone. That drops AUTH and records no
        // failure.
        if (fctCurrent_ == fctEhlo && options_.security != SmtpSecurity::StartTls) {
            // Without EHLO there is no login: greet with HELO and stop there.
            fctSet_ = fctHelo;
        } else {
            // After a failure, only a QUIT that was already pending is kept.
            fctSet_ &= fctQuit;
            if (highLevelResult_ == 0) {
                highLevelResult_ = result;
                failedStep_ = stepName(fctCurrent_);
            }
            // With STARTTLS required but not yet in place, nothing more goes out in clear text,
            // not even QUIT.
            if (options_.security == SmtpSecurity::StartTls && !encrypted_ && connected_) {
                // Nothing more goes out in clear text, not even QUIT.
                fctSet_ = 0;
                dropConnection();
            }
        }
    }
    nextStep();
}

void SmtpEngine::finish(int result)
{
    if (result != 0 && failedStep_.isEmpty())
        failedStep_ = requestName(request_);
    highLevel_ = false;
    doneAlready_ = true;
    sendingBody_ = false;
    waitingClose_ = false;
    fctSet_ = 0;
    state_ = SmtpState::Ready;
    requestResult_ = result;
    // Only the low 16 bits of the result are reported.
    actions_.push_back({SmtpAction::Kind::RequestDone, {}, {}, 0, request_, result & 0xFFFF});
}

void SmtpEngine::abort()
{
    // Taken before the state changes, because only an abort during a request produces a report.
    const bool inRequest = state_ != SmtpState::Ready || highLevel_;
    state_ = SmtpState::Abort;
    connected_ = false;
    esmtp_ = false;
    encrypted_ = false;
    transactionOpen_ = false;
    receiveBuffer_.clear();
    dataLines_.clear();
    actions_.push_back({SmtpAction::Kind::Abort, {}, {}, 0, request_, 0});
    if (inRequest) {
        lastResponse_ = QStringLiteral("426 Operation aborted.");
        statusCode_ = smtp_error::kAborted;
        if (errorMessage_.isEmpty())
            errorMessage_ = lastResponse_;
        finish(smtp_error::kAborted);
    }
    // The engine always ends in Ready, even when finish was not called.
    state_ = SmtpState::Ready;
}

void SmtpEngine::onClosed()
{
    const bool wasWaitingClose = waitingClose_;
    connected_ = false;
    esmtp_ = false;
    encrypted_ = false;
    transactionOpen_ = false;
    receiveBuffer_.clear();
    dataLines_.clear();
    // When the engine is idle, a close only clears the session flags.
    if (state_ == SmtpState::Ready && !highLevel_)
        return;
    if (state_ == SmtpState::Abort || state_ == SmtpState::DnsLookup
        || state_ == SmtpState::Connecting)
        return;
    // After a successful QUIT, the server closing the connection is what ends the request with
    // success.
    if (wasWaitingClose || (next_ == Next::Quit && state_ == SmtpState::WaitingResponse)) {
        triggerRequestDone(0);
        return;
    }
    // Any other close during a request fails it with kInterrupted.
    fail(smtp_error::kInterrupted,
         QStringLiteral("10004 Connection closed by the server (Winsock error #10004)"));
}

} // namespace th::notify
