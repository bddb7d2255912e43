#pragma once

// The simulator's bus in this process, reached through the real transport
// and command set, and the devices tests put into its scenarios.

#include "common/clock.h"
#include "device/bus_provider.h"
#include "device/enclosure_commands.h"
#include "device/scsi_transport.h"
#include "sim/scenario.h"
#include "sim/simulated_bus.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace th::test {

/// An enclosure that identifies by its standard INQUIRY.
inline sim::ScenarioDevice enclosureAt(int ha, int target, std::string product = "DUPLEX GUARD",
                                       std::string revision = "139B")
{
    sim::ScenarioDevice device;
    device.ha = ha;
    device.target = target;
    device.kind = sim::DeviceKind::Enclosure;
    device.enclosure.identity.vendor = "ORBEX";
    device.enclosure.identity.product = std::move(product);
    device.enclosure.identity.revision = std::move(revision);
    return device;
}

/// A device of another kind with the product code, tag and revision letter
/// it reports.
inline sim::ScenarioDevice otherDevice(int ha, int target, sim::DeviceKind kind, std::string code,
                                       std::string tag, char letter = 'A')
{
    sim::ScenarioDevice device;
    device.ha = ha;
    device.target = target;
    device.kind = kind;
    device.enclosure.identity.productCode = std::move(code);
    device.enclosure.identity.tag = std::move(tag);
    device.enclosure.identity.revisionLetter = letter;
    return device;
}

/// Each SCSI command on its way to the bus.
using CommandObserver = std::function<void(const aspi::SrbExecScsiCmd&)>;

/// Passes every request on and shows each SCSI command to the observer first
/// (when one is set by then).
class ObservedProvider final : public BusProvider {
public:
    ObservedProvider(std::unique_ptr<BusProvider> inner, const CommandObserver& observer)
        : inner_(std::move(inner)),
          observer_(observer)
    {
    }
    std::uint32_t supportInfo() override { return inner_->supportInfo(); }
    void submit(aspi::SrbHaInquiry& srb) override { inner_->submit(srb); }
    void submit(aspi::SrbExecScsiCmd& srb) override
    {
        if (observer_)
            observer_(srb);
        inner_->submit(srb);
    }
    void poll() override { inner_->poll(); }

private:
    std::unique_ptr<BusProvider> inner_;
    const CommandObserver& observer_;
};

/// A post-command pause that costs nothing.
inline void noPause(std::chrono::milliseconds)
{
}

/// A simulated bus and a transport over it, not yet loaded. The transport
/// keeps time by the fixture's own manual clock unless given another, and
/// its post-command pause costs nothing unless given a sleeper.
struct SimBusFixture {
    explicit SimBusFixture(sim::Scenario scenario, const Clock* transportClock = nullptr,
                           Sleeper pause = noPause)
        : SimBusFixture(std::make_unique<sim::SimulatedBus>(std::move(scenario)), transportClock,
                        std::move(pause))
    {
    }
    /// Without a bus: the simulator's demonstration scenario.
    explicit SimBusFixture(
        std::unique_ptr<sim::SimulatedBus> simulatedBus = std::make_unique<sim::SimulatedBus>(),
        const Clock* transportClock = nullptr, Sleeper pause = noPause)
        : bus(std::move(simulatedBus)),
          transport(
              [this]() -> std::unique_ptr<BusProvider> {
                  if (unreachable)
                      return nullptr;
                  return std::make_unique<ObservedProvider>(bus->makeProvider(), onCommand);
              },
              transportClock ? *transportClock : clock, std::move(pause)),
          commands(transport)
    {
    }
    SimBusFixture(const SimBusFixture&) = delete;
    SimBusFixture& operator=(const SimBusFixture&) = delete;

    ManualClock clock; ///< the transport's, unless another was given
    std::unique_ptr<sim::SimulatedBus> bus;
    CommandObserver onCommand;
    bool unreachable = false; ///< loading finds no bus
    ScsiTransport transport;
    EnclosureCommands commands;
};

} // namespace th::test
