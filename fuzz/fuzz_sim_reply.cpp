// The simulator-bus client's reply parsing: exec replies (JSON and hex) into
// a request block of the length the input chooses, the adapter list, and
// watch-stream events.
#include "device/sim_bus_provider.h"
#include "fuzz_support.h"

#include <array>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::Input in(data, size);
    const std::uint8_t lengthCode = in.byte();
    const std::uint8_t direction = in.byte() % 3;
    const QByteArray rest = in.rest();
    const std::string_view line(rest.constData(), static_cast<std::size_t>(rest.size()));

    // A guard byte after the buffer shows any write past bufLen.
    constexpr std::size_t kCapacity = 256;
    std::array<std::uint8_t, kCapacity + 1> buffer{};
    buffer[kCapacity] = 0xA5;
    th::aspi::SrbExecScsiCmd srb{};
    srb.flags = direction == 0   ? th::aspi::SRB_DIR_IN
                : direction == 1 ? th::aspi::SRB_DIR_OUT
                                 : th::aspi::SRB_DIR_NONE;
    srb.bufLen = lengthCode;
    srb.bufPointer = buffer.data();
    th::simbus::JsonLine parser;
    const std::uint8_t status = th::simbus::decodeExecReply(line, srb, parser);
    if (buffer[kCapacity] != 0xA5)
        std::abort();
    if (status == th::aspi::SS_PENDING)
        std::abort(); // a reply never leaves a request pending

    const auto adapters = th::simbus::decodeAdaptersReply(line);
    if (adapters && adapters->size() > th::simbus::kMaxAdapters)
        std::abort();
    (void)th::simbus::decodeEventLine(line, parser);
    return 0;
}
