/*
 * Gives each event log text a stable event kind by matching it against an ordered table of shapes
 * with a small backtracking matcher, so the first shape that fits the whole text decides the kind.
 * The same kinds are what the journal fields, the event program's environment and the metrics
 * labels carry. Next to that it offers the list of enclosure kinds for counters and the word for
 * each priority.
 */
#include "service/event_names.h"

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

// A shape and the kind it stands for; classifyEventText tries the table in order, so where two
// shapes could both fit, the earlier one wins.
struct Pattern {
    const char* shape;
    EventKind kind;
};

// The whole text must fit the shape: '#' stands for one or more digits and
// '*' for any text (the device description after a colon is data and is
// never looked into). Plain matching instead of regular expressions keeps
// the regex engine's pages out of a small resident service.
constexpr std::array kPatterns{
    Pattern{"HDD# was inserted: *", kInserted},
    Pattern{"HDD# failed or stopped: *", kFailed},
    Pattern{"HDD# was removed: *", kRemoved},
    Pattern{"Bad sectors on HDD#: *", kBadSectors},
    Pattern{"HDD# has bad sector at LBA #.", kBadSectorAt},
    Pattern{"RAID mode changed from * to *!", kRaidMode},
    Pattern{"Rebuilding started.", kRebuildStarted},
    Pattern{"Rebuilding from HDD# to HDD#.", kRebuildStarted},
    Pattern{"#% rebuilt.", kRebuildProgress},
    Pattern{"Rebuilding completed.", kRebuildCompleted},
    Pattern{"Compare started.", kCompareStarted},
    Pattern{"#% compared.", kCompareProgress},
    Pattern{"HDDs compare completed.", kCompareCompleted},
    Pattern{"HDDs compare stopped.", kCompareStopped},
    Pattern{"HDD# scan started.", kScanStarted},
    Pattern{"HDD# #% scanned.", kScanProgress},
    Pattern{"HDD# scan completed.", kScanCompleted},
    Pattern{"HDD# scan stopped.", kScanStopped},
    Pattern{"Fan# failed.", kFanFailed},
    Pattern{"HDD# over heat.", kOverHeat},
    Pattern{"HDD# temperature sensor error.", kSensorError},
    // Disk lines of a status summary (the summary is told apart by the
    // caller; these stay summary lines even without it).
    Pattern{"HDD# does not exist.", events::kStatusSummary},
    Pattern{"HDD# failed or stopped.", events::kStatusSummary},
    Pattern{"HDD# has bad sectors.*", events::kStatusSummary},
    Pattern{"HDD# is *.", events::kStatusSummary},
    Pattern{"HDD# is *. (*)", events::kStatusSummary},
    Pattern{"* Utility * started.", events::kServiceStarted},
    Pattern{"* Utility * closed.", events::kServiceStopped},
    Pattern{"* Utility * closed by OS.", events::kServiceStopped},
};

// Only ASCII 0 to 9, unlike QChar::isDigit, which also takes digits of other scripts, so a '#'
// never accepts such digits.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

/// Does text from position t on fit the rest of shape.
bool fits(const QString& text, qsizetype t, const char* shape)
{
    // Walks the shape one character at a time while t moves through the text; literal characters
    // must match exactly and in the same case.
    for (; *shape; ++shape) {
        if (*shape == '*') {
            // A '*' tries the longest rest first and shortens it until the rest of the shape fits.
            // For "HDD12 was inserted: Disk" against "HDD# was inserted: *", the first try puts t
            // at the end, where the empty rest of the shape fits, so the call returns true.
            for (qsizetype rest = text.size(); rest >= t; --rest)
                if (fits(text, rest, shape + 1))
                    return true;
            return false;
        }
        if (*shape == '#') {
            // A '#' needs at least one digit, so "HDD was inserted: x" fits no disk shape.
            if (t >= text.size() || !isDigit(text[t]))
                return false;
            // Takes every digit with no backtracking, so in a shape a '#' must not be followed by
            // a literal digit.
            while (t < text.size() && isDigit(text[t]))
                ++t;
            continue;
        }
        if (t >= text.size() || text[t] != QLatin1Char(*shape))
            return false;
        ++t;
    }
    // The whole text must be used up: "5% rebuilt. " with a trailing blank does not fit "#%
    // rebuilt.".
    return t == text.size();
}

// Each enclosure kind once, though kRebuildStarted has two shapes; summary, service and program
// kinds are not in the list.
constexpr std::array kEnclosureKinds{
    kInserted,        kFailed,           kRemoved,         kBadSectors,       kBadSectorAt,
    kRaidMode,        kRebuildStarted,   kRebuildProgress, kRebuildCompleted, kCompareStarted,
    kCompareProgress, kCompareCompleted, kCompareStopped,  kScanStarted,      kScanProgress,
    kScanCompleted,   kScanStopped,      kFanFailed,       kOverHeat,         kSensorError,
};

} // namespace

// Empty text fits no shape, since each has literal characters, and so gets kOther.
EventKind classifyEventText(const QString& text)
{
    for (const Pattern& pattern : kPatterns)
        if (fits(text, 0, pattern.shape))
            return pattern.kind;
    return events::kOther;
}

// The span points into a static array and stays valid for the whole run.
std::span<const EventKind> enclosureEventKinds()
{
    return kEnclosureKinds;
}

// Info and any value outside the enum both end up as "info".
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
