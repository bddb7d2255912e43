/*
 * Checks the CDB bytes, data direction flag, buffer length and outgoing data that each
 * EnclosureCommands operation hands to the fake ASPI bus, plus three edge cases. Every test calls
 * one command against a CommandSet fixture whose transport is loaded in SetUp. The test first
 * queues a scripted reply on the bus and then reads back the single SRB the bus recorded. Flags
 * follow ASPI direction bits: 0x08 for reads, 0x10 for writes and 0x00 when no data moves.
 */
#include "device/enclosure_commands.h"
#include "support/fake_bus.h"

#include <gtest/gtest.h>

#include <functional>

using namespace th;
using namespace th::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the table test: the name tags failure messages, call runs the command, and the
// remaining fields are what the recorded SRB must hold.
struct CdbCase {
    const char* name;
    std::function<bool(EnclosureCommands&)> call;
    Bytes cdb;
    std::uint8_t flags;
    std::uint32_t bufLen;
    Bytes dataOut;
};

class CommandSet : public ::testing::Test {
protected:
    // The transport must report exactly one loaded adapter before any command is sent, otherwise
    // the test stops here.
    void SetUp() override { ASSERT_EQ(f.transport->load(), 1); }
    FakeAspi f;
    EnclosureCommands commands{*f.transport};
};

constexpr DeviceAddress kAddr{1, 5, 0};

} // namespace

TEST_F(CommandSet, EveryOperationSendsItsCdbDirectionAndLength)
{
    // Static storage keeps the buffers alive for the lambdas that capture them by reference, and
    // 200 bytes covers the largest read length used below.
    static std::uint8_t buffer[200];
    static const std::uint8_t flash[128] = {0xAB};
    std::array<std::uint8_t, 40> arrayPage{};
    // buildSizeBlock is expected to copy bytes 32 to 37 of this page into bytes 2 to 7 of
    // sizeBlock, where 01 02 03 04 02 00 reappear.
    arrayPage[32] = 0x01;
    arrayPage[33] = 0x02;
    arrayPage[34] = 0x03;
    arrayPage[35] = 0x04;
    arrayPage[36] = 0x02;
    arrayPage[37] = 0x00;

    Bytes stopCompare(16, 0);
    const std::array<std::uint8_t, 5> stopCompareHead{0xFA, 0x01, 0x02, 0x00, 0x01};
    std::copy(stopCompareHead.begin(), stopCompareHead.end(), stopCompare.begin());
    // Byte 2 holds the operation (3 here, 2 in stopCompare), byte 3 the resume flag, and bytes 9
    // to 11 the start position: 74565 is 0x012345.
    const Bytes resumeScan{0xFA, 0x01, 0x03, 0x01, 0x01, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0, 0, 0, 0};
    const Bytes sizeBlock{0xFD, 0x01, 0x01, 0x02, 0x03, 0x04, 0x02, 0x00,
                          0x00, 0x1F, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00};

    const std::vector<CdbCase> cases = {
        {"ReadStatusPage 0xFA",
         [&](auto& c) { return c.readStatusPage(kAddr, page::kHdd1, buffer, 40); },
         {0x1A, 0x00, 0x3A, 0x00, 0x28, 0x00},
         0x08,
         40,
         {}},
        {"ReadStatusPage 0xF9 on LUN 1",
         [&](auto& c) {
             // Address LUN 1 shows up as 0x20 in CDB byte 1, where the LUN 0 case above has 0x00;
             // the page length 168 is 0xA8 in byte 4.
             return c.readStatusPage({1, 5, 1}, page::kStatusBlock, buffer, 168);
         },
         {0x1A, 0x20, 0x39, 0x00, 0xA8, 0x00},
         0x08,
         168,
         {}},
        {"control 0xF3",
         [&](auto& c) { return c.selectHdd1AsSource(kAddr); },
         {0x38, 0, 0xF3, 0, 0, 0, 0, 0, 0, 0},
         0x10,
         0,
         {}},
        {"control 0xF5",
         [&](auto& c) { return c.acknowledgeCompareEnd(kAddr); },
         {0x38, 0, 0xF5, 0, 0, 0, 0, 0, 0, 0},
         0x10,
         0,
         {}},
        {"StartOperation(2, 0)",
         [&](auto& c) {
             return c.sendOperationBlock(kAddr, buildOperationBlock(Operation::Compare, false));
         },
         {0x38, 0, 0xFA, 0, 0, 0, 0, 0, 16, 0},
         0x10,
         16,
         stopCompare},
        {"ResumeScanAt(3, 74565)",
         [&](auto& c) {
             // The true argument makes the block a resume, so byte 3 becomes 1 and the position is
             // filled in, unlike the Compare block with false.
             return c.sendOperationBlock(kAddr,
                                         buildOperationBlock(Operation::ScanHdd1, true, 74565));
         },
         {0x38, 0, 0xFA, 0, 0, 0, 0, 0, 16, 0},
         0x10,
         16,
         resumeScan},
        {"mirror size 1000 MB",
         [&](auto& c) { return c.setMirrorSize(kAddr, buildSizeBlock(arrayPage, 1000)); },
         {0x38, 0, 0xFD, 0, 0, 0, 0, 0, 16, 0},
         0x10,
         16,
         sizeBlock},
        {"set mode mirror",
         [&](auto& c) { return c.setRaidMode(kAddr, 1, 0); },
         {0x38, 0, 0xF1, 1, 0, 0, 0, 0, 0, 0},
         0x00,
         0,
         {}},
        {"start rebuild, 8-byte CDB",
         [&](auto& c) { return c.startRebuildFromHdd1(kAddr); },
         {0x38, 0, 0xF1, 1, 0, 0, 0, 0},
         0x00,
         0,
         {}},
        {"ReadFlash 0xC080",
         [&](auto& c) { return c.readFlash(kAddr, buffer, 0xC080, 128); },
         {0x3C, 0x17, 0x76, 0x01, 0xC0, 0x80, 0x00, 0x00, 0x80, 0x00},
         0x08,
         128,
         {}},
        {"WriteFlash 0xBF80",
         [&](auto& c) { return c.writeFlash(kAddr, flash, 0xBF80, 128); },
         {0x3B, 0x17, 0x76, 0x01, 0xBF, 0x80, 0x00, 0x00, 0x80, 0x00},
         0x10,
         128,
         Bytes(flash, flash + 128)},
        {"WriteFirmwareImage 73728",
         [&](auto& c) {
             // Static so the image outlives the call; its 73728 bytes are 0x012000, which appears
             // in CDB bytes 6 to 8.
             static std::vector<std::uint8_t> image(73728, 0x5A);
             return c.writeFirmwareImage(kAddr, image.data(), 0, 73728);
         },
         {0x3B, 0x17, 0x65, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00},
         0x10,
         73728,
         Bytes(73728, 0x5A)},
        {"ProgramFirmwareImage",
         [&](auto& c) { return c.programFirmwareImage(kAddr); },
         {0x3B, 0x17, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         0x00,
         0,
         {}},
        {"INQUIRY page 0x83",
         [&](auto& c) { return c.inquiryDeviceIdPage(kAddr, 0, buffer, 128); },
         {0x12, 0x01, 0x83, 0x00, 0x80, 0x00},
         0x08,
         128,
         {}},
        {"INQUIRY standard, long length cut in the CDB",
         [&](auto& c) { return c.inquiryStandard(kAddr, 0, buffer, 200); },
         {0x12, 0x00, 0x00, 0x00, 0xC8, 0x00},
         0x08,
         200,
         {}},
    };

    // Clearing the record and queueing one SS_COMP reply per case keeps each row independent, so
    // exactly one SRB must result.
    for (const auto& c : cases) {
        f.bus.recorded.clear();
        f.bus.reply({aspi::SS_COMP});
        EXPECT_TRUE(c.call(commands)) << c.name;
        ASSERT_EQ(f.bus.recorded.size(), 1u) << c.name;
        const RecordedSrb& srb = f.bus.recorded[0];
        EXPECT_EQ(srb.cdb, c.cdb) << c.name;
        EXPECT_EQ(srb.flags, c.flags) << c.name;
        EXPECT_EQ(srb.bufLen, c.bufLen) << c.name;
        EXPECT_EQ(srb.dataOut, c.dataOut) << c.name;
        // Both branches expect adapter 1, because the LUN 1 address and kAddr share that first
        // field.
        EXPECT_EQ(srb.haId,
                  c.name == std::string("ReadStatusPage 0xF9 on LUN 1") ? 1 : kAddr.hostAdapter);
    }
}

// A command with zero data length must send the SRB with no buffer attached at all, not merely an
// empty one.
TEST_F(CommandSet, NoDataCommandsCarryNoBuffer)
{
    f.bus.reply({aspi::SS_COMP});
    EXPECT_TRUE(commands.programFirmwareImage(kAddr));
    EXPECT_FALSE(f.bus.recorded.at(0).hasBuffer);
}

TEST_F(CommandSet, ReadStatusPageKeepsTheCallersBytesOnFailure)
{
    std::array<std::uint8_t, 16> page;
    page.fill(0xEE);
    // The error reply carries 16 bytes of 0x11, yet none of them may reach the caller's page,
    // which stays at its 0xEE fill.
    f.bus.reply({aspi::SS_ERR, Bytes(16, 0x11)});
    EXPECT_FALSE(commands.readStatusPage(kAddr, page::kProgress, page.data(), 16));
    EXPECT_EQ(page, (std::array<std::uint8_t, 16>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                                  0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

    f.bus.reply({aspi::SS_COMP, Bytes(16, 0x11)});
    EXPECT_TRUE(commands.readStatusPage(kAddr, page::kProgress, page.data(), 16));
    EXPECT_EQ(page[0], 0x11);
    EXPECT_EQ(page[15], 0x11);
}

// Sixteen bytes is the largest CDB accepted: 17 is rejected before the bus sees anything, while 16
// is sent and succeeds.
TEST_F(CommandSet, ACdbLongerThanSixteenBytesIsRefusedUnsent)
{
    const Bytes longCdb(17, 0);
    EXPECT_FALSE(commands.sendCdbNoData(kAddr, longCdb));
    EXPECT_TRUE(f.bus.recorded.empty());
    const Bytes fullCdb(16, 0);
    f.bus.reply({aspi::SS_COMP});
    EXPECT_TRUE(commands.sendCdbNoData(kAddr, fullCdb));
}
