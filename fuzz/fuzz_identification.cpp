// The identification pages of discovery: INQUIRY page 0x83 and the standard
// INQUIRY, as a device answers them (either may fail or come short), through
// the real transport and command set into identifyEnclosure and the status
// list's target text.
#include "device/discovery.h"
#include "device/scsi_transport.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

/// Answers the two INQUIRY forms with the bytes it was given.
class InquiryProvider final : public th::BusProvider {
public:
    struct Answer {
        bool fails = false;
        QByteArray bytes;
    };
    InquiryProvider(Answer deviceId, Answer standard)
        : deviceId_(std::move(deviceId)),
          standard_(std::move(standard))
    {
    }

    std::uint32_t supportInfo() override { return th::aspi::makeSupportInfo(th::aspi::SS_COMP, 1); }
    void submit(th::aspi::SrbHaInquiry& srb) override { srb.status = th::aspi::SS_COMP; }
    void submit(th::aspi::SrbExecScsiCmd& srb) override
    {
        const bool evpd = (srb.cdb[1] & 1) != 0;
        const Answer& answer = evpd ? deviceId_ : standard_;
        if (answer.fails || srb.flags != th::aspi::SRB_DIR_IN) {
            srb.status = th::aspi::SS_ERR;
            return;
        }
        const auto n =
            std::min<std::size_t>(static_cast<std::size_t>(answer.bytes.size()), srb.bufLen);
        std::memcpy(srb.bufPointer, answer.bytes.constData(), n);
        if (n < srb.bufLen)
            srb.haStat = th::aspi::HASTAT_DO_DU;
        srb.status = th::aspi::SS_COMP;
    }

private:
    Answer deviceId_;
    Answer standard_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    th::fuzz::Input in(data, size);
    const std::uint8_t how = in.byte();
    InquiryProvider::Answer deviceId{(how & 1) != 0, in.bytes(255)};
    InquiryProvider::Answer standard{(how & 2) != 0, in.rest()};
    th::ScsiTransport transport(
        [&] { return std::make_unique<InquiryProvider>(deviceId, standard); }, th::systemClock(),
        [](std::chrono::milliseconds) {});
    if (transport.load() != 1)
        return 0;
    th::EnclosureCommands commands(transport);
    th::Identity identity;
    (void)th::identifyEnclosure(commands, {0, static_cast<std::uint8_t>(how >> 4), 0}, identity);
    (void)th::targetColumnText(how >> 4, identity);
    return 0;
}
