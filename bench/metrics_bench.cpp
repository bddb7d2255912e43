// Metrics: rendering the exposition of 32 enclosures (a full device table),
// what every scrape and every textfile write costs. Target: at most 100 us.
#include "metrics/metrics.h"

#include <benchmark/benchmark.h>

namespace {

using namespace th::metrics;

// Enclosure i sits on bus i / 16 and target i % 16, so the 32 enclosures fill targets 0 to 15 on
// buses 0 and 1; for example, i = 17 gives bus 1, target 1.
constexpr int kEnclosures = 32;
constexpr int kTargetsPerBus = 16;

// Builds the same 32 two-disk, three-fan enclosures every time. Every fourth one (i = 0, 4, …, 28,
// so 8 of them) is switched to a running rebuild at 0.4375 progress, which puts both array states
// into the rendered output.
Snapshot fullTable()
{
    Snapshot s;
    for (int i = 0; i < kEnclosures; ++i) {
        EnclosureMetrics e;
        e.bus = i / kTargetsPerBus;
        e.target = i % kTargetsPerBus;
        e.vendor = "DUPLEX";
        e.model = "DG-2000 MIRROR";
        e.revision = "1.2A";
        e.adapter = i % 2 == 0 ? "sym53c8xx" : "usb-storage";
        e.arrayMode = 1;
        e.arrayState = 1;
        e.disks = {DiskMetrics{true, 1, 500'107'862'016}, DiskMetrics{true, 1, 500'107'862'016}};
        e.temperatures = {TemperatureMetrics{"hdd1", 38, false, false},
                          TemperatureMetrics{"hdd2", 41, false, false}};
        e.fans = {FanMetrics{"fan1", true}, FanMetrics{"fan2", true}, FanMetrics{"fan3", true}};
        if (i % 4 == 0) {
            e.arrayStatus = -1;
            e.arrayState = 2;
            e.operation = Operation::Rebuild;
            e.operationProgress = 0.4375;
        }
        s.enclosures.push_back(e);
    }
    s.events = {EventCount{"disk-failed", 3}, EventCount{"disk-removed", 5},
                EventCount{"disk-inserted", 5}, EventCount{"rebuild-started", 8},
                EventCount{"rebuild-completed", 7}};
    // 1000 observations from 0 to 0.999 s in 1 ms steps spread the poll-duration samples across
    // the range instead of stacking them in one value.
    for (int i = 0; i < 1000; ++i)
        s.pollDuration.observe(0.001 * i);
    s.lastPollTimestampSeconds = 1'712'345'678.125;
    return s;
}

void BM_RenderMetrics_32Enclosures(benchmark::State& state)
{
    const Snapshot snapshot = fullTable();
    std::size_t bytes = 0;
    // Only the render is timed, because the snapshot is built once above. The bytes counter keeps
    // the size of the last output.
    for (auto _ : state) {
        const QByteArray out = renderMetrics(snapshot);
        bytes = static_cast<std::size_t>(out.size());
        benchmark::DoNotOptimize(out.constData());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderMetrics_32Enclosures)->Unit(benchmark::kMicrosecond);

} // namespace
