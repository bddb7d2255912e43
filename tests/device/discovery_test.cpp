/*
 * Tests enclosure discovery, both identifyEnclosure on a single address and scanEnclosures over
 * every adapter into a DeviceTable. A Devices functor stands in for the bus and answers INQUIRY
 * from per-(adapter, target) maps, one for page 0x83 and one for the standard reply. Every other
 * address answers SS_ERR. The fixture leaves loading the transport to scan(), so each test can
 * first set adapter names and support info on the bus.
 */
#include "device/discovery.h"
#include "support/fake_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace th;
using namespace th::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the text bytes without a terminator, so the fixed-width fields keep the zero padding of
// the 128-byte reply.
void put(Bytes& data, std::size_t offset, const std::string& text)
{
    std::memcpy(data.data() + offset, text.data(), text.size());
}

/// A page-0x83 reply with the identification fields at their offsets.
Bytes deviceIdPage(const std::string& code, const std::string& tag, const std::string& vendor,
                   const std::string& product, const std::string& revision, char letter = 'A')
{
    // The offsets used are 4 for vendor, 12 for product, 28 for revision, 44 for the code, 49 for
    // the tag and 56 for the letter.
    Bytes data(128, 0);
    put(data, 4, vendor);
    put(data, 12, product);
    put(data, 28, revision);
    put(data, 44, code);
    put(data, 49, tag);
    data[56] = static_cast<std::uint8_t>(letter);
    return data;
}

/// Answers INQUIRY per (adapter, target); everything else is absent.
struct Devices {
    std::map<std::pair<int, int>, Bytes> page83;
    std::map<std::pair<int, int>, Bytes> standard;
    int standardAsked = 0;

    FakeReply operator()(const RecordedSrb& srb)
    {
        const auto key = std::make_pair(int(srb.haId), int(srb.target));
        // Bit 0 of CDB byte 1 (EVPD) separates a page 0x83 request from a standard INQUIRY, and
        // only standard requests are counted.
        const bool evpd = srb.cdb[1] & 1;
        auto& map = evpd ? page83 : standard;
        if (!evpd)
            ++standardAsked;
        const auto it = map.find(key);
        if (it == map.end())
            return {aspi::SS_ERR};
        return {aspi::SS_COMP, it->second};
    }
};

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.bus.handler = [this](const RecordedSrb& s) { return devices(s); };
    }
    std::vector<StatusListNames> scan()
    {
        // Load runs here rather than in SetUp, so adapter names and counts set by the test are in
        // place first.
        EXPECT_GE(f.transport->load(), 0);
        return scanEnclosures(*f.transport, commands, table);
    }
    FakeAspi f;
    EnclosureCommands commands{*f.transport};
    Devices devices;
    DeviceTable table;
};

} // namespace

TEST_F(Discovery, RegistersDuplexGuardsWithTheirNamesPerAdapter)
{
    // Only the first two page replies, which use code Q453 with tag RAID or DGKQ, are expected to
    // be registered; the Q917 and Q452 devices are not.
    f.bus.adapterNames = {"ahc0", "usb-storage"};
    f.bus.supportInfo = aspi::makeSupportInfo(aspi::SS_COMP, 2);
    devices.page83[{1, 2}] = deviceIdPage("Q453", "RAID", "ORBEX   ", "DuplexGuard     ", "139B");
    devices.page83[{1, 5}] = deviceIdPage("Q453", "DGKQ", "ORBEX   ", "HLX731 Mask     ", "139B");
    devices.page83[{1, 15}] = deviceIdPage("Q917", "V7DG", "ORBEX", "Other", "0001", 'C');
    devices.page83[{0, 3}] = deviceIdPage("Q452", "RAID", "ORBEX", "Other", "0001");

    const auto rows = scan();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(table.count, 2);
    // Row 0 carries the adapter name next to its number, while row 1 on the same adapter shows
    // only the number.
    EXPECT_EQ(rows[0].hostBus, "1 - usb-storage");
    EXPECT_EQ(rows[1].hostBus, "1");
    EXPECT_EQ(rows[0].targetId, "2 - ORBEX DuplexGuard 139B");
    EXPECT_EQ(table.entries[0].stateMarker, 'B');
    EXPECT_EQ(std::string(table.entries[0].firmwareRevision.data(), 4), "139B");
    EXPECT_EQ(table.entries[0].modelCode, model::kDuplexGuard);
    EXPECT_EQ(table.entries[0].controllerType, 3);
    EXPECT_EQ(table.entries[1].stateMarker, kMaskStateMarker);
    EXPECT_EQ(table.entries[1].targetId, 5);
    EXPECT_EQ(table.entries[1].lun, 0);
    EXPECT_TRUE(table.entries[2].isFree());
}

TEST_F(Discovery, IdentificationTable)
{
    struct Case {
        Bytes page83;
        bool result;
        int controllerType;
        int modelCode;
    };
    const std::vector<Case> cases = {
        {deviceIdPage("Q917", "V7DG", "v", "p", "r", 'B'), true, 1, model::kQ917B},
        {deviceIdPage("Q917", "V7DG", "v", "p", "r", 'C'), true, 1, model::kQ917C},
        {deviceIdPage("Q917", "V7DG", "v", "p", "r", 'x'), true, 1, model::kQ917},
        {deviceIdPage("Q917", "RAID", "v", "p", "r"), false, 1, 0},
        {deviceIdPage("Q452", "DGKQ", "v", "p", "r"), true, 2, model::kQ452},
        {deviceIdPage("Q453", "raid", "v", "p", "r"), false, 3, model::kDuplexGuard},
    };
    // Identification is called directly, so the transport is loaded once up front instead of
    // through scan().
    ASSERT_EQ(f.transport->load(), 1);
    for (const auto& c : cases) {
        devices.page83[{0, 0}] = c.page83;
        Identity id;
        EXPECT_EQ(identifyEnclosure(commands, {0, 0, 0}, id), c.result);
        // Even a failed identification is expected to leave controllerType and modelCode filled,
        // as the lowercase "raid" row shows.
        EXPECT_EQ(id.controllerType, c.controllerType);
        EXPECT_EQ(id.modelCode, c.modelCode);
    }
}

TEST_F(Discovery, StandardInquiryOnlyWhenPage83Fails)
{
    // The standard reply uses offsets 8, 16 and 32 for vendor, product and revision, but keeps the
    // code at 44 and the tag at 49 like page 0x83.
    Bytes standard(128, 0);
    put(standard, 8, "ORBEX");
    put(standard, 16, "Twins");
    put(standard, 32, "0100");
    put(standard, 44, "Q913");
    put(standard, 49, "TWNS");
    devices.standard[{0, 0}] = standard;
    devices.standard[{0, 1}] = standard;
    devices.page83[{0, 1}] = deviceIdPage("Q999", "RAID", "v", "p", "r");

    ASSERT_EQ(f.transport->load(), 1);
    Identity id;
    EXPECT_TRUE(identifyEnclosure(commands, {0, 0, 0}, id));
    EXPECT_EQ(id.modelCode, model::kQ913);
    EXPECT_EQ(id.vendor, "ORBEX");
    EXPECT_EQ(id.revision, "0100");
    EXPECT_EQ(devices.standardAsked, 1);

    Identity unknown;
    // Target 1 answers page 0x83 with an unrecognised code, which must fail without falling back,
    // so the standard count stays at 1.
    EXPECT_FALSE(identifyEnclosure(commands, {0, 1, 0}, unknown));
    EXPECT_EQ(devices.standardAsked, 1);
}

TEST_F(Discovery, ProbesTargetsZeroToFifteenOnLunZeroAndKeepsThirtyTwo)
{
    // 3 adapters with 16 targets each offer 48 devices, but only 32 are kept. Adapter 0 fills
    // entries 0 to 15 and adapter 1 fills 16 to 31, so entry 31 is adapter 1, target 15.
    f.bus.adapterNames = {"a", "b", "c"};
    f.bus.supportInfo = aspi::makeSupportInfo(aspi::SS_COMP, 3);
    for (int ha = 0; ha < 3; ++ha)
        for (int t = 0; t < 16; ++t)
            devices.page83[{ha, t}] = deviceIdPage("Q453", "RAID", "ORBEX", "DG", "0001");
    const auto rows = scan();
    EXPECT_EQ(rows.size(), 32u);
    EXPECT_EQ(table.count, 32);
    EXPECT_EQ(table.entries[31].hostAdapter, 1);
    EXPECT_EQ(table.entries[31].targetId, 15);
    for (const auto& srb : f.bus.recorded) {
        EXPECT_LT(srb.target, 16);
        EXPECT_EQ(srb.lun, 0);
    }
}

TEST_F(Discovery, NothingFoundLeavesAnEmptyTable)
{
    f.bus.inquiryStatus = aspi::SS_ERR;
    // The table is made non-empty beforehand to show that the scan resets it rather than appending
    // to it.
    table.count = 3;
    table.entries[0].hostAdapter = 0;
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(table.count, 0);
    EXPECT_TRUE(table.entries[0].isFree());
}

TEST_F(Discovery, DeviceTextsAreNeverShownWithControlCharacters)
{
    // CR, LF, SOH and TAB each become one space, so "\r\n" turns into two spaces in the expected
    // text.
    devices.page83[{0, 0}] = deviceIdPage("Q453", "RAID", "OR\r\nBEX", "Duplex\x01Guard", "13\t9");
    const auto rows = scan();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].targetId, "0 - OR  BEX Duplex Guard 13 9");
}
