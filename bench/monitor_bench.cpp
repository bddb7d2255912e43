// Monitoring costs: one enclosure's pass through event detection, a whole
// poll of 32 simulated enclosures against the bare status-block reads it is
// made of, and one refresh of the information page.
#include "common/big_endian.h"
#include "device/discovery.h"
#include "device/status_pages.h"
#include "monitor/detection.h"
#include "monitor/poller.h"
#include "monitor/ui/information_page.h"
#include "support/sim_fixture.h"
#include "thirty_two_enclosures.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace th;

StatusCache healthyPages()
{
    StatusCache c{};
    for (auto* p : {c.hdd1Page.data(), c.hdd2Page.data()}) {
        p[layout::disk::kState] = 1;
        std::memcpy(p + layout::disk::kVendor, "HITACHI HDS722516VLAT80 V34O", 28);
        writeBe32(p + layout::disk::kCapacity, 321'672'960);
        writeBe16(p + layout::disk::kBlockSize, 512);
    }
    c.arrayPage[layout::array::kRaidMode] = 1;
    c.arrayPage[layout::array::kState] = 2;
    writeBe32(c.arrayPage.data() + layout::array::kCapacity, 321'672'960);
    c.progressPage[layout::progress::kOperation] = 1;
    writeBe32(c.progressPage.data() + layout::progress::kTotal, 321'672'960);
    c.environmentPage[layout::environment::kMonitored] = 1;
    c.environmentPage[layout::environment::kFansValid] = 1;
    c.environmentPage[layout::environment::kFan1] = 1;
    c.environmentPage[layout::environment::kFan2] = 1;
    c.environmentPage[layout::environment::kFan3] = 1;
    c.environmentPage[layout::environment::kTempState1] = 1;
    c.environmentPage[layout::environment::kTempState2] = 1;
    return c;
}

/// Detection, status code and the cache copies of one enclosure's poll,
/// with a rebuild moving on by one percent and crossing ten-percent marks.
void BM_ProcessOneEnclosurePoll(benchmark::State& state)
{
    const Settings settings;
    DeviceEntry entry;
    entry.cache = healthyPages();
    std::array<std::uint8_t, page::kStatusBlockLong> block{};
    std::uint32_t position = 0;
    std::uint32_t tick = 0;
    for (auto _ : state) {
        position = (position + 3'216'729) % 321'672'960;
        tick += 10'000;
        std::memcpy(block.data(), &entry.cache, block.size());
        writeBe32(block.data() + page::kBlockProgress + layout::progress::kCurrent, position);
        DetectionInput in;
        in.previous = entry.cache;
        std::memcpy(&entry.cache, block.data(), block.size());
        in.current = entry.cache;
        in.nowTick = tick;
        in.samples = {entry.lastReportedPercent, entry.sampleTickPrev, entry.sampleTickLast,
                      entry.samplePosPrev, entry.samplePosLast};
        const DetectionResult r = detectEvents(in, settings);
        entry.lastReportedPercent = r.samples.lastReportedPercent % 100;
        entry.lastStatusCode = r.statusCode;
        benchmark::DoNotOptimize(r.cellText.size());
    }
}
BENCHMARK(BM_ProcessOneEnclosurePoll);

using bench::realPause;
using bench::thirtyTwoEnclosures;

/// A timed poll of 32 enclosures in block mode, with the real 10 ms pause
/// after every command. Compare with BM_Bare32StatusBlockReads.
void BM_Poll32EnclosuresBlockMode(benchmark::State& state)
{
    test::SimBusFixture simulator(thirtyTwoEnclosures(), &systemClock(), realPause);
    simulator.transport.load();
    DeviceTable table;
    (void)scanEnclosures(simulator.transport, simulator.commands, table);
    Settings settings;
    settings.saveLogHours = 0;
    NoStatusList queries;
    DiscardEvents events;
    Poller poller(table, simulator.commands, systemClock(), settings, events, events, queries);
    poller.runInitialPoll();
    for (auto _ : state)
        poller.pollAll();
    state.counters["enclosures"] = table.count;
}
BENCHMARK(BM_Poll32EnclosuresBlockMode)->Unit(benchmark::kMillisecond)->Iterations(5);

/// The floor of a block-mode poll: one status-block read per enclosure and
/// its pause, nothing else.
void BM_Bare32StatusBlockReads(benchmark::State& state)
{
    test::SimBusFixture simulator(thirtyTwoEnclosures(), &systemClock(), realPause);
    simulator.transport.load();
    std::array<std::uint8_t, page::kStatusBlockLong> block{};
    for (auto _ : state)
        for (std::uint8_t ha = 0; ha < 2; ++ha)
            for (std::uint8_t t = 0; t < 16; ++t)
                benchmark::DoNotOptimize(simulator.commands.readStatusPage(
                    {ha, t, 0}, page::kStatusBlock, block.data(), page::kStatusBlockLong));
}
BENCHMARK(BM_Bare32StatusBlockReads)->Unit(benchmark::kMillisecond)->Iterations(5);

QApplication& app()
{
    static int argc = 1;
    static char name[] = "monitor_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    // The offscreen platform's notes about window hints would drown the table.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static QApplication application(argc, argv);
    return application;
}

/// A poll's refresh of the information page during a rebuild.
void BM_RefreshInformationPage(benchmark::State& state)
{
    app();
    InformationPage page;
    page.resize(592, 396);
    page.show();
    DeviceEntry entry;
    entry.hostAdapter = 0;
    entry.targetId = 1;
    entry.blockValid = 1;
    entry.arrayBlockSize = 512;
    entry.cache = healthyPages();
    entry.sampleTickPrev = 1000;
    entry.samplePosPrev = 100;
    std::uint32_t tick = 20'000;
    bool full = false;
    for (auto _ : state) {
        writeBe32(entry.cache.progressPage.data() + layout::progress::kCurrent, tick * 10);
        page.refreshInformationPanel(entry, full, {0, 3, tick});
        tick += 10'000;
        full = !full;
    }
}
BENCHMARK(BM_RefreshInformationPage)->Unit(benchmark::kMicrosecond);

} // namespace
