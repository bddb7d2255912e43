#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// Prometheus metrics of the monitor: a plain snapshot of the last poll, its
// rendering in the text exposition format (version 0.0.4) and the atomic
// file write for node_exporter's textfile collector. docs/metrics.md lists
// every series with its labels and codes.
namespace th::metrics {

/// TCP port of the metrics endpoint.
inline constexpr std::uint16_t kDefaultPort = 9587;
/// Content-Type of a rendered exposition.
inline constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

/// The background operation an enclosure runs (progress page byte 1).
enum class Operation { None, Rebuild, Compare, Scan };

/// One disk bay; the bays are HDD1 and HDD2 (label disk="1", "2").
struct DiskMetrics {
    bool present = false; ///< the bay holds a disk (working or failed)
    int state = 0;        ///< disk page byte 1: 0 no disk, 1 working, 2 failed or stopped
    std::uint64_t capacityBytes = 0; ///< block count x block size; 0 when absent
};

/// A temperature sensor ("hdd1", "hdd2"): listed while it has a disk and
/// the enclosure reports the sensor.
struct TemperatureMetrics {
    QByteArray sensor;
    int celsius = 0;
    bool overHeat = false;    ///< the enclosure reports over heat for it
    bool sensorError = false; ///< reading above 90: no temperature sample is given
};

/// A fan ("fan1", "fan2", "fan3"): listed while the enclosure reports its
/// state as OK or failed (disabled and absent fans are left out).
struct FanMetrics {
    QByteArray fan;
    bool ok = false;
};

/// One enclosure as the last poll saw it. Texts are raw bytes as the device
/// or the system gives them; the renderer makes them safe.
struct EnclosureMetrics {
    int bus = 0; ///< host adapter number
    int target = 0;
    QByteArray vendor;   ///< logical drive vendor, without trailing blanks
    QByteArray model;    ///< logical drive model
    QByteArray revision; ///< firmware revision
    QByteArray adapter;  ///< host adapter (driver) name
    /// False once the enclosure stopped answering; the other values are
    /// then those of its last good read.
    bool up = true;
    int arrayStatus = 1; ///< status list code: -1 operation running, 0 "No HDD" .. 5 "Warning"
    int arrayMode = 0;   ///< array page byte 1: 0 normal, 1 mirror, 2 JBOD, 3 stripe, 4 NULL
    int arrayState = 0;  ///< array page byte 3: logical drive state 0..11
    std::array<DiskMetrics, 2> disks{};
    std::vector<TemperatureMetrics> temperatures;
    std::vector<FanMetrics> fans;
    Operation operation = Operation::None;
    double operationProgress = 0.0; ///< 0 to 1 of the running operation
};

/// A counter by stable event name ("disk-failed", ...).
struct EventCount {
    QByteArray event;
    std::uint64_t count = 0;
};

/// A Prometheus histogram with fixed upper bounds.
class Histogram {
public:
    /// 5 ms to 10 s, the usual Prometheus defaults.
    Histogram();
    /// bounds ascending, without +Inf.
    explicit Histogram(std::vector<double> bounds);

    /// Counts value in the first bucket whose bound is at or above it; NaN is
    /// ignored.
    void observe(double value);

    [[nodiscard]] const std::vector<double>& bounds() const { return bounds_; }
    /// Per bucket, not cumulative; one more than bounds() (the last is +Inf).
    [[nodiscard]] const std::vector<std::uint64_t>& counts() const { return counts_; }
    [[nodiscard]] double sum() const { return sum_; }
    [[nodiscard]] std::uint64_t count() const { return count_; }

private:
    std::vector<double> bounds_;
    std::vector<std::uint64_t> counts_;
    double sum_ = 0.0;
    std::uint64_t count_ = 0;
};

/// Everything one rendering shows: the enclosures of the last poll and the
/// monitor's own counters.
struct Snapshot {
    std::vector<EnclosureMetrics> enclosures;
    std::vector<EventCount> events; ///< rendered in this order
    std::uint64_t mailFailures = 0;
    std::uint64_t hookFailures = 0;
    Histogram pollDuration; ///< seconds per poll cycle
    /// End of the last poll cycle, seconds since 1970 (UTC); 0 before the first.
    double lastPollTimestampSeconds = 0.0;
    double pollPeriodSeconds = 10.0; ///< the poll interval setting
    bool paused = false;
};

/// The snapshot in the Prometheus text exposition format 0.0.4: every
/// family with its HELP and TYPE lines, label values escaped and made valid
/// UTF-8 (invalid bytes and control characters other than line feed become
/// U+FFFD). Pure.
[[nodiscard]] QByteArray renderMetrics(const Snapshot& snapshot);

/// Replaces the file at path with bytes: a temporary file in the same
/// directory is written, synced and renamed over it, so a reader sees the
/// old or the new content, never a part. Returns an error text, empty on
/// success; on error the old file is left as it was.
[[nodiscard]] QString writeTextfileAtomically(const QString& path, const QByteArray& bytes);

} // namespace th::metrics
