#pragma once

#include "support/sim_fixture.h"

#include <memory>
#include <utility>

namespace th::sim::test {

/// The simulator's bus (by default its demonstration scenario) reached
/// through the real transport and command set, loaded.
struct SimRig : th::test::SimBusFixture {
    explicit SimRig(std::unique_ptr<SimulatedBus> b = std::make_unique<SimulatedBus>())
        : SimBusFixture(std::move(b))
    {
        transport.load();
    }
};

} // namespace th::sim::test
