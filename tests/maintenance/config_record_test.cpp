/*
 * Checks the configuration record layer: validity and sealing, the search over 32 flash slots for
 * the newest valid copy and the next slot to write, loading with temperatures hidden, saving a new
 * sequence, and the two-way mapping between record bytes and OptionsState. Parameterised suites
 * feed FakeEnclosure setups to findCurrentRecord and saveConfiguration and compare the offsets and
 * sequence numbers they return. The expected offsets place slot i at 0xC000 + i * 0x80, so slot 2
 * is 0xC100, slot 10 is 0xC500 and slot 31 is 0xCF80. The temperature tests call recordToDialog,
 * then adjustTemperaturesForSave, then dialogToRecord.
 */
#include "maintenance/config_record.h"

#include "fake_enclosure.h"

#include <gtest/gtest.h>

namespace th::test {
namespace {

using Slots = std::vector<std::pair<int, ConfigRecord>>;

// A record is valid only with one of the two known signatures and a byte sum of zero. A signature
// that differs in its last character, a single flipped bit or an erased record all fail.
TEST(ConfigRecordTest, ValidityNeedsAKnownSignatureAndAZeroSum)
{
    EXPECT_TRUE(isValidRecord(makeRecord(1, cfg::kSignatureSetup)));
    EXPECT_TRUE(isValidRecord(makeRecord(1, cfg::kSignature160)));
    EXPECT_FALSE(isValidRecord(makeRecord(1, "ORBEX_DUPLEX_GUARD_SETUQ")));

    ConfigRecord badSum = makeRecord(7);
    badSum[100] ^= 0x01;
    EXPECT_FALSE(isValidRecord(badSum));
    EXPECT_FALSE(isValidRecord(erasedRecord()));

    // sealRecord stores the sequence big-endian in bytes 28 to 31, so 0x01020304 puts 0x01 at byte
    // 28 and 0x04 at byte 31, and it makes the sum zero. Any byte changed after sealing breaks the
    // sum.
    ConfigRecord sealed = makeRecord(0, cfg::kSignatureSetup, {{40, 0x99}, {126, 0xFE}});
    sealRecord(sealed, 0x01020304);
    EXPECT_EQ(recordSum(sealed), 0);
    EXPECT_EQ(sealed[28], 0x01);
    EXPECT_EQ(sealed[31], 0x04);
    EXPECT_EQ(sequenceNumber(sealed), 0x01020304u);
}

// One search scenario: current is the offset of the newest valid copy, nextWrite is where a save
// would go, and highest is the newest sequence.
struct SearchCase {
    const char* name;
    std::function<void(FakeEnclosure&)> setup;
    bool anyValid;
    std::uint32_t highest;
    std::uint16_t current;
    std::uint16_t nextWrite;
};

// Shows each parameter by its name in gtest output instead of as a byte dump.
void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class FindCurrentRecordTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindCurrentRecordTest, FindsTheNewestValidCopyAndTheNextSlot)
{
    const SearchCase& c = GetParam();
    FakeEnclosure enc;
    c.setup(enc);
    const RecordSearch s = findCurrentRecord(enc.commands, enc.address);
    EXPECT_EQ(s.anyValid, c.anyValid);
    EXPECT_EQ(s.highestSequence, c.highest);
    EXPECT_EQ(s.currentOffset, c.current);
    EXPECT_EQ(s.nextWriteOffset, c.nextWrite);
    // Every slot is read once, at its own offset, 128 bytes.
    const auto reads = enc.sent(scsi::kReadBuffer);
    ASSERT_EQ(reads.size(), 32u);
    // The second read targets slot 1: bytes 4 and 5 carry offset 0xC080 and byte 8 the length
    // 0x80, behind the SCSI READ BUFFER opcode 0x3C.
    EXPECT_EQ(reads[1].cdb,
              (std::vector<std::uint8_t>{0x3C, 0x17, 0x76, 0x01, 0xC0, 0x80, 0, 0, 0x80, 0}));
}

// With no valid copy, current is 0xBF80 (0x80 below slot 0), highest is 0, and the next write goes
// to slot 0.
INSTANTIATE_TEST_SUITE_P(
    Area, FindCurrentRecordTest,
    ::testing::Values(SearchCase{"AllErased", [](FakeEnclosure&) {}, false, 0, 0xBF80, 0xC000},
                      SearchCase{"NoValidNoErased",
                                 [](FakeEnclosure& e) { e.fillSlots(ConfigRecord{}); }, false, 0,
                                 0xBF80, 0xC000},
                      SearchCase{"NewestWinsFirstErasedIsNext",
                                 [](FakeEnclosure& e) {
                                     // Zero-filled slots are neither valid nor erased. Sequences
                                     // 5, 9 and 7 in slots 0, 2 and 4 make slot 2 (0xC100)
                                     // current. The next write goes to the first erased slot, 6
                                     // (0xC300), not to the slot after the newest copy.
                                     e.fillSlots(ConfigRecord{});
                                     e.flash[FakeEnclosure::slot(0)] = makeRecord(5);
                                     e.flash[FakeEnclosure::slot(2)] =
                                         makeRecord(9, cfg::kSignature160);
                                     e.flash[FakeEnclosure::slot(4)] = makeRecord(7);
                                     e.flash[FakeEnclosure::slot(6)] = erasedRecord();
                                     e.flash[FakeEnclosure::slot(9)] = erasedRecord();
                                 },
                                 true, 9, 0xC100, 0xC300},
                      SearchCase{"EqualSequenceLaterSlotWins",
                                 [](FakeEnclosure& e) {
                                     // Both copies carry sequence 4, and the later slot, 7 at
                                     // 0xC380, wins the tie.
                                     e.flash[FakeEnclosure::slot(3)] = makeRecord(4);
                                     e.flash[FakeEnclosure::slot(7)] = makeRecord(4);
                                 },
                                 true, 4, 0xC380, 0xC000},
                      SearchCase{"AllThirtyTwoValid",
                                 [](FakeEnclosure& e) {
                                     // Sequences 100 to 131 fill every slot, so slot 31 (0xCF80)
                                     // is current; with no erased slot, the next write falls back
                                     // to 0xC000.
                                     for (int i = 0; i < 32; ++i)
                                         e.flash[FakeEnclosure::slot(i)] = makeRecord(100 + i);
                                 },
                                 true, 131, 0xCF80, 0xC000},
                      SearchCase{"UnsignedComparison",
                                 [](FakeEnclosure& e) {
                                     // Read as signed, 0x80000000 would be negative; it must still
                                     // beat 5, which proves the comparison is unsigned.
                                     e.flash[FakeEnclosure::slot(0)] = makeRecord(0x80000000u);
                                     e.flash[FakeEnclosure::slot(1)] = makeRecord(5);
                                 },
                                 true, 0x80000000u, 0xC000, 0xC100},
                      SearchCase{"UnreadableAndCorruptSlotsAreSkipped",
                                 [](FakeEnclosure& e) {
                                     // Slot 5 (sequence 50) cannot be read and slot 6 (sequence
                                     // 60) fails its sum, so sequence 3 in slot 1 (0xC080) is
                                     // current. Erased slot 8 is unreadable, so slot 10 (0xC500)
                                     // is next.
                                     e.fillSlots(ConfigRecord{});
                                     e.flash[FakeEnclosure::slot(1)] = makeRecord(3);
                                     e.flash[FakeEnclosure::slot(5)] = makeRecord(50);
                                     e.unreadable.insert(FakeEnclosure::slot(5));
                                     ConfigRecord corrupt = makeRecord(60);
                                     corrupt[64] ^= 0x10;
                                     e.flash[FakeEnclosure::slot(6)] = corrupt;
                                     // An unreadable erased slot is not taken as the next one.
                                     e.flash[FakeEnclosure::slot(8)] = erasedRecord();
                                     e.unreadable.insert(FakeEnclosure::slot(8));
                                     e.flash[FakeEnclosure::slot(10)] = erasedRecord();
                                 },
                                 true, 3, 0xC080, 0xC500}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the default record and the current copy are loaded with their temperature bytes set to
// 0xFF: byte 53 in the default, bytes 53 to 56 in the current. Other bytes such as 36, 37 and 47
// keep their values.
TEST(LoadConfigurationTest, HidesTheTemperaturesOfBothRecords)
{
    FakeEnclosure enc;
    enc.flash[cfg::kDefaultRecordOffset] =
        makeRecord(0, cfg::kSignatureSetup, {{53, 0x35}, {37, 1}});
    enc.flash[FakeEnclosure::slot(1)] = makeRecord(
        2, cfg::kSignatureSetup, {{47, 40}, {53, 53}, {54, 53}, {55, 60}, {56, 60}, {36, 2}});
    const ConfigLoad load = loadConfiguration(enc.commands, enc.address);
    ASSERT_TRUE(load.current.has_value());
    EXPECT_TRUE(load.defaultRead);
    EXPECT_EQ(load.defaultRecord[53], 0xFF);
    EXPECT_EQ(load.defaultRecord[37], 1);
    for (std::size_t i = 53; i <= 56; ++i)
        EXPECT_EQ((*load.current)[i], 0xFF) << i;
    EXPECT_EQ((*load.current)[47], 40);
    EXPECT_EQ((*load.current)[36], 2);
}

// With no valid slot, the default record is returned as current, signature included.
TEST(LoadConfigurationTest, WithoutAValidSlotTheDefaultRecordIsCurrent)
{
    FakeEnclosure enc;
    enc.flash[cfg::kDefaultRecordOffset] = makeRecord(0, cfg::kSignatureSetup, {{34, 1}, {38, 0}});
    const ConfigLoad load = loadConfiguration(enc.commands, enc.address);
    ASSERT_TRUE(load.current.has_value());
    EXPECT_EQ((*load.current)[34], 1);
    EXPECT_EQ(std::memcmp(load.current->data(), cfg::kSignatureSetup, 24), 0);
}

// An unreadable default comes back as zeros except byte 53 at 0xFF, with defaultRead false, while
// the current slot still loads.
TEST(LoadConfigurationTest, ReadFailures)
{
    FakeEnclosure enc;
    enc.flash[cfg::kDefaultRecordOffset] = makeRecord(0, cfg::kSignatureSetup, {{37, 1}});
    enc.unreadable.insert(cfg::kDefaultRecordOffset);
    enc.flash[FakeEnclosure::slot(0)] = makeRecord(1);
    ConfigLoad load = loadConfiguration(enc.commands, enc.address);
    EXPECT_FALSE(load.defaultRead);
    ConfigRecord zeros{};
    zeros[53] = 0xFF;
    EXPECT_EQ(load.defaultRecord, zeros);
    EXPECT_TRUE(load.current.has_value());

    // The current record found but unreadable at the second read.
    FakeEnclosure flaky;
    flaky.flash[FakeEnclosure::slot(0)] = makeRecord(1);
    int reads = 0;
    // Only the second read of offset 0xC000 fails. The first is the search's read of slot 0; the
    // second is the reread of the copy it found, and its failure leaves current empty.
    flaky.transport.bus.handler = [&](const RecordedSrb& srb) {
        if (srb.cdb[0] == scsi::kReadBuffer && srb.cdb[4] == 0xC0 && srb.cdb[5] == 0
            && ++reads == 2)
            return FakeReply(aspi::SS_ERR);
        return flaky.answer(srb);
    };
    EXPECT_FALSE(loadConfiguration(flaky.commands, flaky.address).current.has_value());
}

// One save scenario: the flash setup and the offset and sequence the save must pick.
struct SaveCase {
    const char* name;
    std::function<void(FakeEnclosure&)> setup;
    std::uint16_t offset;
    std::uint32_t sequence;
};

void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveConfigurationTest : public ::testing::TestWithParam<SaveCase> {};

// The work record carries sequence 77 and the second signature. The save replaces the sequence
// with the highest one found plus one, keeps the signature and option bytes, and writes exactly
// one slot, which the next search reports as current.
TEST_P(SaveConfigurationTest, WritesTheNextSequenceToTheNextSlot)
{
    FakeEnclosure enc;
    GetParam().setup(enc);
    const ConfigRecord work = makeRecord(77, cfg::kSignature160, {{37, 1}, {127, 0x55}});
    const ConfigSave save = saveConfiguration(enc.commands, enc.address, work);
    ASSERT_TRUE(save.written);
    EXPECT_EQ(save.offset, GetParam().offset);
    EXPECT_EQ(save.sequence, GetParam().sequence);
    ASSERT_EQ(enc.flashWrites.size(), 1u);
    const auto& [offset, written] = enc.flashWrites.front();
    EXPECT_EQ(offset, GetParam().offset);
    EXPECT_TRUE(isValidRecord(written));
    EXPECT_EQ(sequenceNumber(written), GetParam().sequence);
    EXPECT_EQ(std::memcmp(written.data(), cfg::kSignature160, 24), 0);
    EXPECT_EQ(written[37], 1);
    // The written copy is what the next search finds.
    EXPECT_EQ(findCurrentRecord(enc.commands, enc.address).currentOffset, GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(
    Area, SaveConfigurationTest,
    ::testing::Values(SaveCase{"FirstSaveToFirstErasedSlot",
                               [](FakeEnclosure& e) {
                                   // No valid copy exists, so the sequence is 1, and slot 4 is the
                                   // first erased slot, at 0xC200.
                                   e.fillSlots(ConfigRecord{});
                                   e.flash[FakeEnclosure::slot(4)] = erasedRecord();
                               },
                               0xC200, 1},
                      SaveCase{"FirstSaveWithoutErasedSlot",
                               [](FakeEnclosure& e) { e.fillSlots(ConfigRecord{}); }, 0xC000, 1},
                      SaveCase{"AllSlotsValid",
                               [](FakeEnclosure& e) {
                                   // Sequences 10 to 41 fill every slot, so 42 is written, and
                                   // with no erased slot it goes to 0xC000.
                                   for (int i = 0; i < 32; ++i)
                                       e.flash[FakeEnclosure::slot(i)] = makeRecord(10 + i);
                               },
                               0xC000, 42},
                      SaveCase{"AfterTheNewest",
                               [](FakeEnclosure& e) {
                                   // Slots 0 and 1 hold 8 and 9, so sequence 10 goes to slot 2, at
                                   // 0xC100.
                                   e.flash[FakeEnclosure::slot(0)] = makeRecord(8);
                                   e.flash[FakeEnclosure::slot(1)] = makeRecord(9);
                               },
                               0xC100, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveConfigurationTest, AFailedWriteIsReported)
{
    FakeEnclosure enc;
    enc.flashWritesFail = true;
    EXPECT_FALSE(saveConfiguration(enc.commands, enc.address, makeRecord(1)).written);
}

// ---- Record and dialog ---------------------------------------------------------

struct CheckCase {
    // Byte offset of an option in the record, paired through a pointer to member with the
    // OptionsState field it maps to, so one loop covers every option.
    std::size_t offset;
    OptionCheck OptionsState::*check;
};

TEST(RecordToDialogTest, OptionBytesMapToCheckBoxesBothWays)
{
    const CheckCase cases[] = {
        {32, &OptionsState::readFromBoth},   {34, &OptionsState::raidAlarm},
        {37, &OptionsState::fanDetection},   {38, &OptionsState::autoCompare},
        {40, &OptionsState::writeProtect},   {44, &OptionsState::alarmSilence},
        {51, &OptionsState::fanAutoControl}, {57, &OptionsState::warningBuzzer},
    };
    // The byte read, the OptionCheck expected from it, and the byte written back. A false second
    // member stands for 0xFF and round-trips as 0xFF.
    struct Value {
        std::uint8_t byte;
        OptionCheck check;
        std::uint8_t written;
    };
    // A value other than 0, 1 and 0xFF reads as off and is written as off.
    const Value values[] = {{1, {true, true}, 1},
                            {0, {false, true}, 0},
                            {0xFF, {false, false}, 0xFF},
                            {2, {false, true}, 0}};
    for (const CheckCase& c : cases) {
        for (const Value& v : values) {
            ConfigRecord r = makeRecord(1);
            r[c.offset] = v.byte;
            OptionsState s;
            recordToDialog(r, s);
            EXPECT_EQ(s.*c.check, v.check) << c.offset << " " << int(v.byte);
            // Writing into a zeroed record shows that the written byte comes from the state alone.
            ConfigRecord out{};
            dialogToRecord(s, out);
            EXPECT_EQ(out[c.offset], v.written) << c.offset << " " << int(v.byte);
        }
    }
}

// Fan detection is copied into bytes 41 to 43, but a copy already at 0xFF keeps that mark. Marking
// the option not offered writes 0xFF to all four bytes. Fan auto control writes byte 52 along with
// byte 51, even over 0xFF.
TEST(DialogToRecordTest, FanDetectionCopiesKeepTheirNotOfferedMark)
{
    ConfigRecord r{};
    r[41] = 0;
    r[42] = 0xFF;
    r[43] = 0;
    OptionsState s;
    s.fanDetection = {true, true};
    dialogToRecord(s, r);
    EXPECT_EQ(r[37], 1);
    EXPECT_EQ(r[41], 1);
    EXPECT_EQ(r[42], 0xFF);
    EXPECT_EQ(r[43], 1);

    s.fanDetection = {true, false};
    dialogToRecord(s, r);
    for (std::size_t i : {37, 41, 42, 43})
        EXPECT_EQ(r[i], 0xFF) << i;

    s.fanAutoControl = {true, true};
    r[52] = 0xFF;
    dialogToRecord(s, r);
    EXPECT_EQ(r[51], 1);
    EXPECT_EQ(r[52], 1);
}

TEST(RecordToDialogTest, ChoicesAndTheirVisibility)
{
    // The selection starts at 2, so an out-of-range byte (5) visibly leaves it in place while the
    // choice stays enabled and visible; byte 58 at 0xFF disables the fuzzy mirror size.
    OptionsState s;
    s.rebuildRate.selected = 2;
    ConfigRecord r = makeRecord(1);
    r[36] = 5; // out of range: the earlier selection stays
    r[58] = 0xFF;
    recordToDialog(r, s);
    EXPECT_EQ(s.rebuildRate, (OptionChoice{2, true, true}));
    EXPECT_FALSE(s.fuzzyMirrorSize.enabled);

    r[36] = 0;
    r[58] = 1;
    recordToDialog(r, s);
    EXPECT_EQ(s.rebuildRate.selected, 0);
    EXPECT_EQ(s.fuzzyMirrorSize, (OptionChoice{1, true, true}));

    // The rebuild rate is written even when hidden; a hidden fuzzy mirror
    // size keeps its byte.
    s.rebuildRate = {1, true, false};
    s.fuzzyMirrorSize = {2, true, false};
    ConfigRecord out = r;
    dialogToRecord(s, out);
    EXPECT_EQ(out[36], 1);
    EXPECT_EQ(out[58], 1);
    s.fuzzyMirrorSize.visible = true;
    dialogToRecord(s, out);
    EXPECT_EQ(out[58], 2);

    // A rebuild rate with no selection (-1), or one that is disabled, is written as 0xFF.
    s.rebuildRate = {-1, true, true};
    dialogToRecord(s, out);
    EXPECT_EQ(out[36], 0xFF);
    s.rebuildRate = {1, false, true};
    dialogToRecord(s, out);
    EXPECT_EQ(out[36], 0xFF);
}

TEST(DialogToRecordTest, LoadedRecordHidesTemperaturesAndASaveWritesThemAsNotOffered)
{
    FakeEnclosure enc;
    // The load hides bytes 53 to 56, so the dialog hides temperatures and leaves warningTemp at
    // 12. The save adjustment then sets it to 255; bytes 47 to 50 keep their values and bytes 53
    // to 56 go out as 0xFF.
    enc.flash[FakeEnclosure::slot(0)] = makeRecord(
        1, cfg::kSignatureSetup,
        {{47, 40}, {48, 45}, {49, 40}, {50, 45}, {53, 53}, {54, 53}, {55, 60}, {56, 60}});
    const ConfigLoad load = loadConfiguration(enc.commands, enc.address);
    ASSERT_TRUE(load.current);
    OptionsState s;
    s.warningTemp = 12;
    recordToDialog(*load.current, s);
    EXPECT_FALSE(s.temperatureVisible);
    EXPECT_EQ(s.warningTemp, 12); // untouched while hidden
    adjustTemperaturesForSave(s);
    EXPECT_EQ(s.warningTemp, 255);
    ConfigRecord out = *load.current;
    dialogToRecord(s, out);
    EXPECT_EQ(out[47], 40);
    EXPECT_EQ(out[48], 45);
    EXPECT_EQ(out[49], 40);
    EXPECT_EQ(out[50], 45);
    for (std::size_t i = 53; i <= 56; ++i)
        EXPECT_EQ(out[i], 0xFF) << i;
}

// Byte 53 at 53 shows as 50, and byte 55 at 253 gives thresholdC 250. Raising the shown value from
// 50 to 55 adds 5 to every threshold: 53 and 54 become 58, 47 and 49 become 45, 48 and 50 become
// 50, and 55 and 56 wrap to 2. Bytes 54, 49, 50 and 56 were unset and take the new values of 53,
// 47, 48 and 55.
TEST(TemperatureTest, RaisingTheWarningMovesEveryThresholdByTheSameAmount)
{
    ConfigRecord r = makeRecord(1, cfg::kSignatureSetup, {{47, 40}, {48, 45}, {53, 53}, {55, 253}});
    OptionsState s;
    recordToDialog(r, s);
    ASSERT_TRUE(s.temperatureVisible);
    EXPECT_EQ(s.shownWarningTemp, 50);
    EXPECT_EQ(s.thresholdC, 250);

    s.shownWarningTemp = 55;
    adjustTemperaturesForSave(s);
    ConfigRecord out = r;
    dialogToRecord(s, out);
    EXPECT_EQ(out[53], 58);
    EXPECT_EQ(out[54], 58);
    EXPECT_EQ(out[47], 45);
    EXPECT_EQ(out[49], 45);
    EXPECT_EQ(out[48], 50);
    EXPECT_EQ(out[50], 50);
    EXPECT_EQ(out[55], 2); // 253 + 5, modulo 256
    EXPECT_EQ(out[56], 2);

    // A second OK (after Cancel at the question) moves by the change since
    // the first one only.
    s.shownWarningTemp = 53;
    // Going from 55 to 53 is a change of -2: 58 becomes 56, 45 becomes 43, and 2 becomes 0.
    adjustTemperaturesForSave(s);
    dialogToRecord(s, out);
    EXPECT_EQ(out[53], 56);
    EXPECT_EQ(out[47], 43);
    EXPECT_EQ(out[55], 0);
}

TEST(TemperatureTest, ButtonsStayInRangeAndFahrenheitTruncates)
{
    struct Case {
        int shown, up, down, fahrenheit;
    };
    const Case cases[] = {{33, 34, 33, 91},  {60, 60, 59, 140}, {50, 51, 49, 122},
                          {70, 70, 69, 158}, {20, 21, 20, 68},  {34, 35, 33, 93}};
    for (const Case& c : cases) {
        EXPECT_EQ(warmer(c.shown), c.up) << c.shown;
        EXPECT_EQ(cooler(c.shown), c.down) << c.shown;
        EXPECT_EQ(fahrenheit(c.shown), c.fahrenheit) << c.shown;
    }
}

} // namespace
} // namespace th::test
