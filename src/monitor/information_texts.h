#pragma once

#include "device/device_table.h"
#include "monitor/status_text.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What the information page says about one enclosure, without widgets: the
// status texts of the logical drive and the disks, the fans, the
// temperatures and the running operation. The page and the command-line
// tool show the same words.
namespace th {

/// The logical drive's status: "No disk" in red when neither disk works,
/// else the logical drive state text.
[[nodiscard]] ColouredText logicalDriveStatus(const DeviceEntry::StatusCache& cache);

/// The status of HDD1 (disk 1) or HDD2 (disk 2): the disk status text, or
/// "Offline" in red for a working disk of a failed JBOD or stripe.
[[nodiscard]] ColouredText diskPanelStatus(const DeviceEntry::StatusCache& cache, int disk);

/// One fan as its picture shows it: state (0 failed, 1 OK, 2 disabled) and
/// hint ("Fan1 OK (5625 rpm)").
struct FanView {
    int number = 0;
    std::uint8_t state = 0;
    QString hint;
};
/// True when the enclosure monitors its fans (the fan pictures are shown).
[[nodiscard]] bool fansMonitored(const std::uint8_t* environmentPage);
/// Fan1, Fan2, Fan3 in that order, leaving out fans in no known state; empty
/// unless the fan states are valid.
[[nodiscard]] std::vector<FanView> fanViews(const std::uint8_t* environmentPage);

/// One disk's temperature as its picture shows it.
struct TemperatureView {
    enum class Kind { Normal, OverHeat, SensorError, Other };
    Kind kind = Kind::Normal;
    int celsius = 0;
    QString hint; ///< "41 C/105.8 F", " - Over heat" appended; empty below 1 C
};
/// No value when the sensor is missing or the disk does not work.
[[nodiscard]] std::optional<TemperatureView> temperatureView(const DeviceEntry::StatusCache& cache,
                                                             int disk);

/// The progress panel of a running rebuild, compare or scan.
struct ProgressView {
    std::uint8_t operation = 0;
    QString progressLabel; ///< "Rebuilding progress", "Scan progress", "Compare progress"
    QString rateLabel;     ///< "Rebuilding rate", ...
    std::uint32_t total = 0;
    std::uint32_t position = 0;
    /// The total is a disk's (a scan outside mirror mode), not the logical drive's.
    bool diskTotal = false;
    /// The total came from the extended page, in 512-byte sectors.
    bool sectorTotal = false;
};
/// No value when no operation runs. The position of a compare (and of a
/// scan without the extended page) is the poll's latest sample.
[[nodiscard]] std::optional<ProgressView> progressView(const DeviceEntry& entry);

} // namespace th
