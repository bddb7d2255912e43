/*
 * Wraps a bus provider behind ASPI-style calls. load() makes the provider through the factory and
 * reads the adapter count from its support word. The inquiry and execute paths submit a request
 * block, then poll until its status leaves SS_PENDING or the timeout passes. Every entry point
 * checks provider_ first, so calls after unload() or a failed load() answer with a failure value
 * and reach no provider. The clock and sleeper are injected, and a real sleep is put in when no
 * sleeper is given.
 */
#include "device/scsi_transport.h"

#include "common/logging.h"

#include <QByteArray>

#include <algorithm>

#include <cstring>
#include <thread>

namespace th {

using namespace aspi;

namespace {
// These bounds cut adapter names: a byte below 0x20, the DEL byte or any byte from 0x80 up ends a
// name.
constexpr std::uint8_t kFirstUnprintable = 0x20;
constexpr std::uint8_t kDelete = 0x7F; // ASCII but a control character
constexpr std::uint8_t kFirstNonAscii = 0x80;
} // namespace

ScsiTransport::ScsiTransport(BusProviderFactory factory, const Clock& clock, Sleeper sleeper)
    : factory_(std::move(factory)),
      clock_(clock),
      sleeper_(std::move(sleeper))
{
    // Calling an empty std::function throws, and execute calls sleeper_ unconditionally on most
    // paths, so a real sleep is installed here.
    if (!sleeper_)
        sleeper_ = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
}

ScsiTransport::~ScsiTransport() = default;

int ScsiTransport::load()
{
    // Assigning releases any earlier provider first. A null factory is treated like a factory that
    // fails.
    provider_ = factory_ ? factory_() : nullptr;
    if (!provider_)
        return -1;
    const std::uint32_t info = provider_->supportInfo();
    // The support word holds a status in bits 8 to 15 and the adapter count in the low byte. For
    // example, info 0x0103 gives status 0x01 and count 3, and the count is returned only when that
    // status equals SS_COMP.
    const auto status = static_cast<std::uint8_t>(info >> 8);
    if (status != SS_COMP)
        return -1;
    return static_cast<int>(info & 0xFF);
}

void ScsiTransport::unload()
{
    provider_.reset();
}

bool ScsiTransport::expired(std::uint32_t startTick) const
{
    // Unsigned subtraction stays correct across a tick counter wrap: start 0xFFFFFFF0 and now 0x10
    // give 0x20 ms elapsed.
    return clock_.tickCount() - startTick > kRequestTimeoutMs;
}

void ScsiTransport::submitInquiry(SrbHaInquiry& srb)
{
    // A provider that answers inside submit leaves the loop with nothing to do. The start tick is
    // taken after submit, so time spent inside it does not count against the timeout.
    provider_->submit(srb);
    const std::uint32_t start = clock_.tickCount();
    while (srb.status == SS_PENDING) {
        if (expired(start)) {
            srb.status = SS_ABORTED;
            break;
        }
        provider_->poll();
    }
}

void ScsiTransport::rescanBus()
{
    if (provider_)
        provider_->rescan();
}

int ScsiTransport::hostAdapterCount()
{
    if (!provider_)
        return 0;
    // Adapter 0 is asked, and the reply's haCount is the count of all adapters, not just that one.
    SrbHaInquiry srb{};
    srb.cmd = SC_HA_INQUIRY;
    srb.haId = 0;
    submitInquiry(srb);
    return srb.status == SS_COMP ? srb.haCount : 0;
}

void ScsiTransport::hostAdapterName(std::uint8_t hostAdapter, std::array<char, 17>& name)
{
    name.fill('\0');
    if (!provider_)
        return;
    SrbHaInquiry srb{};
    srb.cmd = SC_HA_INQUIRY;
    srb.haId = hostAdapter;
    submitInquiry(srb);
    // The status is not looked at: a failed inquiry leaves the cleared
    // identifier, that is an empty name.
    std::memcpy(name.data(), srb.haIdentifier.data(), kIdentifierLength);
    // The name is cut at the first byte outside printable ASCII, so "DISK" followed by 0x01 and
    // more text becomes "DISK". The array has 17 slots, so a full 16-byte identifier still ends at
    // the cleared name[16].
    for (std::size_t i = 0; i < kIdentifierLength && name[i] != '\0'; ++i) {
        const auto byte = static_cast<std::uint8_t>(name[i]);
        if (byte < kFirstUnprintable || byte == kDelete || byte >= kFirstNonAscii) {
            name[i] = '\0';
            break;
        }
    }
}

namespace {

void traceRequest(const SrbExecScsiCmd& srb)
{
    const auto cdb = QByteArray(reinterpret_cast<const char*>(srb.cdb.data()), srb.cdbLen);
    const char* direction = srb.flags & SRB_DIR_IN    ? "in"
                            : srb.flags & SRB_DIR_OUT ? "out"
                                                      : "none";
    qCDebug(lcScsi).nospace() << srb.haId << ':' << srb.target << ':' << srb.lun << " cdb "
                              << cdb.toHex(' ').constData() << " data-" << direction << ' '
                              << srb.bufLen << " -> status 0x" << Qt::hex << srb.status << " ha 0x"
                              << srb.haStat << " target 0x" << srb.targStat;
    // A zero first sense byte is read as no sense data. The dump shows at most the smaller of
    // senseLen and the sense array's size.
    if (srb.senseArea[0] != 0) {
        const auto sense = QByteArray(reinterpret_cast<const char*>(srb.senseArea.data()),
                                      std::min<int>(srb.senseLen, int(srb.senseArea.size())));
        qCDebug(lcScsi) << "  sense" << sense.toHex(' ').constData();
    }
}

} // namespace

void ScsiTransport::execute(SrbExecScsiCmd& srb, bool pumpMessages)
{
    if (!provider_) {
        srb.status = SS_INVALID_HA;
        return;
    }
    provider_->submit(srb);
    const std::uint32_t start = clock_.tickCount();
    // Sense data being written also ends the wait, even while the status still reads pending.
    while (srb.status == SS_PENDING && srb.senseArea[0] == 0) {
        if (expired(start)) {
            srb.status = SS_ABORTED;
            break;
        }
        if (pumpMessages && pump_)
            pump_();
        provider_->poll();
    }
    // Tracing runs after the wait, so the logged status is the final one, SS_ABORTED included.
    if (lcScsi().isDebugEnabled())
        traceRequest(srb);
    // A request that found no device skips the pause.
    if (srb.status != SS_NO_DEVICE)
        sleeper_(kPostCommandPause);
}

} // namespace th
