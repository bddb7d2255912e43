#pragma once

#include "common/clock.h"
#include "device/enclosure_commands.h"
#include "device/lib_aspi.h"
#include "sim/simulated_bus.h"

#include <chrono>
#include <memory>

namespace th::sim::test {

/// A simulated bus reached through the real transport and command set, with
/// the post-command pause costing nothing.
struct SimRig {
    explicit SimRig(std::unique_ptr<SimulatedBus> b = std::make_unique<SimulatedBus>())
        : bus(std::move(b)),
          aspi([this] { return bus->makeProvider(); }, clock, [](std::chrono::milliseconds) {}),
          commands(aspi)
    {
        aspi.LoadAspiLibrary();
    }

    ManualClock clock;
    std::unique_ptr<SimulatedBus> bus;
    AspiLibrary aspi;
    EnclosureCommands commands;
};

} // namespace th::sim::test
