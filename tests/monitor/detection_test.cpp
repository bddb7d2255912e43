/*
 * Tests detectEvents, which compares a previous and a current StatusCache of device pages and
 * returns the events to report, a status code and cell text, updated progress samples and commands
 * to send back. A default Pages describes two present disks, kDesc1 and kDesc2, in mirror mode
 * with status OK; its chained setters change single fields, and run() builds a DetectionInput from
 * two Pages at a fixed tick and lets a test tweak the rest. Each DetectedEvent has a display text
 * and a mail text, the mail text empty when settings suppress mail. Further tests cover
 * arrangementWarning, the status summary lines and codes, and the disk description.
 */
#include "monitor/detection.h"
#include "monitor/status_text.h"
#include "qt_printers.h"
#include "status_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace th {
// Readable failures for the event lists.
inline void PrintTo(const DetectedEvent& e, std::ostream* os)
{
    *os << '{' << e.text.toStdString() << " | mail: " << e.mail.toStdString() << '}';
}
} // namespace th

namespace th::test {
namespace {

namespace en = layout::environment;
namespace pg = layout::progress;

// The descriptions a default Pages gives for its two disks; expected disk event texts append them
// after the colon.
const QString kDesc1 = QStringLiteral("ACME Disk One 1.0  8.0 GB");
const QString kDesc2 = QStringLiteral("ACME Disk Two 2.0  8.0 GB");

// Master switch and every per-event filter on, so each event that can be mailed carries a mail
// text unless a test turns one off.
Settings mailAll()
{
    Settings s;
    s.enableMailNotify = true;
    s.failNotify = s.removeNotify = s.insertNotify = s.fanNotify = s.overHeatNotify =
        s.rebuildNotify = true;
    return s;
}

// nowTick is fixed at 1000 so that sample ticks are predictable; the tweak runs after the caches
// are copied, so it may also change the current bytes.
DetectionResult run(const Pages& prev, const Pages& cur, const Settings& settings = mailAll(),
                    std::function<void(DetectionInput&)> tweak = {})
{
    DetectionInput in;
    // Only the status caches come from the pages; every other input field keeps its DetectionInput
    // default unless the tweak sets it.
    in.previous = prev.c;
    in.current = cur.c;
    in.nowTick = 1000;
    if (tweak)
        tweak(in);
    return detectEvents(in, settings);
}

// One row of the transition table: before and after each edit a fresh default Pages, a missing
// function leaving it default; events, code and cell are the expected results.
struct TransitionCase {
    const char* name;
    std::function<void(Pages&)> before;
    std::function<void(Pages&)> after;
    std::vector<DetectedEvent> events;
    int code;
    QString cell;
};

// Lets gtest name a failing row instead of dumping the bytes of its std::function members.
void PrintTo(const TransitionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Transitions : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(Transitions, RaiseTheirEventsAndStatus)
{
    const TransitionCase& c = GetParam();
    Pages prev, cur;
    if (c.before)
        c.before(prev);
    if (c.after)
        c.after(cur);
    const DetectionResult r = run(prev, cur);
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.statusCode, c.code);
    EXPECT_EQ(r.cellText, c.cell);
}

// Rows are named by the last lambda, so each name must be a unique identifier. Rows pin orderings
// and thresholds: fans report in Fan1, Fan3, Fan2 order whatever order they are set in; a
// failed-disk event comes before a bad-sector event while the fatal status wins; a compare ending
// at position 1000 counts as completed against total 1128, a gap of 128, but stopped against 1129;
// a zero total shows 0% even with position 77; progress percent events carry an empty mail text.
INSTANTIATE_TEST_SUITE_P(
    Detection, Transitions,
    ::testing::Values(
        TransitionCase{"steady", {}, {}, {}, status::kOk, "OK"},
        TransitionCase{"hdd2_removed",
                       {},
                       [](Pages& p) { p.disk(2, 0); },
                       {{"HDD2 was removed: " + kDesc2, "HDD2 was removed: " + kDesc2}},
                       status::kSingleHdd,
                       "Single HDD"},
        TransitionCase{"hdd1_inserted",
                       [](Pages& p) { p.disk(1, 0); },
                       {},
                       {{"HDD1 was inserted: " + kDesc1, "HDD1 was inserted: " + kDesc1}},
                       status::kOk,
                       "OK"},
        TransitionCase{"hdd1_failed_once",
                       {},
                       [](Pages& p) { p.disk(1, 2); },
                       {{"HDD1 failed or stopped: " + kDesc1, "HDD1 failed or stopped: " + kDesc1}},
                       status::kError,
                       "Error"},
        TransitionCase{"hdd1_still_failed",
                       [](Pages& p) { p.disk(1, 2); },
                       [](Pages& p) { p.disk(1, 2); },
                       {},
                       status::kError,
                       "Error"},
        TransitionCase{"failed_then_removed",
                       [](Pages& p) { p.disk(1, 2); },
                       [](Pages& p) { p.disk(1, 0); },
                       {{"HDD1 was removed: " + kDesc1, "HDD1 was removed: " + kDesc1}},
                       status::kSingleHdd,
                       "Single HDD"},
        TransitionCase{"both_removed",
                       {},
                       [](Pages& p) { p.disk(1, 0).disk(2, 0).arrayState(0); },
                       {{"HDD1 was removed: " + kDesc1, "HDD1 was removed: " + kDesc1},
                        {"HDD2 was removed: " + kDesc2, "HDD2 was removed: " + kDesc2}},
                       status::kNoHdd,
                       "No HDD"},
        TransitionCase{"bad_sectors",
                       {},
                       [](Pages& p) { p.badSectors(2); },
                       {{"Bad sectors on HDD2: " + kDesc2, "Bad sectors on HDD2: " + kDesc2}},
                       status::kFatalError,
                       "Fatal error"},
        TransitionCase{"bad_sectors_beat_failed",
                       {},
                       [](Pages& p) { p.badSectors(2).disk(1, 2); },
                       {{"HDD1 failed or stopped: " + kDesc1, "HDD1 failed or stopped: " + kDesc1},
                        {"Bad sectors on HDD2: " + kDesc2, "Bad sectors on HDD2: " + kDesc2}},
                       status::kFatalError,
                       "Fatal error"},
        TransitionCase{"fans_in_byte_order",
                       {},
                       [](Pages& p) { p.env(en::kFan2, 0).env(en::kFan1, 0).env(en::kFan3, 0); },
                       {{"Fan1 failed.", "Fan1 failed"},
                        {"Fan3 failed.", "Fan3 failed"},
                        {"Fan2 failed.", "Fan2 failed"}},
                       status::kWarning,
                       "Warning"},
        TransitionCase{"fans_not_valid",
                       {},
                       [](Pages& p) { p.env(en::kFan1, 0).env(en::kFansValid, 0); },
                       {},
                       status::kOk,
                       "OK"},
        TransitionCase{"sensor_error_not_over_heat",
                       [](Pages& p) { p.env(en::kTemp1, 90); },
                       [](Pages& p) { p.env(en::kTemp1, 91).env(en::kTempState1, 0); },
                       {{"HDD1 temperature sensor error.", "HDD1 temperature sensor error"}},
                       status::kWarning,
                       "Warning"},
        TransitionCase{"sensor_error_stays_alarm",
                       [](Pages& p) { p.env(en::kTemp2, 91); },
                       [](Pages& p) { p.env(en::kTemp2, 95); },
                       {},
                       status::kWarning,
                       "Warning"},
        TransitionCase{"over_heat",
                       {},
                       [](Pages& p) { p.env(en::kTempState2, 0); },
                       {{"HDD2 over heat.", "HDD2 over heat"}},
                       status::kWarning,
                       "Warning"},
        TransitionCase{"no_sensor",
                       {},
                       [](Pages& p) { p.env(en::kTempState1, 0xFF).env(en::kTemp1, 200); },
                       {},
                       status::kOk,
                       "OK"},
        TransitionCase{"temperature_of_absent_disk",
                       [](Pages& p) { p.disk(2, 0); },
                       [](Pages& p) { p.disk(2, 0).env(en::kTempState2, 0); },
                       {},
                       status::kSingleHdd,
                       "Single HDD"},
        TransitionCase{"mirror_to_stripe_silent",
                       {},
                       [](Pages& p) { p.mode(layout::array::kModeStripe).arrayState(10); },
                       {},
                       status::kOk,
                       "OK"},
        TransitionCase{"normal_to_mirror",
                       [](Pages& p) { p.mode(layout::array::kModeNormal); },
                       {},
                       {{"RAID mode changed from Normal mode to Mirror mode!",
                         "RAID mode changed from Normal mode to Mirror mode!"}},
                       status::kOk,
                       "OK"},
        TransitionCase{
            "rebuild_from_hdd1",
            {},
            [](Pages& p) { p.arrayState(2).role(1, 0x30).operation(pg::kRebuild, 1000, 0); },
            {{"Rebuilding from HDD1 to HDD2.", "Rebuilding started"}},
            status::kOperationRunning,
            "Rebuilding  0%"},
        TransitionCase{
            "rebuild_from_hdd2",
            {},
            [](Pages& p) { p.arrayState(2).role(1, 0x20).operation(pg::kRebuild, 1000, 0); },
            {{"Rebuilding from HDD2 to HDD1.", "Rebuilding started"}},
            status::kOperationRunning,
            "Rebuilding  0%"},
        TransitionCase{"rebuild_completed",
                       [](Pages& p) { p.arrayState(2).operation(pg::kRebuild, 1000, 990); },
                       {},
                       {{"Rebuilding completed.", "Rebuilding completed"}},
                       status::kOk,
                       "OK"},
        TransitionCase{"rebuild_ended_by_removal",
                       [](Pages& p) { p.arrayState(2).operation(pg::kRebuild, 1000, 500); },
                       [](Pages& p) { p.arrayState(9).disk(2, 0); },
                       {{"HDD2 was removed: " + kDesc2, "HDD2 was removed: " + kDesc2}},
                       status::kSingleHdd,
                       "Single HDD"},
        TransitionCase{"compare_started",
                       {},
                       [](Pages& p) { p.arrayState(3).operation(pg::kCompare, 1000, 0); },
                       {{"Compare started.", "Compare started"}},
                       status::kOperationRunning,
                       "Comparing  0%"},
        TransitionCase{"compare_end_128_completed",
                       [](Pages& p) { p.operation(pg::kCompare, 1000, 500); },
                       [](Pages& p) { p.operation(0, 1128, 1000); },
                       {{"HDDs compare completed.", "HDDs compare completed."}},
                       status::kOk,
                       "OK"},
        TransitionCase{"compare_end_129_stopped",
                       [](Pages& p) { p.operation(pg::kCompare, 1000, 500); },
                       [](Pages& p) { p.operation(0, 1129, 1000); },
                       {{"HDDs compare stopped.", "HDDs compare stopped."}},
                       status::kOk,
                       "OK"},
        // A position past the total ended there: no unsigned wrap into "stopped".
        TransitionCase{"compare_end_past_total_completed",
                       [](Pages& p) { p.operation(pg::kCompare, 1000, 500); },
                       [](Pages& p) { p.operation(0, 1000, 1200); },
                       {{"HDDs compare completed.", "HDDs compare completed."}},
                       status::kOk,
                       "OK"},
        TransitionCase{"scan_end_past_total_completed",
                       [](Pages& p) { p.scan(2, 100); },
                       [](Pages& p) { p.scan(2, Pages::kDiskBlocks + 500).noOperation(); },
                       {{"HDD2 scan completed.", "HDD2 scan completed."}},
                       status::kOk,
                       "OK"},
        TransitionCase{"scan_started",
                       {},
                       [](Pages& p) { p.role(2, 0x41).scan(2, 0); },
                       {{"HDD2 scan started.", ""}},
                       status::kOperationRunning,
                       "HDD2 scanning  0%"},
        // Mirror mode: the scan measures against the logical drive.
        TransitionCase{"scan_completed",
                       [](Pages& p) { p.scan(1, 100); },
                       [](Pages& p) { p.scan(1, Pages::kDiskBlocks - 128).noOperation(); },
                       {{"HDD1 scan completed.", "HDD1 scan completed."}},
                       status::kOk,
                       "OK"},
        TransitionCase{"scan_stopped",
                       [](Pages& p) { p.scan(2, 100); },
                       [](Pages& p) { p.scan(2, 5000).noOperation(); },
                       {{"HDD2 scan stopped.", "HDD2 scan stopped."}},
                       status::kOk,
                       "OK"},
        // Outside mirror mode the disk's own capacity, aligned and less its tail.
        TransitionCase{"scan_completed_single_disk",
                       [](Pages& p) { p.mode(0).arrayState(0).scan(1, 100); },
                       [](Pages& p) {
                           // The scan end here is kDiskBlocks less 8192, whereas the mirror-mode
                           // scan_completed row ends at kDiskBlocks less 128.
                           p.mode(0).arrayState(0).scan(1, Pages::kDiskBlocks - 8192).noOperation();
                       },
                       {{"HDD1 scan completed.", "HDD1 scan completed."}},
                       status::kOk,
                       "OK"},
        TransitionCase{"total_zero_is_zero_percent",
                       {},
                       [](Pages& p) { p.arrayState(2).operation(pg::kRebuild, 0, 77); },
                       {{"Rebuilding started.", "Rebuilding started"}},
                       status::kOperationRunning,
                       "Rebuilding  0%"},
        // A faulty position past the end must not overflow the figures.
        TransitionCase{"position_past_end_is_full",
                       [](Pages& p) { p.arrayState(2).operation(pg::kRebuild, 100, 90); },
                       [](Pages& p) { p.arrayState(2).operation(pg::kRebuild, 100, 0xFFFFFFFF); },
                       {{"100% rebuilt.", ""}},
                       status::kOperationRunning,
                       "Rebuilding  100%"},
        TransitionCase{
            "alarm_beats_running_operation",
            [](Pages& p) { p.arrayState(2).operation(pg::kRebuild, 1000, 10); },
            [](Pages& p) { p.arrayState(2).operation(pg::kRebuild, 1000, 20).env(en::kFan1, 0); },
            {{"Fan1 failed.", "Fan1 failed"}},
            status::kWarning,
            "Warning"},
        TransitionCase{"single_disk_running_operation_stays_running",
                       [](Pages& p) { p.disk(2, 0).scan(1, 10); },
                       [](Pages& p) { p.disk(2, 0).scan(1, 20); },
                       {},
                       status::kOperationRunning,
                       "HDD1 scanning  0%"}),
    [](const auto& info) { return std::string(info.param.name); });

// For each event kind with its own filter flag, clearing that flag or the master switch must leave
// the event and its text unchanged and only empty its mail text.
TEST(Detection, MailFollowsTheFilterFlagsAndTheMasterSwitch)
{
    struct Case {
        const char* name;
        // A pointer to a Settings member lets one loop clear a different flag for each case.
        bool Settings::*flag;
        std::function<void(Pages&, Pages&)> change;
    };
    const std::vector<Case> cases = {
        {"insert", &Settings::insertNotify, [](Pages& a, Pages&) { a.disk(1, 0); }},
        {"fail", &Settings::failNotify, [](Pages&, Pages& b) { b.disk(1, 2); }},
        {"remove", &Settings::removeNotify, [](Pages&, Pages& b) { b.disk(1, 0); }},
        {"fan", &Settings::fanNotify, [](Pages&, Pages& b) { b.env(en::kFan1, 0); }},
        {"heat", &Settings::overHeatNotify, [](Pages&, Pages& b) { b.env(en::kTempState1, 0); }},
        {"rebuild", &Settings::rebuildNotify,
         [](Pages&, Pages& b) { b.arrayState(2).operation(pg::kRebuild, 10, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages prev, cur;
        c.change(prev, cur);
        Settings on = mailAll();
        Settings filtered = mailAll();
        filtered.*c.flag = false;
        Settings mailOff = mailAll();
        mailOff.enableMailNotify = false;
        const auto withMail = run(prev, cur, on);
        ASSERT_EQ(withMail.events.size(), 1u);
        EXPECT_FALSE(withMail.events[0].mail.isEmpty());
        // Both reduced settings must still yield exactly one event with the same text as when mail
        // is on.
        for (const Settings& s : {filtered, mailOff}) {
            const auto r = run(prev, cur, s);
            ASSERT_EQ(r.events.size(), 1u);
            EXPECT_EQ(r.events[0].text, withMail.events[0].text);
            EXPECT_TRUE(r.events[0].mail.isEmpty());
        }
    }
    // Bad sectors and mode changes have no filter beyond the master switch.
    Pages prev, cur;
    // A mode change from mode 0 to the default mode plus bad sectors on HDD1 give two events.
    prev.mode(0);
    cur.badSectors(1);
    // Every per-event flag is off but the master switch stays on, and both events must still be
    // mailed.
    Settings none = mailAll();
    none.failNotify = none.removeNotify = none.insertNotify = none.fanNotify = none.overHeatNotify =
        none.rebuildNotify = false;
    const auto r = run(prev, cur, none);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_FALSE(r.events[0].mail.isEmpty());
    EXPECT_FALSE(r.events[1].mail.isEmpty());
}

TEST(Detection, InitialPollNeverReportsInsertedInEitherMode)
{
    // Block mode: previous equals current. Per-page mode at start-up: the
    // previous bytes are the zeroed cache.
    for (const bool perPage : {false, true}) {
        SCOPED_TRACE(perPage ? "per-page" : "block");
        Pages cur;
        Pages prev = cur;
        // A zeroed previous cache would otherwise look as if every disk had just been inserted.
        if (perPage)
            prev.c = StatusCache{};
        // initialPoll suppresses the insertion events in both cases, and nothing else differs from
        // the default pages.
        const auto r = run(prev, cur, mailAll(), [](DetectionInput& in) { in.initialPoll = true; });
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(r.statusCode, status::kOk);
    }
}

// With initialPoll and a zeroed previous cache, faults already present are still reported: the
// failed HDD2, the running rebuild and its 50% mark.
TEST(Detection, InitialPerPagePollReportsWhatIsAlreadyWrong)
{
    Pages cur;
    cur.disk(2, 2).arrayState(2).operation(pg::kRebuild, 100, 50);
    Pages zero;
    zero.c = StatusCache{};
    const auto r = run(zero, cur, mailAll(), [](DetectionInput& in) { in.initialPoll = true; });
    std::vector<QString> texts;
    for (const auto& e : r.events)
        texts.push_back(e.text);
    // A page of zeros describes as one blank before the (empty) capacity.
    EXPECT_EQ(texts, (std::vector<QString>{"HDD2 failed or stopped: " + QStringLiteral(" "),
                                           "Rebuilding started.", "50% rebuilt."}));
    // kError despite the running rebuild: the failed disk decides the status over the operation in
    // progress.
    EXPECT_EQ(r.statusCode, status::kError);
}

// A jump from 0 to 35% reports only the highest ten-percent mark passed, 30, once, while the cell
// shows the actual 35%.
TEST(Detection, TenPercentEventsReportOnceForAJump)
{
    Pages prev, cur;
    prev.arrayState(2).operation(pg::kRebuild, 1000, 0);
    cur.arrayState(2).operation(pg::kRebuild, 1000, 350);
    auto r = run(prev, cur);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], (DetectedEvent{"30% rebuilt.", ""}));
    EXPECT_EQ(r.samples.lastReportedPercent, 30);
    EXPECT_EQ(r.cellText, "Rebuilding  35%");

    // 39 % stays quiet, 100 % is reported while the operation still runs.
    struct Step {
        // Position against a total of 1000; reported is the lastReportedPercent expected
        // afterwards.
        std::uint32_t current;
        std::vector<DetectedEvent> events;
        int reported;
    };
    // Carried between steps as a caller would between polls: 390 of 1000 is 39%, below the next
    // mark 40, so nothing is raised; 1000 reaches 100 once; a repeat at 1000 raises nothing since
    // 100 was already reported.
    int reported = 30;
    for (const Step& s :
         {Step{390, {}, 30}, Step{1000, {{"100% rebuilt.", ""}}, 100}, Step{1000, {}, 100}}) {
        Pages again = cur;
        again.operation(pg::kRebuild, 1000, s.current);
        // cur is the previous poll in each step, so every step is compared against the 35% page
        // rather than the step before it.
        const auto step = run(cur, again, mailAll(), [&](DetectionInput& in) {
            in.samples.lastReportedPercent = reported;
        });
        EXPECT_EQ(step.events, s.events);
        EXPECT_EQ(step.samples.lastReportedPercent, s.reported);
        reported = step.samples.lastReportedPercent;
    }
}

TEST(Detection, ScanPercentIsMailedAndCompareIsNot)
{
    Pages prev, cur;
    prev.scan(1, 0).role(1, 0x41);
    cur.scan(1, Pages::kDiskBlocks / 4).role(1, 0x41); // 25 % of the logical drive
    auto r = run(prev, cur);
    // 25% passes only the 20% mark, and scan percent events carry the same text as mail.
    EXPECT_EQ(r.events, (std::vector<DetectedEvent>{{"HDD1 20% scanned.", "HDD1 20% scanned."}}));

    Pages cprev, ccur;
    cprev.arrayState(3).operation(pg::kCompare, 100, 0);
    ccur.arrayState(3).operation(pg::kCompare, 100, 10);
    r = run(cprev, ccur);
    // Compare percent events have an empty mail text; 10 of 100 lands exactly on the 10% mark.
    EXPECT_EQ(r.events, (std::vector<DetectedEvent>{{"10% compared.", ""}}));
}

// With hasExtendedPage the scan position and total come from the extended page, 150 of 200 giving
// 75%, although the progress bytes hold position 0.
TEST(Detection, ScanWithExtendedPageUsesItsPositions)
{
    Pages prev, cur;
    prev.scan(2, 0);
    cur.scan(2, 0);
    writeBe32(cur.c.extendedPage.data() + layout::extended::kTotal, 200);
    writeBe32(cur.c.extendedPage.data() + layout::extended::kCurrent, 150);
    const auto r = run(prev, cur, mailAll(), [](DetectionInput& in) { in.hasExtendedPage = true; });
    EXPECT_EQ(r.cellText, "HDD2 scanning  75%");
    EXPECT_EQ(r.samples.samplePosLast, 150u);
}

TEST(Detection, ProgressSamplesShiftAndOperationEndsClearThem)
{
    Pages prev, cur;
    prev.arrayState(2).operation(pg::kRebuild, 1000, 100);
    cur.arrayState(2).operation(pg::kRebuild, 1000, 200);
    // First sample: both ends start at the current sample.
    auto r = run(prev, cur, mailAll(), [](DetectionInput& in) { in.nowTick = 5000; });
    // On the first sample both ticks take the current tick 5000 and both positions the current
    // 200; the first field is the reported mark, 20% of 1000.
    EXPECT_EQ(r.samples, (ProgressSamples{20, 5000, 5000, 200, 200}));
    // Next sample: the last becomes the previous.
    r = run(prev, cur, mailAll(), [](DetectionInput& in) {
        in.nowTick = 15000;
        in.samples = {20, 5000, 5000, 200, 200};
        writeBe32(in.current.progressPage.data() + pg::kCurrent, 400);
    });
    // The earlier tick and position stay at 5000 and 200 while the latest take 15000 and 400, and
    // 400 of 1000 raises the mark to 40.
    EXPECT_EQ(r.samples, (ProgressSamples{40, 5000, 15000, 200, 400}));

    Pages done;
    r = run(cur, done, mailAll(), [](DetectionInput& in) { in.samples = {50, 1, 2, 3, 4}; });
    // With no operation running, the reported mark and the earlier tick and position are zeroed;
    // the latest tick and position, 2 and 4, are kept.
    EXPECT_EQ(r.samples, (ProgressSamples{0, 0, 2, 0, 4}));
}

// An ended compare is always flagged, but the acknowledge command is only issued while both disks
// are present; with HDD2 removed the flag is set and no command follows.
TEST(Detection, CompareEndAcknowledgesOnlyWithBothDisks)
{
    Pages prev;
    prev.arrayState(3).operation(pg::kCompare, 100, 50);
    for (const bool bothPresent : {true, false}) {
        Pages cur;
        cur.operation(pg::kCompare, 100, 50).arrayState(1);
        if (!bothPresent)
            cur.disk(2, 0).arrayState(9);
        const auto r = run(prev, cur);
        EXPECT_TRUE(r.compareEnded);
        EXPECT_EQ(r.commands.size(), bothPresent ? 1u : 0u);
        if (bothPresent) {
            EXPECT_EQ(r.commands[0].kind, DetectedCommand::Kind::acknowledgeCompareEnd);
        }
    }
}

// The bad-sector event repeats on every poll while its alarm bit is set. A resume command at the
// following LBA is issued only when continueScan is set and the kind byte is 5, as in the table;
// for HDD2 at 0xFFFFFF the next LBA is 16777216, past 24 bits.
TEST(Detection, BadLbaRepeatsAndResumesTheScanWhenAllowed)
{
    struct Case {
        const char* name;
        std::uint8_t alarm;
        std::uint8_t kind;
        bool continueScan;
        std::vector<DetectedEvent> events;
        std::vector<DetectedCommand> commands;
    };
    const std::vector<Case> cases = {
        {"hdd1_resumes",
         en::kAlarmHdd1,
         5,
         true,
         {{"HDD1 has bad sector at LBA 4660.", ""}},
         {{DetectedCommand::Kind::resumeScanAt, Operation::ScanHdd1, 4661}}},
        {"hdd1_no_continue",
         en::kAlarmHdd1,
         5,
         false,
         {{"HDD1 has bad sector at LBA 4660.", ""}},
         {}},
        {"hdd1_other_kind",
         en::kAlarmHdd1,
         4,
         true,
         {{"HDD1 has bad sector at LBA 4660.", ""}},
         {}},
        {"both",
         en::kAlarmHdd1 | en::kAlarmHdd2,
         5,
         true,
         {{"HDD1 has bad sector at LBA 4660.", ""}, {"HDD2 has bad sector at LBA 16777215.", ""}},
         {{DetectedCommand::Kind::resumeScanAt, Operation::ScanHdd1, 4661},
          {DetectedCommand::Kind::resumeScanAt, Operation::ScanHdd2, 16777216}}},
    };
    // Both LBAs are shared by all cases; each case copies the page and sets the two kind bytes.
    BadSectorPage bad{};
    writeBe32(bad.data() + layout::badsector::kHdd1Lba, 4660);
    writeBe32(bad.data() + layout::badsector::kHdd2Lba, 0xFFFFFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages pages;
        pages.env(en::kBadSectorAlarm, c.alarm);
        BadSectorPage b = bad;
        b[layout::badsector::kHdd1Kind] = b[layout::badsector::kHdd2Kind] = c.kind;
        // Same bytes before and after: the event has no transition test.
        for (int poll = 0; poll < 2; ++poll) {
            // Two polls with identical bytes must give the same events and commands each time.
            const auto r = run(pages, pages, mailAll(), [&](DetectionInput& in) {
                in.badSectorPage = b;
                in.continueScan = c.continueScan;
            });
            EXPECT_EQ(r.events, c.events);
            EXPECT_EQ(r.commands, c.commands);
        }
    }
    // A failed bad-sector read raises nothing; an absent disk is not reported.
    Pages pages;
    pages.env(en::kBadSectorAlarm, en::kAlarmHdd1 | en::kAlarmHdd2).disk(2, 0);
    EXPECT_TRUE(run(pages, pages).events.empty());
    const auto r =
        run(pages, pages, mailAll(), [&](DetectionInput& in) { in.badSectorPage = bad; });
    EXPECT_EQ(r.events, (std::vector<DetectedEvent>{{"HDD1 has bad sector at LBA 4660.", ""}}));
}

TEST(Detection, UnreadPagesRaiseNothing)
{
    Pages prev, cur;
    cur.disk(1, 0).env(en::kFan1, 0).arrayState(2);
    // An empty processed set means no page counts as read this poll, so the removed disk, failed
    // fan and rebuild state in current raise no events.
    const auto r = run(prev, cur, mailAll(), [](DetectionInput& in) { in.processed = {}; });
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.statusCode, status::kNoHdd); // nothing read: no disk seen
}

TEST(Detection, MaskStateShowsFirmwareFailed)
{
    Pages p;
    p.arrayState(2).operation(pg::kRebuild, 100, 10);
    // The marker 'm' changes only the cell text; the status code still follows the running
    // rebuild.
    const auto r = run(p, p, mailAll(), [](DetectionInput& in) { in.stateMarker = 'm'; });
    EXPECT_EQ(r.cellText, "Firmware failed");
    EXPECT_EQ(r.statusCode, status::kOperationRunning);
}

TEST(Detection, DeviceTextsNeverCarryControlCharacters)
{
    Pages prev, cur;
    Pages::text(prev.c.hdd2Page.data() + layout::disk::kVendor, "EV\r\nIL\0XX");
    Pages::text(prev.c.hdd2Page.data() + layout::disk::kModel, "Mod\x1b[2Jel     ");
    cur = prev;
    // The removal is reported with the previous page's texts, where the odd bytes were written.
    cur.disk(2, 0);
    const auto r = run(prev, cur);
    ASSERT_EQ(r.events.size(), 1u);
    // Carriage return, line feed and ESC become blanks, and the NUL ends the vendor text so the
    // bytes after it are dropped.
    EXPECT_EQ(r.events[0].text, "HDD2 was removed: EV  IL Mod [2Jel 2.0  8.0 GB");
}

// Parts are trimmed of trailing blanks and joined by single blanks, with two blanks before the
// capacity; a blank or NUL-filled part adds no blank of its own, though a blank vendor still
// leaves one leading blank.
TEST(Detection, DiskDescriptionLeavesNoDoubleBlankForAnEmptyPart)
{
    struct Case {
        const char* name;
        std::string_view vendor, model, revision;
        const char* expected;
    };
    const std::string_view blanks16 = "                ";
    const Case cases[] = {
        {"all_parts", "ACME    ", "Disk One        ", "1.0 ", "ACME Disk One 1.0  8.0 GB"},
        {"blank_model", "ACME    ", blanks16, "1.0 ", "ACME 1.0  8.0 GB"},
        {"blank_vendor", "        ", "Disk One        ", "1.0 ", " Disk One 1.0  8.0 GB"},
        {"blank_revision", "ACME    ", "Disk One        ", "    ", "ACME Disk One  8.0 GB"},
        {"all_blank", "        ", blanks16, "    ", "  8.0 GB"},
        {"zero_model", "ACME    ", std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), "1.0 ",
         "ACME 1.0  8.0 GB"},
    };
    for (const Case& c : cases) {
        Pages p;
        std::uint8_t* page = p.diskPage(1);
        Pages::text(page + layout::disk::kVendor, c.vendor);
        Pages::text(page + layout::disk::kModel, c.model);
        Pages::text(page + layout::disk::kRevision, c.revision);
        EXPECT_EQ(describeDisk(page), QString::fromLatin1(c.expected)) << c.name;
    }
}

// A fixed-seed linear congruential generator gives the same bytes on every run, so a failing round
// reproduces and its number is printed.
TEST(Detection, ArbitraryDeviceBytesGiveCleanTextsAndAKnownCode)
{
    // Whatever a faulty enclosure sends: no crash, texts without control
    // characters, a status code from the table.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    Settings settings = mailAll();
    for (int round = 0; round < 2000; ++round) {
        DetectionInput in;
        for (auto* cache : {&in.previous, &in.current}) {
            auto* bytes = reinterpret_cast<std::uint8_t*>(cache);
            for (std::size_t i = 0; i < sizeof(StatusCache); ++i)
                bytes[i] = next();
        }
        BadSectorPage bad{};
        for (auto& b : bad)
            b = next();
        in.badSectorPage = bad;
        // Alternates between the extended-page and plain progress paths from round to round.
        in.hasExtendedPage = round % 2;
        in.continueScan = true;
        in.samples.lastReportedPercent = next();
        const auto r = detectEvents(in, settings);
        // Status codes from the table lie between -1 and 5.
        EXPECT_GE(r.statusCode, -1);
        EXPECT_LE(r.statusCode, 5);
        for (const auto& e : r.events)
            for (const QString& text : {e.text, e.mail})
                for (const QChar c : text)
                    ASSERT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x7F) << round;
    }
}

TEST(ArrangementWarning, MessagesByCondition)
{
    struct Case {
        const char* name;
        std::function<void(Pages&)> set;
        const char* message; // null: none
    };
    // In mode 4, role 0x40 on HDD2 with HDD1 absent asks to move the disk while 0x60 gives
    // nothing; degraded state 9 warns only when HDD2's flags byte is 0x01.
    const std::vector<Case> cases = {
        {"healthy", {}, nullptr},
        {"move", [](Pages& p) { p.mode(4).disk(1, 0).role(2, 0x40); },
         "Please move Disk2 to Disk1!"},
        {"move_role_not_in_set", [](Pages& p) { p.mode(4).disk(1, 0).role(2, 0x60); }, nullptr},
        {"exchange", [](Pages& p) { p.mode(4).role(1, 0).role(2, 0x90); },
         "Please exchange Disk1 and Disk2, then it will automatically rebuild from Disk1 to "
         "Disk2!"},
        {"new_and_target", [](Pages& p) { p.mode(4).role(1, 0).role(2, 0x20); },
         "Disk1 -> new, Disk2 -> Rebuild target"},
        {"degraded_candidate",
         [](Pages& p) { p.arrayState(9).diskPage(2)[layout::disk::kFlags] = 0x01; },
         "Please make sure the Disk2 as Target disk.\r\nIf Disk2 set as Target disk, please Click "
         "\"Rebuild\" button."},
        {"degraded_not_candidate", [](Pages& p) { p.arrayState(9); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p;
        if (c.set)
            c.set(p);
        // Host 2 and target 5 appear only in the message header, followed by a blank line.
        const auto m = arrangementWarning(p.c, 2, 5);
        if (!c.message) {
            EXPECT_FALSE(m.has_value());
            continue;
        }
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(*m,
                  QStringLiteral("Host: 2, Target: 5\r\n\r\n") + QString::fromLatin1(c.message));
    }
}

TEST(StatusSummary, DiskLinesAndFans)
{
    Pages p;
    p.disk(2, 0).badSectors(1).env(en::kFan3, 0).env(en::kFansValid, 0);
    // An absent disk gets its own line, and Fan3 is listed here although kFansValid is cleared.
    EXPECT_EQ(statusSummaryDiskLines(p.c), (QStringList{"HDD1 has bad sectors. (" + kDesc1 + ")",
                                                        "HDD2 does not exist.", "Fan3 failed."}));
    Pages q;
    q.role(1, 0x30)
        .role(2, 0x21)
        .disk(2, 7)
        .env(en::kMonitored, 0)
        .env(en::kFansValid, 0)
        .env(en::kFan1, 0);
    // With kMonitored also cleared, no line appears for the cleared Fan1, and disk 2 in state 7 is
    // described by its role.
    EXPECT_EQ(statusSummaryDiskLines(q.c),
              (QStringList{"HDD1 is rebuilding as primary. (" + kDesc1 + ")",
                           "HDD2 is scanning. (" + kDesc2 + ")"}));
}

TEST(StatusSummary, DiskCodes)
{
    struct Case {
        std::uint8_t state, role, bad;
        int code;
    };
    // States 0 and 2 fix the code before role and bad sectors are looked at; in state 1, bad
    // sectors give 3, otherwise roles 0x41 to 0x70 give 4 to 10 and 0x80 gives 1; state 7 with
    // role 0 gives 7.
    for (const Case c :
         {Case{0, 0x40, 1, 0}, Case{2, 0x40, 1, 2}, Case{1, 0x41, 1, 3}, Case{1, 0x41, 0, 4},
          Case{1, 0x20, 0, 5}, Case{1, 0x30, 0, 6}, Case{1, 0x40, 0, 7}, Case{1, 0x50, 0, 8},
          Case{1, 0x60, 0, 9}, Case{1, 0x70, 0, 10}, Case{1, 0x80, 0, 1}, Case{7, 0x00, 0, 7}}) {
        Pages p;
        p.disk(1, c.state).role(1, c.role).badSectors(1, c.bad);
        EXPECT_EQ(summaryDiskCode(p.c.hdd1Page.data()), c.code)
            << int(c.state) << ' ' << int(c.role);
    }
}

} // namespace
} // namespace th::test
