/*
 * Exercises enclosure discovery over a simulated SCSI bus. The fixture builds a scenario of
 * adapters and devices, records every standard INQUIRY the simulator receives, and wires one
 * EnclosureDiscovery to a DeviceTable and a StatusListModel. Tests call scanEnclosures,
 * refreshEnclosureIdentity, showNoEnclosure or the arrival path, then read the table entries and
 * the list text. The simulator's ctl commands change devices between calls, so each test drives
 * the bus and the discovery in a fixed order. A second fixture fills three adapters with sixteen
 * enclosures each to reach the table's limit.
 */
#include "app/enclosure_discovery.h"
#include "support/sim_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace th;
using namespace th::test;

namespace {

// Two adapters carry three enclosures of the listed kind and five devices that must stay out of
// the list; the expected rows in the tests below follow from these positions.
sim::Scenario twoAdapters()
{
    sim::Scenario s;
    s.adapters = {"sim-bus-a", "sim-bus-b"};
    // The arguments are adapter, target, product text and revision; the first test expects the
    // product's trailing spaces to be gone from the row text.
    s.devices.push_back(enclosureAt(1, 2, "DUPLEX GUARD    ", "139B"));
    s.devices.push_back(enclosureAt(1, 5, "HLX731 Mask", "139C"));
    // Uses the default product and revision; the first test shows this one as a DUPLEX GUARD with
    // revision 139B.
    s.devices.push_back(enclosureAt(0, 9));
    // Identified but not of the registered model, or not identified at all.
    s.devices.push_back(otherDevice(0, 3, sim::DeviceKind::Page83, "Q917", "V7DG", 'C'));
    s.devices.push_back(otherDevice(0, 4, sim::DeviceKind::Page83, "Q452", "RAID"));
    s.devices.push_back(otherDevice(0, 6, sim::DeviceKind::Page83, "Z999", "TWNS"));
    // This device answers only the standard INQUIRY, so its page 0x83 request fails and discovery
    // asks the standard INQUIRY instead.
    s.devices.push_back(otherDevice(0, 7, sim::DeviceKind::StandardOnly, "Q913", "TWNS"));
    // This device fails every command; the scan of adapter 1 still goes on to find 1:2 and 1:5.
    s.devices.push_back(otherDevice(1, 0, sim::DeviceKind::Failing, "Q453", "RAID"));
    return s;
}

// Each test gets a fresh simulator, table, list and discovery; members are built in declaration
// order, so sim exists before discovery takes its transport and commands.
class Discovery : public ::testing::Test {
protected:
    explicit Discovery(sim::Scenario scenario = twoAdapters())
        : sim(std::move(scenario), &systemClock())
    {
        // Records the (adapter, target) of each INQUIRY whose EVPD bit is clear, that is, a
        // standard INQUIRY rather than a request for a vital product data page.
        sim.onCommand = [this](const aspi::SrbExecScsiCmd& srb) {
            if (srb.cdb[0] == scsi::kInquiry && (srb.cdb[1] & scsi::kInquiryEvpd) == 0)
                standardInquiries.insert({srb.haId, srb.target});
        };
        // The transport must load before any scan; a non-positive result fails here rather than in
        // every scan.
        EXPECT_GT(sim.transport.load(), 0);
    }

    SimBusFixture sim;
    std::set<std::pair<int, int>> standardInquiries; ///< targets asked the standard INQUIRY
    DeviceTable table;
    StatusListModel list;
    EnclosureDiscovery discovery{sim.transport, sim.commands, table, list};
};

// Rows follow adapter order, then target order, and the adapter name appears only on each
// adapter's first row, so row 2 shows just "1"; a fresh scan leaves the status column empty.
TEST_F(Discovery, ListsOnlyDuplexGuardsWithTheAdapterNameOnItsFirstRow)
{
    ASSERT_TRUE(discovery.scanEnclosures());
    ASSERT_EQ(table.count, 3);
    ASSERT_EQ(list.rowCount(), 3);

    const QString expected[3][2] = {
        {"0 - sim-bus-a", "9 - ORBEX DUPLEX GUARD 139B"},
        {"1 - sim-bus-b", "2 - ORBEX DUPLEX GUARD 139B"},
        {"1", "5 - ORBEX HLX731 Mask 139C"},
    };
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(list.text(row, 0), expected[row][0]) << row;
        EXPECT_EQ(list.text(row, 1), expected[row][1]) << row;
        EXPECT_EQ(list.text(row, 2), "") << row;
    }
    // The two plain enclosures carry marker 'B', while the Mask model gets kMaskStateMarker.
    EXPECT_EQ(table.entries[0].stateMarker, 'B');
    EXPECT_EQ(table.entries[1].stateMarker, 'B');
    EXPECT_EQ(table.entries[2].stateMarker, kMaskStateMarker);
    // firmwareRevision is read as exactly four bytes, so it need not be terminated.
    EXPECT_EQ(std::string(table.entries[2].firmwareRevision.data(), 4), "139C");
}

// identifyEnclosure accepts the Q917 and reports its model, yet a full scan still leaves 0:3 out
// of the table.
TEST_F(Discovery, AQ917IsIdentifiedButNotRegistered)
{
    Identity identity;
    ASSERT_TRUE(identifyEnclosure(sim.commands, {0, 3, 0}, identity));
    EXPECT_EQ(identity.modelCode, model::kQ917C);
    ASSERT_TRUE(discovery.scanEnclosures());
    for (int i = 0; i < table.count; ++i)
        EXPECT_FALSE(table.entries[i].hostAdapter == 0 && table.entries[i].targetId == 3);
}

TEST_F(Discovery, AnUnknownPage83CodeIsNotAskedTheStandardInquiry)
{
    ASSERT_TRUE(discovery.scanEnclosures());
    // Z999 answered page 0x83: no second try. The Q913 fails page 0x83 and
    // is asked; the failing target is asked too.
    EXPECT_EQ(standardInquiries.count({0, 6}), 0u);
    // The Q917 also answered page 0x83, so it too is never asked.
    EXPECT_EQ(standardInquiries.count({0, 3}), 0u);
    // Exactly one standard INQUIRY for 0:7 during the scan, so the fallback is not repeated.
    EXPECT_EQ(standardInquiries.count({0, 7}), 1u);
}

// After the scan, row 1 is enclosure 1:2; the simulator's text command changes what that device
// reports before the refresh.
TEST_F(Discovery, RefreshRewritesColumnOneOnlyAndKeepsTheEntry)
{
    ASSERT_TRUE(discovery.scanEnclosures());
    // Status text is set first so the test can see that the refresh leaves column 2 alone.
    list.setStatus(1, "OK", 1);
    bool ok = false;
    sim.bus->ctl({"text", "1:2", "revision", "140B"}, &ok);
    ASSERT_TRUE(ok);
    // The expected row shows each of the two control characters turned into one space.
    sim.bus->ctl({"text", "1:2", "vendor", "EVIL\\r\\nCO"}, &ok);
    ASSERT_TRUE(ok);

    discovery.refreshEnclosureIdentity(1);
    // Control characters from the device never reach the screen.
    EXPECT_EQ(list.text(1, 1), "2 - EVIL  CO DUPLEX GUARD 140B");
    EXPECT_EQ(list.text(1, 0), "1 - sim-bus-b");
    EXPECT_EQ(list.text(1, 2), "OK");
    // The stored revision stays 139B: the refresh rewrites only the row text, not the table entry.
    EXPECT_EQ(std::string(table.entries[1].firmwareRevision.data(), 4), "139B");

    // A device that no longer answers leaves the row as it was.
    sim.bus->ctl({"silence", "1:2", "all"}, &ok);
    // With the device silent the identity read fails, and the previous text stays.
    discovery.refreshEnclosureIdentity(1);
    EXPECT_EQ(list.text(1, 1), "2 - EVIL  CO DUPLEX GUARD 140B");
    // Out of range does nothing.
    discovery.refreshEnclosureIdentity(7);
    discovery.refreshEnclosureIdentity(-1);
}

TEST_F(Discovery, ARescanShrinksTheListAndNothingFoundLeavesOneEmptyRow)
{
    ASSERT_TRUE(discovery.scanEnclosures());
    bool ok = false;
    // Removing 1:5, the last entry, shrinks the list to two rows and frees slot 2.
    sim.bus->ctl({"leave", "1:5"}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(discovery.scanEnclosures());
    EXPECT_EQ(list.rowCount(), 2);
    // A freed slot is marked by kFreeEntry in hostAdapter instead of keeping its old data.
    EXPECT_EQ(table.entries[2].hostAdapter, kFreeEntry);

    sim.bus->ctl({"leave", "1:2"}, &ok);
    sim.bus->ctl({"leave", "0:9"}, &ok);
    // Row 0 has a status before the empty scan; showNoEnclosure must clear it too.
    list.setStatus(0, "OK", 1);
    // scanEnclosures returns false when nothing is found and leaves the count at zero; the single
    // empty row appears only after showNoEnclosure.
    EXPECT_FALSE(discovery.scanEnclosures());
    EXPECT_EQ(table.count, 0);
    discovery.showNoEnclosure();
    ASSERT_EQ(list.rowCount(), 1);
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(list.text(0, column), "") << column;
}

// A short wait keeps the test quick; the spy's wait runs the event loop, which lets the delayed
// re-scan fire.
TEST_F(Discovery, ArrivalRescansOnlyWhenAskedAndOnlyAfterTheWait)
{
    discovery.setArrivalWait(20);
    QSignalSpy done(&discovery, &EnclosureDiscovery::arrivalRescanDone);

    // Without the flag an arrival does nothing.
    discovery.onDeviceArrived();
    EXPECT_FALSE(discovery.arrivalPending());

    discovery.setRescanOnArrival(true);
    discovery.onDeviceArrived();
    discovery.onDeviceArrived(); // joins the pending re-scan
    EXPECT_TRUE(discovery.arrivalPending());
    EXPECT_EQ(table.count, 0) << "nothing is scanned before the wait is over";

    // Two arrivals give a single signal carrying true, because the scan found enclosures; the flag
    // is then cleared, so a later arrival needs it set again.
    ASSERT_TRUE(done.wait(2000));
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(done.first().first().toBool());
    EXPECT_EQ(table.count, 3);
    EXPECT_FALSE(discovery.rescanOnArrival());
}

// A wait of zero still defers the re-scan to the event loop: the spy is created after the arrive
// command and still sees the signal.
TEST_F(Discovery, TheSimulatorAnnouncesAnEnclosureReturningFromProgramming)
{
    discovery.setArrivalWait(0);
    discovery.setRescanOnArrival(true);
    // The listener turns the simulator's arrival notice into onDeviceArrived; its id is kept so it
    // can be removed before the fixture is destroyed.
    const int id = sim.bus->addArrivalListener([this](bool arrived) {
        if (arrived)
            discovery.onDeviceArrived();
    });
    bool ok = false;
    // 0:9 leaves first, so the scan finds two enclosures; its arrival then brings the count to
    // three.
    sim.bus->ctl({"leave", "0:9"}, &ok);
    ASSERT_TRUE(discovery.scanEnclosures());
    EXPECT_EQ(table.count, 2);
    sim.bus->ctl({"arrive", "0:9"}, &ok);
    ASSERT_TRUE(ok);
    QSignalSpy done(&discovery, &EnclosureDiscovery::arrivalRescanDone);
    ASSERT_TRUE(done.wait(2000));
    EXPECT_EQ(table.count, 3);
    sim.bus->removeArrivalListener(id);
}

// Forty-eight enclosures on three adapters, more than the table holds.
sim::Scenario crowded()
{
    sim::Scenario s;
    s.adapters = {"a", "b", "c"};
    for (int ha = 0; ha < 3; ++ha)
        for (int target = 0; target < 16; ++target)
            s.devices.push_back(enclosureAt(ha, target));
    return s;
}

class CrowdedDiscovery : public Discovery {
protected:
    CrowdedDiscovery()
        : Discovery(crowded())
    {
    }
};

// The table stops at kMaxDevices: adapter 0 fills rows 0 to 15 and adapter 1 fills rows 16 to 31,
// so row 16 carries adapter b's name, row 31 is its target 15, and adapter c is never listed.
TEST_F(CrowdedDiscovery, StopsAtThirtyTwoEnclosures)
{
    ASSERT_TRUE(discovery.scanEnclosures());
    EXPECT_EQ(table.count, kMaxDevices);
    EXPECT_EQ(list.rowCount(), kMaxDevices);
    EXPECT_EQ(list.text(31, 0), "1");
    EXPECT_EQ(list.text(31, 1), "15 - ORBEX DUPLEX GUARD 139B");
    EXPECT_EQ(list.text(16, 0), "1 - b");
}

} // namespace
