#pragma once

#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "settings/settings.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace th {

using StatusCache = DeviceEntry::StatusCache;
using BadSectorPage = std::array<std::uint8_t, page::kBadSectorLength>;

/// Which pages a poll read successfully (only those are compared).
struct ProcessedPages {
    bool hdd1 = false;
    bool hdd2 = false;
    bool array = false;
    bool environment = false;
    bool progress = false;

    [[nodiscard]] static ProcessedPages all() { return {true, true, true, true, true}; }
};

/// The progress bookkeeping kept per enclosure between polls.
struct ProgressSamples {
    std::int32_t lastReportedPercent = 0;
    std::uint32_t sampleTickPrev = 0;
    std::uint32_t sampleTickLast = 0;
    std::uint32_t samplePosPrev = 0;
    std::uint32_t samplePosLast = 0;
    friend bool operator==(const ProgressSamples&, const ProgressSamples&) = default;
};

/// Everything one enclosure's pass is decided from.
struct DetectionInput {
    StatusCache current{};
    StatusCache previous{};
    ProcessedPages processed = ProcessedPages::all();
    /// The bad-sector page, when an alarm bit asked for it and the read worked.
    std::optional<BadSectorPage> badSectorPage;
    bool initialPoll = false;
    bool hasExtendedPage = false;
    /// "Continue if bad sectors found." is visible and checked.
    bool continueScan = false;
    /// 'm' for an enclosure in the mask state ("Firmware failed").
    char stateMarker = 0;
    std::uint32_t nowTick = 0;
    ProgressSamples samples;
};

/// One event: the log line and, when the user's filters let it through,
/// the mail line (empty: not mailed).
struct DetectedEvent {
    QString text;
    QString mail;
    friend bool operator==(const DetectedEvent&, const DetectedEvent&) = default;
};

/// A command the pass asks to be sent to the enclosure.
struct DetectedCommand {
    enum class Kind { acknowledgeCompareEnd, resumeScanAt } kind;
    Operation operation = Operation::ScanHdd1; ///< resumeScanAt only
    std::uint32_t blockAddress = 0;            ///< resumeScanAt only
    friend bool operator==(const DetectedCommand&, const DetectedCommand&) = default;
};

struct DetectionResult {
    std::vector<DetectedEvent> events; ///< in the order they happened
    std::vector<DetectedCommand> commands;
    int statusCode = 1;
    /// What the status list shows for the enclosure.
    QString cellText;
    /// A compare ended: the enclosure becomes the selected one.
    bool compareEnded = false;
    /// Bookkeeping after this pass (samples taken, cleared on ends).
    ProgressSamples samples;
};

/// Compares one enclosure's current pages with the previous ones and
/// returns the events, commands and status code of this pass. Pure.
/// A progress total of 0 counts as 0 percent; percentages above 100 (a
/// position past the end) count as 100.
[[nodiscard]] DetectionResult detectEvents(const DetectionInput& input, const Settings& settings);

/// "vendor model revision capacity" of a 40-byte disk page, each part
/// without trailing blanks and without control characters.
[[nodiscard]] QString describeDisk(const std::uint8_t* diskPage);

/// The arrangement warning's message for the cached pages, or none.
[[nodiscard]] std::optional<QString> arrangementWarning(const StatusCache& cache, int host,
                                                        int target);
inline const QString kArrangementCaption = QStringLiteral("WARNING");

/// The status summary lines of one enclosure after its first line.
[[nodiscard]] QStringList statusSummaryDiskLines(const StatusCache& cache);
/// Disk code of the status summary (0 absent, 2 failed, 3 bad sectors, ...).
[[nodiscard]] int summaryDiskCode(const std::uint8_t* diskPage);

/// Percent of current in total, truncated; 0 for a total of 0, at most 100.
[[nodiscard]] int progressPercent(std::uint32_t current, std::uint32_t total);

} // namespace th
