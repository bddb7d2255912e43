#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace th::ctl {

/// Where the tool talks: its two output streams and the terminal questions.
/// Tests replace them; the program writes to stdout and stderr.
struct Console {
    std::function<void(const QString&)> out;
    std::function<void(const QString&)> err;
    /// True when stdin is a terminal, so that questions may be asked.
    std::function<bool()> interactive;
    /// Reads one answer line from the terminal; empty at end of input.
    std::function<QString()> readLine;
};

/// The console of the process: stdout, stderr, isatty(0), a line from stdin.
[[nodiscard]] Console processConsole();

/// Usage errors exit with 2, after one line on stderr.
inline constexpr int kExitUsage = 2;
/// A refusal or failure of a command other than status.
inline constexpr int kExitFailed = 1;

/// Runs one command line (the arguments after the program name). Needs a
/// QCoreApplication.
int runCtl(const QStringList& arguments, const Console& console);

} // namespace th::ctl
