// Mail: MD5 throughput next to the system's md5sum on the same 100 MB, and
// one alert mail of 10 events delivered over STARTTLS with login to a local
// SMTP server (aiosmtpd on 127.0.0.1), on a kept connection and on a new one.
// The CPU column of the mail benchmark is the client's own time.
#include "common/clock.h"
#include "notify/codecs.h"
#include "notify/mail_notifier.h"
#include "notify/password_cipher.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>

namespace {

// 100 MiB (104,857,600 bytes), shared by both hash benchmarks and their bytes-processed counters.
constexpr qsizetype kHashBytes = 100 * 1024 * 1024;

// Function-local static, so the application object is created on the first call and lives until
// exit. The mail benchmark calls this before it starts any Qt processes or sockets.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "notify_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

const QByteArray& hashInput()
{
    // Built once on the first call from a linear congruential sequence, taking the top byte of
    // each state. Both MD5 benchmarks therefore hash identical bytes.
    static const QByteArray data = [] {
        QByteArray d(kHashBytes, '\0');
        std::uint32_t x = 12345;
        for (char& c : d) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        return d;
    }();
    return data;
}

void BM_Md5_100MB(benchmark::State& state)
{
    const QByteArray& data = hashInput();
    for (auto _ : state) {
        // A fresh hasher in each iteration means every timing covers the full 100 MB plus the
        // final digest.
        th::notify::Md5 h;
        h.update(data);
        benchmark::DoNotOptimize(h.finish());
    }
    state.SetBytesProcessed(state.iterations() * kHashBytes);
}
BENCHMARK(BM_Md5_100MB)->Unit(benchmark::kMillisecond);

// The same bytes through /usr/bin/md5sum, from a file in the page cache.
void BM_Md5sumTool_100MB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.bin"));
    {
        // The inner scope closes the file, so its bytes are flushed before md5sum reads it.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(hashInput()) != kHashBytes) {
            state.SkipWithError("cannot write the input file");
            return;
        }
    }
    for (auto _ : state) {
        // The timer includes starting the md5sum process, since the work runs in a child process
        // that the benchmark's own clock cannot see. A timeout of 60 s or a nonzero exit ends the
        // benchmark with an error.
        QElapsedTimer timer;
        timer.start();
        QProcess md5sum;
        md5sum.start(QStringLiteral("/usr/bin/md5sum"), {path});
        if (!md5sum.waitForFinished(60000) || md5sum.exitCode() != 0) {
            state.SkipWithError("md5sum failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * kHashBytes);
}
// UseManualTime makes the times passed to SetIterationTime the reported ones.
BENCHMARK(BM_Md5sumTool_100MB)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Real ticks for deadlines, a fixed wall time for the mail.
class BenchClock final : public th::Clock {
public:
    // Both members forward to systemClock, so the SMTP client's deadlines run on real ticks.
    std::uint32_t tickCount() const override { return th::systemClock().tickCount(); }
    QDateTime localNow() const override { return th::systemClock().localNow(); }
};

bool openssl(const QString& dir, const QStringList& args)
{
    // Runs in dir so the relative key and certificate names land there. It succeeds only on a
    // normal exit with code 0 within 30 s.
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A CA and a server certificate for 127.0.0.1 in dir: ca.pem, server.pem/key.
bool makeCertificates(const QString& dir)
{
    // The extension file marks the server certificate as a non-CA serverAuth certificate whose
    // subjectAltName is the IP 127.0.0.1.
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1\n");
    ext.close();
    // The steps are chained with && and stop at the first failure: a self-signed CA, then an
    // unencrypted server key and request, then the request signed by the CA with server.ext
    // applied. Each certificate is valid for one day.
    return openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                         "-out", "ca.pem", "-days", "1", "-subj", "/CN=Bench CA"})
           && openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                            "server.csr", "-subj", "/CN=127.0.0.1"})
           && openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                            "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "1",
                            "-extfile", "server.ext"});
}

// An alert of 10 events over STARTTLS with login to aiosmtpd on 127.0.0.1.
// Argument 0: on the connection the program keeps open (as it runs);
// argument 1: each alert on a new connection (connect, EHLO, STARTTLS and
// the TLS handshake, EHLO, AUTH, mail, QUIT), the cost after a lost link.
void BM_AlertMailOf10EventsOverStartTls(benchmark::State& state)
{
    app();
    const bool fresh = state.range(0) != 0;
    // The script path comes from this source file's location at build time, so the source tree
    // must be present where the benchmark runs.
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path() / "../tests/notify/smtp_test_server.py";
    QTemporaryDir dir;
    if (!makeCertificates(dir.path())) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QString::fromStdString(script.string()), QStringLiteral("--record"),
                  dir.filePath(QStringLiteral("record.jsonl")), QStringLiteral("--cert"),
                  dir.filePath(QStringLiteral("server.pem")), QStringLiteral("--key"),
                  dir.filePath(QStringLiteral("server.key")), QStringLiteral("--starttls"),
                  QStringLiteral("--auth-required")});
    QByteArray out;
    // The server must print a first line such as "PORT 2525". Output is read until a newline
    // appears, with waits of at most 1 s each and 15 s in total.
    const QDeadlineTimer deadline(15000);
    while (!out.contains('\n') && !deadline.hasExpired() && server.waitForReadyRead(1000))
        out += server.readAllStandardOutput();
    if (!out.startsWith("PORT ")) {
        state.SkipWithError("python3-aiosmtpd server did not start");
        return;
    }
    {
        // Two CRLF-separated recipients are written into the directory the notifier is given. The
        // scope closes the file before the notifier exists.
        QFile list(dir.filePath(QStringLiteral("svlist.txt")));
        if (!list.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write svlist.txt");
            return;
        }
        list.write("ops@example.org\r\nadmin@example.org\r\n");
    }

    th::Settings settings;
    settings.enableMailNotify = true;
    settings.smtpNeedsAuth = true;
    th::notify::MemoryMailAccountStore store;
    store.server = QStringLiteral("127.0.0.1");
    store.userId = QStringLiteral("bench");
    store.sender = QStringLiteral("th@example.org");
    store.username = QStringLiteral("thuser");
    store.password = th::notify::encipherPassword("secret");
    // Parses what follows the five characters "PORT "; for example, "PORT 2525\n" gives 2525.
    store.port = out.mid(5).trimmed().toInt();
    store.security = static_cast<int>(th::notify::SmtpSecurity::StartTls);
    store.caFile = dir.filePath(QStringLiteral("ca.pem"));
    // Counts every prompt, and any prompt counts as a failed mail in the check after the loop.
    struct SilentPrompt final : th::Prompt {
        int failures = 0;
        th::PromptAnswer ask(const QString&, const QString&, th::PromptIcon,
                             th::PromptButtons) override
        {
            ++failures;
            return th::PromptAnswer::Ok;
        }
    } prompt;
    BenchClock clock;
    th::notify::SyncSmtpClient client{clock};
    th::notify::MailNotifier notifier{settings, store, prompt, clock, client, dir.path()};
    notifier.setLocalAddressProvider([] { return QStringLiteral("127.0.0.1    "); });
    // Argument 0 connects once here, so every iteration reuses that connection.
    if (!fresh)
        notifier.connectMailServer();

    // Each iteration queues ten identical events and sends them as one alert. With argument 1 the
    // session is closed afterwards, so the next send connects again.
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i)
            notifier.queueMailEvent(0, 3, QStringLiteral("HDD2 was removed: ST3500418AS 500GB"));
        notifier.sendPendingMail();
        if (fresh)
            notifier.quitIfConnected();
    }
    QCoreApplication::processEvents();
    // Prompts or events still queued mean at least one alert was not delivered.
    if (prompt.failures > 0 || notifier.pendingEvents() > 0)
        state.SkipWithError("a mail failed");
    notifier.quitIfConnected();
    // Closes the server's input, waits up to 5 s for it to exit, and kills it otherwise.
    server.closeWriteChannel();
    if (!server.waitForFinished(5000))
        server.kill();
}
BENCHMARK(BM_AlertMailOf10EventsOverStartTls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
