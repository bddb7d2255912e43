#pragma once

#include "common/clock.h"
#include "common/event_sinks.h"
#include "common/prompt.h"
#include "notify/mail_account_store.h"
#include "notify/smtp_client.h"
#include "settings/settings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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
    bool failNotify = true;
    bool removeNotify = true;
    bool insertNotify = false;
    bool fanNotify = true;
    bool overHeatNotify = true;
    bool rebuildNotify = true;
    QStringList supervisors;
};

/// Result of reading or writing the supervisor list.
struct SupervisorFile {
    QStringList addresses;
    QString error; ///< empty when it went well (a missing file is no error)
};

/// Reads "svlist.txt": one address a line, CR LF or LF, in order. A missing
/// file is an empty list.
[[nodiscard]] SupervisorFile readSupervisorList(const QString& path);
/// Writes the whole list with CR LF line ends (an empty list, an empty
/// file). Returns an error text, empty on success; an old file is only
/// replaced once the new one is complete.
[[nodiscard]] QString writeSupervisorList(const QString& path, const QStringList& addresses);

/// The IPv4 addresses of this host, each followed by four blanks.
[[nodiscard]] QString localAddressText();

/// Mail notification: the queue the poll fills, the message sent after each
/// enclosure's pass, the connection to the server, and the setup that the
/// dialog edits.
class MailNotifier : public QObject, public MailSink {
    Q_OBJECT
public:
    /// All references must outlive the notifier. startDirectory holds
    /// "svlist.txt". The client is configured here (port "smtp",
    /// us-ascii, plain text) and its reports go to onSmtpRequestDone.
    MailNotifier(Settings& settings, MailAccountStore& store, Prompt& prompt, const Clock& clock,
                 SyncSmtpClient& client, QString startDirectory, QObject* parent = nullptr);

    /// Called by the dialog's confirmation to persist the flags.
    void setSaveSettings(std::function<void()> save) { saveSettings_ = std::move(save); }
    /// Replaces the local address lookup (tests).
    void setLocalAddressProvider(std::function<QString()> provider)
    {
        localAddresses_ = std::move(provider);
    }
    /// The server port: "smtp" unless told otherwise (tests use their own).
    void setServerPort(const QString& port) { port_ = port; }

    // MailSink
    void QueueMailEvent(int bus, int target, const QString& text) override;
    void sendPendingMail() override;

    /// Reads the server setup and opens the connection (HELO, or EHLO and
    /// AUTH LOGIN). An incomplete setup or no supervisor turns mail off and
    /// says "Mail Notify Setup error! Please setup again!".
    void connectMailServer();
    /// Ends the connection with QUIT when it is open (at exit).
    void quitIfConnected();
    /// The client's completion report: a failure shows "RqType=%d, Error=%d".
    void onSmtpRequestDone(int requestType, int error);

    /// The dialog's contents as stored (steps before showing it).
    [[nodiscard]] MailSetup loadSetup();
    /// Stores a confirmed setup: server values, enciphered password, flags,
    /// supervisor list, settings save, and a new connection when mail is on.
    void applySetup(const MailSetup& setup);

    [[nodiscard]] const QStringList& pendingMail() const { return pending_; }
    [[nodiscard]] QString supervisorListPath() const;
    [[nodiscard]] const QString& localAddresses() const { return localAddressText_; }

private:
    Settings& settings_;
    MailAccountStore& store_;
    Prompt& prompt_;
    const Clock& clock_;
    SyncSmtpClient& client_;
    QString startDirectory_;
    QString port_ = QStringLiteral("smtp");
    QStringList pending_;
    QString localAddressText_;
    std::function<void()> saveSettings_;
    std::function<QString()> localAddresses_;
};

} // namespace th::notify
