#pragma once

#include "sim/sim_enclosure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace th::sim {

/// One device of a scenario and where it sits.
struct ScenarioDevice {
    int ha = 0;
    int target = 0;
    DeviceKind kind = DeviceKind::Enclosure;
    EnclosureState enclosure; ///< identity for every kind; the rest for enclosures
};

/// A fault command the scenario runs at a point of simulated time.
struct ScriptStep {
    std::chrono::milliseconds at{0};
    QStringList args;
};

/// A simulated bus as a scenario file describes it.
struct Scenario {
    std::vector<QString> adapters;
    std::vector<ScenarioDevice> devices;
    std::vector<ScriptStep> script; ///< in time order
};

/// Parses a scenario file (JSON; format in docs/simulator-bus.md). Nothing,
/// with a message naming the fault, on bad input.
[[nodiscard]] std::optional<Scenario> parseScenario(const QByteArray& json, QString* error);

/// Two adapters, three enclosures (one rebuilding), a Q917, a Q913, a plain
/// device and a target that fails every command.
[[nodiscard]] Scenario demoScenario();

/// Splits a command line into words: blanks separate, double quotes group.
[[nodiscard]] QStringList splitCommandLine(const QString& line);

} // namespace th::sim
