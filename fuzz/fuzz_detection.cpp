// Status pages from a device: the previous and the current status block
// (both from the input), the bad-sector page and the pass's flags go through
// event detection, the status summary and the status texts the information
// page shows.
#include "device/status_pages.h"
#include "fuzz_support.h"
#include "monitor/detection.h"
#include "monitor/status_text.h"

#include <cstdlib>

namespace {

// Runs the disk text helpers over one disk page with the results ignored, so only crashes or reads
// past the page show up. The interface byte is taken at its layout offset.
void touchDiskTexts(const std::uint8_t* diskPage)
{
    (void)th::describeDisk(diskPage);
    (void)th::diskStatusText(diskPage);
    (void)th::summaryDiskCode(diskPage);
    (void)th::diskInterfaceText(diskPage[th::layout::disk::kInterface]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::Input in(data, size);
    th::DetectionInput input;
    // Current is filled before previous, so the same input bytes always map to the same block.
    in.fill(reinterpret_cast<std::uint8_t*>(&input.current), sizeof(input.current));
    in.fill(reinterpret_cast<std::uint8_t*>(&input.previous), sizeof(input.previous));
    const std::uint8_t flags = in.byte();
    // The low five flag bits become the processed pages in order. Bits 5 to 7 set the initial
    // poll, the extended page and scan continuation.
    input.processed = {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0,
                       (flags & 16) != 0};
    input.initialPoll = (flags & 32) != 0;
    input.hasExtendedPage = (flags & 64) != 0;
    input.continueScan = (flags & 128) != 0;
    // Bit 0 picks the state marker and bit 1 adds a bad-sector page. The high and low nibbles,
    // 0..15 each, are passed to arrangementWarning below.
    const std::uint8_t more = in.byte();
    input.stateMarker = (more & 1) ? th::kMaskStateMarker : 0;
    if (more & 2) {
        th::BadSectorPage page{};
        in.fill(page.data(), page.size());
        input.badSectorPage = page;
    }
    input.nowTick = in.u32();
    // Shifts the byte's range to -28..227, so negative and over-100 percentages reach detection.
    input.samples.lastReportedPercent = static_cast<std::int32_t>(in.byte()) - 28;
    input.samples.sampleTickPrev = in.u32();
    input.samples.sampleTickLast = in.u32();
    input.samples.samplePosPrev = in.u32();
    input.samples.samplePosLast = in.u32();

    const th::Settings settings;
    const th::DetectionResult result = th::detectEvents(input, settings);
    // The status code must stay between kOperationRunning and kWarning for any pages and flags.
    if (result.statusCode < th::status::kOperationRunning
        || result.statusCode > th::status::kWarning)
        std::abort();
    for (const th::DetectedEvent& event : result.events)
        if (event.text.isEmpty())
            std::abort();

    const th::StatusCache& cache = input.current;
    touchDiskTexts(cache.hdd1Page.data());
    touchDiskTexts(cache.hdd2Page.data());
    (void)th::statusSummaryDiskLines(cache);
    (void)th::arrangementWarning(cache, more >> 4, more & 0x0F);
    const auto& array = cache.arrayPage;
    (void)th::logicalDriveStateText(array[th::layout::array::kState]);
    (void)th::raidModeLabel(array[th::layout::array::kRaidMode]);
    (void)th::hostInterfaceText(array[th::layout::array::kInterface]);
    (void)th::statusCodeText(result.statusCode);
    (void)th::statusCellColour(result.cellText);
    const auto& env = cache.environmentPage;
    (void)th::fan12Rpm(env[th::layout::environment::kFan1Speed]);
    (void)th::fan12Rpm(env[th::layout::environment::kFan2Speed]);
    (void)th::fan3Rpm(env[th::layout::environment::kFan3Speed]);
    // Four more words drive the size, rate and progress formatters. When the input has run out,
    // all four come from the input helper's exhausted state.
    const std::uint32_t a = in.u32();
    const std::uint32_t b = in.u32();
    const std::uint32_t c = in.u32();
    const std::uint32_t d = in.u32();
    (void)th::formatByteSize(a, b);
    (void)th::formatSectorSize(c);
    (void)th::showRateAndRemainingTime(a, b, c, d);
    // Progress must stay within 0..100 for any pair, including a zero total or a position past it.
    if (th::progressPercent(a, b) < 0 || th::progressPercent(a, b) > 100)
        std::abort();
    return 0;
}
