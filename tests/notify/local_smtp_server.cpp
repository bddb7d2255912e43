/*
 * Runs a Python SMTP test server as a child process and makes test certificates with the openssl
 * tool, each inside a QTemporaryDir that lives as long as its object. start turns Options into the
 * script's command line, waits for a "PORT n" line on standard output and keeps the port. The
 * script writes received messages to record.jsonl, which records() parses one JSON object per
 * line. stop closes the child's input and kills it after five seconds; the destructor calls it.
 * For TestCertificates, createCa must run before createServer, because server certificates are
 * signed with ca.pem and ca.key from the same directory.
 */
#include "local_smtp_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace th::notify::test {

namespace {

// available() and start use the same absolute interpreter path, so the probe checks the
// interpreter the server will actually run on.
constexpr char kPython[] = "/usr/bin/python3";

QString scriptPath()
{
    // TH_NOTIFY_TEST_DIR must be a string literal; it is joined to the file name by
    // adjacent-literal concatenation.
    return QStringLiteral(TH_NOTIFY_TEST_DIR "/smtp_test_server.py");
}

} // namespace

bool LocalSmtpServer::available()
{
    // The probe exits with 0 only if the module imports. If the interpreter does not start,
    // waitForFinished returns false and so does this function.
    QProcess probe;
    probe.start(QString::fromLatin1(kPython),
                {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
           && probe.exitCode() == 0;
}

LocalSmtpServer::~LocalSmtpServer()
{
    stop();
}

bool LocalSmtpServer::start(const Options& options)
{
    // QTemporaryDir can fail to be created; without it there is nowhere to record messages.
    if (!dir_.isValid()) {
        why_ = QStringLiteral("no temporary directory");
        return false;
    }
    // User and password are always passed, even when authRequired is false.
    QStringList args = {scriptPath(),
                        QStringLiteral("--record"),
                        dir_.filePath(QStringLiteral("record.jsonl")),
                        QStringLiteral("--user"),
                        options.user,
                        QStringLiteral("--password"),
                        options.password};
    if (options.authRequired)
        args << QStringLiteral("--auth-required");
    for (const QString& r : options.refuse)
        args << QStringLiteral("--refuse") << r;
    // TLS adds the certificate and key files followed by exactly one mode flag.
    if (options.tls != Options::Tls::None)
        args << QStringLiteral("--cert") << options.certFile << QStringLiteral("--key")
             << options.keyFile
             << (options.tls == Options::Tls::StartTls ? QStringLiteral("--starttls")
                                                       : QStringLiteral("--implicit-tls"));
    for (const QString& m : options.excludeAuth)
        args << QStringLiteral("--exclude-auth") << m;
    // Separate channels keep error output out of the PORT line, and let it be appended to why_ on
    // failure.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QString::fromLatin1(kPython), args);
    if (!process_.waitForStarted(10000)) {
        why_ = QStringLiteral("python3 did not start: ") + process_.errorString();
        return false;
    }
    // One 15-second budget covers all the reads; each wait uses only the time that remains.
    const QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += process_.readAllStandardOutput();
        // The loop breaks after reading, so output written just before the child exited is still
        // collected.
        if (process_.state() != QProcess::Running)
            break;
    }
    // With no newline, indexOf gives -1 and left(-1) returns the whole output, so the prefix check
    // still rejects it.
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT ")) {
        why_ = QStringLiteral("server did not start: ") + QString::fromUtf8(out)
               + QString::fromUtf8(process_.readAllStandardError());
        // Stops the failed child so it does not outlive the test.
        stop();
        return false;
    }
    // "PORT " is five characters long. Text that is not a number gives 0, which makes start return
    // false.
    port_ = static_cast<std::uint16_t>(line.mid(5).toUInt());
    return port_ != 0;
}

void LocalSmtpServer::stop()
{
    // Calling stop on a child that is not running does nothing, so the destructor may follow an
    // explicit stop.
    if (process_.state() == QProcess::NotRunning)
        return;
    // The child first gets end of input and 5 s to exit. It is killed only if it is still running
    // after that.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::vector<QJsonObject> LocalSmtpServer::records() const
{
    std::vector<QJsonObject> out;
    QFile file(dir_.filePath(QStringLiteral("record.jsonl")));
    // A missing record file means no message has been recorded yet, so the result is an empty
    // vector.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // Blank lines, including the empty piece after the final newline, are skipped. A line that is
    // not valid JSON gives an empty object.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    }
    return out;
}

QStringList messageLines(const QJsonObject& record)
{
    QStringList lines =
        record.value(QStringLiteral("data")).toString().split(QStringLiteral("\r\n"));
    // The final CR LF leaves one empty piece at the end; only that one is removed, so blank lines
    // inside the message stay.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool TestCertificates::openssl(const QStringList& args)
{
    QProcess p;
    // The working directory makes relative names such as ca.key and name.pem land in the temporary
    // directory.
    p.setWorkingDirectory(dir_.path());
    p.start(QStringLiteral("openssl"), args);
    // why_ gets the arguments, Qt's error string and openssl's error output.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why_ =
            QStringLiteral("openssl %1: %2%3")
                .arg(args.join(u' '), p.errorString(), QString::fromUtf8(p.readAllStandardError()));
        return false;
    }
    return true;
}

bool TestCertificates::createCa()
{
    if (!dir_.isValid()) {
        why_ = QStringLiteral("no temporary directory");
        return false;
    }
    // A self-signed CA with no passphrase (-nodes), valid for two days, whose extensions mark it
    // as a CA that can sign certificates.
    return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                    "ca.pem", "-days", "2", "-subj", "/CN=Twin Harbor Test CA", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestCertificates::createServer(const QString& name, const QString& altNames)
{
    const QString ext = name + ".ext";
    {
        // The braces close the QFile, which flushes the extension file before openssl reads it.
        QFile f(path(ext));
        if (!f.open(QIODevice::WriteOnly)) {
            why_ = QStringLiteral("cannot write ") + ext;
            return false;
        }
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName="
                + altNames.toUtf8() + "\n");
    }
    // The first call makes the key and signing request; the second signs it with the CA. && stops
    // at the first failure, leaving that call's why_.
    return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                    name + ".csr", "-subj", "/CN=" + name})
           && openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                       "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", ext});
}

} // namespace th::notify::test
