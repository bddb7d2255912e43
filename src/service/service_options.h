#pragma once

#include "common/result.h"
#include "device/bus_selection.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace th::service {

/// Where the log files live when neither --log-dir nor $STATE_DIRECTORY
/// says otherwise.
inline constexpr char kDefaultLogDirectory[] = "/var/lib/twinharbor";
/// Set by systemd from StateDirectory=.
inline constexpr char kStateDirectoryVariable[] = "STATE_DIRECTORY";

/// What the service's command line asks for.
struct ServiceOptions {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    BusChoice bus;
    QString busText;      ///< the bus as given ("sg", "sim:PATH")
    QString settingsFile; ///< empty: the system settings
    QString logDirectory;
    QString exec; ///< the event program; empty: none from the command line
};

/// Reads a variable of the environment; empty when unset.
using EnvironmentLookup = std::function<QString(const char*)>;
/// The process environment.
[[nodiscard]] QString processEnvironment(const char* name);

/// Parses the arguments after the program name. The environment gives the
/// defaults of --bus ($TWINHARBOR_BUS), --settings ($TWINHARBOR_SETTINGS)
/// and --log-dir ($STATE_DIRECTORY, else /var/lib/twinharbor). A failure's
/// text is one line, fit for stderr.
[[nodiscard]] Result<ServiceOptions>
parseServiceOptions(const QStringList& arguments,
                    const EnvironmentLookup& environment = processEnvironment);

/// The --help text.
[[nodiscard]] QString serviceUsageText();

} // namespace th::service
