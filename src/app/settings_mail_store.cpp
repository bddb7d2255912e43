#include "app/settings_mail_store.h"

namespace th {

namespace {
bool ok(SettingsStore::Status status)
{
    return status == SettingsStore::Status::Ok;
}
} // namespace

std::optional<QString> SettingsMailAccountStore::smtpServer()
{
    return store_.readString(setting::kSmtpServer);
}

std::optional<QString> SettingsMailAccountStore::smtpUserId()
{
    return store_.readString(setting::kSmtpUserId);
}

std::optional<QString> SettingsMailAccountStore::smtpSender()
{
    return store_.readString(setting::kSmtpSender);
}

std::optional<QString> SettingsMailAccountStore::smtpUsername()
{
    return store_.readString(setting::kSmtpUsername);
}

std::optional<QByteArray> SettingsMailAccountStore::smtpPassword()
{
    return store_.readBinary(setting::kSmtpPassword);
}

bool SettingsMailAccountStore::setSmtpServer(const QString& value)
{
    return ok(store_.writeString(setting::kSmtpServer, value));
}

bool SettingsMailAccountStore::setSmtpUserId(const QString& value)
{
    return ok(store_.writeString(setting::kSmtpUserId, value));
}

bool SettingsMailAccountStore::setSmtpSender(const QString& value)
{
    return ok(store_.writeString(setting::kSmtpSender, value));
}

bool SettingsMailAccountStore::setSmtpUsername(const QString& value)
{
    return ok(store_.writeString(setting::kSmtpUsername, value));
}

bool SettingsMailAccountStore::setSmtpPassword(const QByteArray& enciphered)
{
    return ok(store_.writeBinary(setting::kSmtpPassword, enciphered));
}

} // namespace th
