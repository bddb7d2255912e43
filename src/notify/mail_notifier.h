#pragma once

#include "common/clock.h"
#include "common/event_sinks.h"
#include "common/prompt.h"
#include "common/result.h"
#include "notify/mail_account_store.h"
#include "notify/smtp_client.h"
#include "settings/settings.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace th::notify {

/// What the Mail Notification Setup dialog shows and returns. A value that
/// is nullopt was missing from the store and leaves the dialog's field as
/// it was.
struct MailSetup {
    std::optional<QString> server;
    std::optional<QString> user; ///< "User account": the HELO/EHLO name
    std::optional<QString> sender;
    std::optional<QString> smtpUsername;
    std::optional<QString> smtpPassword; ///< deciphered
    bool enableMailNotify = false;
    bool smtpNeedsAuth = false;
    NotifyFilter filter;
    MailTransport transport;
    QStringList supervisors;
};

/// Reads "svlist.txt": one address a line, CR LF or LF, in order. A missing
/// file is an empty list.
[[nodiscard]] Result<QStringList> readSupervisorList(const QString& path);
/// Writes the whole list with CR LF line ends (an empty list, an empty
/// file). An old file is only replaced once the new one is complete.
[[nodiscard]] Status writeSupervisorList(const QString& path, const QStringList& addresses);

/// The mail setup as stored: server values, deciphered password, flags,
/// transport and supervisors. A transport or supervisor list that cannot be
/// read is the error.
[[nodiscard]] Result<MailSetup> readMailSetup(MailAccountStore& store, const Settings& settings,
                                              const QString& supervisorListPath);
/// Whether a setup can send: server, account and sender present, with a
/// login its user name and password, and at least one supervisor.
[[nodiscard]] bool isComplete(const MailSetup& setup);
/// Puts a setup into the client's options as every alert mail uses them:
/// server, port, security, greeting name, sender, login, recipients and
/// the To line (entries of 3 characters or fewer stay out of it), plain
/// text in us-ascii. Without a login no AUTH; with one, AUTH LOGIN on a
/// plain connection (as it always was) and the strongest method the server
/// offers on an encrypted one.
void configureAlertClient(SmtpOptions& options, const MailSetup& setup);

/// One network interface as the local address text needs it.
struct InterfaceAddresses {
    bool up = false;
    bool loopback = false;
    QList<QHostAddress> addresses;
};
/// The machine's interfaces in the system's order.
[[nodiscard]] std::vector<InterfaceAddresses> systemInterfaces();
/// The addresses of the interfaces that are up and not loopback, IPv4
/// ones first, each in interface order and followed by four blanks
/// (link-local IPv6 left out). hostName followed by four blanks when there
/// is none.
[[nodiscard]] QString localAddressText(const std::vector<InterfaceAddresses>& interfaces,
                                       const QString& hostName);
/// The text above for this machine.
[[nodiscard]] QString localAddressText();

/// Sends one test alert with setup (values that need not be stored yet)
/// through client, which must not be connected: connect, greet, log in,
/// MAIL FROM, RCPT TO, DATA and QUIT, with the headers of a real alert and
/// a subject and body that say it is a test. Returns the server's reply to
/// the message, or "<step> failed: <code> <text>" ("AUTH failed: 535 ...").
/// No text returned ever holds the password. client.abort() from another
/// handler cancels it.
[[nodiscard]] Result<QString> sendTestMail(SyncSmtpClient& client, const MailSetup& setup,
                                           const QString& localAddresses);

/// Mail notification: the queue the poll fills, the message sent after each
/// enclosure's pass, the connection to the server, and the setup that the
/// dialog edits.
///
/// A failed send keeps its events: they go with the next mail, oldest
/// first. The queue holds at most kMaxPendingEvents; beyond that the oldest
/// are dropped (one log line says how many). After a failure the next try
/// waits at least one poll period (Settings::updateTimer), doubling with
/// every further failure up to kMaxRetryDelayMs, measured on the clock.
class MailNotifier : public QObject, public MailSink {
    Q_OBJECT
public:
    static constexpr int kMaxPendingEvents = 1000;
    static constexpr int kLinesPerEvent = 4;
    static constexpr std::uint32_t kMaxRetryDelayMs = 10 * 60 * 1000;
    /// Leeway for the poll timer's jitter when a retry falls due.
    static constexpr std::uint32_t kRetrySlackMs = 500;

    /// All references must outlive the notifier. startDirectory holds
    /// "svlist.txt". The client is configured here (us-ascii, plain text)
    /// and its reports go to onSmtpRequestDone.
    MailNotifier(Settings& settings, MailAccountStore& store, Prompt& prompt, const Clock& clock,
                 SyncSmtpClient& client, QString startDirectory, QObject* parent = nullptr);

    /// Called by the dialog's confirmation to persist the flags.
    void setSaveSettings(std::function<void()> save) { saveSettings_ = std::move(save); }
    /// Replaces the local address lookup (tests).
    void setLocalAddressProvider(std::function<QString()> provider)
    {
        localAddresses_ = std::move(provider);
    }
    /// Overrides the stored SmtpPort (tests).
    void setServerPort(const QString& port) { portOverride_ = port; }

    // MailSink
    void queueMailEvent(int bus, int target, const QString& text) override;
    /// Sends the pending events as one mail unless the client is busy or a
    /// retry is not due yet; a failed send keeps them.
    void sendPendingMail() override;

    /// Reads the server setup and opens the connection (HELO, or EHLO and
    /// the login; STARTTLS or TLS as set). An incomplete setup or no
    /// supervisor turns mail off and says "Mail Notify Setup error! Please
    /// setup again!".
    void connectMailServer();
    /// Ends the connection with QUIT when it is open (at exit).
    void quitIfConnected();
    /// The client's completion report: a failure shows "RqType=%d, Error=%d".
    void onSmtpRequestDone(int requestType, int error);

    /// The dialog's contents as stored (steps before showing it).
    [[nodiscard]] MailSetup loadSetup();
    /// Stores a confirmed setup: server values, enciphered password,
    /// transport, flags, supervisor list, settings save, and a new
    /// connection when mail is on.
    void applySetup(const MailSetup& setup);

    /// The pending lines, four per event, oldest first.
    [[nodiscard]] const QStringList& pendingMail() const { return pending_; }
    [[nodiscard]] int pendingEvents() const
    {
        return static_cast<int>(pending_.size() / kLinesPerEvent);
    }
    /// Writes the pending events to path (replaced whole, mode 0600); no
    /// events remove the file.
    [[nodiscard]] Status savePendingMail(const QString& path) const;
    /// Puts the events saved at path before the ones queued since, within
    /// the bound. A missing file is no error; a malformed one is the error,
    /// loads nothing and is left as it is.
    [[nodiscard]] Status loadPendingMail(const QString& path);
    /// Loads path now and keeps it up to date after every change of the
    /// queue, so that a restart loses nothing (the service's state file).
    [[nodiscard]] Status keepPendingMailIn(const QString& path);
    /// Tick count at which a failed send may be tried again; nullopt when
    /// the last send did not fail.
    [[nodiscard]] std::optional<std::uint32_t> nextRetryTick() const;

    [[nodiscard]] QString supervisorListPath() const;
    [[nodiscard]] const QString& localAddresses() const { return localAddressText_; }

private:
    void appendEvents(const QStringList& lines, bool atFront);
    void logDropped();
    void pendingChanged();
    void sendFailed();

    Settings& settings_;
    MailAccountStore& store_;
    Prompt& prompt_;
    const Clock& clock_;
    SyncSmtpClient& client_;
    QString startDirectory_;
    QString portOverride_;
    QStringList pending_;
    qsizetype droppedLines_ = 0; ///< lines dropped from the front, ever
    int droppedUnlogged_ = 0;    ///< events dropped since the last log line
    int failures_ = 0;           ///< consecutive failed sends
    std::uint32_t lastFailureTick_ = 0;
    std::uint32_t retryDelayMs_ = 0;
    QString pendingFile_;
    QString localAddressText_;
    std::function<void()> saveSettings_;
    std::function<QString()> localAddresses_;
};

} // namespace th::notify
