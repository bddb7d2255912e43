// `twinharborctl status` on 32 simulated enclosures against the bare reads
// it is made of: per target the identification (page 0x83), per enclosure
// the extended page and the status block, with the real 10 ms pause after
// every command. Target: the status within 1.5 times the bare reads.
#include "ctl/ctl_status.h"
#include "device/status_pages.h"
#include "support/sim_fixture.h"
#include "thirty_two_enclosures.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

namespace {

using namespace th;

using bench::realPause;
using bench::thirtyTwoEnclosures;

/// The whole status command after the process start: load, discovery, one
/// initial-poll read of every enclosure, the reports and both outputs.
void BM_CtlStatus32Enclosures(benchmark::State& state)
{
    test::SimBusFixture simulator(thirtyTwoEnclosures(), &systemClock(), realPause);
    std::size_t found = 0;
    for (auto _ : state) {
        simulator.transport.unload();
        DeviceTable table;
        const ctl::StatusScan scan =
            ctl::scanStatus(simulator.transport, simulator.commands, table);
        const int code = ctl::overallExitCode(scan.enclosures);
        benchmark::DoNotOptimize(ctl::statusTable(scan.enclosures).size());
        benchmark::DoNotOptimize(
            QJsonDocument(ctl::statusJson(scan.enclosures, code)).toJson().size());
        found = scan.enclosures.size();
    }
    state.counters["enclosures"] = static_cast<double>(found);
}
BENCHMARK(BM_CtlStatus32Enclosures)->Unit(benchmark::kMillisecond)->Iterations(5);

/// The floor: the same commands sent bare, nothing decoded.
void BM_Bare32StatusReads(benchmark::State& state)
{
    test::SimBusFixture simulator(thirtyTwoEnclosures(), &systemClock(), realPause);
    std::array<std::uint8_t, scsi::kInquiryLength> inquiry{};
    std::array<std::uint8_t, page::kStatusBlockLong> block{};
    for (auto _ : state) {
        simulator.transport.unload();
        simulator.transport.load();
        for (std::uint8_t ha = 0; ha < 2; ++ha)
            for (std::uint8_t t = 0; t < 16; ++t) {
                const DeviceAddress a{ha, t, 0};
                benchmark::DoNotOptimize(simulator.commands.inquiryDeviceIdPage(
                    a, 0, inquiry.data(), scsi::kInquiryLength));
                benchmark::DoNotOptimize(simulator.commands.readStatusPage(
                    a, page::kExtended, block.data(), page::kExtendedLength));
                benchmark::DoNotOptimize(simulator.commands.readStatusPage(
                    a, page::kStatusBlock, block.data(), page::kStatusBlockLong));
            }
    }
}
BENCHMARK(BM_Bare32StatusReads)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
