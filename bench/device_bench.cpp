// One enclosure command through the device layer: CDB and request block
// built, provider dispatched. The provider answers at once and the
// post-command pause is left out, so only the layer's own cost is measured.
#include "device/enclosure_commands.h"

#include <benchmark/benchmark.h>

namespace {

class InstantProvider final : public th::BusProvider {
public:
    std::uint32_t supportInfo() override { return th::aspi::makeSupportInfo(th::aspi::SS_COMP, 1); }
    void submit(th::aspi::SrbHaInquiry& srb) override { srb.status = th::aspi::SS_COMP; }
    void submit(th::aspi::SrbExecScsiCmd& srb) override
    {
        if (srb.bufPointer && srb.bufLen)
            srb.bufPointer[0] = 1;
        srb.status = th::aspi::SS_COMP;
    }
};

void BM_ReadStatusBlockThroughTheLayer(benchmark::State& state)
{
    th::ScsiTransport transport([] { return std::make_unique<InstantProvider>(); },
                                th::systemClock(), [](std::chrono::milliseconds) {});
    transport.load();
    th::EnclosureCommands commands(transport);
    std::uint8_t block[th::page::kStatusBlockLong];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            commands.readStatusPage({0, 1, 0}, th::page::kStatusBlock, block, sizeof block));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReadStatusBlockThroughTheLayer);

void BM_SendOperationBlockThroughTheLayer(benchmark::State& state)
{
    th::ScsiTransport transport([] { return std::make_unique<InstantProvider>(); },
                                th::systemClock(), [](std::chrono::milliseconds) {});
    transport.load();
    th::EnclosureCommands commands(transport);
    for (auto _ : state) {
        benchmark::DoNotOptimize(commands.sendOperationBlock(
            {0, 1, 0}, th::buildOperationBlock(th::Operation::ScanHdd1, true, 74565)));
    }
}
BENCHMARK(BM_SendOperationBlockThroughTheLayer);

} // namespace
