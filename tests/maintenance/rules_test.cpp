/*
 * Tests the maintenance rules against entries built with EntryBuilder. They cover the busy check,
 * which menus are shown and enabled, mode-change texts, and disk and mirror sizes in megabytes.
 * They also cover the checks on a new size, the compare and scan choices, and the firmware file,
 * id, tag and version checks. Most tests are case tables run in turn, with each failure labelled
 * by its case. isEnclosureBusy is the one call here that talks to a FakeEnclosure; the firmware
 * file tests write real files into a temporary directory.
 */
#include "maintenance/maintenance_rules.h"

#include "entry_builder.h"
#include "fake_enclosure.h"
#include "support/firmware_image.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace th::test {
namespace {

TEST(IsEnclosureBusyTest, FreshProgressReadDecides)
{
    struct Case {
        bool readFails;
        std::uint8_t op;
        bool busy;
    };
    // Operations 1 to 3 count as busy; 0, 4, 0xFF and a failed read all count as idle.
    const Case cases[] = {{false, 0, false}, {false, 1, true},  {false, 2, true},
                          {false, 3, true},  {false, 4, false}, {false, 0xFF, false},
                          {true, 2, false}};
    for (const Case& c : cases) {
        FakeEnclosure enc;
        enc.progress[1] = c.op;
        enc.progressReadFails = c.readFails;
        EXPECT_EQ(isEnclosureBusy(enc.commands, enc.address), c.busy) << int(c.op) << c.readFails;
        const auto reads = enc.sent(scsi::kModeSense6);
        // Each call reads the progress page afresh, exactly once, rather than trusting cached
        // bytes.
        ASSERT_EQ(reads.size(), 1u);
        // MODE SENSE(6) for page 0x3D with an allocation length of 0x10, the 16 bytes of the fake
        // progress page.
        EXPECT_EQ(reads[0].cdb, (std::vector<std::uint8_t>{0x1A, 0x00, 0x3D, 0x00, 0x10, 0x00}));
    }
}

TEST(MaintenanceMenusTest, Rules)
{
    struct Case {
        const char* what;
        DeviceEntry entry;
        bool busy;
        MaintenanceMenuStates expected; // setup, extend, mode visible, mode enabled, update
    };
    // Busy disables setup, extend, mode change and update but keeps the mode item visible. The
    // mask marker hides setup and extend but keeps update, busy or not. Normal mode drops extend,
    // and a T revision disables the mode change.
    const Case cases[] = {
        {"idle mirror", EntryBuilder().mode(1), false, {true, true, true, true, true}},
        {"busy", EntryBuilder().mode(1), true, {false, false, true, false, false}},
        {"normal mode", EntryBuilder().mode(0), false, {true, false, true, true, true}},
        {"T firmware",
         EntryBuilder().mode(1).revision("139T"),
         false,
         {true, true, true, false, true}},
        {"mask idle", EntryBuilder().mode(1).marker('m'), false, {false, false, true, false, true}},
        {"mask busy", EntryBuilder().mode(1).marker('m'), true, {false, false, true, false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maintenanceMenus(c.entry, c.busy), c.expected) << c.what;
}

TEST(SetupMenuOpenTest, StartRebuildOnlyOnADegradedMirrorWithASecondDisk)
{
    struct Case {
        const char* what;
        DeviceEntry entry;
        SetupMenuOpenStates expected;
    };
    // The first flag needs mirror mode, drive state 9, HDD1 at state 1 and HDD2 at state 1 or 2.
    // The second flag is set by a T or m marker, which also clears the first.
    const Case cases[] = {
        {"degraded, HDD2 failed", EntryBuilder().mode(1, 9).disks(1, 2), {true, false}},
        {"degraded, HDD2 working", EntryBuilder().mode(1, 9).disks(1, 1), {true, false}},
        {"HDD2 missing", EntryBuilder().mode(1, 9).disks(1, 0), {false, false}},
        {"HDD1 failed", EntryBuilder().mode(1, 9).disks(2, 1), {false, false}},
        {"not degraded", EntryBuilder().mode(1, 1).disks(1, 1), {false, false}},
        {"normal mode", EntryBuilder().mode(0, 9).disks(1, 1), {false, false}},
        {"T marker", EntryBuilder().mode(1, 9).disks(1, 1).marker('T'), {false, true}},
        {"mask", EntryBuilder().mode(1, 9).disks(1, 1).marker('m'), {false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setupMenuOpen(c.entry), c.expected) << c.what;
}

TEST(ChangeModeTextTest, OldModeNamedOnlyWhenOffered)
{
    // Only modes 0 and 1 are preselected and named in the text; any other old mode leaves the
    // sentence starting at " to".
    EXPECT_EQ(preselectedMode(0), 0);
    EXPECT_EQ(preselectedMode(1), 1);
    EXPECT_EQ(modeChangeText(modeChangePrefix(0), 1),
              "RAID mode changed from Normal mode to Mirror mode!");
    EXPECT_EQ(modeChangeText(modeChangePrefix(1), 0),
              "RAID mode changed from Mirror mode to Normal mode!");
    for (std::uint8_t m : {2, 3, 4}) {
        EXPECT_FALSE(preselectedMode(m).has_value()) << int(m);
        EXPECT_EQ(modeChangeText(modeChangePrefix(m), 1), " to Mirror mode!") << int(m);
    }
    // Here only a change to mirror mode with both disks at state 1 offers a rebuild.
    EXPECT_TRUE(offerRebuildAfterModeChange(1, EntryBuilder().disks(1, 1)));
    EXPECT_FALSE(offerRebuildAfterModeChange(1, EntryBuilder().disks(1, 0)));
    EXPECT_FALSE(offerRebuildAfterModeChange(0, EntryBuilder().disks(1, 1)));
}

TEST(MirrorSizeTest, DiskSizesLeaveTheReservedBlocks)
{
    // 2048 blocks make one megabyte and the remainder is dropped, so 2048000 + 2047 blocks give
    // 1000.
    EXPECT_EQ(mirrorSizeMb(2048 * 1000 + 2047), 1000u);
    // A disk first loses 8201 reserved blocks: 8201 + 10240 gives 5, and 8201 + 2047 rounds down
    // to 0.
    EXPECT_EQ(diskSizeMb(8201 + 2048 * 5), 5u);
    EXPECT_EQ(diskSizeMb(8201 + 2047), 0u);
    // Smaller than the reserved area: nothing usable, not a wrapped giant.
    EXPECT_EQ(diskSizeMb(100), 0u);
    EXPECT_EQ(diskSizeMb(0), 0u);

    const std::uint32_t mb250k = 8201 + 2048u * 250000;
    const std::uint32_t mb240k = 8201 + 2048u * 240000;
    struct Case {
        std::uint8_t hdd1, hdd2;
        std::uint32_t cap1, cap2;
        std::optional<std::uint32_t> max;
    };
    // Two ready disks give the smaller size. With HDD2 missing HDD1's size is used, and with HDD1
    // missing HDD2's. With neither disk at state 1 there is no value, and a disk below the
    // reserved area makes the result 0.
    const Case cases[] = {
        {1, 1, mb250k, mb240k, 240000u}, {1, 1, mb240k, mb250k, 240000u},
        {1, 0, mb250k, mb240k, 250000u}, {0, 1, mb250k, mb240k, 240000u},
        {1, 2, mb240k, mb250k, 240000u}, {0, 2, mb250k, mb240k, std::nullopt},
        {1, 1, 100, mb240k, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maxMirrorSizeMb(EntryBuilder().disks(c.hdd1, c.hdd2).capacities(c.cap1, c.cap2)),
                  c.max)
            << int(c.hdd1) << int(c.hdd2);
}

TEST(MirrorSizeTest, NewSizeChecksInOrder)
{
    struct Case {
        const char* text;
        bool shrink;
        SizeCheck expected;
    };
    // Current 1000 MB, maximum 5000 MB.
    const Case cases[] = {
        {"", false, SizeCheck::Empty},
        {"", true, SizeCheck::Empty},
        {"1000", false, SizeCheck::Unchanged},
        {"01000", true, SizeCheck::Unchanged},
        {"5001", false, SizeCheck::TooLarge},
        {"999999999", true, SizeCheck::TooLarge},
        {"5000", false, SizeCheck::Extend},
        {"1001", true, SizeCheck::Extend},
        {"999", false, SizeCheck::ShrinkRefused},
        {"0", false, SizeCheck::ShrinkRefused},
        {"999", true, SizeCheck::Shrink},
    };
    // The checks run in order: empty text, then equal to the current value after leading zeros,
    // then above the maximum, then growth. A smaller value is refused unless shrinking is allowed,
    // and "0" counts as a shrink, not as empty.
    for (const Case& c : cases)
        EXPECT_EQ(checkNewSize(QString::fromLatin1(c.text), "1000", "5000", c.shrink), c.expected)
            << c.text << " " << c.shrink;
}

TEST(CompareTest, RefusalsInOrder)
{
    struct Case {
        DeviceEntry entry;
        const char* refusal;
    };
    // HDD1 not at state 1 is refused first, even when HDD2 is also missing; then a missing HDD2;
    // then any mode other than 1.
    const Case cases[] = {
        {EntryBuilder().disks(0, 0).mode(0), "HDD1 is not ready!"},
        {EntryBuilder().disks(2, 1).mode(1), "HDD1 is not ready!"},
        {EntryBuilder().disks(1, 0).mode(0), "HDD2 is not ready!"},
        {EntryBuilder().disks(1, 1).mode(0), "Only mirror mode supports compare!"},
        {EntryBuilder().disks(1, 1).mode(3), "Only mirror mode supports compare!"},
        {EntryBuilder().disks(1, 1).mode(1), nullptr},
    };
    for (const Case& c : cases) {
        const auto refusal = compareRefusal(c.entry);
        if (c.refusal)
            EXPECT_EQ(refusal.value_or("none"), QString::fromLatin1(c.refusal));
        else
            EXPECT_FALSE(refusal.has_value());
    }
}

TEST(ScanTest, ChoiceAndRunningScans)
{
    // Here a disk is offered for scanning only at state 1.
    EXPECT_EQ(scanChoice(EntryBuilder().disks(1, 1)), ScanChoice::Both);
    EXPECT_EQ(scanChoice(EntryBuilder().disks(1, 2)), ScanChoice::Hdd1Only);
    EXPECT_EQ(scanChoice(EntryBuilder().disks(0, 1)), ScanChoice::Hdd2Only);
    EXPECT_EQ(scanChoice(EntryBuilder().disks(2, 0)), ScanChoice::None);

    using Ops = std::vector<Operation>;
    struct Case {
        DeviceEntry entry;
        Ops scans;
    };
    // During operation 3, bytes 14 and 15 flag a scan of each disk. With an extended page, its
    // byte 1 alone picks HDD1 or HDD2, and 0 means none.
    const Case cases[] = {
        {EntryBuilder().operation(3, 1, 1), Ops{Operation::ScanHdd1, Operation::ScanHdd2}},
        {EntryBuilder().operation(3, 0, 1), Ops{Operation::ScanHdd2}},
        {EntryBuilder().operation(3, 0, 0), Ops{}},
        // The extended page, when there is one, names the single disk.
        {EntryBuilder().operation(3, 1, 1).extended(2), Ops{Operation::ScanHdd2}},
        {EntryBuilder().operation(3, 0, 1).extended(1), Ops{Operation::ScanHdd1}},
        {EntryBuilder().operation(3, 1, 1).extended(0), Ops{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runningScans(c.entry), c.scans);
}

QByteArray image(std::size_t size, const char* id = "Q453", const char* tag = "RAID",
                 const char* version = "140B")
{
    return test::FirmwareImageBuilder(size).id(id).tag(tag).version(version).bytes();
}

TEST(FirmwareFileTest, ReadsWholeFilesThatFitTheBuffer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        std::size_t size;
        FirmwareFileError error;
    };
    // 73728 is the largest accepted size; an empty file reads without error, and the id check then
    // rejects it.
    const Case cases[] = {{73000, FirmwareFileError::None},
                          {73728, FirmwareFileError::None},
                          {73729, FirmwareFileError::TooLarge},
                          {200000, FirmwareFileError::TooLarge},
                          {0, FirmwareFileError::None}};
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("fw%1.bin").arg(c.size));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image(c.size));
        f.close();
        const FirmwareFile file = readFirmwareFile(path);
        EXPECT_EQ(file.error, c.error) << c.size;
        if (c.error == FirmwareFileError::None) {
            EXPECT_EQ(file.image.bytes, image(c.size)) << c.size;
        }
    }
    EXPECT_EQ(readFirmwareFile(dir.filePath("missing.bin")).error, FirmwareFileError::OpenError);
    // A directory path fails to open just like a missing file.
    EXPECT_EQ(readFirmwareFile(dir.path()).error, FirmwareFileError::OpenError);
}

TEST(FirmwareFileTest, IdAndTag)
{
    struct Case {
        QByteArray bytes;
        bool matches;
    };
    // Id and tag compare case-sensitively; 0x39 bytes is the shortest image here that still holds
    // both, and an empty image fails.
    const Case cases[] = {
        {image(73000), true},
        {image(73000, "Q452"), false},
        {image(73000, "q453"), false},
        {image(73000, "Q453", "RAIX"), false},
        {image(73000, "Q453", "DGKQ"), false},
        {image(0x39), true},  // fields complete, version cut off
        {image(0x38), false}, // tag cut off
        {QByteArray(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firmwareIdMatches(FirmwareImage{c.bytes}), c.matches) << c.bytes.size();
    // A 0x40-byte image is long enough to hold the whole version.
    const auto v = FirmwareImage{image(0x40, "Q453", "RAID", "141m")}.version();
    EXPECT_EQ(std::string(v.data(), 4), "141m");
}

TEST(FirmwareFileTest, VersionRule)
{
    struct Case {
        const char* next;
        const char* current;
        bool allowed;
    };
    // Over an R revision any image is allowed. Over B only B is allowed, so C and R are refused.
    // Over m an m image passes and B is refused.
    const Case cases[] = {{"140B", "139B", true}, {"140C", "139B", false}, {"140R", "139B", false},
                          {"140B", "139R", true}, {"140m", "139R", true},  {"100X", "139R", true},
                          {"140m", "139m", true}, {"140B", "139m", false}};
    for (const Case& c : cases) {
        std::array<char, 4> next{}, current{};
        std::memcpy(next.data(), c.next, 4);
        std::memcpy(current.data(), c.current, 4);
        EXPECT_EQ(firmwareVersionAllowed(next, current), c.allowed)
            << c.next << " over " << c.current;
    }
}

} // namespace
} // namespace th::test
