#pragma once

#include "common/result.h"
#include "notify/smtp_engine.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace th::notify {

/// How the server is reached: SmtpPort, SmtpSecurity and SmtpCaFile.
struct MailTransport {
    static constexpr int kDefaultPort = 25;
    int port = kDefaultPort;
    SmtpSecurity security = SmtpSecurity::None;
    QString caFile; ///< empty: the system's CA store alone

    bool operator==(const MailTransport&) const = default;
};

/// The usual port of each kind of security: 25, 587 (submission with
/// STARTTLS) and 465 (submission over TLS).
[[nodiscard]] int usualPort(SmtpSecurity security);

/// The transport from stored values; a missing value takes its default.
/// A port outside 1..65535 or a security other than 0, 1 or 2 is an error
/// (never a silent fall back to plain text).
[[nodiscard]] Result<MailTransport> checkedTransport(std::optional<std::int64_t> port,
                                                     std::optional<std::int64_t> security,
                                                     const std::optional<QString>& caFile);

/// The mail server values of the settings store, read afresh every time
/// (never cached). Names and types as stored: SMTPServer, SMTPUserID,
/// SMTPSender, SmtpUsername (strings) and SmtpPassword (binary, enciphered).
/// A missing value, or one of the wrong type, reads as nullopt. The
/// transport (SmtpPort, SmtpSecurity, SmtpCaFile) reads with defaults.
class MailAccountStore {
public:
    virtual ~MailAccountStore() = default;
    [[nodiscard]] virtual std::optional<QString> smtpServer() = 0;
    [[nodiscard]] virtual std::optional<QString> smtpUserId() = 0;
    [[nodiscard]] virtual std::optional<QString> smtpSender() = 0;
    [[nodiscard]] virtual std::optional<QString> smtpUsername() = 0;
    [[nodiscard]] virtual std::optional<QByteArray> smtpPassword() = 0;
    /// See checkedTransport; a value of the wrong type is an error too.
    [[nodiscard]] virtual Result<MailTransport> smtpTransport() = 0;
    /// Writers return false when the store could not be written.
    virtual bool setSmtpServer(const QString& value) = 0;
    virtual bool setSmtpUserId(const QString& value) = 0;
    virtual bool setSmtpSender(const QString& value) = 0;
    virtual bool setSmtpUsername(const QString& value) = 0;
    virtual bool setSmtpPassword(const QByteArray& enciphered) = 0;
    virtual bool setSmtpTransport(const MailTransport& transport) = 0;
};

/// A store held in memory (tests, and a program without a settings file).
class MemoryMailAccountStore final : public MailAccountStore {
public:
    std::optional<QString> server, userId, sender, username;
    std::optional<QByteArray> password;
    std::optional<std::int64_t> port, security;
    std::optional<QString> caFile;

    std::optional<QString> smtpServer() override { return server; }
    std::optional<QString> smtpUserId() override { return userId; }
    std::optional<QString> smtpSender() override { return sender; }
    std::optional<QString> smtpUsername() override { return username; }
    std::optional<QByteArray> smtpPassword() override { return password; }
    Result<MailTransport> smtpTransport() override
    {
        return checkedTransport(port, security, caFile);
    }
    bool setSmtpServer(const QString& v) override
    {
        server = v;
        return true;
    }
    bool setSmtpUserId(const QString& v) override
    {
        userId = v;
        return true;
    }
    bool setSmtpSender(const QString& v) override
    {
        sender = v;
        return true;
    }
    bool setSmtpUsername(const QString& v) override
    {
        username = v;
        return true;
    }
    bool setSmtpPassword(const QByteArray& v) override
    {
        password = v;
        return true;
    }
    bool setSmtpTransport(const MailTransport& t) override
    {
        port = t.port;
        security = static_cast<int>(t.security);
        caFile = t.caFile;
        return true;
    }
};

} // namespace th::notify
