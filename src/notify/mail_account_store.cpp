/*
 * Turns raw stored transport values into a MailTransport and gives the usual port for each
 * security mode. checkedTransport range-checks the 64-bit values while they are still 64-bit,
 * keeps the struct's defaults for missing ones, and returns a failure text instead of narrowing a
 * bad value.
 */
#include "mail_account_store.h"

namespace th::notify {

namespace {
constexpr int kSubmissionPort = 587;
constexpr int kSubmissionsPort = 465;
constexpr std::int64_t kHighestPort = 65535;
} // namespace

int usualPort(SmtpSecurity security)
{
    switch (security) {
    case SmtpSecurity::StartTls:
        return kSubmissionPort;
    case SmtpSecurity::Tls:
        return kSubmissionsPort;
    case SmtpSecurity::None:
        break;
    }
    // None, and any value outside the listed cases, gives MailTransport::kDefaultPort (25).
    return MailTransport::kDefaultPort;
}

Result<MailTransport> checkedTransport(std::optional<std::int64_t> port,
                                       std::optional<std::int64_t> security,
                                       const std::optional<QString>& caFile)
{
    MailTransport t;
    if (port) {
        // The check runs before the narrowing cast, so 0, 70000 or 2^32+25 is rejected rather than
        // wrapped into some other int.
        if (*port < 1 || *port > kHighestPort)
            return Result<MailTransport>::failure(
                QStringLiteral("SmtpPort %1 is not a port number (1 to 65535)").arg(*port));
        t.port = static_cast<int>(*port);
    }
    if (security) {
        // The upper bound is Tls's own numeric value, so the accepted range follows the enum's
        // order.
        if (*security < 0 || *security > static_cast<int>(SmtpSecurity::Tls))
            return Result<MailTransport>::failure(
                QStringLiteral("SmtpSecurity %1 is not 0 (none), 1 (STARTTLS) or 2 (TLS)")
                    .arg(*security));
        t.security = static_cast<SmtpSecurity>(*security);
    }
    // A missing file name and one of only blanks both become empty.
    t.caFile = caFile.value_or(QString()).trimmed();
    return t;
}

} // namespace th::notify
