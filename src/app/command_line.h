#pragma once

#include <QString>
#include <QStringList>

namespace th {

/// What the command line asks for. Only --help, --version, --bus BUS and
/// --settings FILE exist (also as --bus=BUS, --settings=FILE).
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString bus;          ///< --bus value as given; empty when absent
    QString settingsFile; ///< --settings value; empty when absent
    QString error;        ///< the message for Action::Error
};

/// Exit codes of the program before its window exists.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1; ///< start-up refused (bus, privileges, no enclosure)
inline constexpr int kExitUsage = 2;   ///< a command line that is not understood

/// Parses the arguments after the program name.
[[nodiscard]] CommandLine parseCommandLine(const QStringList& arguments);

/// The --help text.
[[nodiscard]] QString usageText();

/// The environment variable naming the settings INI file when --settings is
/// not given.
inline constexpr char kSettingsEnvironmentVariable[] = "TWINHARBOR_SETTINGS";

/// The command line's settings file when given, else the environment's.
[[nodiscard]] QString effectiveSettingsFile(const QString& commandLineValue);

} // namespace th
