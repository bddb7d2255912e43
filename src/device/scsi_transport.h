#pragma once

#include "common/clock.h"
#include "device/bus_provider.h"
#include "device/srb.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace th {

/// Makes the bus provider when the library is loaded; returns null when the
/// bus cannot be reached (the stand-in for a DLL that does not load).
using BusProviderFactory = std::function<std::unique_ptr<BusProvider>()>;

/// Pauses the calling thread; injectable so tests see the pauses instead of
/// waiting them out.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

/// The ASPI transport: loads a bus provider, counts and names host adapters,
/// and runs one request block at a time to completion. Not re-entrant; used
/// from one thread. Nothing reaches a provider while none is loaded.
class ScsiTransport {
public:
    /// Pause after every request that reached a device, as the enclosure
    /// firmware expects between commands.
    static constexpr std::chrono::milliseconds kPostCommandPause{10};
    /// Upper bound on one request; an expired request is a failed command.
    static constexpr std::uint32_t kRequestTimeoutMs = 30'000;

    explicit ScsiTransport(BusProviderFactory factory, const Clock& clock = systemClock(),
                           Sleeper sleeper = {});
    ~ScsiTransport();
    ScsiTransport(const ScsiTransport&) = delete;
    ScsiTransport& operator=(const ScsiTransport&) = delete;

    /// Loads the provider and asks its support information. Returns the host
    /// adapter count (0 to 255), or -1 when no provider could be made or its
    /// support status is not SS_COMP.
    int load();

    /// Releases the provider, if one is loaded.
    void unload();

    [[nodiscard]] bool isLoaded() const { return provider_ != nullptr; }

    /// Host adapter count from an adapter inquiry; 0 on failure or when
    /// nothing is loaded.
    int hostAdapterCount();

    /// Before a scan: lets the bus take in what arrived or left since the
    /// last one. Does nothing when nothing is loaded.
    void rescanBus();

    /// The adapter's name: its 16 identifier bytes, cut at the first byte
    /// that is not printable ASCII; trailing blanks kept. Empty on failure.
    void hostAdapterName(std::uint8_t hostAdapter, std::array<char, 17>& name);

    /// Submits srb and waits until it completes (status no longer pending, or
    /// sense data written), then pauses kPostCommandPause unless the request
    /// never reached a device. With nothing loaded the status becomes
    /// SS_INVALID_HA at once. pumpMessages runs the message pump (if one is
    /// set) while waiting.
    void execute(aspi::SrbExecScsiCmd& srb, bool pumpMessages);

    /// The event-loop pump used when execute is asked to pump messages.
    void setMessagePump(std::function<void()> pump) { pump_ = std::move(pump); }

private:
    void submitInquiry(aspi::SrbHaInquiry& srb);
    [[nodiscard]] bool expired(std::uint32_t startTick) const;

    BusProviderFactory factory_;
    const Clock& clock_;
    Sleeper sleeper_;
    std::function<void()> pump_;
    std::unique_ptr<BusProvider> provider_;
};

} // namespace th
