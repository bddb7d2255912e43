// The mail transport values in the settings file: defaults when missing
// (an old file sends as before), written and read back, and clear errors
// for values that make no sense.
#include "app/settings_mail_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace th {
namespace {

using notify::MailTransport;
using notify::SmtpSecurity;

class SettingsMailStoreTest : public ::testing::Test {
protected:
    // Truncate makes each case replace earlier content. A failed ASSERT here returns only from
    // this helper, and the test continues.
    void writeIni(const QByteArray& content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QTemporaryDir dir;
    // dir is declared first, so it exists when path is built from it.
    QString path = dir.filePath(QStringLiteral("twinharbor.ini"));
};

TEST_F(SettingsMailStoreTest, MissingTransportValuesTakeTheOldBehaviour)
{
    // Only a server is present; the transport must equal a default MailTransport: port 25, no
    // security.
    writeIni("[General]\nSMTPServer=mail.example.org\n");
    SettingsStore store(path);
    SettingsMailAccountStore accounts(store);
    const auto transport = accounts.smtpTransport();
    ASSERT_TRUE(transport.ok()) << transport.error().toStdString();
    EXPECT_EQ(*transport, MailTransport{});
    EXPECT_EQ(transport->port, 25);
    EXPECT_EQ(transport->security, SmtpSecurity::None);
}

TEST_F(SettingsMailStoreTest, TransportIsWrittenAndReadBack)
{
    {
        SettingsStore store(path);
        SettingsMailAccountStore accounts(store);
        ASSERT_TRUE(accounts.setSmtpTransport(
            {587, SmtpSecurity::StartTls, QStringLiteral("/etc/ssl/company-ca.pem")}));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray ini = f.readAll();
    EXPECT_TRUE(ini.contains("SmtpPort=587")) << ini.constData();
    // StartTls is stored as the number 1, not as a name.
    EXPECT_TRUE(ini.contains("SmtpSecurity=1")) << ini.constData();
    EXPECT_TRUE(ini.contains("SmtpCaFile=/etc/ssl/company-ca.pem")) << ini.constData();

    SettingsStore store(path);
    SettingsMailAccountStore accounts(store);
    const auto transport = accounts.smtpTransport();
    ASSERT_TRUE(transport.ok());
    EXPECT_EQ(*transport, (MailTransport{587, SmtpSecurity::StartTls, "/etc/ssl/company-ca.pem"}));
}

TEST_F(SettingsMailStoreTest, ValuesThatMakeNoSenseAreErrorsNotPlainText)
{
    struct Case {
        QByteArray ini;
        const char* mentions;
    };
    // Each case must give an error naming the key and the bad value. The cases are security values
    // 7 and -1, ports 70000 and 0, and a port that is not a number.
    for (const Case& c : {Case{"[General]\nSmtpSecurity=7\n", "SmtpSecurity 7"},
                          Case{"[General]\nSmtpSecurity=-1\n", "SmtpSecurity -1"},
                          Case{"[General]\nSmtpPort=70000\n", "SmtpPort 70000"},
                          Case{"[General]\nSmtpPort=0\n", "SmtpPort 0"},
                          Case{"[General]\nSmtpPort=smtp\n", "SmtpPort in"}}) {
        writeIni(c.ini);
        // A fresh store on each pass reads the file just rewritten.
        SettingsStore store(path);
        SettingsMailAccountStore accounts(store);
        const auto transport = accounts.smtpTransport();
        ASSERT_FALSE(transport.ok()) << c.ini.constData();
        EXPECT_TRUE(transport.error().contains(QLatin1String(c.mentions)))
            << transport.error().toStdString();
    }
}

} // namespace
} // namespace th
