// Start-up of the real program against the real simulator over its socket:
// from process start to the end of the initial scan (discovery, event log,
// first poll, status summary) with two enclosures on the bus. The program
// says "initial scan finished" on stdout when TWINHARBOR_SCREENSHOT_DIR is
// set; it is then ended with SIGTERM.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

const char* const kScenario = R"({"adapters": ["sim-bus"],
  "devices": [{"ha": 0, "target": 2}, {"ha": 0, "target": 5}]})";

const char* const kSettings = "[General]\nUpdateTimer=10\nSaveLogHours=12\nCompareSpeed=2\n"
                              "ErrorPopup=1\nShowOnStart=0\n";

void BM_StartUpToEndOfInitialScan(benchmark::State& state)
{
    int argc = 1;
    char name[] = "app_bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    QFile scenario(dir.filePath("scenario.json"));
    scenario.open(QIODevice::WriteOnly);
    scenario.write(kScenario);
    scenario.close();
    QFile ini(dir.filePath("settings.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(kSettings);
    ini.close();

    const QString socket = dir.filePath("sim.sock");
    QProcess sim;
    sim.start(QStringLiteral(TH_SIM_PATH), {"--socket", socket, "--scenario", scenario.fileName()});
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QThread::msleep(20);
    if (!QFile::exists(socket)) {
        state.SkipWithError("the simulator did not start");
        return;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("TWINHARBOR_SCREENSHOT_DIR", dir.filePath("shots"));
    for (auto _ : state) {
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.path());
        QElapsedTimer timer;
        timer.start();
        program.start(QStringLiteral(TH_APP_PATH),
                      {"--bus", "sim:" + socket, "--settings", ini.fileName()});
        bool finished = false;
        while (!finished && program.waitForReadyRead(10000))
            finished = program.readAllStandardOutput().contains("initial scan finished");
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        program.waitForFinished(10000);
        if (!finished) {
            state.SkipWithError("the initial scan did not finish");
            break;
        }
    }
    sim.terminate();
    sim.waitForFinished(5000);
}

BENCHMARK(BM_StartUpToEndOfInitialScan)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace
