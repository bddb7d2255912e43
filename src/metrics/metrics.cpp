/*
 * Renders one Snapshot as Prometheus text exposition and writes such text to a file.
 * renderMetrics() builds the bus and target label text of each enclosure once. It then emits the
 * metric families in a fixed order, each as HELP and TYPE lines followed by its samples. All
 * output goes through a Writer that formats straight into one preallocated QByteArray. Histogram
 * collects poll durations, which are rendered as cumulative buckets, and writeTextfileAtomically()
 * replaces the target file as a whole, returning an error text or an empty string.
 */
#include "metrics/metrics.h"

#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace th::metrics {

namespace {

// Prometheus' default histogram buckets (seconds).
constexpr std::array kDefaultBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                       0.5,   1.0,  2.5,   5.0,  10.0};

// Room to begin with per enclosure: its ~25 samples of about 65 bytes.
constexpr qsizetype kBytesPerEnclosure = 1600;
// HELP and TYPE lines, the histogram and the monitor's own samples.
constexpr qsizetype kFixedBytes = 4096;
// Room for one bus="B",target="T" text; the Writer grows past it if needed.
constexpr qsizetype kEnclosureLabelBytes = 64;

// In the operation families each enclosure gets one sample per entry here, in this order.
constexpr std::array<std::pair<Operation, std::string_view>, 3> kOperations = {{
    {Operation::Rebuild, "rebuild"},
    {Operation::Compare, "compare"},
    {Operation::Scan, "scan"},
}};

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Writes the exposition straight into the buffer of a QByteArray: a scrape
// renders some thousand small pieces, and QByteArray::append per piece would
// cost more than the formatting itself.
class Writer {
public:
    /// Appends to out, with room for expected bytes to begin with.
    Writer(QByteArray& out, qsizetype expected)
        : out_(out)
    {
        // Grows the array by expected bytes at once and writes from the old end; until finish()
        // the bytes past p_ are unwritten filler, so every Writer must end with finish().
        const qsizetype used = out_.size();
        out_.resize(used + expected);
        p_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    // Not copyable: p_ and end_ point into out_'s buffer, and two writers would overwrite each
    // other.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    /// Cuts the array to what was written; the writer is done with it.
    void finish() { out_.resize(p_ - out_.constData()); }

    void text(std::string_view s)
    {
        const auto n = static_cast<qsizetype>(s.size());
        ensure(n);
        std::memcpy(p_, s.data(), s.size());
        p_ += n;
    }
    void bytes(const QByteArray& b) { text(std::string_view(b.constData(), b.size())); }
    void ch(char c)
    {
        ensure(1);
        *p_++ = c;
    }

    template <typename Int> void integer(Int value)
    {
        constexpr qsizetype kDigits = 24;
        // 24 bytes hold any 64-bit integer: at most 20 digits and a sign.
        ensure(kDigits);
        p_ = std::to_chars(p_, p_ + kDigits, value).ptr;
    }

    // Prometheus spells the special values +Inf, -Inf and NaN.
    void real(double value)
    {
        // Special values bypass to_chars, which would spell them inf and nan.
        if (std::isnan(value)) {
            text("NaN");
        } else if (std::isinf(value)) {
            text(value > 0 ? "+Inf" : "-Inf");
        } else {
            // to_chars without a format gives the shortest text that reads back as the same
            // double, which fits in 32 bytes, for example the 24 characters of
            // -2.2250738585072014e-308.
            constexpr qsizetype kDigits = 32;
            ensure(kDigits);
            p_ = std::to_chars(p_, p_ + kDigits, value).ptr;
        }
    }

    void flag(bool value) { ch(value ? '1' : '0'); }

    // A label value: backslash, double quote and line feed escaped as the
    // format says; invalid UTF-8 and other control characters replaced, so
    // that a hostile device text can neither break the line nor the parser.
    void labelValue(const QByteArray& value)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(value.constData());
        const qsizetype n = value.size();
        // Fast path: a value made only of printable ASCII other than backslash and quote is copied
        // unchanged.
        const bool plain = std::all_of(p, p + n, [](unsigned char c) {
            return c >= 0x20 && c < 0x7F && c != '\\' && c != '"';
        });
        if (plain) {
            bytes(value);
            return;
        }
        qsizetype i = 0;
        while (i < n) {
            const unsigned char c = p[i];
            if (c < 0x80) {
                switch (c) {
                case '\\':
                    text("\\\\");
                    break;
                case '"':
                    text("\\\"");
                    break;
                case '\n':
                    text("\\n");
                    break;
                default:
                    // Other control bytes and DEL become U+FFFD, so a, 0x01, b is written as a, EF
                    // BF BD, b.
                    if (c < 0x20 || c == 0x7F)
                        text(kReplacement);
                    else
                        ch(static_cast<char>(c));
                }
                ++i;
                continue;
            }
            // A non-zero length guarantees that many bytes are present, which keeps the p[i + 1]
            // read in the C1 check below in range.
            const qsizetype length = utf8SequenceLength(p + i, n - i);
            // A lead byte that starts no well-formed sequence is replaced and the scan moves on by
            // one byte, so each stray continuation byte after it is replaced as well.
            if (length == 0) {
                text(kReplacement);
                ++i;
                continue;
            }
            // C1 control characters (U+0080..U+009F) are no printable text either.
            if (c == 0xC2 && p[i + 1] < 0xA0)
                text(kReplacement);
            else
                text(std::string_view(reinterpret_cast<const char*>(p + i),
                                      static_cast<std::size_t>(length)));
            i += length;
        }
    }

private:
    // Length of the well-formed UTF-8 sequence at p (2 to 4), or 0 when the
    // bytes there are not one (overlong forms, surrogates, beyond U+10FFFF,
    // truncated).
    static qsizetype utf8SequenceLength(const unsigned char* p, qsizetype left)
    {
        // The second-byte limits exclude what a plain range test lets through: E0 needs A0 or more
        // (no overlong forms), ED at most 9F (no surrogates), F0 at least 90 (no overlong forms),
        // F4 at most 8F (nothing past U+10FFFF). For example, ED A0 80 returns 0.
        const unsigned char c = p[0];
        qsizetype length = 0;
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            // Continuation bytes 80..BF, the always-overlong leads C0 and C1, and F5 and above
            // start no sequence.
            return 0;
        }
        // left < length catches a sequence cut off by the end of the value before any later byte
        // is read.
        if (left < length || p[1] < low || p[1] > high)
            return 0;
        for (qsizetype k = 2; k < length; ++k) {
            if (p[k] < 0x80 || p[k] > 0xBF)
                return 0;
        }
        return length;
    }

    void ensure(qsizetype n)
    {
        if (end_ - p_ < n)
            grow(n);
    }

    // Doubles the array or adds n plus 256, whichever is larger, then recomputes both pointers
    // because resize() may move the buffer. For example, size 4096 with 4090 used and 24 needed
    // becomes max(8192, 4370) = 8192.
    void grow(qsizetype n)
    {
        const qsizetype used = p_ - out_.constData();
        out_.resize(std::max(2 * out_.size(), used + n + kMinimumGrowth));
        p_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    static constexpr qsizetype kMinimumGrowth = 256;

    QByteArray& out_;
    char* p_ = nullptr;
    char* end_ = nullptr;
};

// HELP and TYPE lines that head each family; help texts are literals and are written without
// escaping.
void family(Writer& w, std::string_view name, std::string_view type, std::string_view help)
{
    w.text("# HELP ");
    w.text(name);
    w.ch(' ');
    w.text(help);
    w.text("\n# TYPE ");
    w.text(name);
    w.ch(' ');
    w.text(type);
    w.ch('\n');
}

// "name{bus="0",target="1"" without the closing brace, so that callers can
// add labels.
void open(Writer& w, std::string_view name, const QByteArray& enclosureLabels)
{
    w.text(name);
    w.ch('{');
    w.bytes(enclosureLabels);
}

void closeWithInteger(Writer& w, std::int64_t value)
{
    w.text("} ");
    w.integer(value);
    w.ch('\n');
}

void enclosureGauge(Writer& w, std::string_view name, const QByteArray& labels, std::int64_t value)
{
    open(w, name, labels);
    closeWithInteger(w, value);
}

// bay is zero-based and the disk label counts from 1, so bay 0 is written as disk="1".
void diskGauge(Writer& w, std::string_view name, const QByteArray& labels, std::size_t bay,
               std::int64_t value)
{
    open(w, name, labels);
    w.text(",disk=\"");
    w.integer(bay + 1);
    w.ch('"');
    closeWithInteger(w, value);
}

// As open(), with one more label.
void openWithLabel(Writer& w, std::string_view name, const QByteArray& labels,
                   std::string_view label, const QByteArray& labelValue)
{
    open(w, name, labels);
    w.ch(',');
    w.text(label);
    w.text("=\"");
    w.labelValue(labelValue);
    w.ch('"');
}

void plainSample(Writer& w, std::string_view name, std::uint64_t value)
{
    w.text(name);
    w.ch(' ');
    w.integer(value);
    w.ch('\n');
}

double clampedRatio(double ratio)
{
    if (!(ratio > 0.0)) // also NaN
        return 0.0;
    return std::min(ratio, 1.0);
}

} // namespace

Histogram::Histogram()
    : Histogram(std::vector<double>(kDefaultBounds.begin(), kDefaultBounds.end()))
{
}

// bounds must ascend for the lower_bound in observe(); counts_ has one slot more than bounds_, for
// values above the last bound.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      counts_(bounds_.size() + 1, 0)
{
}

void Histogram::observe(double value)
{
    // NaN is dropped entirely, counted neither in a bucket nor in the sum or count.
    if (std::isnan(value))
        return;
    // lower_bound finds the first bound not below value, so a value equal to a bound counts in
    // that bound's bucket, as le means. With the default bounds, 0.1 lands in index 4 and 20 in
    // index 11, the overflow slot.
    const auto at = std::lower_bound(bounds_.begin(), bounds_.end(), value);
    ++counts_[static_cast<std::size_t>(at - bounds_.begin())];
    sum_ += value;
    ++count_;
}

QByteArray renderMetrics(const Snapshot& s)
{
    // bus="B",target="T" of each enclosure, built once for all its samples.
    std::vector<QByteArray> labels;
    labels.reserve(s.enclosures.size());
    for (const EnclosureMetrics& e : s.enclosures) {
        QByteArray l;
        Writer lw(l, kEnclosureLabelBytes);
        lw.text("bus=\"");
        lw.integer(e.bus);
        lw.text("\",target=\"");
        lw.integer(e.target);
        lw.ch('"');
        lw.finish();
        labels.push_back(std::move(l));
    }

    QByteArray out;
    // First size estimate: 3 enclosures give 4096 + 3 * 1600 = 8896 bytes; longer output grows the
    // array as it goes.
    Writer w(out, kFixedBytes + kBytesPerEnclosure * static_cast<qsizetype>(s.enclosures.size()));
    const std::size_t count = s.enclosures.size();

    family(w, "twinharbor_enclosure_info", "gauge",
           "Identity of an enclosure: logical drive vendor, model, firmware revision and host "
           "adapter; always 1.");
    for (std::size_t i = 0; i < count; ++i) {
        const EnclosureMetrics& e = s.enclosures[i];
        // Identity texts come from the device, so each goes through labelValue() escaping.
        open(w, "twinharbor_enclosure_info", labels[i]);
        w.text(",vendor=\"");
        w.labelValue(e.vendor);
        w.text("\",model=\"");
        w.labelValue(e.model);
        w.text("\",revision=\"");
        w.labelValue(e.revision);
        w.text("\",adapter=\"");
        w.labelValue(e.adapter);
        // Info samples always have the value 1; the labels carry the information.
        w.text("\"} 1\n");
    }

    family(w, "twinharbor_enclosure_up", "gauge",
           "1 while the enclosure answers, 0 once it stopped answering.");
    for (std::size_t i = 0; i < count; ++i)
        enclosureGauge(w, "twinharbor_enclosure_up", labels[i], s.enclosures[i].up);

    family(w, "twinharbor_array_status", "gauge",
           "Status list code: -1 operation running, 0 No HDD, 1 OK, 2 Error, 3 Fatal error, "
           "4 Single HDD, 5 Warning.");
    for (std::size_t i = 0; i < count; ++i)
        enclosureGauge(w, "twinharbor_array_status", labels[i], s.enclosures[i].arrayStatus);

    family(w, "twinharbor_array_mode", "gauge",
           "RAID mode: 0 normal, 1 mirror, 2 JBOD, 3 stripe, 4 disks in a wrong arrangement.");
    for (std::size_t i = 0; i < count; ++i)
        enclosureGauge(w, "twinharbor_array_mode", labels[i], s.enclosures[i].arrayMode);

    family(w, "twinharbor_array_state", "gauge",
           "Logical drive state: 0 and 6 normal active, 1 mirror active, 2 rebuilding, "
           "3 comparing, 4 JBOD active, 5 JBOD failed, 7 normal failed, 8 mirror failed, "
           "9 degraded, 10 stripe active, 11 stripe failed.");
    for (std::size_t i = 0; i < count; ++i)
        enclosureGauge(w, "twinharbor_array_state", labels[i], s.enclosures[i].arrayState);

    family(w, "twinharbor_disk_present", "gauge", "1 when the bay holds a disk.");
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t d = 0; d < s.enclosures[i].disks.size(); ++d)
            diskGauge(w, "twinharbor_disk_present", labels[i], d, s.enclosures[i].disks[d].present);
    }

    family(w, "twinharbor_disk_state", "gauge",
           "Disk state: 0 no disk, 1 working, 2 failed or stopped.");
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t d = 0; d < s.enclosures[i].disks.size(); ++d)
            diskGauge(w, "twinharbor_disk_state", labels[i], d, s.enclosures[i].disks[d].state);
    }

    family(w, "twinharbor_disk_capacity_bytes", "gauge", "Capacity of the disk in bytes.");
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t d = 0; d < s.enclosures[i].disks.size(); ++d) {
            open(w, "twinharbor_disk_capacity_bytes", labels[i]);
            w.text(",disk=\"");
            w.integer(d + 1);
            w.text("\"} ");
            w.integer(s.enclosures[i].disks[d].capacityBytes);
            w.ch('\n');
        }
    }

    family(w, "twinharbor_temperature_celsius", "gauge",
           "Disk temperature in degrees Celsius; no sample while the sensor is in error.");
    for (std::size_t i = 0; i < count; ++i) {
        for (const TemperatureMetrics& t : s.enclosures[i].temperatures) {
            // A sensor in error gives no temperature sample, while its overheat sample below is
            // still written.
            if (t.sensorError)
                continue;
            openWithLabel(w, "twinharbor_temperature_celsius", labels[i], "sensor", t.sensor);
            closeWithInteger(w, t.celsius);
        }
    }

    family(w, "twinharbor_temperature_overheat", "gauge",
           "1 while the enclosure reports over heat for the sensor.");
    for (std::size_t i = 0; i < count; ++i) {
        for (const TemperatureMetrics& t : s.enclosures[i].temperatures) {
            openWithLabel(w, "twinharbor_temperature_overheat", labels[i], "sensor", t.sensor);
            closeWithInteger(w, t.overHeat);
        }
    }

    family(w, "twinharbor_fan_ok", "gauge", "1 while the fan works, 0 when it failed.");
    for (std::size_t i = 0; i < count; ++i) {
        for (const FanMetrics& f : s.enclosures[i].fans) {
            openWithLabel(w, "twinharbor_fan_ok", labels[i], "fan", f.fan);
            closeWithInteger(w, f.ok);
        }
    }

    family(w, "twinharbor_operation_running", "gauge",
           "1 while the operation (rebuild, compare, scan) runs.");
    for (std::size_t i = 0; i < count; ++i) {
        // Three samples per enclosure, one per operation in kOperations; at most one of them is 1,
        // the one equal to the enclosure's operation.
        for (const auto& [operation, name] : kOperations) {
            open(w, "twinharbor_operation_running", labels[i]);
            w.text(",operation=\"");
            w.text(name);
            w.text("\"} ");
            w.flag(s.enclosures[i].operation == operation);
            w.ch('\n');
        }
    }

    family(w, "twinharbor_operation_progress_ratio", "gauge",
           "Progress of the running operation from 0 to 1; 0 for an operation that does not "
           "run.");
    for (std::size_t i = 0; i < count; ++i) {
        const EnclosureMetrics& e = s.enclosures[i];
        for (const auto& [operation, name] : kOperations) {
            open(w, "twinharbor_operation_progress_ratio", labels[i]);
            w.text(",operation=\"");
            w.text(name);
            w.text("\"} ");
            // Operations that are not running report 0, whatever operationProgress holds.
            w.real(e.operation == operation ? clampedRatio(e.operationProgress) : 0.0);
            w.ch('\n');
        }
    }

    family(w, "twinharbor_events_total", "counter", "Events detected, by event name.");
    // Event counts carry only the event label, without enclosure labels.
    for (const EventCount& e : s.events) {
        w.text("twinharbor_events_total{event=\"");
        w.labelValue(e.event);
        w.text("\"} ");
        w.integer(e.count);
        w.ch('\n');
    }

    family(w, "twinharbor_mail_failures_total", "counter",
           "Notification mails that could not be sent.");
    plainSample(w, "twinharbor_mail_failures_total", s.mailFailures);

    family(w, "twinharbor_hook_failures_total", "counter",
           "Event program runs that failed, timed out or could not start.");
    plainSample(w, "twinharbor_hook_failures_total", s.hookFailures);

    family(w, "twinharbor_poll_duration_seconds", "histogram",
           "Duration of a poll cycle over all enclosures in seconds.");
    {
        const Histogram& h = s.pollDuration;
        std::uint64_t cumulative = 0;
        // Buckets are written cumulatively, so counts 1, 0, 2 print as 1, 1, 3; the overflow slot
        // is not printed by itself but is included in the +Inf bucket, which uses the total count.
        for (std::size_t b = 0; b < h.bounds().size(); ++b) {
            cumulative += h.counts()[b];
            w.text("twinharbor_poll_duration_seconds_bucket{le=\"");
            w.real(h.bounds()[b]);
            w.text("\"} ");
            w.integer(cumulative);
            w.ch('\n');
        }
        w.text("twinharbor_poll_duration_seconds_bucket{le=\"+Inf\"} ");
        w.integer(h.count());
        w.text("\ntwinharbor_poll_duration_seconds_sum ");
        w.real(h.sum());
        w.text("\ntwinharbor_poll_duration_seconds_count ");
        w.integer(h.count());
        w.ch('\n');
    }

    family(w, "twinharbor_poll_period_seconds", "gauge", "Configured interval between polls.");
    w.text("twinharbor_poll_period_seconds ");
    w.real(s.pollPeriodSeconds);
    w.ch('\n');

    family(w, "twinharbor_last_poll_timestamp_seconds", "gauge",
           "Time the last poll cycle ended, in seconds since 1970; 0 before the first.");
    w.text("twinharbor_last_poll_timestamp_seconds ");
    w.real(s.lastPollTimestampSeconds);
    w.ch('\n');

    family(w, "twinharbor_paused", "gauge",
           "1 while monitoring is paused for the desktop program.");
    plainSample(w, "twinharbor_paused", s.paused ? 1 : 0);

    w.finish();
    return out;
}

// Returns an empty QString on success, otherwise a message naming the path and the error.
QString writeTextfileAtomically(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes a temporary file beside the target, syncs it to disk
    // on commit and renames it over the target; a failure leaves the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Cannot write \"%1\": %2").arg(path, error);
    }
    if (!file.commit())
        return QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
    return {};
}

} // namespace th::metrics
