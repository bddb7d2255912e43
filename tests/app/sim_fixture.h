#pragma once

// An in-process simulated bus built from a scenario written in the test, and
// a transport over it that records which targets got a standard INQUIRY.

#include "device/enclosure_commands.h"
#include "device/lib_aspi.h"
#include "sim/simulated_bus.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace th::test {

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

/// Passes requests to the simulator's provider and notes standard INQUIRYs.
class RecordingProvider final : public BusProvider {
public:
    RecordingProvider(std::unique_ptr<BusProvider> inner, std::set<std::pair<int, int>>& standard)
        : inner_(std::move(inner)), standard_(standard) {}
    std::uint32_t supportInfo() override { return inner_->supportInfo(); }
    void submit(aspi::SrbHaInquiry& srb) override { inner_->submit(srb); }
    void submit(aspi::SrbExecScsiCmd& srb) override
    {
        if (srb.cdb[0] == scsi::kInquiry && (srb.cdb[1] & scsi::kInquiryEvpd) == 0)
            standard_.insert({srb.haId, srb.target});
        inner_->submit(srb);
    }
    void poll() override { inner_->poll(); }

private:
    std::unique_ptr<BusProvider> inner_;
    std::set<std::pair<int, int>>& standard_;
};

/// A simulator bus and a transport over it that never sleeps.
struct SimBusFixture {
    explicit SimBusFixture(sim::Scenario scenario)
        : bus(std::make_unique<sim::SimulatedBus>(std::move(scenario))),
          aspi([this]() -> std::unique_ptr<BusProvider> {
                   if (unreachable)
                       return nullptr;
                   return std::make_unique<RecordingProvider>(bus->makeProvider(), standardInquiries);
               },
               systemClock(), [](std::chrono::milliseconds) {}),
          commands(aspi)
    {
    }

    std::unique_ptr<sim::SimulatedBus> bus;
    std::set<std::pair<int, int>> standardInquiries;
    bool unreachable = false; ///< the bus cannot be loaded
    AspiLibrary aspi;
    EnclosureCommands commands;
};

} // namespace th::test
