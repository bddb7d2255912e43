#pragma once

#include "device/srb.h"

#include <cstdint>

namespace th {

/// What the ASPI library's two entry points stand for: a SCSI bus that takes
/// request blocks. Chosen when the library is loaded (SG_IO on /dev/sg*, the
/// simulator's socket, or a test's fake).
///
/// A provider completes a request before submit() returns, or leaves the
/// status at SS_PENDING and finishes it in later calls of poll(). A request
/// that reached no device ends with SS_NO_DEVICE; any status other than
/// SS_COMP is a failure.
class BusProvider {
public:
    virtual ~BusProvider() = default;

    /// GetASPI32SupportInfo: status byte in bits 8-15 (SS_COMP when usable),
    /// host adapter count in bits 0-7.
    [[nodiscard]] virtual std::uint32_t supportInfo() = 0;

    /// SendASPI32Command for a host adapter inquiry.
    virtual void submit(aspi::SrbHaInquiry& srb) = 0;

    /// SendASPI32Command for a SCSI command.
    virtual void submit(aspi::SrbExecScsiCmd& srb) = 0;

    /// Lets an outstanding request progress; called by the wait loop.
    virtual void poll() {}

    /// A scan of the bus begins: take in adapters and devices that came or
    /// went since the last one (new SCSI host, new device node).
    virtual void rescan() {}
};

/// A descriptor that turns readable when the program is asked to quit (the
/// read end of the termination signals' pipe), or -1. A provider that waits
/// for an answer watches it too and gives the request up at once, so a
/// stalled bus cannot hold the program past a SIGTERM. Nothing is read from it.
void setQuitNotifierFd(int fd);
[[nodiscard]] int quitNotifierFd();

} // namespace th
