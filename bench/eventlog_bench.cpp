// The event log at the sizes it reaches on a machine that is never cleared:
// logs of 10,000, 100,000 and 1,000,000 entries, written line by line as the
// program writes them (its event texts, a mix like a monitored machine's).
// With TWINHARBOR_BENCH_LOG=FILE the benchmarks use that log instead.
//  - opening the log into the Event Log model, into the Event Log page (the
//    model with its grid) and into the history viewer. Each opening is timed
//    alternately with `wc -l` on the same file; x_wc is the median of the
//    pairwise ratios (open time over wc time).
//  - the peak memory of each opening, measured in a fresh process (VmHWM);
//    x_file: peak over file size; B_entry: bytes per entry above the process
//    before the load.
//  - adding one entry: the file line and the model row alone, and with the
//    Event Log grid following the newest row and painting after each entry;
//    x_10k: cost over the cost at 10,000 entries in the same run.
#include "common/clock.h"
#include "common/prompt.h"
#include "eventlog/event_log.h"
#include "eventlog/log_format.h"
#include "eventlog/ui/event_log_grid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

class SilentPrompt final : public th::Prompt {
public:
    th::PromptAnswer ask(const QString&, const QString&, th::PromptIcon, th::PromptButtons) override
    {
        return th::PromptAnswer::Ok;
    }
};

struct Fixture {
    QString startDir; // holds TwinHarbor.Log
    QString savedLog; // the same entries as a saved log
    qint64 fileSize = 0;
    qint64 entries = 0;
};
std::map<std::int64_t, Fixture> g_fixtures; // by entry count; 0: TWINHARBOR_BENCH_LOG
QTemporaryDir* g_dir = nullptr;

// --- the fixture ----------------------------------------------------------

// What a monitored machine logs, by weight: progress lines of rebuilds and
// compares, the periodic status summary (one line per enclosure and one per
// disk), disks coming and going, start and end of the program.
struct Kind {
    int weight;
    bool programLevel;
    const char* text; // %1: a number that changes from line to line
};
const Kind kKinds[] = {
    {12, false, "%1% rebuilt."},
    {6, false, "%1% compared."},
    {6, false, "HDD1 %1% scanned."},
    {8, false, "Host Adapter 0 (SCSI/USB), Target 2 Mirror mode, OK."},
    {16, false, "HDD1 is OK. (SAMSUNG HD103SJ 1AJ10001 931.5GB)"},
    {16, false, "HDD2 is OK. (WDC WD10EARS-00Y 80.00A80 931.5GB)"},
    {3, false, "HDD2 was removed: WDC WD10EARS-00Y 80.00A80 931.5GB"},
    {3, false, "HDD2 was inserted: WDC WD10EARS-00Y 80.00A80 931.5GB"},
    {3, false, "Rebuilding from HDD1 to HDD2."},
    {2, false, "Rebuilding completed."},
    {2, false, "Compare started."},
    {2, false, "HDDs compare completed."},
    {1, false, "HDD1 over heat."},
    {1, false, "Fan1 failed."},
    {1, false, "RAID mode changed from Mirror mode to Normal mode!"},
    {1, false, "HDD1 has bad sector at LBA %1."},
    {2, true, "Twin Harbor Utility version 1.00 started."},
    {1, true, "Twin Harbor Utility version 1.00 closed."},
};

void generate(const QString& path, qint64 entries)
{
    std::vector<const Kind*> table;
    for (const Kind& k : kKinds)
        for (int i = 0; i < k.weight; ++i)
            table.push_back(&k);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray chunk = th::eventlog::kHeader;
    chunk += th::eventlog::kLineEnd;
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC); // no time zone look-ups
    std::uint32_t random = 12345;
    for (qint64 i = 0; i < entries; ++i) {
        random = random * 1664525u + 1013904223u;
        const Kind& kind = *table[(random >> 8) % table.size()];
        QString text = QString::fromLatin1(kind.text);
        if (text.contains(QLatin1String("%1")))
            text =
                text.arg((random >> 4) % (text.contains(QLatin1String("LBA")) ? 1953525168 : 100));
        const int target = static_cast<int>((random >> 20) % 3) + 2;
        chunk += th::eventlog::formatLogLine(start.addMSecs(i * 937), kind.programLevel ? -1 : 0,
                                             kind.programLevel ? -1 : target, text);
        chunk += th::eventlog::kLineEnd;
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

Fixture makeFixture(std::int64_t entries)
{
    Fixture f;
    const QString name = QStringLiteral("log%1").arg(entries);
    QDir(g_dir->path()).mkpath(name + QStringLiteral("/LogBackup"));
    f.startDir = g_dir->filePath(name);
    f.savedLog = f.startDir + QStringLiteral("/LogBackup/20260101.log");
    const QString live = f.startDir + QStringLiteral("/TwinHarbor.Log");
    const QByteArray given = qgetenv("TWINHARBOR_BENCH_LOG");
    if (entries == 0)
        QFile::copy(QString::fromLocal8Bit(given), live);
    else
        generate(live, entries);
    QFile::copy(live, f.savedLog);
    f.fileSize = QFileInfo(live).size();
    QFile file(live);
    if (file.open(QIODevice::ReadOnly))
        f.entries = std::max<qint64>(file.readAll().count('\n') - 1, 0);
    return f;
}

const Fixture& fixture(const benchmark::State& state)
{
    return g_fixtures.at(state.range(0));
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Processor time of this thread: what the work costs, whatever else the
// machine runs at the same time (painting happens on this thread too).
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double toSeconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct WcTime {
    double wall = 0;
    double cpu = 0; // user and system time of the wc process
};

// `wc -l FILE`, timed from the spawn to its end, as a user would time it.
WcTime timeWcL(const QString& path)
{
    const std::string file = path.toStdString();
    const char* argv[] = {"wc", "-l", file.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int failed =
        posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char**>(argv), environ);
    int status = 0;
    rusage usage{};
    if (!failed)
        wait4(pid, &status, 0, &usage);
    WcTime t;
    t.wall = seconds(std::chrono::steady_clock::now() - start);
    t.cpu = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? WcTime{} : t;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times each opening alternately with `wc -l` on the same file. x_wc
// compares processor time (the machine may be busy with other work);
// x_wc_wall compares elapsed time.
template <typename Open> void timeAgainstWc(benchmark::State& state, const QString& path, Open open)
{
    std::vector<double> opens, wcs, ratios, wallRatios;
    for (auto _ : state) {
        const WcTime wc = timeWcL(path);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        open();
        const double cpu = threadSeconds() - cpuStart;
        const double wall = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(wall);
        opens.push_back(cpu);
        wcs.push_back(wc.cpu);
        if (wc.cpu > 0)
            ratios.push_back(cpu / wc.cpu);
        if (wc.wall > 0)
            wallRatios.push_back(wall / wc.wall);
    }
    state.counters["open_ms"] = median(opens) * 1000.0;
    state.counters["wc_ms"] = median(wcs) * 1000.0;
    state.counters["x_wc"] = median(ratios);
    state.counters["x_wc_wall"] = median(wallRatios);
}

// --- peak memory, measured in a child process ----------------------------

long vmHwmKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Prints the peak before and after the load.
int measureInThisProcess(const std::string& mode, const QString& startDir, const QString& saved)
{
    int argc = 1;
    char name[] = "eventlog_bench";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (mode == "page")
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    SilentPrompt prompt;
    th::EventLog log(startDir, th::systemClock(), prompt);
    th::eventlog::EventLogModel viewer({"Event time", "Event descript", "Bus - ID"});
    std::unique_ptr<th::ui::EventLogGrid> grid;
    if (mode == "page") {
        grid = std::make_unique<th::ui::EventLogGrid>(log);
        grid->resize(600, 400);
        grid->show();
        QCoreApplication::processEvents();
    }
    const long before = vmHwmKb();
    if (mode == "viewer")
        (void)th::loadSavedLog(saved, viewer, prompt);
    else
        log.loadEventLog();
    if (grid)
        QCoreApplication::processEvents();
    std::printf("%ld %ld\n", before, vmHwmKb());
    return 0;
}

void reportPeak(benchmark::State& state, const std::string& mode)
{
    const Fixture& f = fixture(state);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return;
    const std::string cmd = std::string("QT_QPA_PLATFORM=offscreen '") + self + "' --peak " + mode
                            + " '" + f.startDir.toStdString() + "' '" + f.savedLog.toStdString()
                            + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return;
    long before = -1, after = -1;
    if (std::fscanf(pipe, "%ld %ld", &before, &after) != 2)
        before = after = -1;
    pclose(pipe);
    state.counters["peak_MB"] = static_cast<double>(after) / 1024.0;
    state.counters["file_MB"] = static_cast<double>(f.fileSize) / (1024.0 * 1024.0);
    state.counters["x_file"] =
        static_cast<double>(after) * 1024.0 / static_cast<double>(f.fileSize);
    state.counters["B_entry"] = static_cast<double>(after - before) * 1024.0
                                / static_cast<double>(std::max<qint64>(f.entries, 1));
}

void reportFixture(benchmark::State& state)
{
    const Fixture& f = fixture(state);
    state.counters["entries"] = static_cast<double>(f.entries);
    state.counters["line_B"] =
        static_cast<double>(f.fileSize) / static_cast<double>(std::max<qint64>(f.entries, 1));
}

// --- benchmarks -----------------------------------------------------------

void BM_OpenIntoEventLog(benchmark::State& state)
{
    const Fixture& f = fixture(state);
    SilentPrompt prompt;
    th::EventLog log(f.startDir, th::systemClock(), prompt);
    timeAgainstWc(state, log.logFilePath(), [&]() {
        log.loadEventLog();
        benchmark::DoNotOptimize(log.model().rowCount());
    });
    reportFixture(state);
    reportPeak(state, "eventlog");
}

void BM_OpenIntoEventLogPage(benchmark::State& state)
{
    const Fixture& f = fixture(state);
    SilentPrompt prompt;
    th::EventLog log(f.startDir, th::systemClock(), prompt);
    th::ui::EventLogGrid grid(log);
    grid.resize(600, 400);
    grid.show();
    QCoreApplication::processEvents();
    timeAgainstWc(state, log.logFilePath(), [&]() {
        log.loadEventLog();
        QCoreApplication::processEvents(); // laid out and painted
    });
    reportFixture(state);
    reportPeak(state, "page");
}

void BM_OpenIntoHistoryViewer(benchmark::State& state)
{
    const Fixture& f = fixture(state);
    SilentPrompt prompt;
    th::eventlog::EventLogModel viewer({"Event time", "Event descript", "Bus - ID"});
    timeAgainstWc(state, f.savedLog, [&]() {
        benchmark::DoNotOptimize(th::loadSavedLog(f.savedLog, viewer, prompt));
    });
    reportFixture(state);
    reportPeak(state, "viewer");
}

// Adding to a copy of the log, so the file the other benchmarks open keeps
// its entries.
std::map<bool, double> g_addAt10k; // by grid: seconds per entry at 10,000 entries

void addEntries(benchmark::State& state, bool withGrid)
{
    const Fixture& f = fixture(state);
    QTemporaryDir dir;
    QFile::copy(f.startDir + "/TwinHarbor.Log", dir.filePath("TwinHarbor.Log"));
    SilentPrompt prompt;
    th::EventLog log(dir.path(), th::systemClock(), prompt);
    log.loadEventLog();
    std::unique_ptr<th::ui::EventLogGrid> grid;
    if (withGrid) {
        grid = std::make_unique<th::ui::EventLogGrid>(log);
        grid->resize(600, 400);
        grid->show();
        QCoreApplication::processEvents();
    }
    int i = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        log.addLogEntry(0, ++i % 16, QStringLiteral("HDD1 over heat."));
        if (grid) // the program goes back to its event loop: follow and paint
            QCoreApplication::processEvents();
    }
    const double perEntry =
        (threadSeconds() - start)
        / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (state.range(0) == 10'000)
        g_addAt10k[withGrid] = perEntry;
    if (g_addAt10k.count(withGrid))
        state.counters["x_10k"] = perEntry / g_addAt10k[withGrid];
    state.counters["cpu_us"] = perEntry * 1e6;
    state.counters["rows"] = log.model().rowCount();
}

void BM_AddEntry(benchmark::State& state)
{
    addEntries(state, false);
}

void BM_AddEntryGridFollows(benchmark::State& state)
{
    addEntries(state, true);
}

void registerAll(const std::vector<std::int64_t>& sizes)
{
    for (std::int64_t n : sizes) {
        benchmark::RegisterBenchmark("BM_OpenIntoEventLog", BM_OpenIntoEventLog)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OpenIntoEventLogPage", BM_OpenIntoEventLogPage)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OpenIntoHistoryViewer", BM_OpenIntoHistoryViewer)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (std::int64_t n : sizes)
        benchmark::RegisterBenchmark("BM_AddEntry", BM_AddEntry)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
    for (std::int64_t n : sizes)
        benchmark::RegisterBenchmark("BM_AddEntryGridFollows", BM_AddEntryGridFollows)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--peak") == 0)
        return measureInThisProcess(argv[2], QString::fromLocal8Bit(argv[3]),
                                    QString::fromLocal8Bit(argv[4]));

    QApplication app(argc, argv); // the grid benchmarks need one (offscreen)
    QTemporaryDir dir;
    g_dir = &dir;
    std::vector<std::int64_t> sizes = {10'000, 100'000, 1'000'000};
    if (!qgetenv("TWINHARBOR_BENCH_LOG").isEmpty())
        sizes = {0};
    for (std::int64_t n : sizes) {
        g_fixtures[n] = makeFixture(n);
        const Fixture& f = g_fixtures[n];
        std::printf(
            "eventlog_bench: %lld entries, %.1f MB, %.1f bytes a line\n",
            static_cast<long long>(f.entries), static_cast<double>(f.fileSize) / (1024.0 * 1024.0),
            static_cast<double>(f.fileSize) / static_cast<double>(std::max<qint64>(f.entries, 1)));
        timeWcL(f.startDir + "/TwinHarbor.Log"); // warms the page cache
    }
    registerAll(sizes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
