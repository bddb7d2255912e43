#pragma once

#include "common/result.h"
#include "device/bus_selection.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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
    /// --metrics-listen ADDRESS:PORT; unset: the settings value MetricsListen,
    /// else 127.0.0.1:9587. Set but empty: no endpoint.
    std::optional<QString> metricsListen;
    QString metricsTextfile; ///< --metrics-textfile PATH; empty: none
};

/// "127.0.0.1:9587", "[::1]:9587", ":9587" (every address): the address
/// and port, or an error text.
struct ListenAddress {
    QString host; ///< empty: every address
    quint16 port = 0;
};
[[nodiscard]] Result<ListenAddress> parseListenAddress(const QString& text);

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
