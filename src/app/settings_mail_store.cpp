/*
 * Adapts the mail account interface to SettingsStore: each getter reads one named setting and each
 * setter writes one, with nothing cached. smtpTransport gathers port, security and CA file and
 * hands them to notify::checkedTransport for validation; setSmtpTransport writes the same three
 * settings back.
 */
#include "app/settings_mail_store.h"

namespace th {

namespace {
// Collapses a write status to a boolean; any status other than Ok counts as failure.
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

Result<notify::MailTransport> SettingsMailAccountStore::smtpTransport()
{
    const auto port = store_.readInteger(setting::kSmtpPort);
    // The first unreadable integer stops the read and its error becomes the result's error;
    // security is not read when the port fails.
    if (!port)
        return Result<notify::MailTransport>::failure(port.error());
    const auto security = store_.readInteger(setting::kSmtpSecurity);
    if (!security)
        return Result<notify::MailTransport>::failure(security.error());
    const std::optional<QString> caFile = store_.readString(setting::kSmtpCaFile);
    // A missing CA file setting is allowed and passed on as an empty optional; only a value that
    // is present but cannot be read as a string fails.
    if (!caFile && store_.contains(setting::kSmtpCaFile))
        return Result<notify::MailTransport>::failure(
            QStringLiteral("SmtpCaFile in %1 is not a file name").arg(store_.fileName()));
    return notify::checkedTransport(*port, *security, caFile);
}

bool SettingsMailAccountStore::setSmtpTransport(const notify::MailTransport& transport)
{
    // All three writes run even when an earlier one fails: stored sits after && so it never
    // short-circuits a later write, and the result is true only when all three succeeded.
    bool stored = ok(store_.writeInteger(setting::kSmtpPort, transport.port));
    stored = ok(store_.writeInteger(setting::kSmtpSecurity, static_cast<int>(transport.security)))
             && stored;
    return ok(store_.writeString(setting::kSmtpCaFile, transport.caFile)) && stored;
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
