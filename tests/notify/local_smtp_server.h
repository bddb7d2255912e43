#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

namespace th::notify::test {

/// A real SMTP server on 127.0.0.1 for one test: Debian's python3-aiosmtpd
/// run through smtp_test_server.py, AUTH LOGIN allowed without TLS. Every
/// accepted message is recorded; records() reads them back.
class LocalSmtpServer {
public:
    struct Options {
        bool authRequired = false;
        QString user = QStringLiteral("thuser");
        QString password = QStringLiteral("secret");
        QStringList refuse; ///< recipients answered with 550
        enum class Tls { None, StartTls, Implicit } tls = Tls::None;
        QString certFile, keyFile; ///< the server's certificate (PEM), for tls
        QStringList excludeAuth;   ///< login methods left out of the EHLO reply
    };

    LocalSmtpServer() = default;
    ~LocalSmtpServer();
    LocalSmtpServer(const LocalSmtpServer&) = delete;
    LocalSmtpServer& operator=(const LocalSmtpServer&) = delete;

    /// Starts the server; false with why() when it could not.
    bool start(const Options& options);
    void stop();
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const QString& why() const { return why_; }

    /// One message as received: tls, mechanism, helo, extended,
    /// authenticated, login, mail_from, rcpt_tos, data.
    [[nodiscard]] std::vector<QJsonObject> records() const;

    /// Whether /usr/bin/python3 has aiosmtpd at all.
    static bool available();

private:
    QTemporaryDir dir_;
    QProcess process_;
    std::uint16_t port_ = 0;
    QString why_;
};

/// The message's lines, split at CR LF.
QStringList messageLines(const QJsonObject& record);

/// A test CA and server certificates signed by it, made with the openssl
/// tool in a temporary directory.
class TestCertificates {
public:
    /// Makes the CA; false with why() when openssl failed.
    bool createCa();
    /// A server key and certificate for the given subject alternative names
    /// ("IP:127.0.0.1,DNS:localhost"), signed by the CA, under name.
    bool createServer(const QString& name, const QString& altNames);
    [[nodiscard]] QString caFile() const { return path(QStringLiteral("ca.pem")); }
    [[nodiscard]] QString certFile(const QString& name) const { return path(name + ".pem"); }
    [[nodiscard]] QString keyFile(const QString& name) const { return path(name + ".key"); }
    [[nodiscard]] QString path(const QString& file) const { return dir_.filePath(file); }
    [[nodiscard]] const QString& why() const { return why_; }

private:
    bool openssl(const QStringList& args);
    QTemporaryDir dir_;
    QString why_;
};

} // namespace th::notify::test
