/*
 * Compares each freshly read status page of an enclosure with the previous poll's copy and turns
 * every change into log lines, optional mail text, follow-up commands and a status code with its
 * table cell text. detectEvents runs the page handlers in a fixed order (disk pages, array,
 * environment, progress). The disk pages fill PassFlags, which the array and environment handlers
 * then read, so that order must hold. All handlers append to one Events collector and share the
 * DetectionResult, including the progress samples carried over from the last pass. The remaining
 * functions build readable texts (disk descriptions, arrangement warnings, summary lines) from a
 * status cache alone.
 */
#include "monitor/detection.h"

#include "common/big_endian.h"
#include "common/text.h"
#include "device/status_pages.h"
#include "monitor/status_text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace th {

namespace {

namespace dk = layout::disk;
namespace ar = layout::array;
namespace pg = layout::progress;
namespace en = layout::environment;
namespace ex = layout::extended;
namespace bs = layout::badsector;

// Progress lines are logged in steps of 10 percent, and a computed percentage never goes above
// 100.
constexpr int kPercentStep = 10;
constexpr int kFullPercent = 100;
// A compare or scan that stopped this close to its end counts as complete.
constexpr std::uint32_t kCompletionSlack = 128;
// The scan of a single disk ends short of its last blocks.
constexpr std::uint32_t kScanTailBlocks = 8192;
// Clears the low 8 bits, rounding a block count down to a multiple of 256.
constexpr std::uint32_t kScanAlignMask = ~std::uint32_t{0xFF};

// An operation that ended at or past its total, or within the slack before
// it, completed (the percentage counts a position past the end as 100 %).
bool endedAtItsEnd(std::uint32_t current, std::uint32_t total)
{
    // The >= test comes first: when current is past total, the unsigned subtraction would wrap to
    // a huge value. For example, total 1000 and current 900 leave 100, within the slack, so the
    // operation counts as completed.
    return current >= total || total - current <= kCompletionSlack;
}

// Only trailing blanks are removed; leading blanks stay.
QString trimmedText(QString text)
{
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

std::uint32_t capacityOf(const std::uint8_t* page)
{
    return readBe32(page + dk::kCapacity);
}

/// Collects events of one pass; the mail line goes along only when mail is
/// on and the event's filter lets it through.
class Events {
public:
    // The mail switch is read once here, so a whole pass follows the setting as it was when the
    // pass began.
    Events(std::vector<DetectedEvent>& out, const Settings& settings)
        : out_(out),
          mailOn_(settings.enableMailNotify)
    {
    }

    // The mail text stays empty unless mail is on and the caller's filter flag is set. An empty
    // mail text means the event is only logged.
    void add(const QString& text, bool mailed, const QString& mailText)
    {
        out_.push_back({text, mailOn_ && mailed ? mailText : QString()});
    }
    void add(const QString& text, bool mailed) { add(text, mailed, text); }
    // Progress lines and bad-sector LBAs use this path and are never mailed, whatever the
    // settings.
    void logOnly(const QString& text) { out_.push_back({text, QString()}); }

private:
    std::vector<DetectedEvent>& out_;
    bool mailOn_;
};

// Facts one pass gathers from the disk and environment pages. Later handlers read them, and
// detectEvents turns them into the final status code.
struct PassFlags {
    bool hdd1Present = false;
    bool hdd2Present = false;
    bool diskFailed = false;
    bool badSectors = false;
    bool environmentAlarm = false;
};

// An insertion is skipped on the initial poll, because the previous page may not describe this
// enclosure. Failure and removal are still reported then. Those two texts are built from the
// previous page, the disk's last read. A bad-sector event always passes the mail filter, so it is
// mailed whenever mail is on.
void diskPage(int number, const std::uint8_t* cur, const std::uint8_t* prev, bool initialPoll,
              const Settings& settings, PassFlags& flags, Events& events)
{
    const QString hdd = QStringLiteral("HDD%1").arg(number);
    if (cur[dk::kState] == dk::kPresent) {
        (number == 1 ? flags.hdd1Present : flags.hdd2Present) = true;
        if (prev[dk::kState] != dk::kPresent && !initialPoll)
            events.add(hdd + QStringLiteral(" was inserted: ") + describeDisk(cur),
                       settings.insertNotify);
    }
    if (cur[dk::kState] == dk::kFailed) {
        flags.diskFailed = true;
        if (prev[dk::kState] != dk::kFailed)
            events.add(hdd + QStringLiteral(" failed or stopped: ") + describeDisk(prev),
                       settings.failNotify);
    }
    if (cur[dk::kState] == dk::kAbsent && prev[dk::kState] != dk::kAbsent)
        events.add(hdd + QStringLiteral(" was removed: ") + describeDisk(prev),
                   settings.removeNotify);
    if (cur[dk::kBadSectors] == 1) {
        flags.badSectors = true;
        if (prev[dk::kBadSectors] != 1)
            events.add(QStringLiteral("Bad sectors on ") + hdd + QStringLiteral(": ")
                           + describeDisk(cur),
                       true);
    }
}

// Indexes a three-entry table by mode, so callers must keep mode below 3. The one caller passes
// only modes below kModeStripe.
QString modeName(std::uint8_t mode)
{
    static const std::array<const char*, 3> names = {"Normal mode", "Mirror mode", "JBOD mode"};
    return QString::fromLatin1(names[mode]);
}

// Resetting the last percent lets the next operation report again from 10 %. Zeroing the previous
// tick and position makes the next sample restart the pair in progressPage.
void clearOperationSamples(ProgressSamples& s)
{
    s.lastReportedPercent = 0;
    s.sampleTickPrev = 0;
    s.samplePosPrev = 0;
}

// Relies on the hdd presence flags that diskPage set earlier in the same pass.
void arrayPage(const DetectionInput& in, const Settings& settings, const PassFlags& flags,
               int& code, DetectionResult& result, Events& events)
{
    const std::uint8_t* cur = in.current.arrayPage.data();
    const std::uint8_t* prev = in.previous.arrayPage.data();
    const std::uint8_t mode = cur[ar::kRaidMode];
    const std::uint8_t prevMode = prev[ar::kRaidMode];
    // The initial poll may compare against a zeroed or foreign cache, which
    // says nothing about the mode the enclosure had before.
    if (mode != prevMode && mode < ar::kModeStripe && prevMode < ar::kModeStripe && !in.initialPoll)
        events.add(QStringLiteral("RAID mode changed from %1 to %2!")
                       .arg(modeName(prevMode), modeName(mode)),
                   true);

    const std::uint8_t state = cur[ar::kState];
    const std::uint8_t prevState = prev[ar::kState];
    // An array that is normal and active with neither disk present gets the "No HDD" code. In that
    // case the end of a rebuild or compare is not examined.
    if (state == ar::kStateNormalActive && !flags.hdd1Present && !flags.hdd2Present) {
        code = status::kNoHdd;
    } else {
        const bool bothPresent = in.current.hdd1Page[dk::kState] == dk::kPresent
                                 && in.current.hdd2Page[dk::kState] == dk::kPresent;
        // Samples are cleared and compareEnded is set even with one disk missing. Only the
        // completion event and the compare acknowledgement need both disks.
        if (prevState == ar::kStateRebuilding && state != ar::kStateRebuilding) {
            if (bothPresent)
                events.add(QStringLiteral("Rebuilding completed."), settings.rebuildNotify,
                           QStringLiteral("Rebuilding completed"));
            clearOperationSamples(result.samples);
        }
        if (prevState == ar::kStateComparing && state != ar::kStateComparing) {
            if (bothPresent)
                result.commands.push_back({DetectedCommand::Kind::acknowledgeCompareEnd});
            clearOperationSamples(result.samples);
            result.compareEnded = true;
        }
    }

    // The start text names the rebuild direction from HDD1's role byte. Any other role keeps the
    // generic text.
    if (state == ar::kStateRebuilding && prevState != ar::kStateRebuilding) {
        const std::uint8_t role = in.current.hdd1Page[dk::kRole];
        QString text = QStringLiteral("Rebuilding started.");
        if (role == dk::kRoleSecondary)
            text = QStringLiteral("Rebuilding from HDD2 to HDD1.");
        else if (role == dk::kRolePrimary)
            text = QStringLiteral("Rebuilding from HDD1 to HDD2.");
        events.add(text, settings.rebuildNotify, QStringLiteral("Rebuilding started"));
    }
    if (state == ar::kStateComparing && prevState != ar::kStateComparing)
        events.add(QStringLiteral("Compare started."), settings.rebuildNotify,
                   QStringLiteral("Compare started"));
}

// Handles one disk's sensor. It is skipped while the bay is empty or the enclosure reports no
// sensor there. The disk state comes from the current disk page even if that page was not
// processed this pass.
void temperature(int number, const std::uint8_t* diskCache, const std::uint8_t* cur,
                 const std::uint8_t* prev, std::size_t stateOffset, std::size_t tempOffset,
                 const Settings& settings, PassFlags& flags, Events& events)
{
    if (diskCache[dk::kState] == dk::kAbsent || cur[stateOffset] == en::kNoSensor)
        return;
    const QString hdd = QStringLiteral("HDD%1").arg(number);
    // A reading above the error limit counts as a sensor error and takes precedence over an
    // over-heat state, so one reading never yields both events.
    if (cur[tempOffset] > en::kSensorErrorAbove) {
        flags.environmentAlarm = true;
        if (prev[tempOffset] <= en::kSensorErrorAbove)
            events.add(hdd + QStringLiteral(" temperature sensor error."), settings.overHeatNotify,
                       hdd + QStringLiteral(" temperature sensor error"));
    } else if (cur[stateOffset] == en::kOverHeat) {
        flags.environmentAlarm = true;
        if (prev[stateOffset] != en::kOverHeat)
            events.add(hdd + QStringLiteral(" over heat."), settings.overHeatNotify,
                       hdd + QStringLiteral(" over heat"));
    }
}

void environmentPage(const DetectionInput& in, const Settings& settings, PassFlags& flags,
                     DetectionResult& result, Events& events)
{
    const std::uint8_t* cur = in.current.environmentPage.data();
    const std::uint8_t* prev = in.previous.environmentPage.data();
    // Fans are only checked while the enclosure says it monitors them and their states are valid.
    if (cur[en::kMonitored] == 1 && cur[en::kFansValid] == 1) {
        struct Fan {
            std::size_t offset;
            int number;
        };
        // Fans are checked in the order 1, 3, 2, the same order the summary lines use.
        for (const Fan fan : {Fan{en::kFan1, 1}, Fan{en::kFan3, 3}, Fan{en::kFan2, 2}}) {
            if (cur[fan.offset] != en::kFanFailed)
                continue;
            flags.environmentAlarm = true;
            if (prev[fan.offset] != en::kFanFailed)
                events.add(QStringLiteral("Fan%1 failed.").arg(fan.number), settings.fanNotify,
                           QStringLiteral("Fan%1 failed").arg(fan.number));
        }
    }
    temperature(1, in.current.hdd1Page.data(), cur, prev, en::kTempState1, en::kTemp1, settings,
                flags, events);
    temperature(2, in.current.hdd2Page.data(), cur, prev, en::kTempState2, en::kTemp2, settings,
                flags, events);

    const std::uint8_t alarm = cur[en::kBadSectorAlarm];
    // Bad-sector details need an alarm bit for HDD1 or HDD2 and a bad-sector page that was read.
    // Without either, nothing below runs.
    if (!(alarm & (en::kAlarmHdd1 | en::kAlarmHdd2)) || !in.badSectorPage)
        return;
    const BadSectorPage& bad = *in.badSectorPage;
    struct Disk {
        std::uint8_t bit;
        bool present;
        int number;
        std::size_t kind, lba;
        Operation scan;
    };
    for (const Disk& d : {Disk{en::kAlarmHdd1, flags.hdd1Present, 1, bs::kHdd1Kind, bs::kHdd1Lba,
                               Operation::ScanHdd1},
                          Disk{en::kAlarmHdd2, flags.hdd2Present, 2, bs::kHdd2Kind, bs::kHdd2Lba,
                               Operation::ScanHdd2}}) {
        if (!(alarm & d.bit) || !d.present)
            continue;
        const std::uint32_t lba = readBe32(bad.data() + d.lba);
        events.logOnly(QStringLiteral("HDD%1 has bad sector at LBA %2.").arg(d.number).arg(lba));
        // Only a resumable entry with the continue-scan setting on asks to resume the scan one
        // block past the bad LBA.
        if (in.continueScan && bad[d.kind] == bs::kResumableKind)
            result.commands.push_back({DetectedCommand::Kind::resumeScanAt, d.scan, lba + 1});
    }
}

// While a rebuild, compare or scan runs, this handler sets the running code and the cell text,
// logs progress in 10 % steps and rotates the speed samples. When a compare or scan has just
// ended, it decides whether the operation completed or stopped.
void progressPage(const DetectionInput& in, const Settings& settings, int& code,
                  DetectionResult& result, Events& events)
{
    const std::uint8_t* cur = in.current.progressPage.data();
    const std::uint8_t* prev = in.previous.progressPage.data();
    const std::uint8_t op = cur[pg::kOperation];
    const std::uint8_t mode = in.current.arrayPage[ar::kRaidMode];
    const std::uint32_t arrayCapacity = readBe32(in.current.arrayPage.data() + ar::kCapacity);
    ProgressSamples& s = result.samples;

    if (op == pg::kRebuild || op == pg::kCompare || op == pg::kScan) {
        code = status::kOperationRunning;
        std::uint32_t total = 0;
        std::uint32_t current = 0;
        const bool scanHdd1 = cur[pg::kScanHdd1] == 1;
        // Rebuild and compare take both numbers from the progress page. A scan prefers the
        // extended page. Without it, an HDD1 scan position sits in the total field and an HDD2
        // scan position in the current field. The total is then the disk's own capacity, or the
        // array capacity in mirror mode.
        if (op != pg::kScan) {
            total = readBe32(cur + pg::kTotal);
            current = readBe32(cur + pg::kCurrent);
        } else if (in.hasExtendedPage) {
            total = readBe32(in.current.extendedPage.data() + ex::kTotal);
            current = readBe32(in.current.extendedPage.data() + ex::kCurrent);
        } else if (scanHdd1) {
            current = readBe32(cur + pg::kTotal);
            total =
                mode != ar::kModeMirror ? capacityOf(in.current.hdd1Page.data()) : arrayCapacity;
        } else {
            current = readBe32(cur + pg::kCurrent);
            total =
                mode != ar::kModeMirror ? capacityOf(in.current.hdd2Page.data()) : arrayCapacity;
        }
        const int percent = progressPercent(current, total);
        const int disk = scanHdd1 ? 1 : 2;
        if (op == pg::kRebuild)
            result.cellText = QStringLiteral("Rebuilding  %1%").arg(percent);
        else if (op == pg::kCompare)
            result.cellText = QStringLiteral("Comparing  %1%").arg(percent);
        else
            result.cellText = QStringLiteral("HDD%1 scanning  %2%").arg(disk).arg(percent);

        if (op == pg::kScan && prev[pg::kOperation] != pg::kScan)
            events.logOnly(QStringLiteral("HDD%1 scan started.").arg(disk));

        // Reports only after a full step past the last report, and stores the rounded-down step.
        // For example, last 0 and percent 23 give "20%", and the next line comes at 30 or more.
        if (percent >= s.lastReportedPercent + kPercentStep) {
            s.lastReportedPercent = percent / kPercentStep * kPercentStep;
            const int shown = s.lastReportedPercent;
            if (op == pg::kRebuild)
                events.logOnly(QStringLiteral("%1% rebuilt.").arg(shown));
            else if (op == pg::kCompare)
                events.logOnly(QStringLiteral("%1% compared.").arg(shown));
            else
                events.add(QStringLiteral("HDD%1 %2% scanned.").arg(disk).arg(shown),
                           settings.rebuildNotify);
        }

        // A zero in the previous fields marks the first sample of an operation, which seeds both
        // pairs with the current values. After that, the previous pair takes the old last pair, so
        // the two pairs always hold the two latest samples.
        s.samplePosPrev = s.samplePosPrev == 0 ? current : s.samplePosLast;
        s.sampleTickPrev = s.sampleTickPrev == 0 ? in.nowTick : s.sampleTickLast;
        s.sampleTickLast = in.nowTick;
        s.samplePosLast = current;
    }

    // The end position is read from the current page after the operation has already gone, so
    // "completed" depends on what the enclosure left in those fields.
    if (prev[pg::kOperation] == pg::kCompare && op != pg::kCompare) {
        const QString text = endedAtItsEnd(readBe32(cur + pg::kCurrent), readBe32(cur + pg::kTotal))
                                 ? QStringLiteral("HDDs compare completed.")
                                 : QStringLiteral("HDDs compare stopped.");
        events.add(text, settings.rebuildNotify);
    }
    if (prev[pg::kOperation] == pg::kScan && op != pg::kScan) {
        const bool hdd1 = prev[pg::kScanHdd1] == 1;
        std::uint32_t total = arrayCapacity;
        const std::uint32_t current = readBe32(cur + (hdd1 ? pg::kTotal : pg::kCurrent));
        // Outside mirror mode, the expected end of a single-disk scan is the disk capacity rounded
        // down to 256 blocks, less the tail. For example, 1,000,300 blocks become 1,000,192, then
        // 992,000. A capacity of 8192 blocks or less gives 0, which always counts as completed.
        if (mode != ar::kModeMirror) {
            const std::uint32_t aligned =
                capacityOf(hdd1 ? in.current.hdd1Page.data() : in.current.hdd2Page.data())
                & kScanAlignMask;
            total = aligned > kScanTailBlocks ? aligned - kScanTailBlocks : 0;
        }
        const QString text = endedAtItsEnd(current, total)
                                 ? QStringLiteral("HDD%1 scan completed.").arg(hdd1 ? 1 : 2)
                                 : QStringLiteral("HDD%1 scan stopped.").arg(hdd1 ? 1 : 2);
        events.add(text, settings.rebuildNotify);
    }
}

} // namespace

// Truncates rather than rounds, and clamps to 100. For example, 999 of 1000 gives 99, and 1100 of
// 1000 gives 100. A total of 0 yields 0, so there is no division by zero.
int progressPercent(std::uint32_t current, std::uint32_t total)
{
    if (total == 0)
        return 0;
    const double percent =
        std::trunc(static_cast<double>(current) * 100.0 / static_cast<double>(total));
    return static_cast<int>(std::min(percent, static_cast<double>(kFullPercent)));
}

QString describeDisk(const std::uint8_t* p)
{
    // Each part is appended after one blank and the whole text trimmed again,
    // so an empty part leaves no double blank behind.
    QString text = trimmedText(deviceText(p + dk::kVendor, dk::kVendorLength));
    text = trimmedText(text + u' ' + deviceText(p + dk::kModel, dk::kModelLength));
    text = trimmedText(text + u' ' + deviceText(p + dk::kRevision, dk::kRevisionLength));
    // The size comes from the block count and the block size, both read big-endian from the page.
    return text + u' ' + formatByteSize(readBe32(p + dk::kCapacity), readBe16(p + dk::kBlockSize));
}

// Handlers for unprocessed pages are skipped entirely, so their changes wait for a pass that
// processes them. The samples start as a copy of the input, so an unchanged operation keeps its
// history.
DetectionResult detectEvents(const DetectionInput& in, const Settings& settings)
{
    DetectionResult result;
    result.samples = in.samples;
    Events events(result.events, settings);
    PassFlags flags;
    int code = status::kOk;

    if (in.processed.hdd1)
        diskPage(1, in.current.hdd1Page.data(), in.previous.hdd1Page.data(), in.initialPoll,
                 settings, flags, events);
    if (in.processed.hdd2)
        diskPage(2, in.current.hdd2Page.data(), in.previous.hdd2Page.data(), in.initialPoll,
                 settings, flags, events);
    if (in.processed.array)
        arrayPage(in, settings, flags, code, result, events);
    if (in.processed.environment)
        environmentPage(in, settings, flags, result, events);
    if (in.processed.progress)
        progressPage(in, settings, code, result, events);

    // Priority from highest to lowest is bad sectors, disk failure, environment alarm, no disk,
    // then single disk. The single-disk code never replaces a running operation, but every code
    // above it does.
    if (flags.badSectors)
        code = status::kFatalError;
    else if (flags.diskFailed)
        code = status::kError;
    else if (flags.environmentAlarm)
        code = status::kWarning;
    else if (!flags.hdd1Present && !flags.hdd2Present)
        code = status::kNoHdd;
    else if (flags.hdd1Present != flags.hdd2Present && code != status::kOperationRunning)
        code = status::kSingleHdd;
    result.statusCode = code;

    // The firmware marker overrides any text. Otherwise the code's text replaces the progress text
    // only when the final code is not "operation running".
    if (in.stateMarker == kMaskStateMarker)
        result.cellText = QStringLiteral("Firmware failed");
    else if (code != status::kOperationRunning)
        result.cellText = statusCodeText(code);
    return result;
}

// Returns a hint only in two cases: the wrong-arrangement mode matches one of its disk patterns,
// or a degraded mirror holds a HDD2 flagged as a rebuild candidate. The hint is prefixed with the
// host and target and a blank line, using CR LF line ends.
std::optional<QString> arrangementWarning(const StatusCache& cache, int host, int target)
{
    const std::uint8_t mode = cache.arrayPage[ar::kRaidMode];
    const std::uint8_t state = cache.arrayPage[ar::kState];
    const std::uint8_t state1 = cache.hdd1Page[dk::kState];
    const std::uint8_t state2 = cache.hdd2Page[dk::kState];
    const std::uint8_t role1 = cache.hdd1Page[dk::kRole];
    const std::uint8_t role2 = cache.hdd2Page[dk::kRole];
    // True for the role values the first two arrangement checks accept on Disk2.
    const auto inS = [](std::uint8_t role) {
        return role == dk::kRolePrimary || role == dk::kRoleReadWrite || role == dk::kRoleWriteOnly
               || role == dk::kRoleSecondaryAlt || role == dk::kRolePrimaryAlt;
    };
    const char* message = nullptr;
    if (mode == ar::kModeWrongArrangement) {
        if (state1 == dk::kAbsent && state2 != dk::kAbsent && inS(role2))
            message = "Please move Disk2 to Disk1!";
        else if (state1 != dk::kAbsent && state2 != dk::kAbsent && role1 == 0 && inS(role2))
            message = "Please exchange Disk1 and Disk2, then it will automatically rebuild from "
                      "Disk1 to Disk2!";
        else if (state1 != dk::kAbsent && state2 != dk::kAbsent && role1 == 0
                 && role2 == dk::kRoleSecondary)
            message = "Disk1 -> new, Disk2 -> Rebuild target";
    } else if (mode == ar::kModeMirror && state == ar::kStateDegraded && state2 != dk::kAbsent
               && (cache.hdd2Page[dk::kFlags] & dk::kRebuildCandidate)) {
        message = "Please make sure the Disk2 as Target disk.\r\nIf Disk2 set as Target disk, "
                  "please Click \"Rebuild\" button.";
    }
    if (!message)
        return std::nullopt;
    return QStringLiteral("Host: %1, Target: %2\r\n\r\n").arg(host).arg(target)
           + QString::fromLatin1(message);
}

// Checks apply in order: absent, failed, bad sectors, scanning bit, then the exact role value. An
// unlisted role falls back to the raw state byte, for example 1 for a working disk.
int summaryDiskCode(const std::uint8_t* p)
{
    if (p[dk::kState] == dk::kAbsent)
        return 0;
    if (p[dk::kState] == dk::kFailed)
        return 2;
    if (p[dk::kBadSectors] == 1)
        return 3;
    const std::uint8_t role = p[dk::kRole];
    // The scanning bit is tested before the exact role match, so a scanning disk reports 4
    // whatever its other role bits are.
    if (role & dk::kRoleScanning)
        return 4;
    switch (role) {
    case dk::kRoleSecondary:
        return 5;
    case dk::kRolePrimary:
        return 6;
    case dk::kRoleReadWrite:
        return 7;
    case dk::kRoleWriteOnly:
        return 8;
    case dk::kRoleReadOnly:
        return 9;
    case dk::kRoleDisabled:
        return 10;
    default:
        return p[dk::kState];
    }
}

// Builds one line per bay, then one line per failed fan. Codes 7 to 10 and any fallback state read
// "is OK.". Absent and failed disks get no description, and all others get the describeDisk text
// in parentheses.
QStringList statusSummaryDiskLines(const StatusCache& cache)
{
    QStringList lines;
    const auto disk = [&](int number, const std::uint8_t* p) {
        const int code = summaryDiskCode(p);
        QString phrase;
        switch (code) {
        case 0:
            phrase = QStringLiteral("does not exist.");
            break;
        case 2:
            phrase = QStringLiteral("failed or stopped.");
            break;
        case 3:
            phrase = QStringLiteral("has bad sectors.");
            break;
        case 4:
            phrase = QStringLiteral("is scanning.");
            break;
        case 5:
            phrase = QStringLiteral("is rebuilding as secondary.");
            break;
        case 6:
            phrase = QStringLiteral("is rebuilding as primary.");
            break;
        default:
            phrase = QStringLiteral("is OK.");
            break;
        }
        QString line = QStringLiteral("HDD%1 %2").arg(number).arg(phrase);
        if (code != 0 && code != 2)
            line += QStringLiteral(" (") + describeDisk(p) + u')';
        lines << line;
    };
    disk(1, cache.hdd1Page.data());
    disk(2, cache.hdd2Page.data());
    const std::uint8_t* env = cache.environmentPage.data();
    // Either the monitored flag or the fans-valid flag is enough for fan lines here, while
    // environmentPage needs both.
    if (env[en::kMonitored] == 1 || env[en::kFansValid] == 1) {
        if (env[en::kFan1] == en::kFanFailed)
            lines << QStringLiteral("Fan1 failed.");
        if (env[en::kFan3] == en::kFanFailed)
            lines << QStringLiteral("Fan3 failed.");
        if (env[en::kFan2] == en::kFanFailed)
            lines << QStringLiteral("Fan2 failed.");
    }
    return lines;
}

} // namespace th
