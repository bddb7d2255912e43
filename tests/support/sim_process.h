#pragma once

// The simulator as a process of its own, for the tests that run the programs
// against it: started on a Unix socket, told what to do through its "ctl"
// commands, and stopped when the test ends.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#include <gtest/gtest.h>

namespace th::test {

class SimulatorProcess {
public:
    /// The simulator will listen on socketPath; a scenario it is given is
    /// written beside it.
    explicit SimulatorProcess(QString socketPath);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    /// Starts the simulator on the scenario (JSON text; the built-in
    /// demonstration when empty) and waits for its socket.
    ::testing::AssertionResult start(const QByteArray& scenario = {});
    /// Ends it (SIGTERM) if it runs; safe to call again.
    void stop();

    [[nodiscard]] QString socket() const { return socket_; }
    [[nodiscard]] QProcess::ProcessState state() const { return process_.state(); }

    /// Runs "twinharbor-sim ctl" with the words; true when it succeeded.
    bool ctl(const QStringList& words) const;
    /// The same, with what it printed (trimmed); nothing when it failed.
    [[nodiscard]] std::optional<QString> ctlOutput(const QStringList& words) const;

private:
    QString socket_;
    QProcess process_;
};

} // namespace th::test
