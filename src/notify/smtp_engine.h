#pragma once

#include "common/clock.h"
#include "common/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace th::notify {

enum class SmtpState {
    Ready,
    DnsLookup,
    Connecting,
    Connected,
    InternalReady,
    WaitingBanner,
    WaitingResponse,
    Abort
};

/// Request types; the number is what a completion report carries.
enum class SmtpRequest {
    Connect = 0,
    Helo = 1,
    MailFrom = 2,
    Vrfy = 3,
    RcptTo = 4,
    Data = 5,
    Quit = 6,
    Rset = 7,
    Open = 8,
    Mail = 9,
    Ehlo = 10,
    Auth = 11,
    Custom = 12,
    StartTls = 13
};

/// Best: the strongest method the server offers (CRAM-MD5, PLAIN, LOGIN).
enum class SmtpAuthType { None, Plain, Login, CramMd5, Best };

/// How the connection is protected; the numbers are the stored SmtpSecurity.
enum class SmtpSecurity {
    None = 0,     ///< plain text throughout
    StartTls = 1, ///< EHLO, STARTTLS required, then EHLO again over TLS
    Tls = 2       ///< TLS from the first byte
};
enum class SmtpContentType { Html, PlainText };

/// Error numbers of the transport, as the platform's socket layer numbers
/// them (these reach the completion report unchanged).
namespace smtp_error {
inline constexpr int kInterrupted = 10004; ///< peer closed during a request
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kTimedOut = 10060;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kHostNotFound = 11001;
inline constexpr int kTryAgain = 11002;
inline constexpr int kNoData = 11004; ///< unknown service name
inline constexpr int kProtocol = 500; ///< local failures and malformed replies
inline constexpr int kAborted = 426;
} // namespace smtp_error

/// What the client is told to use; the program sets these before a request.
struct SmtpOptions {
    QString host;
    QString port = QStringLiteral("smtp");
    SmtpSecurity security = SmtpSecurity::None;
    QString caFile; ///< extra trusted CA certificates (PEM), beside the system's
    QString localAddr = QStringLiteral("0.0.0.0");
    QString signOn; ///< HELO/EHLO argument; the local host name when empty
    SmtpAuthType authType = SmtpAuthType::None;
    QString username;
    QString password;
    QString fromName; ///< envelope sender
    QStringList rcptName;
    QString hdrFrom;
    QString hdrTo;
    QString hdrSubject;
    QString hdrSender;
    QString hdrReplyTo;
    QString hdrReturnPath;
    QStringList mailMessage;
    QString charSet = QStringLiteral("iso-8859-1");
    SmtpContentType contentType = SmtpContentType::PlainText;
    bool ownHeaders = false;
    QString vrfyName;
};

/// One thing the transport must do for the engine.
struct SmtpAction {
    enum class Kind {
        Resolve,    ///< look up `host`, then call onResolved
        Connect,    ///< connect to `host` (an address) and `port`, then onConnected;
                    ///< with `tls` the handshake comes first (onTlsFailed on failure)
        StartTls,   ///< start the TLS handshake now; then onEncrypted or onTlsFailed
        Send,       ///< hand `bytes` to the network; call onSent when all is written
        DataLine,   ///< a body line went out (a long body keeps the wait alive)
        Close,      ///< graceful close
        Abort,      ///< drop the connection and any lookup now
        RequestDone ///< report `request` finished with `error` (0 = success)
    };
    Kind kind;
    QByteArray bytes;
    QString host;
    std::uint16_t port = 0;
    SmtpRequest request = SmtpRequest::Connect;
    int error = 0;
    bool tls = false;
};

/// "ddd, d mmm yyyy hh:mm:ss +hhmm" in English whatever the locale; the zone
/// from the time's offset from UTC (UTC itself gives "-0000").
[[nodiscard]] QString rfc822DateTime(const QDateTime& local);

/// A service name or number as a TCP port: a number is used as is, "smtp"
/// and the platform's service table otherwise. Nothing for an empty name,
/// one of 32 characters or more, or an unknown one.
[[nodiscard]] std::optional<std::uint16_t> servicePort(const QString& service);

/// The SMTP client's protocol engine. It does no I/O: requests and transport
/// events go in, actions (see SmtpAction) come out through takeActions().
/// Request starters return success when started, else the reason they
/// refused ("SMTP component not ready", ...); a refused request is never
/// reported.
class SmtpEngine {
public:
    /// clock gives the Date header; it must outlive the engine.
    explicit SmtpEngine(const Clock& clock);

    SmtpOptions& options() { return options_; }
    const SmtpOptions& options() const { return options_; }
    void setLocalHostName(const QString& name) { localHostName_ = name; }

    // Requests.
    [[nodiscard]] Status connect();
    [[nodiscard]] Status helo();
    [[nodiscard]] Status ehlo();
    [[nodiscard]] Status auth();
    [[nodiscard]] Status vrfy();
    [[nodiscard]] Status mailFrom();
    [[nodiscard]] Status rcptTo();
    [[nodiscard]] Status data();
    [[nodiscard]] Status quit();
    [[nodiscard]] Status rset();
    /// STARTTLS; refused (500, the connection dropped, nothing more sent)
    /// when the last EHLO did not offer it.
    [[nodiscard]] Status startTls();
    /// Connect and HELO, or connect, EHLO and AUTH when a login is set. With
    /// SmtpSecurity::StartTls: connect, EHLO, STARTTLS, EHLO and the login.
    [[nodiscard]] Status open();
    /// MAIL FROM, RCPT TO for every recipient, DATA.
    [[nodiscard]] Status mail();
    /// Drops the connection; a running request completes with 426.
    void abort();

    // Transport events.
    /// error 0: address holds the host's address; else errorText describes it.
    void onResolved(int error, const QString& address, const QString& errorText = {});
    void onConnected(int error);
    void onReceived(const QByteArray& bytes);
    void onSent();
    void onClosed();
    /// The TLS handshake of a STARTTLS ended well.
    void onEncrypted();
    /// The TLS handshake failed (implicit TLS or STARTTLS); reason says why.
    void onTlsFailed(const QString& reason);

    [[nodiscard]] std::vector<SmtpAction> takeActions();

    [[nodiscard]] SmtpState state() const { return state_; }
    [[nodiscard]] bool connected() const { return connected_; }
    [[nodiscard]] bool esmtpSupported() const { return esmtp_; }
    [[nodiscard]] bool encrypted() const { return encrypted_; }
    /// The login methods of the last EHLO reply, upper case.
    [[nodiscard]] const QStringList& authMethods() const { return authMethods_; }
    /// The step of the last high-level request that failed ("connect",
    /// "EHLO", "STARTTLS", "AUTH", "MAIL FROM", ...); empty after success.
    [[nodiscard]] const QString& failedStep() const { return failedStep_; }
    [[nodiscard]] SmtpRequest requestType() const { return request_; }
    [[nodiscard]] int requestResult() const { return requestResult_; }
    [[nodiscard]] int statusCode() const { return statusCode_; }
    [[nodiscard]] const QString& lastResponse() const { return lastResponse_; }
    [[nodiscard]] const QString& errorMessage() const { return errorMessage_; }
    /// Used by the synchronous wrapper after a timeout.
    void setError(int status, const QString& text);

    /// Longest reply line the engine holds; a longer one is a protocol error.
    static constexpr int kReceiveBufferSize = 4096;
    /// Longest body line, without its line end.
    static constexpr int kMaxBodyLine = 1023;

private:
    enum class Next {
        None,
        Plain,
        Ehlo,
        AuthLoginUser,
        AuthLoginPassword,
        AuthCramChallenge,
        StartTls,
        TlsHandshake,
        MailFrom,
        RcptTo,
        Data,
        DataEnd,
        Quit,
        Rset
    };
    enum Fct : unsigned {
        fctConnect = 1u << 0,
        fctHelo = 1u << 1,
        fctEhlo = 1u << 2,
        fctAuth = 1u << 3,
        fctVrfy = 1u << 4,
        fctRset = 1u << 5,
        fctMailFrom = 1u << 6,
        fctRcptTo = 1u << 7,
        fctData = 1u << 8,
        fctQuit = 1u << 9,
        fctStartTls = 1u << 10,
        fctEhloTls = 1u << 11 ///< the EHLO again after STARTTLS
    };

    Status checkReady() const;
    Status checkCommand() const;
    void beginRequest(SmtpRequest type);
    /// HELO or EHLO with the sign-on name (the local host name when empty).
    [[nodiscard]] Status greet(SmtpRequest request, const QString& verb, Next next);
    void execAsync(SmtpRequest type, const QString& command, std::vector<int> accepted, Next next);
    void sendLine(const QByteArray& line);
    void handleLine(const QString& line);
    void handleReply(int code, bool continuation);
    void sendNextRecipient();
    void sendNextBodyLine();
    void buildDataLines();
    void triggerRequestDone(int result);
    void finish(int result);
    void nextStep();
    Status startStep(unsigned fct);
    static QString stepName(unsigned fct);
    void readCapabilities();
    void dropConnection();
    void protocolFailure(const QString& text);
    void fail(int code, const QString& text);

    const Clock& clock_;
    SmtpOptions options_;
    QString localHostName_ = QStringLiteral("localhost");
    std::vector<SmtpAction> actions_;

    SmtpState state_ = SmtpState::Ready;
    bool connected_ = false;
    bool esmtp_ = false;
    bool encrypted_ = false;
    bool startTlsOffered_ = false;
    QStringList authMethods_;
    QStringList replyLines_; ///< the lines of the reply being read
    QString failedStep_;
    bool transactionOpen_ = false; ///< MAIL FROM accepted, message not finished
    SmtpRequest request_ = SmtpRequest::Connect;
    int requestResult_ = 0;
    int statusCode_ = 0;
    QString lastResponse_;
    QString errorMessage_;
    std::vector<int> accepted_;
    Next next_ = Next::None;
    bool doneAlready_ = false;
    bool waitingClose_ = false;

    bool highLevel_ = false;
    unsigned fctSet_ = 0;
    unsigned fctCurrent_ = 0;
    int highLevelResult_ = 0;

    QByteArray receiveBuffer_;
    int rcptIndex_ = 0;
    int rcptResult_ = 0;
    std::deque<QByteArray> dataLines_;
    bool sendingBody_ = false;
};

} // namespace th::notify
