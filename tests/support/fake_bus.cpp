/*
 * Supplies tests with a scripted SCSI bus behind the real ScsiTransport. Each provider made by
 * factory() holds a reference to one FakeBus, so every provider shares its reply queue, handler
 * and recorded list. An adapter inquiry reports the adapter count and copies the chosen adapter's
 * identifier or name. A SCSI command is recorded first and then answered by the handler, else by
 * the next queued reply, else as no device. FakeAspi builds a transport over this bus whose
 * sleeper records pauses.
 */
#include "support/fake_bus.h"

#include <algorithm>
#include <cstring>

namespace th::test {

namespace {

class FakeProvider final : public BusProvider {
public:
    explicit FakeProvider(FakeBus& bus)
        : bus_(bus)
    {
    }

    std::uint32_t supportInfo() override { return bus_.supportInfo; }

    void submit(aspi::SrbHaInquiry& srb) override
    {
        // Identifiers win whenever any are set, so two identifiers and one name report two
        // adapters.
        const std::size_t count = bus_.adapterIdentifiers.empty() ? bus_.adapterNames.size()
                                                                  : bus_.adapterIdentifiers.size();
        // The count is written before the status check, so a failing inquiry still reports it.
        srb.haCount = static_cast<std::uint8_t>(count);
        if (bus_.inquiryStatus != aspi::SS_COMP) {
            srb.status = bus_.inquiryStatus;
            return;
        }
        // An out-of-range haId leaves haIdentifier untouched but still completes with SS_COMP.
        if (srb.haId < count) {
            if (!bus_.adapterIdentifiers.empty()) {
                const auto& id = bus_.adapterIdentifiers[srb.haId];
                // Longer entries are cut to haIdentifier's size; bytes past a shorter entry keep
                // whatever the caller put there.
                std::copy_n(id.begin(), std::min(id.size(), srb.haIdentifier.size()),
                            srb.haIdentifier.begin());
            } else {
                const auto& name = bus_.adapterNames[srb.haId];
                std::copy_n(name.begin(), std::min(name.size(), srb.haIdentifier.size()),
                            srb.haIdentifier.begin());
            }
        }
        srb.status = aspi::SS_COMP;
    }

    void submit(aspi::SrbExecScsiCmd& srb) override
    {
        RecordedSrb rec;
        rec.haId = srb.haId;
        rec.target = srb.target;
        rec.lun = srb.lun;
        rec.flags = srb.flags;
        rec.bufLen = srb.bufLen;
        rec.hasBuffer = srb.bufPointer != nullptr;
        // Only cdbLen bytes are kept, so a 6-byte command records six bytes, not the whole cdb
        // array.
        rec.cdb.assign(srb.cdb.begin(), srb.cdb.begin() + srb.cdbLen);
        if (srb.flags == aspi::SRB_DIR_OUT && srb.bufPointer)
            rec.dataOut.assign(srb.bufPointer, srb.bufPointer + srb.bufLen);
        // The request is stored before the reply is chosen, so a handler that inspects recorded
        // sees its own request.
        bus_.recorded.push_back(rec);

        FakeReply reply;
        // While a handler is set, the queue is neither read nor drained.
        if (bus_.handler) {
            reply = bus_.handler(rec);
        } else if (!bus_.replies.empty()) {
            reply = std::move(bus_.replies.front());
            bus_.replies.pop_front();
        } else {
            // An exhausted script looks to the transport like an empty target.
            reply.status = aspi::SS_NO_DEVICE;
        }
        // At most bufLen bytes are copied: 36 reply bytes into an 8-byte buffer copy 8, and the
        // rest of the buffer is left as it was.
        if (srb.flags == aspi::SRB_DIR_IN && srb.bufPointer)
            std::copy_n(reply.dataIn.begin(),
                        std::min<std::size_t>(reply.dataIn.size(), srb.bufLen), srb.bufPointer);
        if (reply.senseByte)
            srb.senseArea[0] = reply.senseByte;
        srb.status = reply.status;
    }

private:
    FakeBus& bus_;
};

} // namespace

BusProviderFactory FakeBus::factory()
{
    // The lambda captures this, so the FakeBus must outlive the transport.
    return [this]() -> std::unique_ptr<BusProvider> {
        // Lets tests count how often the transport asked for a provider.
        ++providersMade;
        return std::make_unique<FakeProvider>(*this);
    };
}

FakeAspi::FakeAspi(const Clock& clock)
{
    transport = std::make_unique<ScsiTransport>(
        bus.factory(), clock, [this](std::chrono::milliseconds ms) { pauses.push_back(ms); });
}

} // namespace th::test
