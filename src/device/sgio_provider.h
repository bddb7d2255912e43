#pragma once

#include "device/bus_provider.h"

#include <scsi/sg.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace th {

/// A SCSI host as sysfs shows it: /sys/class/scsi_host/hostN/proc_name.
struct ScsiHost {
    int hostNumber = 0;
    std::string procName;
};

/// The SCSI hosts and scsi_generic nodes of a sysfs tree. Host adapter i is
/// the i-th host in ascending host number; a device is the sg node whose
/// "H:C:T:L" is (host, 0, target, lun).
class ScsiTopology {
public:
    /// Reads sysfsRoot/class/scsi_host and sysfsRoot/class/scsi_generic. Empty
    /// when sysfsRoot/class/scsi_host does not exist (no SCSI stack).
    static std::optional<ScsiTopology> scan(const std::string& sysfsRoot);

    [[nodiscard]] const std::vector<ScsiHost>& hosts() const { return hosts_; }
    /// Every sg node name, in H:C:T:L order.
    [[nodiscard]] std::vector<std::string> genericNodes() const;
    /// sg node name ("sg3") of the device at the address, if any.
    [[nodiscard]] std::optional<std::string> genericDevice(int adapterIndex, int target,
                                                           int lun) const;

private:
    std::vector<ScsiHost> hosts_;
    std::map<std::tuple<int, int, int, int>, std::string> generic_; // H:C:T:L -> sgN
};

/// Timeout of one pass-through request.
inline constexpr unsigned kSgIoTimeoutMs = 30'000;

/// The sg_io_hdr for an execute-SCSI-command SRB. The header points into srb
/// (CDB and data) and into sense (at least srb.senseLen bytes).
[[nodiscard]] sg_io_hdr_t buildSgIoHeader(aspi::SrbExecScsiCmd& srb, std::uint8_t* sense);

/// SRB status for a finished SG_IO request: SS_COMP only when the SCSI status
/// is GOOD and neither the host nor the driver reports an error.
[[nodiscard]] std::uint8_t srbStatusFromSgIo(const sg_io_hdr_t& hdr);

/// SRB host adapter status for a finished SG_IO request: the host status,
/// or HASTAT_DO_DU when a data-in transfer left a residue (fewer bytes came
/// than asked for).
[[nodiscard]] std::uint8_t srbHostStatusFromSgIo(const sg_io_hdr_t& hdr);

/// Linux SCSI generic pass-through: adapters from sysfs, commands through the
/// SG_IO ioctl on /dev/sgN (opened O_RDWR, so vendor opcodes pass).
class SgIoProvider final : public BusProvider {
public:
    /// A fixed topology: rescan() keeps it.
    SgIoProvider(ScsiTopology topology, std::string devRoot = "/dev");
    /// The topology of sysfsRoot, read again by every rescan(); null when
    /// sysfsRoot has no SCSI stack.
    static std::unique_ptr<SgIoProvider> fromSysfs(const std::string& sysfsRoot,
                                                   std::string devRoot = "/dev");

    [[nodiscard]] std::uint32_t supportInfo() override;
    void submit(aspi::SrbHaInquiry& srb) override;
    void submit(aspi::SrbExecScsiCmd& srb) override;
    /// Reads the hosts and sg nodes again: an enclosure that came back under
    /// another host or node (a replug, a USB enclosure after a firmware
    /// update) is found there. A tree without SCSI stack leaves no adapter.
    void rescan() override;

private:
    ScsiTopology topology_;
    std::string devRoot_;
    std::string sysfsRoot_; ///< empty: a fixed topology
};

} // namespace th
