// The monitor service against the simulator as processes, 32 enclosures:
// CPU while idle between polls, CPU per poll beside the desktop program's,
// and resident memory. Figures are reported as counters:
//   cpu_ms_idle_10s   CPU time used in 10 s between two polls (target: 0)
//   cpu_ms_per_poll   CPU time per poll cycle of the 32 enclosures
//   rss_mb            resident memory after the initial scan (target <= 12),
//                     with the metrics endpoint off (/0) and on (/1, the
//                     default; Qt's HTTP server loads the TLS library)
//   pss_mb            its proportional share (shared library pages divided
//                     among the processes that map them)
//   poll_ms           mean duration of a poll of the 32 enclosures, from the
//                     service's own histogram, with and without a client
//                     scraping /metrics in a loop (target: no difference)
//   scrapes           scrapes answered while the polls were measured
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

constexpr int kEnclosures = 32;

QByteArray thirtyTwoEnclosures()
{
    QByteArray json = R"({"adapters": ["Bench A", "Bench B"], "devices": [)";
    for (int i = 0; i < kEnclosures; ++i)
        json += (i ? "," : "") + QByteArray(R"({"ha": )") + QByteArray::number(i / 16)
                + R"(, "target": )" + QByteArray::number(i % 16) + "}";
    return json + "]}";
}

/// CPU time of a process's main thread and all threads, in ms, from the
/// scheduler's nanosecond counters (the tick counts of /proc/PID/stat are
/// too coarse for a few milliseconds a poll).
double cpuMs(qint64 pid)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            ns += stat.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

/// A "Name: N kB" value of a /proc file, in MB.
double procMb(qint64 pid, const char* file, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double rssMb(qint64 pid)
{
    return procMb(pid, "status", "VmRSS");
}

double pssMb(qint64 pid)
{
    return procMb(pid, "smaps_rollup", "Pss");
}

class Bus {
public:
    Bus()
    {
        QFile scenario(dir.filePath("scenario.json"));
        scenario.open(QIODevice::WriteOnly);
        scenario.write(thirtyTwoEnclosures());
        scenario.close();
        sim.start(QStringLiteral(TH_SIM_PATH),
                  {"--socket", socket(), "--scenario", scenario.fileName()});
        for (int i = 0; i < 100 && !QFile::exists(socket()); ++i)
            QThread::msleep(20);
    }
    ~Bus()
    {
        sim.terminate();
        sim.waitForFinished(5000);
    }
    [[nodiscard]] bool ok() const { return QFile::exists(socket()); }
    [[nodiscard]] QString socket() const { return dir.filePath("sim.sock"); }

    QString settings(int period)
    {
        const QString path = dir.filePath(QStringLiteral("settings%1.ini").arg(period));
        QFile ini(path);
        ini.open(QIODevice::WriteOnly);
        ini.write("[General]\nUpdateTimer=" + QByteArray::number(period)
                  + "\nSaveLogHours=12\nCompareSpeed=2\nErrorPopup=0\nShowOnStart=0\n");
        return path;
    }

    int commands()
    {
        QProcess ctl;
        ctl.start(QStringLiteral(TH_SIM_PATH), {"ctl", "--socket", socket(), "commands"});
        ctl.waitForFinished(5000);
        return ctl.readAllStandardOutput().trimmed().toInt();
    }

    /// Starts a monitor and waits until its initial scan is over (the
    /// commands of discovery and the first poll have stopped coming).
    bool startMonitor(QProcess& program, const QString& path, int period,
                      const QStringList& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("TWINHARBOR_CONTROL_SOCKET", dir.filePath("control"));
        env.remove("NOTIFY_SOCKET");
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{"--bus", "sim:" + socket(), "--settings", settings(period)};
        if (path == QLatin1String(TH_SERVICE_PATH))
            args << "--log-dir" << dir.path()
                 << (extra.isEmpty() ? QStringList{"--metrics-listen="} : extra);
        program.start(path, args);
        if (!program.waitForStarted())
            return false;
        const int before = commands();
        for (int i = 0; i < 200; ++i) {
            QThread::msleep(50);
            if (commands() >= before + 2 * kEnclosures)
                break;
        }
        QThread::msleep(500);
        return program.state() == QProcess::Running;
    }

    QTemporaryDir dir;
    QProcess sim;
};

void stop(QProcess& program)
{
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    program.waitForFinished(10000);
}

void BM_ServiceIdleAndMemory(benchmark::State& state)
{
    Bus bus;
    if (!bus.ok()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    for (auto _ : state) {
        QProcess service;
        const QStringList metrics{state.range(0) ? QStringLiteral("--metrics-listen=127.0.0.1:0")
                                                 : QStringLiteral("--metrics-listen=")};
        if (!bus.startMonitor(service, QStringLiteral(TH_SERVICE_PATH), 30, metrics)) {
            state.SkipWithError("the service did not start");
            return;
        }
        const double rss = rssMb(service.processId());
        const double pss = pssMb(service.processId());
        const int commandsBefore = bus.commands();
        const double before = cpuMs(service.processId());
        QThread::sleep(10);
        const double idle = cpuMs(service.processId()) - before;
        state.counters["cpu_ms_idle_10s"] = idle;
        state.counters["commands_idle_10s"] = bus.commands() - commandsBefore;
        state.counters["rss_mb"] = rss;
        state.counters["pss_mb"] = pss;
        stop(service);
    }
}

/// CPU per poll of 32 enclosures, measured over 5 polls at a period of 3 s.
void pollCost(benchmark::State& state, const char* program)
{
    Bus bus;
    if (!bus.ok()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    for (auto _ : state) {
        QProcess monitor;
        if (!bus.startMonitor(monitor, QString::fromLatin1(program), 3)) {
            state.SkipWithError("the monitor did not start");
            return;
        }
        const int commandsBefore = bus.commands();
        const double before = cpuMs(monitor.processId());
        QThread::msleep(15'500);
        const double used = cpuMs(monitor.processId()) - before;
        const double polls = (bus.commands() - commandsBefore) / double(kEnclosures);
        state.counters["polls"] = polls;
        state.counters["cpu_ms_per_poll"] = polls > 0 ? used / polls : 0;
        state.counters["rss_mb"] = rssMb(monitor.processId());
        stop(monitor);
    }
}

void BM_ServicePollCpu(benchmark::State& state)
{
    pollCost(state, TH_SERVICE_PATH);
}

void BM_DesktopPollCpu(benchmark::State& state)
{
    pollCost(state, TH_APP_PATH);
}

/// Sum and count of the poll duration histogram in a metrics text.
std::pair<double, double> pollSeconds(const QString& textfile)
{
    QFile file(textfile);
    double sum = 0;
    double count = 0;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("twinharbor_poll_duration_seconds_sum "))
                sum = line.mid(37).toDouble();
            else if (line.startsWith("twinharbor_poll_duration_seconds_count "))
                count = line.mid(39).toDouble();
        }
    return {sum, count};
}

/// GET /metrics over and over until told to stop; the number answered.
void scrapeLoop(quint16 port, const std::atomic<bool>& done, std::atomic<int>& answered)
{
    while (!done) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(1000))
            continue;
        socket.write("GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        // Read to the end of the body: the server may keep the connection.
        QByteArray reply;
        qsizetype end = -1;
        qsizetype length = -1;
        while ((end < 0 || reply.size() < end + 4 + length) && socket.waitForReadyRead(1000)) {
            reply += socket.readAll();
            end = reply.indexOf("\r\n\r\n");
            const qsizetype at = reply.indexOf("Content-Length: ");
            if (end >= 0 && at >= 0 && at < end)
                length = reply.mid(at + 16).split('\r').value(0).toLongLong();
        }
        if (reply.startsWith("HTTP/1.1 200") && length >= 0 && reply.size() >= end + 4 + length)
            ++answered;
    }
}

/// The mean poll of 32 enclosures at a period of 3 s over about 5 polls,
/// with or without a client scraping the metrics endpoint all the while.
void pollWithScrapes(benchmark::State& state, bool scraping)
{
    Bus bus;
    if (!bus.ok()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    quint16 port = 0;
    {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0))
            port = probe.serverPort();
    }
    const QString textfile = bus.dir.filePath("metrics.prom");
    for (auto _ : state) {
        QProcess service;
        if (!bus.startMonitor(service, QStringLiteral(TH_SERVICE_PATH), 3,
                              {"--metrics-listen", "127.0.0.1:" + QString::number(port),
                               "--metrics-textfile", textfile})) {
            state.SkipWithError("the service did not start");
            return;
        }
        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        std::thread client;
        if (scraping)
            client = std::thread(scrapeLoop, port, std::cref(done), std::ref(answered));
        const auto [sumBefore, countBefore] = pollSeconds(textfile);
        QThread::msleep(15'500);
        const auto [sumAfter, countAfter] = pollSeconds(textfile);
        done = true;
        if (client.joinable())
            client.join();
        const double polls = countAfter - countBefore;
        state.counters["polls"] = polls;
        state.counters["poll_ms"] = polls > 0 ? 1000 * (sumAfter - sumBefore) / polls : 0;
        state.counters["scrapes"] = answered.load();
        stop(service);
    }
}

void BM_ServicePollWithoutScrapes(benchmark::State& state)
{
    pollWithScrapes(state, false);
}

void BM_ServicePollWhileScraped(benchmark::State& state)
{
    pollWithScrapes(state, true);
}

} // namespace

BENCHMARK(BM_ServicePollWithoutScrapes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ServicePollWhileScraped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ServiceIdleAndMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ServicePollCpu)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DesktopPollCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
