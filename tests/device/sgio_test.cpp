/*
 * Tests the SG_IO bus against a sysfs tree built under a temporary directory. Hosts sit under
 * class/scsi_host with a proc_name file, and scsi_generic nodes have a device link ending in
 * H:C:T:L. ScsiTopology::scan reads that tree into adapters and (adapter, target, lun) to sg-node
 * mappings, which SgIoProvider uses to answer requests. ScsiTransport builds a new provider
 * through its factory on load and on rescanBus, so changes to the tree show only after a rescan.
 * The request tests check buildSgIoHeader, srbStatusFromSgIo and srbHostStatusFromSgIo as plain
 * mappings that need no device, and the failure tests check the text of describeBusFailure.
 */
#include "device/sgio_provider.h"

#include "device/bus_selection.h"
#include "device/scsi_transport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

using namespace th;
namespace fs = std::filesystem;

namespace {

// A sysfs tree as the kernel lays it out: hosts with their proc_name, and
// scsi_generic nodes whose "device" link ends in "H:C:T:L".
class FixtureSysfs {
public:
    // root_ is set in the body, after dir_ exists. The tree goes away with the fixture, so each
    // test starts empty.
    FixtureSysfs() { root_ = fs::path(dir_.path().toStdString()); }

    void addHost(int number, const std::string& procName)
    {
        // The directory is named "host" plus the number, so adapter order can follow host numbers
        // rather than the order in which they were added.
        const fs::path host = root_ / "class/scsi_host" / ("host" + std::to_string(number));
        fs::create_directories(host);
        std::ofstream(host / "proc_name") << procName << "\n";
    }

    void addGeneric(const std::string& node, const std::string& hctl)
    {
        // Only the last component, the H:C:T:L address, matters here. The PCI parent is just a
        // place to put it.
        const fs::path device = root_ / "devices/pci0000:00" / hctl;
        fs::create_directories(device);
        const fs::path sg = root_ / "class/scsi_generic" / node;
        fs::create_directories(sg);
        fs::create_directory_symlink(device, sg / "device");
    }

    // Removes the host and its sg node together, as when an adapter goes away. The device
    // directory under devices/ stays behind.
    void removeHost(int number, const std::string& node)
    {
        fs::remove_all(root_ / "class/scsi_host" / ("host" + std::to_string(number)));
        fs::remove_all(root_ / "class/scsi_generic" / node);
    }

    /// A device node: a plain file, which opens but takes no SG_IO.
    void addNode(const std::string& node)
    {
        fs::create_directories(root_ / "dev");
        // An empty regular file opens, so a request to its address gets past SS_NO_DEVICE even
        // though SG_IO on it fails.
        std::ofstream(root_ / "dev" / node) << "";
    }

    std::string root() const { return root_.string(); }

private:
    QTemporaryDir dir_;
    fs::path root_;
};

} // namespace

TEST(SgIoTopology, AdaptersAreHostsInAscendingOrderAndTargetsMapToSgNodes)
{
    FixtureSysfs sysfs;
    sysfs.addHost(10, "usb-storage");
    sysfs.addHost(2, "mptspi");
    sysfs.addGeneric("sg0", "2:0:3:0");
    sysfs.addGeneric("sg1", "2:1:3:0"); // another channel: not ours
    sysfs.addGeneric("sg4", "10:0:0:0");
    sysfs.addGeneric("sg5", "10:0:0:1");

    // Host 2 becomes adapter 0 and host 10 becomes adapter 1, even though 10 was added first. Only
    // channel 0 is mapped, so sg1 at 2:1:3:0 never appears.
    const auto topology = ScsiTopology::scan(sysfs.root());
    ASSERT_TRUE(topology);
    ASSERT_EQ(topology->hosts().size(), 2u);
    EXPECT_EQ(topology->hosts()[0].procName, "mptspi");
    EXPECT_EQ(topology->hosts()[1].procName, "usb-storage");
    EXPECT_EQ(topology->genericDevice(0, 3, 0), "sg0");
    EXPECT_EQ(topology->genericDevice(1, 0, 0), "sg4");
    EXPECT_EQ(topology->genericDevice(1, 0, 1), "sg5");
    // Adapter 0 has no target 4, and there is no adapter 2 at all.
    EXPECT_EQ(topology->genericDevice(0, 4, 0), std::nullopt);
    EXPECT_EQ(topology->genericDevice(2, 0, 0), std::nullopt);

    SgIoProvider provider(*topology, sysfs.root() + "/dev");
    // The support info carries the completed status and the count of two adapters.
    EXPECT_EQ(provider.supportInfo(), aspi::makeSupportInfo(aspi::SS_COMP, 2));
    aspi::SrbHaInquiry inquiry{};
    inquiry.haId = 1;
    provider.submit(inquiry);
    EXPECT_EQ(inquiry.status, aspi::SS_COMP);
    // The 16-byte identifier is the proc_name padded with spaces: "usb-storage" is 11 characters
    // plus 5 spaces.
    EXPECT_EQ(std::string(inquiry.haIdentifier.begin(), inquiry.haIdentifier.end()),
              "usb-storage     ");

    // No device there: answered at once, nothing sent.
    aspi::SrbExecScsiCmd srb{};
    // There is no sg node at adapter 0, target 4, so the request is answered SS_NO_DEVICE without
    // opening anything.
    srb.haId = 0;
    srb.target = 4;
    provider.submit(srb);
    EXPECT_EQ(srb.status, aspi::SS_NO_DEVICE);
}

TEST(SgIoTopology, EveryScanReadsTheTreeAgain)
{
    // An enclosure on host 2 as sg0; it comes back on host 7 as sg3, as a
    // USB enclosure does after a firmware update.
    FixtureSysfs sysfs;
    sysfs.addHost(2, "mptspi");
    sysfs.addGeneric("sg0", "2:0:3:0");
    // Each call to the factory scans the tree as it is at that moment. The transport only keeps
    // what the latest call returned.
    ScsiTransport transport(
        [&sysfs]() { return SgIoProvider::fromSysfs(sysfs.root(), sysfs.root() + "/dev"); });
    ASSERT_EQ(transport.load(), 1);
    auto firstAdapterName = [&transport]() {
        std::array<char, 17> name{};
        transport.hostAdapterName(0, name);
        return std::string(name.data());
    };
    auto reaches = [&transport](std::uint8_t target) {
        std::uint8_t data[36]{};
        aspi::SrbExecScsiCmd srb{};
        srb.haId = 0;
        srb.target = target;
        srb.flags = aspi::SRB_DIR_IN;
        srb.bufLen = sizeof data;
        srb.bufPointer = data;
        srb.cdbLen = 6;
        srb.cdb[0] = 0x12; // INQUIRY
        transport.execute(srb, false);
        // SS_NO_DEVICE means no node is mapped at that address. The plain-file node gives a
        // different status when SG_IO fails on it.
        return srb.status != aspi::SS_NO_DEVICE; // the node is there, SG_IO or not
    };
    EXPECT_EQ(firstAdapterName(), "mptspi          ");

    sysfs.removeHost(2, "sg0");
    sysfs.addHost(7, "usb-storage");
    sysfs.addGeneric("sg3", "7:0:0:0");
    sysfs.addNode("sg3");
    // The provider from the first scan knows only target 3 on adapter 0, so target 0 still has no
    // device.
    EXPECT_FALSE(reaches(0)) << "not before the next scan";

    // After the rescan, host 7 is the only host and so is adapter 0, with target 0 mapped to sg3.
    transport.rescanBus();
    EXPECT_EQ(transport.hostAdapterCount(), 1);
    EXPECT_EQ(firstAdapterName(), "usb-storage     ");
    EXPECT_TRUE(reaches(0));

    // The SCSI stack gone altogether: no adapter, nothing reached.
    fs::remove_all(sysfs.root() + "/class");
    transport.rescanBus();
    EXPECT_EQ(transport.hostAdapterCount(), 0);
    EXPECT_FALSE(reaches(0));
}

TEST(SgIoTopology, NoScsiStackMeansNoBus)
{
    FixtureSysfs sysfs;
    // An empty tree has no class/scsi_host, so the scan yields no topology rather than an empty
    // one.
    EXPECT_FALSE(ScsiTopology::scan(sysfs.root()));
}

TEST(SgIoTopology, AFailedLoadSaysWhatWasTriedAndWhy)
{
    FixtureSysfs sysfs;
    BusChoice sg;
    sg.sysfsRoot = QString::fromStdString(sysfs.root());
    sg.devRoot = sg.sysfsRoot + "/dev";
    const QString hostDir = sg.sysfsRoot + "/class/scsi_host";
    // A missing scsi_host directory and an empty one give two different messages, both naming the
    // directory.
    EXPECT_EQ(describeBusFailure(sg),
              QStringLiteral("SCSI generic bus: no %1 (no SCSI subsystem)").arg(hostDir));
    fs::create_directories(sysfs.root() + "/class/scsi_host");
    EXPECT_EQ(describeBusFailure(sg),
              QStringLiteral("SCSI generic bus: no SCSI host adapter in %1").arg(hostDir));
    EXPECT_TRUE(
        describeDeviceAccessFailure(sg).endsWith("run as root or as a member of group disk"));

    BusChoice sim;
    sim.kind = BusChoice::Kind::Simulator;
    sim.socketPath = sg.sysfsRoot + "/none.sock";
    // The socket file does not exist, so the message ends with the system's text for that error.
    EXPECT_EQ(describeBusFailure(sim),
              QStringLiteral("simulator bus at %1: socket not answering: No such file or directory")
                  .arg(sim.socketPath));
}

TEST(SgIoRequest, HeaderFollowsTheRequestBlock)
{
    std::uint8_t data[168]{};
    std::uint8_t sense[16]{};
    struct Case {
        std::uint8_t flags;
        std::uint32_t length;
        int direction;
    };
    // Each direction flag maps to its SG_DXFER constant. With no data, the length is 0 and the
    // pointer stays null.
    for (const Case c : {Case{aspi::SRB_DIR_IN, 168, SG_DXFER_FROM_DEV},
                         Case{aspi::SRB_DIR_OUT, 16, SG_DXFER_TO_DEV},
                         Case{aspi::SRB_DIR_NONE, 0, SG_DXFER_NONE}}) {
        aspi::SrbExecScsiCmd srb{};
        srb.flags = c.flags;
        srb.bufLen = c.length;
        srb.bufPointer = c.length ? data : nullptr;
        srb.cdbLen = 10;
        srb.cdb[0] = 0x3C;
        const sg_io_hdr_t hdr = buildSgIoHeader(srb, sense);
        EXPECT_EQ(hdr.interface_id, 'S');
        EXPECT_EQ(hdr.dxfer_direction, c.direction);
        EXPECT_EQ(hdr.dxfer_len, c.length);
        EXPECT_EQ(hdr.dxferp, c.length ? data : nullptr);
        EXPECT_EQ(hdr.cmdp, srb.cdb.data());
        EXPECT_EQ(hdr.cmd_len, 10);
        EXPECT_EQ(hdr.sbp, sense);
        // Only 14 bytes of the 16-byte sense buffer are offered to the driver.
        EXPECT_EQ(hdr.mx_sb_len, 14);
        // SG_IO timeouts are in milliseconds, so this is 30 seconds.
        EXPECT_EQ(hdr.timeout, 30'000u);
    }
}

TEST(SgIoRequest, OnlyAGoodStatusWithoutHostOrDriverErrorCompletes)
{
    sg_io_hdr_t hdr{};
    // An all-zero header (good status, no host, driver or info flags) is the only case that
    // completes.
    EXPECT_EQ(srbStatusFromSgIo(hdr), aspi::SS_COMP);

    sg_io_hdr_t checkCondition{};
    // 0x02 is the SCSI CHECK CONDITION status.
    checkCondition.status = 0x02;
    checkCondition.info = SG_INFO_CHECK;
    EXPECT_EQ(srbStatusFromSgIo(checkCondition), aspi::SS_ERR);

    sg_io_hdr_t timedOut{};
    timedOut.host_status = 0x03; // DID_TIME_OUT
    timedOut.info = SG_INFO_CHECK;
    EXPECT_EQ(srbStatusFromSgIo(timedOut), aspi::SS_ERR);

    sg_io_hdr_t driverError{};
    // A driver status alone, with a good SCSI status, still fails the request.
    driverError.driver_status = 0x08;
    EXPECT_EQ(srbStatusFromSgIo(driverError), aspi::SS_ERR);
}

// A data-in transfer that left a residue is an underrun, never a whole page.
TEST(SgIoRequest, ADataInResidueIsAnUnderrun)
{
    struct Case {
        int direction;
        int resid;
        int hostStatus;
        std::uint8_t expected;
    };
    // A residue on data-in becomes HASTAT_DO_DU. A residue on data-out is ignored. A nonzero host
    // status such as 0x03 is passed through and wins over the underrun.
    for (const Case c :
         {Case{SG_DXFER_FROM_DEV, 0, 0, 0}, Case{SG_DXFER_FROM_DEV, 100, 0, aspi::HASTAT_DO_DU},
          Case{SG_DXFER_TO_DEV, 100, 0, 0}, Case{SG_DXFER_FROM_DEV, 100, 0x03, 0x03}}) {
        sg_io_hdr_t hdr{};
        hdr.dxfer_direction = c.direction;
        hdr.resid = c.resid;
        hdr.host_status = static_cast<unsigned short>(c.hostStatus);
        EXPECT_EQ(srbHostStatusFromSgIo(hdr), c.expected) << c.direction << ' ' << c.resid;
    }
}
