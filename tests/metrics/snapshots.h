#pragma once

#include "metrics/metrics.h"

namespace th::metrics::test {

/// A healthy mirror: both disks working, two sensors, two fans.
inline EnclosureMetrics healthyMirror(int bus, int target)
{
    EnclosureMetrics e;
    e.bus = bus;
    e.target = target;
    e.vendor = "DUPLEX";
    e.model = "DG-2000 MIRROR";
    e.revision = "1.2A";
    e.adapter = "sym53c8xx";
    e.arrayStatus = 1;
    e.arrayMode = 1;
    e.arrayState = 1;
    e.disks = {DiskMetrics{true, 1, 500'107'862'016}, DiskMetrics{true, 1, 500'107'862'016}};
    e.temperatures = {TemperatureMetrics{"hdd1", 38, false, false},
                      TemperatureMetrics{"hdd2", 41, false, false}};
    e.fans = {FanMetrics{"fan1", true}, FanMetrics{"fan2", true}};
    return e;
}

/// Every kind of series with samples: a rebuilding mirror, a failed disk
/// beside an over-heating one, a failed fan, an enclosure that stopped
/// answering, device texts with quotes, backslashes, line breaks, control
/// bytes and invalid UTF-8, events and poll durations.
inline Snapshot richSnapshot()
{
    Snapshot s;
    EnclosureMetrics rebuilding = healthyMirror(0, 0);
    rebuilding.arrayStatus = -1;
    rebuilding.arrayState = 2;
    rebuilding.operation = Operation::Rebuild;
    rebuilding.operationProgress = 0.37;
    s.enclosures.push_back(rebuilding);

    EnclosureMetrics failing = healthyMirror(0, 3);
    failing.vendor = "Evil\"Co\\";
    failing.model = "line1\nline2\r\t\x01\x7f";
    failing.revision = QByteArray("\xff\xfe\xc0\xaf\xed\xa0\x80", 7);
    failing.adapter = "usb-storage \xc3\xa9\xc2\x85";
    failing.arrayStatus = 2;
    failing.arrayState = 9;
    failing.disks[1] = DiskMetrics{true, 2, 500'107'862'016};
    failing.temperatures[0].overHeat = true;
    failing.temperatures[0].celsius = 61;
    failing.temperatures[1].sensorError = true;
    failing.temperatures[1].celsius = 255;
    failing.fans[1].ok = false;
    failing.fans.push_back(FanMetrics{"fan3", true});
    s.enclosures.push_back(failing);

    EnclosureMetrics gone = healthyMirror(1, 5);
    gone.up = false;
    gone.arrayMode = 3;
    gone.arrayState = 10;
    gone.adapter = "sim1";
    s.enclosures.push_back(gone);

    EnclosureMetrics removed = healthyMirror(1, 6);
    removed.arrayStatus = 4;
    removed.arrayState = 9;
    removed.disks[0] = DiskMetrics{};
    removed.temperatures.erase(removed.temperatures.begin());
    removed.operation = Operation::Scan;
    removed.operationProgress = 1.5; // past the end: shown as 1
    s.enclosures.push_back(removed);

    s.events = {EventCount{"disk-failed", 1}, EventCount{"disk-removed", 2},
                EventCount{"rebuild-started", 1}, EventCount{"odd\"event\n", 4}};
    s.mailFailures = 3;
    s.hookFailures = 1;
    for (const double seconds : {0.004, 0.02, 0.02, 0.3, 1.7, 12.0})
        s.pollDuration.observe(seconds);
    s.lastPollTimestampSeconds = 1'700'000'000.25;
    s.pollPeriodSeconds = 10;
    s.paused = false;
    return s;
}

} // namespace th::metrics::test
