/*
 * Declares SettingsMailAccountStore, the MailAccountStore implementation that keeps no values of
 * its own and forwards every read and write to a SettingsStore held by reference.
 */
#pragma once

#include "notify/mail_account_store.h"
#include "settings/settings_store.h"

namespace th {

/// The mail server values kept in the program's settings store, read and
/// written afresh on every call.
class SettingsMailAccountStore final : public notify::MailAccountStore {
public:
    explicit SettingsMailAccountStore(SettingsStore& store)
        : store_(store)
    {
    }

    std::optional<QString> smtpServer() override;
    std::optional<QString> smtpUserId() override;
    std::optional<QString> smtpSender() override;
    std::optional<QString> smtpUsername() override;
    std::optional<QByteArray> smtpPassword() override;
    Result<notify::MailTransport> smtpTransport() override;
    bool setSmtpServer(const QString& value) override;
    bool setSmtpUserId(const QString& value) override;
    bool setSmtpSender(const QString& value) override;
    bool setSmtpUsername(const QString& value) override;
    // The bytes are written as given, already enciphered by the caller, and smtpPassword returns
    // them unchanged.
    bool setSmtpPassword(const QByteArray& enciphered) override;
    bool setSmtpTransport(const notify::MailTransport& transport) override;

private:
    // Not owned; the store passed to the constructor must outlive this object.
    SettingsStore& store_;
};

} // namespace th
