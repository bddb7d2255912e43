/*
 * renderMetrics turns a Snapshot into Prometheus text exposition, and these tests check it three
 * ways. A single healthy enclosure is compared byte for byte with the full expected text. The rich
 * snapshot from snapshots.h is checked for structure: valid UTF-8, no carriage return, and HELP
 * and TYPE lines ahead of every sample's family. A table of Case entries each edits a snapshot
 * holding one healthyMirror at 0:1 and compares only the sample lines of one family, which
 * samplesOf cuts out of the rendering. The table's test names are built from each case's
 * description.
 */
#include "metrics/metrics.h"
#include "snapshots.h"

#include <gtest/gtest.h>

#include <QStringDecoder>

#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace th::metrics {
namespace {

using test::healthyMirror;
using test::richSnapshot;

/// The sample lines of one family (name followed by '{' or ' ', or by
/// "_bucket", "_sum", "_count" for a histogram), in order.
std::vector<std::string> samplesOf(const QByteArray& exposition, const std::string& name)
{
    // Comment lines begin with '#', so they never match a family name and are never returned.
    std::vector<std::string> lines;
    std::istringstream in(exposition.toStdString());
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test.
        if (line.rfind(name, 0) != 0)
            continue;
        const std::string rest = line.substr(name.size());
        // The character after the name must begin labels, a value, or a histogram suffix, which
        // keeps longer families that share the prefix out. Asking for "twinharbor_disk" drops
        // "twinharbor_disk_present{...}", because its rest starts with "_present".
        if (rest.starts_with('{') || rest.starts_with(' ') || rest.starts_with("_bucket{")
            || rest.starts_with("_sum ") || rest.starts_with("_count "))
            lines.push_back(line);
    }
    return lines;
}

// Concatenates piece times times; a zero or negative count gives an empty string. The long-text
// case uses it to build the 20,000 escaped quotes it expects.
std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(RenderMetrics, OneEnclosureInFull)
{
    Snapshot s;
    s.enclosures.push_back(healthyMirror(0, 1));
    s.events = {EventCount{"disk-inserted", 2}};
    s.mailFailures = 1;
    // With the default bounds, 0.02 first counts in the 0.025 bucket and 0.3 in the 0.5 bucket.
    // That gives the cumulative 1 and 2 seen below, a sum of 0.32 and a count of 2.
    s.pollDuration.observe(0.02);
    s.pollDuration.observe(0.3);
    s.lastPollTimestampSeconds = 1'700'000'000.5;
    s.pollPeriodSeconds = 10;

    // Every family appears even at zero, such as hook failures and paused, and each operation row
    // reads 0 because nothing runs.
    const std::string expected =
        R"exp(# HELP twinharbor_enclosure_info Identity of an enclosure: logical drive vendor, model, firmware revision and host adapter; always 1.
# TYPE twinharbor_enclosure_info gauge
twinharbor_enclosure_info{bus="0",target="1",vendor="DUPLEX",model="DG-2000 MIRROR",revision="1.2A",adapter="sym53c8xx"} 1
# HELP twinharbor_enclosure_up 1 while the enclosure answers, 0 once it stopped answering.
# TYPE twinharbor_enclosure_up gauge
twinharbor_enclosure_up{bus="0",target="1"} 1
# HELP twinharbor_array_status Status list code: -1 operation running, 0 No HDD, 1 OK, 2 Error, 3 Fatal error, 4 Single HDD, 5 Warning.
# TYPE twinharbor_array_status gauge
twinharbor_array_status{bus="0",target="1"} 1
# HELP twinharbor_array_mode RAID mode: 0 normal, 1 mirror, 2 JBOD, 3 stripe, 4 disks in a wrong arrangement.
# TYPE twinharbor_array_mode gauge
twinharbor_array_mode{bus="0",target="1"} 1
# HELP twinharbor_array_state Logical drive state: 0 and 6 normal active, 1 mirror active, 2 rebuilding, 3 comparing, 4 JBOD active, 5 JBOD failed, 7 normal failed, 8 mirror failed, 9 degraded, 10 stripe active, 11 stripe failed.
# TYPE twinharbor_array_state gauge
twinharbor_array_state{bus="0",target="1"} 1
# HELP twinharbor_disk_present 1 when the bay holds a disk.
# TYPE twinharbor_disk_present gauge
twinharbor_disk_present{bus="0",target="1",disk="1"} 1
twinharbor_disk_present{bus="0",target="1",disk="2"} 1
# HELP twinharbor_disk_state Disk state: 0 no disk, 1 working, 2 failed or stopped.
# TYPE twinharbor_disk_state gauge
twinharbor_disk_state{bus="0",target="1",disk="1"} 1
twinharbor_disk_state{bus="0",target="1",disk="2"} 1
# HELP twinharbor_disk_capacity_bytes Capacity of the disk in bytes.
# TYPE twinharbor_disk_capacity_bytes gauge
twinharbor_disk_capacity_bytes{bus="0",target="1",disk="1"} 500107862016
twinharbor_disk_capacity_bytes{bus="0",target="1",disk="2"} 500107862016
# HELP twinharbor_temperature_celsius Disk temperature in degrees Celsius; no sample while the sensor is in error.
# TYPE twinharbor_temperature_celsius gauge
twinharbor_temperature_celsius{bus="0",target="1",sensor="hdd1"} 38
twinharbor_temperature_celsius{bus="0",target="1",sensor="hdd2"} 41
# HELP twinharbor_temperature_overheat 1 while the enclosure reports over heat for the sensor.
# TYPE twinharbor_temperature_overheat gauge
twinharbor_temperature_overheat{bus="0",target="1",sensor="hdd1"} 0
twinharbor_temperature_overheat{bus="0",target="1",sensor="hdd2"} 0
# HELP twinharbor_fan_ok 1 while the fan works, 0 when it failed.
# TYPE twinharbor_fan_ok gauge
twinharbor_fan_ok{bus="0",target="1",fan="fan1"} 1
twinharbor_fan_ok{bus="0",target="1",fan="fan2"} 1
# HELP twinharbor_operation_running 1 while the operation (rebuild, compare, scan) runs.
# TYPE twinharbor_operation_running gauge
twinharbor_operation_running{bus="0",target="1",operation="rebuild"} 0
twinharbor_operation_running{bus="0",target="1",operation="compare"} 0
twinharbor_operation_running{bus="0",target="1",operation="scan"} 0
# HELP twinharbor_operation_progress_ratio Progress of the running operation from 0 to 1; 0 for an operation that does not run.
# TYPE twinharbor_operation_progress_ratio gauge
twinharbor_operation_progress_ratio{bus="0",target="1",operation="rebuild"} 0
twinharbor_operation_progress_ratio{bus="0",target="1",operation="compare"} 0
twinharbor_operation_progress_ratio{bus="0",target="1",operation="scan"} 0
# HELP twinharbor_events_total Events detected, by event name.
# TYPE twinharbor_events_total counter
twinharbor_events_total{event="disk-inserted"} 2
# HELP twinharbor_mail_failures_total Notification mails that could not be sent.
# TYPE twinharbor_mail_failures_total counter
twinharbor_mail_failures_total 1
# HELP twinharbor_hook_failures_total Event program runs that failed, timed out or could not start.
# TYPE twinharbor_hook_failures_total counter
twinharbor_hook_failures_total 0
# HELP twinharbor_poll_duration_seconds Duration of a poll cycle over all enclosures in seconds.
# TYPE twinharbor_poll_duration_seconds histogram
twinharbor_poll_duration_seconds_bucket{le="0.005"} 0
twinharbor_poll_duration_seconds_bucket{le="0.01"} 0
twinharbor_poll_duration_seconds_bucket{le="0.025"} 1
twinharbor_poll_duration_seconds_bucket{le="0.05"} 1
twinharbor_poll_duration_seconds_bucket{le="0.1"} 1
twinharbor_poll_duration_seconds_bucket{le="0.25"} 1
twinharbor_poll_duration_seconds_bucket{le="0.5"} 2
twinharbor_poll_duration_seconds_bucket{le="1"} 2
twinharbor_poll_duration_seconds_bucket{le="2.5"} 2
twinharbor_poll_duration_seconds_bucket{le="5"} 2
twinharbor_poll_duration_seconds_bucket{le="10"} 2
twinharbor_poll_duration_seconds_bucket{le="+Inf"} 2
twinharbor_poll_duration_seconds_sum 0.32
twinharbor_poll_duration_seconds_count 2
# HELP twinharbor_poll_period_seconds Configured interval between polls.
# TYPE twinharbor_poll_period_seconds gauge
twinharbor_poll_period_seconds 10
# HELP twinharbor_last_poll_timestamp_seconds Time the last poll cycle ended, in seconds since 1970; 0 before the first.
# TYPE twinharbor_last_poll_timestamp_seconds gauge
twinharbor_last_poll_timestamp_seconds 1700000000.5
# HELP twinharbor_paused 1 while monitoring is paused for the desktop program.
# TYPE twinharbor_paused gauge
twinharbor_paused 0
)exp";
    // The comparison is exact. Family order, label order, number formatting such as 0.32 and
    // 1700000000.5, and the final newline are all part of what is checked.
    EXPECT_EQ(renderMetrics(s).toStdString(), expected);
}

// What promtool checks too, for machines without it: valid UTF-8, one
// sample a line, and HELP and TYPE ahead of every family's samples.
TEST(RenderMetrics, HostileSnapshotGivesValidUtf8AndDeclaredFamilies)
{
    const QByteArray text = renderMetrics(richSnapshot());
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The stateful decoder sets hasError on any invalid byte sequence, and that flag is checked
    // after the whole text is decoded.
    const QString decoded = utf8(text);
    EXPECT_FALSE(utf8.hasError());
    EXPECT_FALSE(decoded.contains(QChar(u'\r')));

    std::set<std::string> helped, typed;
    std::istringstream in(text.toStdString());
    int samples = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# HELP ")) {
            // Takes the family name between "# HELP " and the next space. For example, "# HELP
            // twinharbor_fan_ok 1 while..." yields "twinharbor_fan_ok".
            helped.insert(line.substr(7, line.find(' ', 7) - 7));
        } else if (line.starts_with("# TYPE ")) {
            typed.insert(line.substr(7, line.find(' ', 7) - 7));
        } else {
            // The sample name runs up to the first '{' or space.
            std::string name = line.substr(0, line.find_first_of("{ "));
            // A suffix is stripped only when the full name is not itself declared, so
            // "twinharbor_poll_duration_seconds_bucket" maps to its histogram family, while a
            // declared family whose own name ends in a suffix would stay as it is.
            for (const char* suffix : {"_bucket", "_sum", "_count"}) {
                if (name.ends_with(suffix) && !helped.contains(name))
                    name.resize(name.size() - std::strlen(suffix));
            }
            EXPECT_TRUE(helped.contains(name) && typed.contains(name)) << line;
            ++samples;
        }
    }
    // Requiring more than 100 samples keeps the check from passing on a rendering that is nearly
    // empty.
    EXPECT_GT(samples, 100);
}

struct Case {
    // Serves as the failure label and, through the name generator below, as the test name.
    const char* what;
    std::function<void(Snapshot&)> change; ///< applied to one healthy enclosure at 0:1
    // Only lines of this family are compared, in rendering order, so a case states every sample of
    // that family and no others.
    std::string family;
    std::vector<std::string> samples;
};

// googletest uses this overload to print a parameter, so a failing case shows its description
// instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class RenderCase : public testing::TestWithParam<Case> {};

TEST_P(RenderCase, Samples)
{
    Snapshot s;
    s.enclosures.push_back(healthyMirror(0, 1));
    // Every case starts from the same snapshot, one healthy mirror at 0:1, so the expected lines
    // differ from OneEnclosureInFull only by the change.
    GetParam().change(s);
    EXPECT_EQ(samplesOf(renderMetrics(s), GetParam().family), GetParam().samples);
}

const std::vector<Case> kCases = {
    {"quotes and backslashes are escaped",
     [](Snapshot& s) {
         // A quote becomes \" and a backslash becomes \\, so the lone trailing backslash of the
         // model must not escape the closing quote.
         s.enclosures[0].vendor = "Evil\"Co";
         s.enclosures[0].model = "C:\\disk\\";
         s.enclosures[0].revision = "\"\\\"";
     },
     "twinharbor_enclosure_info",
     {R"(twinharbor_enclosure_info{bus="0",target="1",vendor="Evil\"Co",model="C:\\disk\\",revision="\"\\\"",adapter="sym53c8xx"} 1)"}},
    {"a line feed is escaped, so the sample stays on one line",
     [](Snapshot& s) { s.enclosures[0].model = "DG\n# TYPE fake counter\nfake 1"; },
     "twinharbor_enclosure_info",
     {R"(twinharbor_enclosure_info{bus="0",target="1",vendor="DUPLEX",model="DG\n# TYPE fake counter\nfake 1",revision="1.2A",adapter="sym53c8xx"} 1)"}},
    {"carriage return, tab, NUL, DEL and C1 controls become U+FFFD",
     [](Snapshot& s) {
         // The explicit length of 11 keeps the embedded NUL. The \r, \t, NUL, DEL and the two-byte
         // C1 character each become one U+FFFD, three bytes in UTF-8.
         s.enclosures[0].vendor = QByteArray("a\rb\tc\0d\x7f"
                                             "e\xc2\x85",
                                             11);
     },
     "twinharbor_enclosure_info",
     {"twinharbor_enclosure_info{bus=\"0\",target=\"1\",vendor=\"a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD"
      "c\xEF\xBF\xBD"
      "d\xEF\xBF\xBD"
      "e\xEF\xBF\xBD\",model=\"DG-2000 MIRROR\",revision=\"1.2A\",adapter=\"sym53c8xx\"} 1"}},
    {"invalid UTF-8 becomes U+FFFD byte by byte; valid UTF-8 is kept",
     [](Snapshot& s) {
         // The 8 invalid bytes give 1 + 2 + 3 + 2 = 8 replacement characters, one per byte,
         // whereas the three valid characters pass through unchanged.
         s.enclosures[0].vendor = "\xff"                                  // never valid
                                  "\xc0\xaf"                              // overlong '/'
                                  "\xed\xa0\x80"                          // a surrogate
                                  "\xe2\x82"                              // cut short
                                  "\xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xbe"; // é € 💾
     },
     "twinharbor_enclosure_info",
     {"twinharbor_enclosure_info{bus=\"0\",target=\"1\",vendor=\""
      "\xEF\xBF\xBD"
      "\xEF\xBF\xBD\xEF\xBF\xBD"
      "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
      "\xEF\xBF\xBD\xEF\xBF\xBD"
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xbe"
      "\",model=\"DG-2000 MIRROR\",revision=\"1.2A\",adapter=\"sym53c8xx\"} 1"}},
    {"a multi-byte sequence cut at the end of the text",
     [](Snapshot& s) { s.enclosures[0].adapter = "ahc\xf0\x9f\x92"; },
     "twinharbor_enclosure_info",
     {"twinharbor_enclosure_info{bus=\"0\",target=\"1\",vendor=\"DUPLEX\",model=\"DG-2000 "
      "MIRROR\",revision=\"1.2A\",adapter=\"ahc\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"} 1"}},
    {"a hostile sensor name is escaped",
     [](Snapshot& s) {
         // The quote and the line feed are escaped, and the \x01 control becomes U+FFFD. The third
         // field, true, is what the expected sample value 1 follows.
         s.enclosures[0].temperatures = {TemperatureMetrics{"t\"1\n\x01", 40, true, false}};
     },
     "twinharbor_temperature_overheat",
     {"twinharbor_temperature_overheat{bus=\"0\",target=\"1\",sensor=\"t\\\"1\\n\xEF\xBF\xBD\"} "
      "1"}},
    {"a hostile fan name is escaped",
     [](Snapshot& s) {
         // The single backslash of the name is rendered as two, and the false flag gives fan_ok 0.
         s.enclosures[0].fans = {FanMetrics{"f\\", false}};
     },
     "twinharbor_fan_ok",
     {R"(twinharbor_fan_ok{bus="0",target="1",fan="f\\"} 0)"}},
    {"a hostile event name is escaped",
     [](Snapshot& s) {
         // Events render in the order the snapshot lists them, not sorted.
         s.events = {EventCount{"e\"v\n", 7}, EventCount{"disk-failed", 1}};
     },
     "twinharbor_events_total",
     {R"(twinharbor_events_total{event="e\"v\n"} 7)",
      R"(twinharbor_events_total{event="disk-failed"} 1)"}},
    {"texts longer than the room reserved for them",
     [](Snapshot& s) {
         // 20,000 quotes grow to 40,000 characters once escaped, and nothing is cut, however long
         // the text.
         s.enclosures[0].vendor = QByteArray(20'000, '"');
         s.enclosures[0].model = QByteArray(20'000, 'M');
     },
     "twinharbor_enclosure_info",
     {"twinharbor_enclosure_info{bus=\"0\",target=\"1\",vendor=\"" + repeated("\\\"", 20'000)
      + "\",model=\"" + std::string(20'000, 'M')
      + "\",revision=\"1.2A\",adapter=\"sym53c8xx\"} 1"}},
    {"an offline enclosure reports up 0",
     [](Snapshot& s) { s.enclosures[0].up = false; },
     "twinharbor_enclosure_up",
     {R"(twinharbor_enclosure_up{bus="0",target="1"} 0)"}},
    {"bus and target of several enclosures, in snapshot order",
     [](Snapshot& s) {
         s.enclosures.push_back(healthyMirror(12, 15));
         // A running operation is shown in the status family as -1, and the enclosures keep
         // snapshot order, 0:1 before 12:15.
         s.enclosures[1].arrayStatus = -1;
     },
     "twinharbor_array_status",
     {R"(twinharbor_array_status{bus="0",target="1"} 1)",
      R"(twinharbor_array_status{bus="12",target="15"} -1)"}},
    {"a failed and an absent disk",
     [](Snapshot& s) {
         // The first disk is present with state 2 and the given capacity, while a
         // value-initialised DiskMetrics renders as state 0.
         s.enclosures[0].disks = {DiskMetrics{true, 2, 250'059'350'016}, DiskMetrics{}};
     },
     "twinharbor_disk_state",
     {R"(twinharbor_disk_state{bus="0",target="1",disk="1"} 2)",
      R"(twinharbor_disk_state{bus="0",target="1",disk="2"} 0)"}},
    {"a sensor in error has no temperature sample",
     [](Snapshot& s) {
         // A sensor flagged in error drops out of the celsius family entirely, which leaves only
         // hdd2's 41.
         s.enclosures[0].temperatures[0] = TemperatureMetrics{"hdd1", 255, false, true};
     },
     "twinharbor_temperature_celsius",
     {R"(twinharbor_temperature_celsius{bus="0",target="1",sensor="hdd2"} 41)"}},
    {"over heat",
     [](Snapshot& s) { s.enclosures[0].temperatures[1].overHeat = true; },
     "twinharbor_temperature_overheat",
     {R"(twinharbor_temperature_overheat{bus="0",target="1",sensor="hdd1"} 0)",
      R"(twinharbor_temperature_overheat{bus="0",target="1",sensor="hdd2"} 1)"}},
    {"a failed fan",
     [](Snapshot& s) { s.enclosures[0].fans[1].ok = false; },
     "twinharbor_fan_ok",
     {R"(twinharbor_fan_ok{bus="0",target="1",fan="fan1"} 1)",
      R"(twinharbor_fan_ok{bus="0",target="1",fan="fan2"} 0)"}},
    {"a running compare",
     [](Snapshot& s) {
         s.enclosures[0].operation = Operation::Compare;
         // Only the compare row reads 1. The other two operations still get their own rows with 0.
         s.enclosures[0].operationProgress = 0.25;
     },
     "twinharbor_operation_running",
     {R"(twinharbor_operation_running{bus="0",target="1",operation="rebuild"} 0)",
      R"(twinharbor_operation_running{bus="0",target="1",operation="compare"} 1)",
      R"(twinharbor_operation_running{bus="0",target="1",operation="scan"} 0)"}},
    {"progress of the running operation only, kept within 0 to 1",
     [](Snapshot& s) {
         s.enclosures[0].operation = Operation::Scan;
         // 1.5 is clamped to 1 for the running scan. The NaN of the running rebuild renders as 0,
         // and the third enclosure's 0.5 is ignored because nothing runs there.
         s.enclosures[0].operationProgress = 1.5;
         s.enclosures.push_back(healthyMirror(0, 2));
         s.enclosures[1].operation = Operation::Rebuild;
         s.enclosures[1].operationProgress = std::numeric_limits<double>::quiet_NaN();
         s.enclosures.push_back(healthyMirror(0, 3));
         s.enclosures[2].operationProgress = 0.5; // nothing runs: no progress
     },
     "twinharbor_operation_progress_ratio",
     {R"(twinharbor_operation_progress_ratio{bus="0",target="1",operation="rebuild"} 0)",
      R"(twinharbor_operation_progress_ratio{bus="0",target="1",operation="compare"} 0)",
      R"(twinharbor_operation_progress_ratio{bus="0",target="1",operation="scan"} 1)",
      R"(twinharbor_operation_progress_ratio{bus="0",target="2",operation="rebuild"} 0)",
      R"(twinharbor_operation_progress_ratio{bus="0",target="2",operation="compare"} 0)",
      R"(twinharbor_operation_progress_ratio{bus="0",target="2",operation="scan"} 0)",
      R"(twinharbor_operation_progress_ratio{bus="0",target="3",operation="rebuild"} 0)",
      R"(twinharbor_operation_progress_ratio{bus="0",target="3",operation="compare"} 0)",
      R"(twinharbor_operation_progress_ratio{bus="0",target="3",operation="scan"} 0)"}},
    {"histogram buckets are cumulative; a value on a bound counts in its bucket",
     [](Snapshot& s) {
         // With bounds 0.1 and 1: 0.05 and 0.1 fill the first bucket (2), and 0.5 brings the next
         // to 3. 3.0 reaches only +Inf (4). The NaN is left out of both the count and the sum, so
         // the sum is 0.05 + 0.1 + 0.5 + 3.0 = 3.65.
         s.pollDuration = Histogram({0.1, 1.0});
         for (const double v : {0.05, 0.1, 0.5, 3.0, std::numeric_limits<double>::quiet_NaN()})
             s.pollDuration.observe(v);
     },
     "twinharbor_poll_duration_seconds",
     {R"(twinharbor_poll_duration_seconds_bucket{le="0.1"} 2)",
      R"(twinharbor_poll_duration_seconds_bucket{le="1"} 3)",
      R"(twinharbor_poll_duration_seconds_bucket{le="+Inf"} 4)",
      "twinharbor_poll_duration_seconds_sum 3.65", "twinharbor_poll_duration_seconds_count 4"}},
    {"paused, with no poll yet",
     [](Snapshot& s) {
         s.paused = true;
         // A zero timestamp, meaning no poll yet, must not stop the paused flag from rendering as
         // 1.
         s.lastPollTimestampSeconds = 0;
     },
     "twinharbor_paused",
     {"twinharbor_paused 1"}},
    {"a poll time with milliseconds",
     [](Snapshot& s) { s.lastPollTimestampSeconds = 1'712'345'678.123; },
     "twinharbor_last_poll_timestamp_seconds",
     {"twinharbor_last_poll_timestamp_seconds 1712345678.123"}},
};

INSTANTIATE_TEST_SUITE_P(Table, RenderCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Every character that is not a letter or digit becomes '_', so "over
                             // heat" becomes "over_heat", since googletest accepts only such
                             // names. The cast to unsigned char keeps isalnum defined for bytes
                             // above 127.
                             std::string name;
                             for (const char* c = info.param.what; *c != 0; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
} // namespace th::metrics
