#include "device/sim_bus_provider.h"

namespace th {

// The simulator's client arrives with the simulator; until then the bus
// cannot be loaded.
std::unique_ptr<BusProvider> makeSimBusProvider(const std::string&)
{
    return nullptr;
}

} // namespace th
