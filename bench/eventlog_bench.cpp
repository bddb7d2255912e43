// The event log at the size it reaches on a machine that is never cleared:
// a generated log of 1,000,000 entries (about 90 MB).
//  - opening it into the Event Log page (the live log's model, and the model
//    with its grid attached) and into the history viewer, against the time
//    `wc -l` takes on the same file (counter x_wc: times slower);
//  - the peak memory of each opening, measured in a fresh process per
//    measurement (VmHWM; counter x_file: peak / file size);
//  - adding one entry to the 1,000,000-row log.
#include "common/clock.h"
#include "common/prompt.h"
#include "eventlog/event_log.h"
#include "eventlog/log_format.h"
#include "eventlog/ui/event_log_grid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int kEntries = 1'000'000;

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
    double wcSeconds = 0;
};
Fixture g;

void generate(const QString& path)
{
    static const char* const texts[] = {
        "HDD1 temperature is 45 C, fan 1 runs at 3200 rpm, mirror state OK",
        "HDD2 was removed: ST3500320AS SD15 465.76 GB in mirror mode now",
        "Rebuilding HDD2 from HDD1 is 37% done, rate 41.2 MB/s, 00:12:10 left",
        "Twin Harbor Utility version 1.00 started.",
    };
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk = th::eventlog::kHeader;
    chunk += th::eventlog::kLineEnd;
    QDateTime time(QDate(2026, 1, 1), QTime(0, 0));
    for (int i = 0; i < kEntries; ++i) {
        const int kind = i % 4;
        const int bus = kind == 3 ? -1 : i % 3;
        chunk += th::eventlog::formatLogLine(time.addMSecs(qint64{i} * 937), bus, (i / 3) % 16,
                                             QString::fromLatin1(texts[kind]));
        chunk += th::eventlog::kLineEnd;
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double timeWcL(const QString& path)
{
    const std::string cmd = "wc -l '" + path.toStdString() + "' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0)
        return 0;
    return seconds(std::chrono::steady_clock::now() - start);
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

int measureInThisProcess(const std::string& mode, const QString& startDir, const QString& saved)
{
    int argc = 1;
    char name[] = "eventlog_bench";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (mode == "page")
        app = std::make_unique<QApplication>(argc, argv);
    SilentPrompt prompt;
    th::EventLog log(startDir, th::systemClock(), prompt);
    th::eventlog::EventLogModel viewer({"Event time", "Event descript", "Bus - ID"});
    std::unique_ptr<th::ui::EventLogGrid> grid;
    if (mode == "page") {
        grid = std::make_unique<th::ui::EventLogGrid>(log);
        grid->resize(600, 400);
        grid->show();
    }
    if (mode == "viewer")
        (void)th::loadSavedLog(saved, viewer, prompt);
    else
        log.loadEventLog();
    if (grid)
        QCoreApplication::processEvents();
    std::printf("%ld\n", vmHwmKb());
    return 0;
}

long measureInChild(const std::string& mode)
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    const std::string cmd = std::string("QT_QPA_PLATFORM=offscreen '") + self + "' --peak " + mode
                            + " '" + g.startDir.toStdString() + "' '" + g.savedLog.toStdString()
                            + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return -1;
    long kb = -1;
    if (std::fscanf(pipe, "%ld", &kb) != 1)
        kb = -1;
    pclose(pipe);
    return kb;
}

void reportPeak(benchmark::State& state, const std::string& mode)
{
    const long kb = measureInChild(mode);
    state.counters["peak_MB"] = static_cast<double>(kb) / 1024.0;
    state.counters["file_MB"] = static_cast<double>(g.fileSize) / (1024.0 * 1024.0);
    state.counters["x_file"] = static_cast<double>(kb) * 1024.0 / static_cast<double>(g.fileSize);
}

void reportAgainstWc(benchmark::State& state, double totalSeconds)
{
    const double perOpen = totalSeconds / static_cast<double>(state.iterations());
    state.counters["wc_ms"] = g.wcSeconds * 1000.0;
    state.counters["open_ms"] = perOpen * 1000.0;
    state.counters["x_wc"] = perOpen / g.wcSeconds;
}

// --- benchmarks -----------------------------------------------------------

void BM_WcL(benchmark::State& state)
{
    const QString path = g.startDir + "/TwinHarbor.Log";
    for (auto _ : state)
        benchmark::DoNotOptimize(timeWcL(path));
}
BENCHMARK(BM_WcL)->Unit(benchmark::kMillisecond);

void BM_OpenIntoEventLog(benchmark::State& state)
{
    SilentPrompt prompt;
    th::EventLog log(g.startDir, th::systemClock(), prompt);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        log.loadEventLog();
        total += seconds(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(log.model().rowCount());
    }
    reportAgainstWc(state, total);
    reportPeak(state, "eventlog");
}
BENCHMARK(BM_OpenIntoEventLog)->Unit(benchmark::kMillisecond);

void BM_OpenIntoEventLogPage(benchmark::State& state)
{
    SilentPrompt prompt;
    th::EventLog log(g.startDir, th::systemClock(), prompt);
    th::ui::EventLogGrid grid(log);
    grid.resize(600, 400);
    grid.show();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        log.loadEventLog();
        QCoreApplication::processEvents();
        total += seconds(std::chrono::steady_clock::now() - start);
    }
    reportAgainstWc(state, total);
    reportPeak(state, "page");
}
BENCHMARK(BM_OpenIntoEventLogPage)->Unit(benchmark::kMillisecond);

void BM_OpenIntoHistoryViewer(benchmark::State& state)
{
    SilentPrompt prompt;
    th::eventlog::EventLogModel viewer({"Event time", "Event descript", "Bus - ID"});
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(th::loadSavedLog(g.savedLog, viewer, prompt));
        total += seconds(std::chrono::steady_clock::now() - start);
    }
    reportAgainstWc(state, total);
    reportPeak(state, "viewer");
}
BENCHMARK(BM_OpenIntoHistoryViewer)->Unit(benchmark::kMillisecond);

// Adding to a copy of the log, so the file the other benchmarks open keeps
// its 1,000,000 entries.
enum class Grid { None, Follows, Repaints };
void addEntries(benchmark::State& state, Grid mode)
{
    QTemporaryDir dir;
    QFile::copy(g.startDir + "/TwinHarbor.Log", dir.filePath("TwinHarbor.Log"));
    SilentPrompt prompt;
    th::EventLog log(dir.path(), th::systemClock(), prompt);
    log.loadEventLog();
    std::unique_ptr<th::ui::EventLogGrid> grid;
    if (mode != Grid::None) {
        grid = std::make_unique<th::ui::EventLogGrid>(log);
        grid->resize(600, 400);
        grid->show();
        QCoreApplication::processEvents();
    }
    int i = 0;
    for (auto _ : state) {
        log.addLogEntry(0, ++i % 16, QStringLiteral("HDD1 over heat: 61 C"));
        if (mode == Grid::Repaints)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    state.counters["rows"] = log.model().rowCount();
}

// addLogEntry itself: the file line and the model row.
void BM_AddEntryTo1MLog(benchmark::State& state)
{
    addEntries(state, Grid::None);
}
BENCHMARK(BM_AddEntryTo1MLog)->Unit(benchmark::kMicrosecond);

// With the Event Log grid selecting and scrolling to every new row; painting
// happens once when the program returns to its event loop.
void BM_AddEntryTo1MLogGridFollows(benchmark::State& state)
{
    addEntries(state, Grid::Follows);
}
BENCHMARK(BM_AddEntryTo1MLogGridFollows)->Unit(benchmark::kMicrosecond);

// The worst case: the grid repaints after every single entry.
void BM_AddEntryTo1MLogGridRepaints(benchmark::State& state)
{
    addEntries(state, Grid::Repaints);
}
BENCHMARK(BM_AddEntryTo1MLogGridRepaints)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--peak") == 0)
        return measureInThisProcess(argv[2], QString::fromLocal8Bit(argv[3]),
                                    QString::fromLocal8Bit(argv[4]));

    QApplication app(argc, argv); // the grid benchmarks need one (offscreen)
    QTemporaryDir dir;
    g.startDir = dir.path();
    g.savedLog = dir.filePath("LogBackup/20260101.log");
    QDir(dir.path()).mkpath("LogBackup");
    generate(dir.filePath("TwinHarbor.Log"));
    QFile::copy(dir.filePath("TwinHarbor.Log"), g.savedLog);
    g.fileSize = QFileInfo(dir.filePath("TwinHarbor.Log")).size();
    timeWcL(dir.filePath("TwinHarbor.Log")); // warm the page cache
    double best = 1e9;
    for (int i = 0; i < 5; ++i)
        best = std::min(best, timeWcL(dir.filePath("TwinHarbor.Log")));
    g.wcSeconds = best;
    std::printf("eventlog_bench: %d entries, %.1f MB; wc -l %.1f ms\n", kEntries,
                static_cast<double>(g.fileSize) / (1024.0 * 1024.0), g.wcSeconds * 1000.0);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
