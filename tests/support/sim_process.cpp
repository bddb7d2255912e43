/*
 * Runs the simulator binary as a child process for tests. start can write the scenario JSON into
 * the socket's directory, launches the binary on the socket path, then polls every 20 ms for up to
 * kSocketMs for the socket file to appear. Each control command launches a separate, short-lived
 * instance of the same binary in "ctl" mode against that socket. The destructor calls stop, which
 * sends terminate and waits up to kStopMs.
 */
#include "support/sim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <utility>

namespace th::test {

namespace {

constexpr int kSocketMs = 5000; ///< for the socket once the process runs
constexpr int kCtlMs = 10000;   ///< for one ctl command
constexpr int kStopMs = 5000;

} // namespace

SimulatorProcess::SimulatorProcess(QString socketPath)
    : socket_(std::move(socketPath))
{
}

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

::testing::AssertionResult SimulatorProcess::start(const QByteArray& scenario)
{
    QStringList arguments{"--socket", socket_};
    if (!scenario.isEmpty()) {
        const QString path = QFileInfo(socket_).dir().filePath("scenario.json");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(scenario) != scenario.size())
            return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        arguments << "--scenario" << path;
    }
    process_.start(QStringLiteral(TH_SIM_PATH), arguments);
    if (!process_.waitForStarted())
        return ::testing::AssertionFailure()
               << "the simulator did not start: " << process_.errorString().toStdString();
    QElapsedTimer timer;
    timer.start();
    // The socket file existing counts as ready; on timeout, the failure message carries the
    // simulator's stderr.
    while (!QFile::exists(socket_) && timer.elapsed() < kSocketMs)
        QThread::msleep(20);
    if (!QFile::exists(socket_))
        return ::testing::AssertionFailure()
               << "no simulator socket at " << socket_.toStdString() << ": "
               << process_.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

void SimulatorProcess::stop()
{
    // Returning early lets the destructor's call after an explicit stop do nothing.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    process_.waitForFinished(kStopMs);
}

bool SimulatorProcess::ctl(const QStringList& words) const
{
    return ctlOutput(words).has_value();
}

std::optional<QString> SimulatorProcess::ctlOutput(const QStringList& words) const
{
    QProcess control;
    control.start(QStringLiteral(TH_SIM_PATH), QStringList{"ctl", "--socket", socket_} + words);
    // A timeout and a nonzero exit both give nullopt, so callers cannot tell them apart.
    if (!control.waitForFinished(kCtlMs) || control.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(control.readAllStandardOutput()).trimmed();
}

} // namespace th::test
