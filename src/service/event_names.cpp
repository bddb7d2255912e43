#include "service/event_names.h"

#include <QRegularExpression>

#include <array>

namespace th::service {

namespace {

// Enclosure events as event detection words them ("%d" stands for a disk,
// fan or percent figure).
constexpr EventKind kInserted{"disk-inserted", Priority::Notice};
constexpr EventKind kFailed{"disk-failed", Priority::Critical};
constexpr EventKind kRemoved{"disk-removed", Priority::Warning};
constexpr EventKind kBadSectors{"bad-sectors", Priority::Warning};
constexpr EventKind kBadSectorAt{"bad-sector-found", Priority::Warning};
constexpr EventKind kRaidMode{"raid-mode-changed", Priority::Notice};
constexpr EventKind kRebuildStarted{"rebuild-started", Priority::Notice};
constexpr EventKind kRebuildProgress{"rebuild-progress", Priority::Info};
constexpr EventKind kRebuildCompleted{"rebuild-completed", Priority::Info};
constexpr EventKind kCompareStarted{"compare-started", Priority::Info};
constexpr EventKind kCompareProgress{"compare-progress", Priority::Info};
constexpr EventKind kCompareCompleted{"compare-completed", Priority::Info};
constexpr EventKind kCompareStopped{"compare-stopped", Priority::Notice};
constexpr EventKind kScanStarted{"scan-started", Priority::Info};
constexpr EventKind kScanProgress{"scan-progress", Priority::Info};
constexpr EventKind kScanCompleted{"scan-completed", Priority::Info};
constexpr EventKind kScanStopped{"scan-stopped", Priority::Notice};
constexpr EventKind kFanFailed{"fan-failed", Priority::Error};
constexpr EventKind kOverHeat{"over-heat", Priority::Critical};
constexpr EventKind kSensorError{"temperature-sensor-error", Priority::Error};

struct Pattern {
    const char* expression;
    EventKind kind;
};

// Anchored at the start; the device description after the colon is data
// and never matched.
constexpr std::array kPatterns{
    Pattern{R"(HDD\d was inserted: )", kInserted},
    Pattern{R"(HDD\d failed or stopped: )", kFailed},
    Pattern{R"(HDD\d was removed: )", kRemoved},
    Pattern{R"(Bad sectors on HDD\d: )", kBadSectors},
    Pattern{R"(HDD\d has bad sector at LBA \d+\.$)", kBadSectorAt},
    Pattern{R"(RAID mode changed from .* to .*!$)", kRaidMode},
    Pattern{R"(Rebuilding (started\.|from HDD\d to HDD\d\.)$)", kRebuildStarted},
    Pattern{R"(\d+% rebuilt\.$)", kRebuildProgress},
    Pattern{R"(Rebuilding completed\.$)", kRebuildCompleted},
    Pattern{R"(Compare started\.$)", kCompareStarted},
    Pattern{R"(\d+% compared\.$)", kCompareProgress},
    Pattern{R"(HDDs compare completed\.$)", kCompareCompleted},
    Pattern{R"(HDDs compare stopped\.$)", kCompareStopped},
    Pattern{R"(HDD\d scan started\.$)", kScanStarted},
    Pattern{R"(HDD\d \d+% scanned\.$)", kScanProgress},
    Pattern{R"(HDD\d scan completed\.$)", kScanCompleted},
    Pattern{R"(HDD\d scan stopped\.$)", kScanStopped},
    Pattern{R"(Fan\d failed\.$)", kFanFailed},
    Pattern{R"(HDD\d over heat\.$)", kOverHeat},
    Pattern{R"(HDD\d temperature sensor error\.$)", kSensorError},
    // Disk lines of a status summary (the summary is told apart by the
    // caller; these stay summary lines even without it).
    Pattern{R"(HDD\d (does not exist|failed or stopped|has bad sectors|is scanning|)"
            R"(is rebuilding as secondary|is rebuilding as primary|is OK)\.( \(.*\))?$)",
            events::kStatusSummary},
    Pattern{R"(.* Utility .* started\.$)", events::kServiceStarted},
    Pattern{R"(.* Utility .* closed( by OS)?\.$)", events::kServiceStopped},
};

constexpr std::array kEnclosureKinds{
    kInserted,        kFailed,           kRemoved,         kBadSectors,       kBadSectorAt,
    kRaidMode,        kRebuildStarted,   kRebuildProgress, kRebuildCompleted, kCompareStarted,
    kCompareProgress, kCompareCompleted, kCompareStopped,  kScanStarted,      kScanProgress,
    kScanCompleted,   kScanStopped,      kFanFailed,       kOverHeat,         kSensorError,
};

struct CompiledPattern {
    QRegularExpression expression;
    EventKind kind;
};

const std::vector<CompiledPattern>& compiledPatterns()
{
    static const std::vector<CompiledPattern> compiled = [] {
        std::vector<CompiledPattern> list;
        for (const Pattern& pattern : kPatterns)
            list.push_back(
                {QRegularExpression(QLatin1Char('^') + QString::fromLatin1(pattern.expression)),
                 pattern.kind});
        return list;
    }();
    return compiled;
}

} // namespace

EventKind classifyEventText(const QString& text)
{
    for (const CompiledPattern& pattern : compiledPatterns())
        if (pattern.expression.match(text).hasMatch())
            return pattern.kind;
    return events::kOther;
}

std::span<const EventKind> enclosureEventKinds()
{
    return kEnclosureKinds;
}

const char* severityName(Priority priority)
{
    switch (priority) {
    case Priority::Critical:
        return "critical";
    case Priority::Error:
        return "error";
    case Priority::Warning:
        return "warning";
    case Priority::Notice:
        return "notice";
    case Priority::Info:
        break;
    }
    return "info";
}

} // namespace th::service
