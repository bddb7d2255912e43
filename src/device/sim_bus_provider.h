#pragma once

#include "device/bus_provider.h"

#include <memory>
#include <string>

namespace th {

/// Connects to the enclosure simulator's socket. Returns null when the
/// socket does not answer, so the library counts as not loaded.
[[nodiscard]] std::unique_ptr<BusProvider> makeSimBusProvider(const std::string& socketPath);

} // namespace th
