#pragma once

#include "device/device_table.h"
#include "metrics/metrics.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace th::service {

/// The enclosures of the device table as the last poll left them, for the
/// metrics. statusCodes: the status list's code per entry (-1 .. 5);
/// adapterName: the host adapter's name; nowTick: the clock's tick, to tell
/// an enclosure whose reads have failed for longer than the offline limit.
/// Pure.
[[nodiscard]] std::vector<metrics::EnclosureMetrics>
enclosureMetrics(const DeviceTable& table, const std::vector<int>& statusCodes,
                 const std::function<QByteArray(int)>& adapterName, std::uint32_t nowTick);

} // namespace th::service
