// Configuration records from an enclosure's flash: the checks, the decoder
// into the setup dialog's state and back, and the temperature arithmetic.
#include "fuzz_support.h"
#include "maintenance/config_record.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::Input in(data, size);
    th::ConfigRecord record{};
    in.fill(record.data(), record.size());
    (void)th::hasKnownSignature(record);
    (void)th::isValidRecord(record);
    (void)th::sequenceNumber(record);
    (void)th::isErasedSlot(record);

    th::OptionsState state;
    th::recordToDialog(record, state);
    th::ConfigRecord back = record;
    th::dialogToRecord(state, back);
    // A record read and written back unchanged by the user keeps its
    // signature and sequence.
    for (std::size_t i = 0; i < th::cfg::kSignatureLength; ++i)
        if (back[th::cfg::kSignature + i] != record[th::cfg::kSignature + i])
            std::abort();
    th::adjustTemperaturesForSave(state);
    th::dialogToRecord(state, back);
    th::sealRecord(back, in.u32());
    if (th::recordSum(back) != 0)
        std::abort();
    const int shown = static_cast<int>(static_cast<std::int8_t>(in.byte()));
    (void)th::warmer(shown);
    (void)th::cooler(shown);
    (void)th::fahrenheit(shown);
    return 0;
}
