#pragma once

#include "app/command_line.h"
#include "common/prompt.h"

#include <QApplication>

#include <functional>

namespace th {

/// What a test may put in place of the real desktop pieces.
struct AppHooks {
    /// Answers the message boxes; null shows real QMessageBoxes.
    Prompt* prompt = nullptr;
    /// Runs the event loop; null runs QApplication::exec().
    std::function<int()> exec;
};

/// The program after its command line was understood: single instance,
/// start-up, event loop, exit steps. Returns the process exit code.
int runApplication(QApplication& app, const CommandLine& commandLine, const AppHooks& hooks = {});

/// main(): the command line first (no display needed for --help or
/// --version), then runApplication.
int twinHarborMain(int argc, char** argv);

/// The environment variable naming a directory: after the initial scan the
/// program saves a picture of each of its three pages there (for the demo).
inline constexpr char kScreenshotEnvironmentVariable[] = "TWINHARBOR_SCREENSHOT_DIR";

} // namespace th
