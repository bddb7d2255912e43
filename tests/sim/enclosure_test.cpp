/*
 * Drives the simulated enclosures through the same command and transport layers the program uses.
 * SimRig supplies a transport, a command set over it and a bus. The bus takes text commands
 * through ctl, such as pulling a disk or masking an enclosure, and moves simulated time with
 * advance, during which running operations make progress. The demo setup places enclosures at
 * fixed addresses. The tests read identification and status pages at byte offsets, run rebuild,
 * compare and scan, resize the mirror, use flash slots, send malformed commands and load firmware.
 */
#include "sim_test_support.h"

#include "common/big_endian.h"
#include "device/device_table.h"
#include "device/discovery.h"
#include "support/firmware_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace th;
using namespace th::sim;
using namespace th::sim::test;
using namespace std::chrono_literals;

namespace {

// The ctl text "0:1" and an SRB for adapter 0, target 1 both reach this enclosure.
constexpr DeviceAddress kMirror{0, 1, 0};     // demo: mirrored, idle
constexpr DeviceAddress kRebuilding{0, 4, 0}; // demo: rebuilding
constexpr DeviceAddress kSingle{1, 0, 0};     // demo: normal mode, no extended page

// Keeps the exact length, trailing spaces included, so padded fields compare byte for byte.
std::string text(const std::uint8_t* p, std::size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A failed read is recorded with its page number, and the zeroed buffer is still returned.
template <std::size_t N>
std::array<std::uint8_t, N> readPage(SimRig& rig, DeviceAddress a, std::uint8_t page)
{
    std::array<std::uint8_t, N> buf{};
    EXPECT_TRUE(rig.commands.readStatusPage(a, page, buf.data(), N)) << "page " << int(page);
    return buf;
}

// Any d other than 1 reads the second disk.
auto disk(SimRig& rig, DeviceAddress a, int d)
{
    return readPage<40>(rig, a, d == 1 ? page::kHdd1 : page::kHdd2);
}
auto arrayPage(SimRig& rig, DeviceAddress a)
{
    return readPage<40>(rig, a, page::kArray);
}
auto progress(SimRig& rig, DeviceAddress a)
{
    return readPage<16>(rig, a, page::kProgress);
}
auto environment(SimRig& rig, DeviceAddress a)
{
    return readPage<16>(rig, a, page::kEnvironment);
}

// Splits the line as a command line and fails with the bus's output when ctl reports failure.
void ctlOk(SimRig& rig, const QString& line)
{
    bool ok = false;
    const QString out = rig.bus->ctl(splitCommandLine(line), &ok);
    ASSERT_TRUE(ok) << line.toStdString() << ": " << out.toStdString();
}

} // namespace

// Only three addresses are registered, in address order. Only the first row on adapter 0 carries
// the adapter's name; the next shows the bare number.
TEST(SimDiscovery, DemoRegistersTheThreeEnclosuresAndSkipsTheRest)
{
    SimRig rig;
    DeviceTable table;
    const auto rows = scanEnclosures(rig.transport, rig.commands, table);
    ASSERT_EQ(table.count, 3);
    EXPECT_EQ(table.entries[0].address(), kMirror);
    EXPECT_EQ(table.entries[1].address(), kRebuilding);
    EXPECT_EQ(table.entries[2].address(), kSingle);
    EXPECT_EQ(rows[0].hostBus, QStringLiteral("0 - AIC-7892 SCSI"));
    EXPECT_EQ(rows[1].hostBus, QStringLiteral("0"));
    EXPECT_EQ(rows[2].hostBus, QStringLiteral("1 - USB2 Bridge"));
    EXPECT_EQ(rows[0].targetId, QStringLiteral("1 - ORBEX DUPLEX GUARD 139B"));
    EXPECT_EQ(table.entries[2].stateMarker, 'R');
}

// The device-ID page holds vendor text at 4, product at 12, revision at 28 and further codes at
// 44, 49 and 56.
TEST(SimIdentification, FieldsSitAtTheirOffsets)
{
    SimRig rig;
    std::array<std::uint8_t, 128> id{};
    ASSERT_TRUE(rig.commands.inquiryDeviceIdPage(kMirror, 0, id.data(), 128));
    EXPECT_EQ(text(&id[4], 8), "ORBEX   ");
    EXPECT_EQ(text(&id[12], 16), "DUPLEX GUARD    ");
    EXPECT_EQ(text(&id[28], 4), "139B");
    EXPECT_EQ(text(&id[44], 4), "Q453");
    EXPECT_EQ(text(&id[49], 4), "RAID");
    EXPECT_EQ(id[56], 'B');

    // The Q913 answers only the standard INQUIRY, with its own offsets.
    const DeviceAddress q913{1, 3, 0};
    EXPECT_FALSE(rig.commands.inquiryDeviceIdPage(q913, 0, id.data(), 128));
    id.fill(0);
    // The standard answer puts vendor, product and revision four bytes further on (8, 16, 32),
    // while the codes at 44 and 49 stay where they were.
    ASSERT_TRUE(rig.commands.inquiryStandard(q913, 0, id.data(), 128));
    EXPECT_EQ(text(&id[8], 8), "ORBEX   ");
    EXPECT_EQ(text(&id[16], 16), "TWIN SCSI       ");
    EXPECT_EQ(text(&id[32], 4), "100A");
    EXPECT_EQ(text(&id[44], 4), "Q913");
    EXPECT_EQ(text(&id[49], 4), "TWNS");

    th::Identity identity;
    // Succeeds for the enclosure at 0:2 and fills in its model code. Fails for an address that
    // answers nothing and for a plain device.
    EXPECT_TRUE(identifyEnclosure(rig.commands, {0, 2, 0}, identity));
    EXPECT_EQ(identity.modelCode, model::kQ917C);
    EXPECT_FALSE(identifyEnclosure(rig.commands, {1, 5, 0}, identity)); // fails everything
    EXPECT_FALSE(identifyEnclosure(rig.commands, {0, 6, 0}, identity)); // plain device
}

// After a rescan, masking 0:1 shows up as the mask marker on the first table row.
TEST(SimIdentification, MaskStateShowsInTheProduct)
{
    SimRig rig;
    ctlOk(rig, QStringLiteral("mask 0:1 on"));
    DeviceTable table;
    scanEnclosures(rig.transport, rig.commands, table);
    EXPECT_EQ(table.entries[0].stateMarker, kMaskStateMarker);
}

// The block must be read at its exact size: 168 bytes where the extended page exists, and 152 (16
// fewer, the size of that page) where it does not. Any other size fails. Each page also sits in
// the block at its kBlock offset, byte for byte.
TEST(SimStatusBlock, HoldsThePagesBackToBackIn168Or152Bytes)
{
    SimRig rig;
    std::array<std::uint8_t, 168> block{};
    ASSERT_TRUE(rig.commands.readStatusPage(kMirror, page::kStatusBlock, block.data(), 168));
    EXPECT_FALSE(rig.commands.readStatusPage(kMirror, page::kStatusBlock, block.data(), 152));
    const auto h1 = disk(rig, kMirror, 1);
    const auto arr = arrayPage(rig, kMirror);
    const auto env = environment(rig, kMirror);
    const auto ext = readPage<16>(rig, kMirror, page::kExtended);
    EXPECT_EQ(0, std::memcmp(&block[page::kBlockHdd1], h1.data(), 40));
    EXPECT_EQ(0, std::memcmp(&block[page::kBlockArray], arr.data(), 40));
    EXPECT_EQ(0, std::memcmp(&block[page::kBlockEnvironment], env.data(), 16));
    EXPECT_EQ(0, std::memcmp(&block[page::kBlockExtended], ext.data(), 16));

    // Without the extended page: 152 bytes, and page 0xF6 fails.
    std::array<std::uint8_t, 152> shortBlock{};
    EXPECT_TRUE(rig.commands.readStatusPage(kSingle, page::kStatusBlock, shortBlock.data(), 152));
    std::array<std::uint8_t, 16> none{};
    EXPECT_FALSE(rig.commands.readStatusPage(kSingle, page::kExtended, none.data(), 16));
}

// Disk page: byte 1 shows presence, vendor text sits at 4, model at 12, a big-endian block count
// at 32 and 512 at 36. The array page keeps the mode at byte 1, the state at 3 and its own count
// at 32.
TEST(SimPages, DiskAndArrayLayouts)
{
    SimRig rig;
    const auto h1 = disk(rig, kMirror, 1);
    EXPECT_EQ(h1[1], 1);
    EXPECT_EQ(text(&h1[4], 8), "HITACHI ");
    EXPECT_EQ(text(&h1[12], 16), "HDS722516VLAT80 ");
    EXPECT_EQ(readBe32(&h1[32]), 321'672'960u);
    EXPECT_EQ(readBe16(&h1[36]), 512);
    const auto arr = arrayPage(rig, kMirror);
    EXPECT_EQ(arr[1], 1); // mirror
    EXPECT_EQ(arr[3], 1); // mirror active
    EXPECT_EQ(arr[31], 'B');
    EXPECT_EQ(readBe32(&arr[32]), 321'672'960u);

    // Normal mode shows 0 in byte 1 of the array page, and its second disk slot is empty.
    const auto single = arrayPage(rig, kSingle);
    EXPECT_EQ(single[1], 0);
    EXPECT_EQ(disk(rig, kSingle, 2)[1], 0);
}

// Pulling disk 2 clears its presence byte and puts the array in state 9. The progress page holds
// the running operation in byte 1, the total at 2 and the position at 8, both big-endian.
TEST(SimOperations, PulledDiskDegradesTheMirrorAndARebuildRestoresIt)
{
    SimRig rig;
    ctlOk(rig, QStringLiteral("pull 0:1 2"));
    EXPECT_EQ(disk(rig, kMirror, 2)[1], 0);
    EXPECT_EQ(arrayPage(rig, kMirror)[3], 9); // degraded
    // A rebuild cannot start with one disk.
    EXPECT_FALSE(
        rig.commands.sendOperationBlock(kMirror, buildOperationBlock(Operation::Rebuild, true)));

    ctlOk(rig, QStringLiteral("insert 0:1 2"));
    EXPECT_EQ(disk(rig, kMirror, 2)[2] & 1, 1); // offered as rebuild target
    EXPECT_EQ(arrayPage(rig, kMirror)[3], 9);

    // The rebuild is started with these three calls. The array then moves to state 2, and the
    // disks show 0x30 and 0x20 in byte 3.
    ASSERT_TRUE(rig.commands.startRebuildFromHdd1(kMirror));
    ASSERT_TRUE(rig.commands.selectHdd1AsSource(kMirror));
    ASSERT_TRUE(
        rig.commands.sendOperationBlock(kMirror, buildOperationBlock(Operation::Rebuild, true)));
    auto p = progress(rig, kMirror);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(readBe32(&p[2]), 321'672'960u);
    EXPECT_EQ(readBe32(&p[8]), 0u);
    EXPECT_EQ(arrayPage(rig, kMirror)[3], 2);
    EXPECT_EQ(disk(rig, kMirror, 1)[3], 0x30);
    EXPECT_EQ(disk(rig, kMirror, 2)[3], 0x20);

    rig.bus->advance(10s); // 1,000,000 blocks per second
    p = progress(rig, kMirror);
    EXPECT_EQ(readBe32(&p[8]), 10'000'000u);

    // 410,000,000 blocks in all pass the 321,672,960-block capacity, so the rebuild has ended:
    // position equals total, the array is back to state 1 and the disk flags are clear.
    rig.bus->advance(400s);
    p = progress(rig, kMirror);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(readBe32(&p[8]), readBe32(&p[2]));
    EXPECT_EQ(arrayPage(rig, kMirror)[3], 1);
    EXPECT_EQ(disk(rig, kMirror, 1)[3], 0);
    EXPECT_EQ(disk(rig, kMirror, 2)[3], 0);
    EXPECT_EQ(disk(rig, kMirror, 2)[2] & 1, 0);
}

// The demo enclosure at 0:4 rebuilds without any start command, 400,000 blocks per simulated
// second.
TEST(SimOperations, DemoRebuildRunsOnItsOwn)
{
    SimRig rig;
    auto p = progress(rig, kRebuilding);
    ASSERT_EQ(p[1], 1);
    const auto before = readBe32(&p[8]);
    rig.bus->advance(1s);
    p = progress(rig, kRebuilding);
    EXPECT_EQ(readBe32(&p[8]), before + 400'000);
}

// 1000 seconds at 1,000,000 blocks per second covers the disk, so the compare ends. Ending up to
// 128 blocks short of the total counts as completed. The enclosure then holds compareAwaitingAck
// until a single acknowledgement clears it.
TEST(SimOperations, CompareEndsCompletedAndWaitsForTheAcknowledgement)
{
    SimRig rig;
    ASSERT_TRUE(rig.commands.selectHdd1AsSource(kMirror));
    ASSERT_TRUE(
        rig.commands.sendOperationBlock(kMirror, buildOperationBlock(Operation::Compare, true)));
    EXPECT_EQ(arrayPage(rig, kMirror)[3], 3);
    rig.bus->advance(1000s);
    const auto p = progress(rig, kMirror);
    EXPECT_EQ(p[1], 0);
    EXPECT_LE(readBe32(&p[2]) - readBe32(&p[8]), 128u); // "completed" to the poll
    EXPECT_EQ(arrayPage(rig, kMirror)[3], 1);
    EXPECT_TRUE(rig.bus->enclosure(0, 1)->state().compareAwaitingAck);
    EXPECT_TRUE(rig.commands.acknowledgeCompareEnd(kMirror));
    EXPECT_FALSE(rig.commands.acknowledgeCompareEnd(kMirror)); // nothing left to acknowledge
}

// Stopping after 5 seconds leaves the position at 5,000,000. A gap of more than 128 blocks from
// the total is how a poll tells stopped from completed.
TEST(SimOperations, StoppedCompareKeepsItsPosition)
{
    SimRig rig;
    ASSERT_TRUE(
        rig.commands.sendOperationBlock(kMirror, buildOperationBlock(Operation::Compare, true)));
    rig.bus->advance(5s);
    ASSERT_TRUE(
        rig.commands.sendOperationBlock(kMirror, buildOperationBlock(Operation::Compare, false)));
    const auto p = progress(rig, kMirror);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(readBe32(&p[8]), 5'000'000u);
    EXPECT_GT(readBe32(&p[2]) - readBe32(&p[8]), 128u); // "stopped" to the poll
}

// The ctl command marks block 2,500,000 of disk 1 on 1:0 as bad. Bit 0 of environment byte 15
// signals it, and reading the bad-sector page clears that bit.
TEST(SimOperations, ScanStopsAtABadSectorAndResumesPastIt)
{
    SimRig rig;
    ctlOk(rig, QStringLiteral("badsector 1:0 1 2500000"));
    // Found by ordinary I/O at once (no scan runs): reported, then acknowledged.
    auto env = environment(rig, kSingle);
    EXPECT_EQ(env[15] & 0x01, 0x01);
    auto bad = readPage<32>(rig, kSingle, page::kBadSector);
    EXPECT_EQ(readBe32(&bad[12]), 2'500'000u);
    EXPECT_EQ(environment(rig, kSingle)[15], 0); // reading the page acknowledged it

    // A running scan shows 3 in progress byte 1 and 1 in byte 14, and sets bit 0 of the disk's
    // byte 3.
    ASSERT_TRUE(
        rig.commands.sendOperationBlock(kSingle, buildOperationBlock(Operation::ScanHdd1, true)));
    auto p = progress(rig, kSingle);
    EXPECT_EQ(p[1], 3);
    EXPECT_EQ(p[14], 1);
    EXPECT_EQ(disk(rig, kSingle, 1)[3] & 1, 1);
    // Three seconds would reach 3,000,000, past the bad block, so the scan stops with 2,500,000 at
    // offset 2. The signal bit is set again, the disk's byte 39 is 1 and the bad-sector page
    // begins with 5.
    rig.bus->advance(3s);
    p = progress(rig, kSingle);
    EXPECT_EQ(p[1], 0); // stopped at the bad sector
    EXPECT_EQ(readBe32(&p[2]), 2'500'000u);
    env = environment(rig, kSingle);
    EXPECT_EQ(env[15] & 0x01, 0x01);
    EXPECT_EQ(disk(rig, kSingle, 1)[39], 1);
    bad = readPage<32>(rig, kSingle, page::kBadSector);
    EXPECT_EQ(bad[0], 5);
    EXPECT_EQ(readBe32(&bad[12]), 2'500'000u);

    // Restarting at 2,500,001 skips the bad block; one second later offset 2 reads 3,500,001.
    ASSERT_TRUE(rig.commands.sendOperationBlock(
        kSingle, buildOperationBlock(Operation::ScanHdd1, true, 2'500'001)));
    rig.bus->advance(1s);
    p = progress(rig, kSingle);
    EXPECT_EQ(p[1], 3);
    EXPECT_EQ(readBe32(&p[2]), 3'500'001u);

    // Non-mirror scans end at the capacity rounded down to 256 blocks, less 8192.
    rig.bus->advance(1000s);
    p = progress(rig, kSingle);
    EXPECT_EQ(p[1], 0);
    // 321,672,960 is already a multiple of 256, so the scan ends at 321,672,960 less 8192, which
    // is 321,664,768.
    EXPECT_EQ(readBe32(&p[2]), (321'672'960u & ~0xFFu) - 8192u);
}

// Sizes count in units of 2048 blocks. The largest offered is (321,672,960 − 8201) / 2048 =
// 157,062. One more unit makes 321,665,024 blocks, which does not fit. A size of 100,000 shows as
// 204,800,000 blocks on the array page.
TEST(SimOperations, MirrorSizeIsCheckedAgainstTheDisks)
{
    SimRig rig;
    const auto arr = arrayPage(rig, kMirror);
    std::span<const std::uint8_t, 40> cached(arr.data(), 40);
    EXPECT_FALSE(rig.commands.setMirrorSize(kMirror, buildSizeBlock(cached, 200'000))); // > disks
    // The largest size the utility offers fits; one megabyte more does not.
    const std::uint32_t largest = (321'672'960u - 8201u) / 2048u;
    EXPECT_FALSE(rig.commands.setMirrorSize(kMirror, buildSizeBlock(cached, largest + 1)));
    EXPECT_TRUE(rig.commands.setMirrorSize(kMirror, buildSizeBlock(cached, largest)));
    ASSERT_TRUE(rig.commands.setMirrorSize(kMirror, buildSizeBlock(cached, 100'000)));
    EXPECT_EQ(readBe32(&arrayPage(rig, kMirror)[32]), 100'000u * 2048u);
    // The single-mode enclosure refuses any size, even with a block built from the mirror's page.
    EXPECT_FALSE(rig.commands.setMirrorSize(kSingle, buildSizeBlock(cached, 1000))); // not mirrored
}

// The default record starts with a 24-byte signature, and its 128 bytes sum to 0 modulo 256. Slots
// are 128 bytes each from 0xC000. The first holds 1, big-endian, at byte 28; the next is all ones
// there.
TEST(SimConfiguration, SlotsReadAndWriteThroughBuffer76)
{
    SimRig rig;
    std::array<std::uint8_t, 128> rec{};
    ASSERT_TRUE(rig.commands.readFlash(kMirror, rec.data(), flash::kDefaultRecord, 128));
    EXPECT_EQ(text(rec.data(), 24), "ORBEX_DUPLEX_GUARD_SETUP");
    std::uint8_t sum = 0;
    for (auto b : rec)
        sum = static_cast<std::uint8_t>(sum + b);
    EXPECT_EQ(sum, 0);
    ASSERT_TRUE(rig.commands.readFlash(kMirror, rec.data(), 0xC000, 128));
    EXPECT_EQ(readBe32(&rec[28]), 1u);
    ASSERT_TRUE(rig.commands.readFlash(kMirror, rec.data(), 0xC080, 128));
    EXPECT_EQ(readBe32(&rec[28]), 0xFFFFFFFFu); // erased

    std::array<std::uint8_t, 128> mine{};
    for (std::size_t i = 0; i < mine.size(); ++i)
        mine[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(rig.commands.writeFlash(kMirror, mine.data(), 0xC080, 128));
    ASSERT_TRUE(rig.commands.readFlash(kMirror, rec.data(), 0xC080, 128));
    EXPECT_EQ(rec, mine);
    // Other enclosures keep their own areas.
    ASSERT_TRUE(rig.commands.readFlash(kSingle, rec.data(), 0xC080, 128));
    EXPECT_NE(rec, mine);
}

// Every call runs while the array is built, and the flash area is compared afterwards, so a
// partial change by a refused call would show. Writes are taken only as 128 bytes on a 128-byte
// boundary from 0xC000 to below 0xD000. A 256-byte read from 0xCF80 would run to 0xD080.
TEST(SimConfiguration, RefusedAccessesChangeNothing)
{
    SimRig rig;
    const std::vector<std::uint8_t> before = rig.bus->enclosure(0, 1)->flashArea();
    std::array<std::uint8_t, 256> buf{};
    struct Case {
        const char* what;
        bool ok;
    };
    const Case cases[] = {
        {"write the factory record", rig.commands.writeFlash(kMirror, buf.data(), 0xBF80, 128)},
        {"write off a slot boundary", rig.commands.writeFlash(kMirror, buf.data(), 0xC040, 128)},
        {"write past the last slot", rig.commands.writeFlash(kMirror, buf.data(), 0xD000, 128)},
        {"write 64 bytes", rig.commands.writeFlash(kMirror, buf.data(), 0xC000, 64)},
        {"read below the area", rig.commands.readFlash(kMirror, buf.data(), 0xBF00, 128)},
        {"read across the end", rig.commands.readFlash(kMirror, buf.data(), 0xCF80, 256)},
        {"wrong b3",
         rig.commands.readBuffer(kMirror, buffer::kFlashId, 0x00, buf.data(), 0xC000, 128)},
        {"unknown buffer", rig.commands.readBuffer(kMirror, 0x42, 0x01, buf.data(), 0xC000, 128)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.ok) << c.what;
    EXPECT_EQ(rig.bus->enclosure(0, 1)->flashArea(), before);
}

// Raw SRBs go straight to the transport. Each one must end with SS_ERR, fixed-format current sense
// (0x70) and the illegal-request key.
TEST(SimCommands, UnknownOrMalformedCommandsFailWithSense)
{
    SimRig rig;
    std::array<std::uint8_t, 64> buf{};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> cdb;
        std::uint32_t length;
        std::uint8_t flags;
    };
    const std::vector<Case> cases = {
        {"unknown opcode", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, aspi::SRB_DIR_NONE},
        {"unknown page", {0x1A, 0, 0x3F, 0, 16, 0}, 16, aspi::SRB_DIR_IN},
        {"page with the wrong length", {0x1A, 0, 0x3D, 0, 8, 0}, 8, aspi::SRB_DIR_IN},
        {"saved values asked", {0x1A, 0, 0xFD, 0, 16, 0}, 16, aspi::SRB_DIR_IN},
        {"unknown sub-function", {0x38, 0, 0xEE, 0, 0, 0, 0, 0, 0, 0}, 0, aspi::SRB_DIR_OUT},
        {"operation block too short", {0x38, 0, 0xFA, 0, 0, 0, 0, 0, 8, 0}, 8, aspi::SRB_DIR_OUT},
        {"mode 7", {0x38, 0, 0xF1, 7, 0, 0, 0, 0, 0, 0}, 0, aspi::SRB_DIR_NONE},
        {"read with data going out",
         {0x3C, 0x17, 0x76, 0x01, 0xC0, 0, 0, 0, 64, 0},
         64,
         aspi::SRB_DIR_OUT},
    };
    for (const Case& c : cases) {
        aspi::SrbExecScsiCmd srb{};
        srb.haId = 0;
        srb.target = 1;
        srb.flags = c.flags;
        srb.bufLen = c.length;
        // No buffer when no data moves.
        srb.bufPointer = c.length ? buf.data() : nullptr;
        srb.cdbLen = static_cast<std::uint8_t>(c.cdb.size());
        std::copy(c.cdb.begin(), c.cdb.end(), srb.cdb.begin());
        rig.transport.execute(srb, false);
        EXPECT_EQ(srb.status, aspi::SS_ERR) << c.what;
        EXPECT_EQ(srb.senseArea[0], 0x70) << c.what;
        EXPECT_EQ(srb.senseArea[2], sense::kIllegalRequest) << c.what;
    }
    // The enclosure is unharmed.
    EXPECT_EQ(arrayPage(rig, kMirror)[3], 1);

    // An empty address has no device.
    aspi::SrbExecScsiCmd srb{};
    srb.haId = 0;
    srb.target = 9;
    srb.cdbLen = 6;
    srb.cdb[0] = scsi::kInquiry;
    rig.transport.execute(srb, false);
    // With nothing at target 9, the transport answers SS_NO_DEVICE instead of an error with sense.
    EXPECT_EQ(srb.status, aspi::SS_NO_DEVICE);
}

// The 73,000-byte image is taken, but a length of 73,729 is refused. Programming takes the
// enclosure off the bus at once, reported as a false arrival. After six simulated seconds it
// returns, reported as true, with the new revision and its normal product text.
TEST(SimFirmware, MaskEnclosureProgramsOffTheBusAndReturnsWithTheNewRevision)
{
    SimRig rig;
    ctlOk(rig, QStringLiteral("mask 0:1 on"));
    std::vector<bool> arrivals;
    rig.bus->addArrivalListener([&](bool arrived) { arrivals.push_back(arrived); });

    const std::vector<std::uint8_t> image =
        th::test::FirmwareImageBuilder(73'000).version("142B").vector();
    EXPECT_FALSE(rig.commands.writeFirmwareImage(kMirror, image.data(), 0, 73'729)); // too big
    ASSERT_TRUE(rig.commands.writeFirmwareImage(kMirror, image.data(), 0,
                                                static_cast<std::uint32_t>(image.size())));
    ASSERT_TRUE(rig.commands.programFirmwareImage(kMirror));
    EXPECT_EQ(arrivals, std::vector<bool>{false});
    std::array<std::uint8_t, 128> id{};
    EXPECT_FALSE(rig.commands.inquiryDeviceIdPage(kMirror, 0, id.data(), 128)); // off the bus

    rig.bus->advance(6s);
    EXPECT_EQ(arrivals, (std::vector<bool>{false, true}));
    ASSERT_TRUE(rig.commands.inquiryDeviceIdPage(kMirror, 0, id.data(), 128));
    EXPECT_EQ(text(&id[28], 4), "142B");
    EXPECT_EQ(text(&id[12], 16), "DUPLEX GUARD    "); // out of the mask state
    EXPECT_EQ(arrayPage(rig, kMirror)[31], 'B');
}

// An image that is written but not programmed leaves the running revision at 139B until the
// enclosure is restarted through ctl.
TEST(SimFirmware, WrittenImageRunsAfterARestart)
{
    SimRig rig;
    const std::vector<std::uint8_t> image =
        th::test::FirmwareImageBuilder(0x40, 0).version("150B").vector();
    ASSERT_TRUE(rig.commands.writeFirmwareImage(kMirror, image.data(), 0, 0x40));
    std::array<std::uint8_t, 128> id{};
    ASSERT_TRUE(rig.commands.inquiryDeviceIdPage(kMirror, 0, id.data(), 128));
    EXPECT_EQ(text(&id[28], 4), "139B");
    ctlOk(rig, QStringLiteral("restart 0:1"));
    ASSERT_TRUE(rig.commands.inquiryDeviceIdPage(kMirror, 0, id.data(), 128));
    EXPECT_EQ(text(&id[28], 4), "150B");
}
