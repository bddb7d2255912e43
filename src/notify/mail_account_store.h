#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace th::notify {

/// The mail server values of the settings store, read afresh every time
/// (never cached). Names and types as stored: SMTPServer, SMTPUserID,
/// SMTPSender, SmtpUsername (strings) and SmtpPassword (binary, enciphered).
/// A missing value, or one of the wrong type, reads as nullopt.
class MailAccountStore {
public:
    virtual ~MailAccountStore() = default;
    [[nodiscard]] virtual std::optional<QString> smtpServer() = 0;
    [[nodiscard]] virtual std::optional<QString> smtpUserId() = 0;
    [[nodiscard]] virtual std::optional<QString> smtpSender() = 0;
    [[nodiscard]] virtual std::optional<QString> smtpUsername() = 0;
    [[nodiscard]] virtual std::optional<QByteArray> smtpPassword() = 0;
    /// Writers return false when the store could not be written.
    virtual bool setSmtpServer(const QString& value) = 0;
    virtual bool setSmtpUserId(const QString& value) = 0;
    virtual bool setSmtpSender(const QString& value) = 0;
    virtual bool setSmtpUsername(const QString& value) = 0;
    virtual bool setSmtpPassword(const QByteArray& enciphered) = 0;
};

/// A store held in memory (tests, and a program without a settings file).
class MemoryMailAccountStore final : public MailAccountStore {
public:
    std::optional<QString> server, userId, sender, username;
    std::optional<QByteArray> password;

    std::optional<QString> smtpServer() override { return server; }
    std::optional<QString> smtpUserId() override { return userId; }
    std::optional<QString> smtpSender() override { return sender; }
    std::optional<QString> smtpUsername() override { return username; }
    std::optional<QByteArray> smtpPassword() override { return password; }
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
};

} // namespace th::notify
