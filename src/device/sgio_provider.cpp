/*
 * Maps ASPI request blocks onto the Linux SCSI generic driver. ScsiTopology::scan reads sysfs
 * once. It collects the hosts from class/scsi_host, sorted by host number so that adapter index i
 * is the i-th host, and a map from H:C:T:L to sg node names from class/scsi_generic. SgIoProvider
 * answers adapter inquiries from that snapshot. It runs each execute block by opening the matching
 * device node, issuing one SG_IO ioctl and translating the header back into SRB status, host
 * status, target status and sense. rescan() replaces the snapshot only for providers made by
 * fromSysfs, which record sysfsRoot_.
 */
#include "device/sgio_provider.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace th {

using namespace aspi;
namespace fs = std::filesystem;

namespace {

constexpr int kGoodStatus = 0;
constexpr std::size_t kMaxAdapters = 255;

// Only the prefix followed by one or more decimal digits and nothing else matches. With prefix
// "host", "host12" gives 12, while "host", "host1a" and "hostx" give nothing.
std::optional<int> numberAfterPrefix(const std::string& name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// An unreadable or empty file yields an empty string, so such a host gets an empty procName and an
// all-blank identifier.
std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::optional<ScsiTopology> ScsiTopology::scan(const std::string& sysfsRoot)
{
    const fs::path hostDir = fs::path(sysfsRoot) / "class" / "scsi_host";
    std::error_code ec;
    // Only a missing scsi_host directory fails the scan. A missing scsi_generic directory just
    // leaves no devices, because the iterator's error goes to ec and it ends at once.
    if (!fs::is_directory(hostDir, ec))
        return std::nullopt;

    ScsiTopology topology;
    for (const auto& entry : fs::directory_iterator(hostDir, ec)) {
        const auto number = numberAfterPrefix(entry.path().filename().string(), "host");
        if (number)
            topology.hosts_.push_back({*number, firstLine(entry.path() / "proc_name")});
    }
    // The sort fixes the adapter numbering: hosts 0, 2 and 5 become adapters 0, 1 and 2, whatever
    // order the directory listing had.
    std::sort(topology.hosts_.begin(), topology.hosts_.end(),
              [](const ScsiHost& a, const ScsiHost& b) { return a.hostNumber < b.hostNumber; });

    const fs::path genericDir = fs::path(sysfsRoot) / "class" / "scsi_generic";
    for (const auto& entry : fs::directory_iterator(genericDir, ec)) {
        const std::string node = entry.path().filename().string();
        if (!numberAfterPrefix(node, "sg"))
            continue;
        // The device link resolves to a directory named after the SCSI address, such as "2:0:1:0".
        // Nodes whose link does not resolve are skipped.
        const fs::path target = fs::canonical(entry.path() / "device", ec);
        if (ec)
            continue;
        int h = 0, c = 0, t = 0, l = 0;
        char tail = 0;
        // The trailing %c makes sscanf return 5 when anything follows the fourth number, so only
        // names made of exactly four numbers are recorded.
        if (std::sscanf(target.filename().c_str(), "%d:%d:%d:%d%c", &h, &c, &t, &l, &tail) == 4)
            topology.generic_[{h, c, t, l}] = node;
    }
    return topology;
}

std::optional<std::string> ScsiTopology::genericDevice(int adapterIndex, int target, int lun) const
{
    if (adapterIndex < 0 || static_cast<std::size_t>(adapterIndex) >= hosts_.size())
        return std::nullopt;
    // Only channel 0 of the adapter's host is looked up.
    const auto it = generic_.find({hosts_[adapterIndex].hostNumber, 0, target, lun});
    if (it == generic_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> ScsiTopology::genericNodes() const
{
    std::vector<std::string> nodes;
    // The std::map iterates in tuple order, which gives the H:C:T:L ordering of the result.
    nodes.reserve(generic_.size());
    for (const auto& [address, node] : generic_)
        nodes.push_back(node);
    return nodes;
}

sg_io_hdr_t buildSgIoHeader(SrbExecScsiCmd& srb, std::uint8_t* sense)
{
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmdp = srb.cdb.data();
    hdr.cmd_len = srb.cdbLen;
    hdr.sbp = sense;
    hdr.mx_sb_len = srb.senseLen;
    hdr.timeout = kSgIoTimeoutMs;
    // A zero length, a null buffer or no direction each give a no-data transfer. Otherwise
    // SRB_DIR_IN maps to from-device and every other flag value to to-device.
    if (srb.bufLen == 0 || srb.bufPointer == nullptr || srb.flags == SRB_DIR_NONE) {
        hdr.dxfer_direction = SG_DXFER_NONE;
        hdr.dxfer_len = 0;
        hdr.dxferp = nullptr;
    } else {
        hdr.dxfer_direction = srb.flags == SRB_DIR_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        hdr.dxfer_len = srb.bufLen;
        hdr.dxferp = srb.bufPointer;
    }
    return hdr;
}

std::uint8_t srbStatusFromSgIo(const sg_io_hdr_t& hdr)
{
    // All four checks must pass: the driver info marks the request OK, the SCSI status is GOOD,
    // and the host and driver statuses are zero.
    const bool ok = (hdr.info & SG_INFO_OK_MASK) == SG_INFO_OK && hdr.status == kGoodStatus
                    && hdr.host_status == 0 && hdr.driver_status == 0;
    return ok ? SS_COMP : SS_ERR;
}

std::uint8_t srbHostStatusFromSgIo(const sg_io_hdr_t& hdr)
{
    if (hdr.host_status != 0)
        return static_cast<std::uint8_t>(hdr.host_status);
    // resid counts the bytes the device did not send. Asking for 512 and receiving 500 gives resid
    // 12, and so HASTAT_DO_DU. A nonzero host status wins over this.
    if (hdr.dxfer_direction == SG_DXFER_FROM_DEV && hdr.resid > 0)
        return HASTAT_DO_DU;
    return 0;
}

SgIoProvider::SgIoProvider(ScsiTopology topology, std::string devRoot)
    : topology_(std::move(topology)),
      devRoot_(std::move(devRoot))
{
}

std::unique_ptr<SgIoProvider> SgIoProvider::fromSysfs(const std::string& sysfsRoot,
                                                      std::string devRoot)
{
    auto topology = ScsiTopology::scan(sysfsRoot);
    if (!topology)
        return nullptr;
    auto provider = std::make_unique<SgIoProvider>(std::move(*topology), std::move(devRoot));
    provider->sysfsRoot_ = sysfsRoot;
    return provider;
}

void SgIoProvider::rescan()
{
    if (sysfsRoot_.empty())
        return;
    // A failed scan leaves an empty topology, so supportInfo and inquiries then report no adapters
    // until a later rescan finds the stack again.
    topology_ = ScsiTopology::scan(sysfsRoot_).value_or(ScsiTopology{});
}

std::uint32_t SgIoProvider::supportInfo()
{
    // The count is capped at 255 so it fits the byte the support word carries.
    const auto count = std::min(topology_.hosts().size(), kMaxAdapters);
    return makeSupportInfo(SS_COMP, static_cast<std::uint8_t>(count));
}

void SgIoProvider::submit(SrbHaInquiry& srb)
{
    const auto& hosts = topology_.hosts();
    // haCount is filled in even when haId is out of range.
    srb.haCount = static_cast<std::uint8_t>(std::min(hosts.size(), kMaxAdapters));
    if (srb.haId >= hosts.size()) {
        srb.status = SS_INVALID_HA;
        return;
    }
    const std::string& name = hosts[srb.haId].procName;
    // The identifier is padded with spaces and not terminated. Names longer than kIdentifierLength
    // are cut.
    srb.haIdentifier.fill(' ');
    std::copy_n(name.begin(), std::min(name.size(), kIdentifierLength), srb.haIdentifier.begin());
    srb.status = SS_COMP;
}

void SgIoProvider::submit(SrbExecScsiCmd& srb)
{
    const auto node = topology_.genericDevice(srb.haId, srb.target, srb.lun);
    if (!node) {
        srb.status = SS_NO_DEVICE;
        return;
    }
    const std::string path = devRoot_ + "/" + *node;
    // The node is opened for each request and closed right after the ioctl, so no descriptor
    // outlives a request or a rescan.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        srb.status = SS_NO_DEVICE;
        return;
    }
    // Sense goes to a local buffer first. Only the sb_len_wr bytes the driver reports writing,
    // capped at kSenseLength, are copied to the SRB.
    std::array<std::uint8_t, kSenseAreaSize> sense{};
    sg_io_hdr_t hdr = buildSgIoHeader(srb, sense.data());
    const int rc = ::ioctl(fd, SG_IO, &hdr);
    ::close(fd);
    // A failed ioctl leaves haStat, targStat and the sense area as they were.
    if (rc < 0) {
        srb.status = SS_ERR;
        return;
    }
    srb.haStat = srbHostStatusFromSgIo(hdr);
    srb.targStat = hdr.status;
    std::copy_n(sense.begin(), std::min<std::size_t>(hdr.sb_len_wr, kSenseLength),
                srb.senseArea.begin());
    srb.status = srbStatusFromSgIo(hdr);
}

} // namespace th
