/*
 * Reads, checks and writes the enclosure's configuration record, kept in flash as a default record
 * and a set of numbered slots, and converts it to and from the options dialog's state. A record
 * counts as valid when it has one of two known signatures and its bytes sum to 0 modulo 256.
 * findCurrentRecord scans the slots for the newest valid record and the first erased slot.
 * loadConfiguration and saveConfiguration both start from that scan, and sealRecord sets the
 * sequence and checksum before a write. kNotOffered in a byte marks an option as not offered.
 */
#include "maintenance/config_record.h"

#include "common/big_endian.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace th {

namespace {

bool signatureIs(const ConfigRecord& record, const char* signature)
{
    return std::memcmp(record.data() + cfg::kSignature, signature, cfg::kSignatureLength) == 0;
}

std::uint16_t slotOffset(int slot)
{
    // Slot n starts n strides after the first slot; the sum is cut to 16 bits.
    return static_cast<std::uint16_t>(cfg::kFirstSlotOffset + slot * cfg::kSlotStride);
}

std::uint8_t optionByte(const OptionCheck& check)
{
    if (!check.enabled)
        return cfg::kNotOffered;
    return check.checked ? 1 : 0;
}

std::uint8_t choiceByte(const OptionChoice& choice)
{
    // A disabled control, or any negative selection, is stored as not offered.
    if (!choice.enabled || choice.selected < 0)
        return cfg::kNotOffered;
    return static_cast<std::uint8_t>(choice.selected);
}

void readCheck(const ConfigRecord& record, std::size_t offset, OptionCheck& check)
{
    // Only the byte 1 counts as checked; kNotOffered disables the box, and any other byte leaves
    // it enabled and unchecked.
    check.checked = record[offset] == 1;
    check.enabled = record[offset] != cfg::kNotOffered;
}

void readChoice(const ConfigRecord& record, std::size_t offset, OptionChoice& choice)
{
    constexpr std::uint8_t kChoiceCount = 3;
    choice.enabled = record[offset] != cfg::kNotOffered;
    // Only bytes 0 to 2 select an entry; any other byte, kNotOffered included, keeps the choice's
    // earlier selection.
    if (record[offset] < kChoiceCount)
        choice.selected = record[offset];
}

int shownTemperature(std::uint8_t stored)
{
    return int{stored} - cfg::kTemperatureBias;
}

std::uint8_t temperatureByte(int value)
{
    // Keeps the low 8 bits, so values outside 0..255 wrap: -1 becomes 255 and 256 becomes 0.
    return static_cast<std::uint8_t>(value & 0xFF);
}

// The check boxes and the record byte each maps to.
struct CheckField {
    OptionCheck OptionsState::*check;
    std::size_t offset;
};
// recordToDialog and dialogToRecord both walk this table, so each box reads and writes the same
// byte.
constexpr CheckField kCheckFields[] = {
    {&OptionsState::fanDetection, cfg::kFanDetection},
    {&OptionsState::fanAutoControl, cfg::kFanAutoControl},
    {&OptionsState::writeProtect, cfg::kWriteProtect},
    {&OptionsState::warningBuzzer, cfg::kWarningAlarm},
    {&OptionsState::alarmSilence, cfg::kAlarmReset},
    {&OptionsState::raidAlarm, cfg::kRaidAlarm},
    {&OptionsState::readFromBoth, cfg::kReadBalance},
    {&OptionsState::autoCompare, cfg::kAutoCompare},
};

} // namespace

bool hasKnownSignature(const ConfigRecord& record)
{
    return signatureIs(record, cfg::kSignatureSetup) || signatureIs(record, cfg::kSignature160);
}

std::uint8_t recordSum(const ConfigRecord& record)
{
    // Sums in unsigned int and keeps the low byte, which is the byte sum modulo 256.
    return static_cast<std::uint8_t>(std::accumulate(record.begin(), record.end(), 0u));
}

bool isValidRecord(const ConfigRecord& record)
{
    return hasKnownSignature(record) && recordSum(record) == 0;
}

std::uint32_t sequenceNumber(const ConfigRecord& record)
{
    return readBe32(record.data() + cfg::kSequence);
}

bool isErasedSlot(const ConfigRecord& record)
{
    return sequenceNumber(record) == cfg::kErasedSequence;
}

void sealRecord(ConfigRecord& record, std::uint32_t sequence)
{
    writeBe32(record.data() + cfg::kSequence, sequence);
    record[cfg::kChecksum] = 0;
    // The checksum is zeroed first so it does not count, then set to the sum's negation. If the
    // other bytes sum to 0x37, it becomes 0xC9, and the record sums to 0x100, which is 0.
    record[cfg::kChecksum] = static_cast<std::uint8_t>(0u - recordSum(record));
}

RecordSearch findCurrentRecord(EnclosureCommands& commands, DeviceAddress address,
                               std::uint16_t currentOffset)
{
    RecordSearch search;
    search.currentOffset = currentOffset;
    bool erasedFound = false;
    for (int slot = 0; slot < cfg::kSlotCount; ++slot) {
        const std::uint16_t offset = slotOffset(slot);
        ConfigRecord record{};
        if (!commands.readFlash(address, record.data(), offset, kConfigRecordSize))
            continue;
        // Only the first erased slot becomes the write target; later erased slots fall through to
        // the validity test.
        if (!erasedFound && isErasedSlot(record)) {
            erasedFound = true;
            search.nextWriteOffset = offset;
            continue;
        }
        if (!isValidRecord(record))
            continue;
        const std::uint32_t sequence = sequenceNumber(record);
        // With >=, an equal sequence in a later slot wins, so ties go to the later slot.
        if (sequence >= search.highestSequence) {
            search.highestSequence = sequence;
            search.currentOffset = offset;
            search.anyValid = true;
        }
    }
    // With no erased slot, the next write goes back to the first slot.
    if (!erasedFound)
        search.nextWriteOffset = cfg::kFirstSlotOffset;
    return search;
}

ConfigLoad loadConfiguration(EnclosureCommands& commands, DeviceAddress address)
{
    ConfigLoad load;
    load.defaultRead = commands.readFlash(address, load.defaultRecord.data(),
                                          cfg::kDefaultRecordOffset, kConfigRecordSize);
    if (!load.defaultRead)
        load.defaultRecord.fill(0); // a failed transfer may have left part of a reply
    // Forcing the warning byte to not offered makes recordToDialog hide the temperature controls
    // for the default record.
    load.defaultRecord[cfg::kWarningTemp] = cfg::kNotOffered;

    const RecordSearch search = findCurrentRecord(commands, address);
    ConfigRecord current{};
    // If the current slot cannot be read, load.current is not assigned, but the default record is
    // still returned.
    if (!commands.readFlash(address, current.data(), search.currentOffset, kConfigRecordSize))
        return load;
    // All bytes from the warning temperature through the second C threshold are marked not
    // offered, which hides the temperatures of a loaded record.
    for (std::size_t i = cfg::kWarningTemp; i <= cfg::kThresholdC2; ++i)
        current[i] = cfg::kNotOffered;
    load.current = current;
    return load;
}

ConfigSave saveConfiguration(EnclosureCommands& commands, DeviceAddress address,
                             ConfigRecord record)
{
    const RecordSearch search = findCurrentRecord(commands, address);
    ConfigSave save;
    // The sequence is one past the highest valid one found. record is taken by value, so the
    // caller's copy stays unsealed.
    save.sequence = search.highestSequence + 1;
    save.offset = search.nextWriteOffset;
    sealRecord(record, save.sequence);
    save.written = commands.writeFlash(address, record.data(), save.offset, kConfigRecordSize);
    return save;
}

void recordToDialog(const ConfigRecord& record, OptionsState& state)
{
    for (const CheckField& field : kCheckFields)
        readCheck(record, field.offset, state.*field.check);
    readChoice(record, cfg::kRebuildRate, state.rebuildRate);
    readChoice(record, cfg::kFuzzyMirrorSize, state.fuzzyMirrorSize);

    state.temperatureVisible = record[cfg::kWarningTemp] != cfg::kNotOffered;
    if (state.temperatureVisible) {
        // The shown and working warning values both start from the stored byte;
        // adjustTemperaturesForSave uses their difference.
        state.shownWarningTemp = shownTemperature(record[cfg::kWarningTemp]);
        state.warningTemp = shownTemperature(record[cfg::kWarningTemp]);
        state.thresholdA = shownTemperature(record[cfg::kThresholdA]);
        state.thresholdB = shownTemperature(record[cfg::kThresholdB]);
        state.thresholdC = shownTemperature(record[cfg::kThresholdC]);
    }
}

void dialogToRecord(const OptionsState& state, ConfigRecord& record)
{
    for (const CheckField& field : kCheckFields)
        record[field.offset] = optionByte(state.*field.check);

    // Each fan-detection copy follows the main byte. A copy marked not offered keeps that mark,
    // unless the main byte is itself not offered.
    const std::uint8_t fan = record[cfg::kFanDetection];
    for (std::size_t copy : cfg::kFanDetectionCopies) {
        if (fan == cfg::kNotOffered || record[copy] != cfg::kNotOffered)
            record[copy] = fan;
    }
    record[cfg::kFanAutoControl2] = record[cfg::kFanAutoControl];

    record[cfg::kRebuildRate] = choiceByte(state.rebuildRate);
    // A hidden fuzzy-mirror control leaves its record byte as it was.
    if (state.fuzzyMirrorSize.visible)
        record[cfg::kFuzzyMirrorSize] = choiceByte(state.fuzzyMirrorSize);

    // Each temperature is written to both of its copies; when hidden, these bytes keep the
    // record's values.
    if (state.temperatureVisible) {
        record[cfg::kThresholdA] = record[cfg::kThresholdA2] = temperatureByte(state.thresholdA);
        record[cfg::kThresholdB] = record[cfg::kThresholdB2] = temperatureByte(state.thresholdB);
        record[cfg::kWarningTemp] = record[cfg::kWarningTemp2] = temperatureByte(state.warningTemp);
        record[cfg::kThresholdC] = record[cfg::kThresholdC2] = temperatureByte(state.thresholdC);
    }
}

void adjustTemperaturesForSave(OptionsState& state)
{
    if (!state.temperatureVisible) {
        constexpr int kUnused = 255;
        state.warningTemp = state.thresholdA = state.thresholdB = state.thresholdC = kUnused;
        return;
    }
    // The warning value becomes shownWarningTemp plus the bias, and the thresholds move by the
    // same delta. For example, with shown 60 and working 55, all four values rise by 5 plus the
    // bias.
    const int delta = state.shownWarningTemp - state.warningTemp + cfg::kTemperatureBias;
    state.warningTemp += delta;
    state.thresholdA += delta;
    state.thresholdB += delta;
    state.thresholdC += delta;
}

int warmer(int shown)
{
    // warmer and cooler step the value by one, stopping at kMaxWarningTemp and kMinWarningTemp.
    return shown < kMaxWarningTemp ? shown + 1 : shown;
}

int cooler(int shown)
{
    return shown > kMinWarningTemp ? shown - 1 : shown;
}

int fahrenheit(int celsius)
{
    // Integer division truncates: 37 gives 333 / 5 = 66, plus 32 is 98.
    return celsius * 9 / 5 + 32;
}

} // namespace th
