#pragma once

#include "device/enclosure_commands.h"

#include <array>
#include <cstdint>
#include <optional>

namespace th {

/// One 128-byte configuration record, as stored in the enclosure's flash.
inline constexpr std::size_t kConfigRecordSize = 128;
using ConfigRecord = std::array<std::uint8_t, kConfigRecordSize>;

/// Layout of the configuration record and area.
namespace cfg {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kSignatureLength = 24;
inline constexpr std::size_t kSequence = 28; ///< 32-bit big-endian
inline constexpr std::size_t kReadBalance = 32;
inline constexpr std::size_t kIdeSpeed = 33;
inline constexpr std::size_t kRaidAlarm = 34;
inline constexpr std::size_t kRebuildRate = 36;
inline constexpr std::size_t kFanDetection = 37;
inline constexpr std::size_t kAutoCompare = 38;
inline constexpr std::size_t kWriteProtect = 40;
inline constexpr std::size_t kFanDetectionCopies[] = {41, 42, 43};
inline constexpr std::size_t kAlarmReset = 44;
inline constexpr std::size_t kScsiSpeed = 46;
inline constexpr std::size_t kThresholdA = 47;
inline constexpr std::size_t kThresholdB = 48;
inline constexpr std::size_t kThresholdA2 = 49;
inline constexpr std::size_t kThresholdB2 = 50;
inline constexpr std::size_t kFanAutoControl = 51;
inline constexpr std::size_t kFanAutoControl2 = 52;
inline constexpr std::size_t kWarningTemp = 53;
inline constexpr std::size_t kWarningTemp2 = 54;
inline constexpr std::size_t kThresholdC = 55;
inline constexpr std::size_t kThresholdC2 = 56;
inline constexpr std::size_t kWarningAlarm = 57;
inline constexpr std::size_t kFuzzyMirrorSize = 58;
inline constexpr std::size_t kChecksum = 127;

inline constexpr std::uint8_t kNotOffered = 0xFF; ///< option, choice or temperature not offered
inline constexpr int kTemperatureBias = 3;        ///< stored byte = shown Celsius + 3
inline constexpr std::uint32_t kErasedSequence = 0xFFFFFFFF;

inline constexpr char kSignatureSetup[] = "ORBEX_DUPLEX_GUARD_SETUP";
inline constexpr char kSignature160[] = "ORBEX_DUPLEXGUARD160_CFG";

inline constexpr std::uint16_t kDefaultRecordOffset = 0xBF80;
inline constexpr std::uint16_t kFirstSlotOffset = 0xC000;
inline constexpr std::uint16_t kSlotStride = 0x80;
inline constexpr int kSlotCount = 32;
} // namespace cfg

[[nodiscard]] bool hasKnownSignature(const ConfigRecord& record);
/// Sum of all 128 bytes modulo 256; 0 for a sealed record.
[[nodiscard]] std::uint8_t recordSum(const ConfigRecord& record);
/// A known signature and a zero sum.
[[nodiscard]] bool isValidRecord(const ConfigRecord& record);
[[nodiscard]] std::uint32_t sequenceNumber(const ConfigRecord& record);
/// Bytes 28 to 31 all 0xFF.
[[nodiscard]] bool isErasedSlot(const ConfigRecord& record);
/// Stores the sequence number and sets the checksum byte.
void sealRecord(ConfigRecord& record, std::uint32_t sequence);

/// Result of scanning the 32 slots of the configuration area.
struct RecordSearch {
    std::uint32_t highestSequence = 0;
    std::uint16_t currentOffset =
        cfg::kDefaultRecordOffset; ///< the default record when no slot is valid
    std::uint16_t nextWriteOffset =
        cfg::kFirstSlotOffset; ///< first erased slot, else the first slot
    bool anyValid = false;
};

/// Reads every slot; unreadable or invalid slots are skipped. The highest
/// sequence number wins; among equal ones the later slot.
[[nodiscard]] RecordSearch
findCurrentRecord(EnclosureCommands& commands, DeviceAddress address,
                  std::uint16_t currentOffset = cfg::kDefaultRecordOffset);

/// What loadConfiguration found.
struct ConfigLoad {
    ConfigRecord defaultRecord{}; ///< zeros when unreadable; byte 53 is always 0xFF
    bool defaultRead = false;
    std::optional<ConfigRecord> current; ///< bytes 53 to 56 set to 0xFF; empty when unreadable
};

[[nodiscard]] ConfigLoad loadConfiguration(EnclosureCommands& commands, DeviceAddress address);

struct ConfigSave {
    bool written = false;
    std::uint16_t offset = 0;
    std::uint32_t sequence = 0;
};

/// Writes record as the newest copy: the next sequence number, the checksum,
/// into the next-write slot.
[[nodiscard]] ConfigSave saveConfiguration(EnclosureCommands& commands, DeviceAddress address,
                                           ConfigRecord record);

// ---- The setup dialog as data --------------------------------------------

struct OptionCheck {
    bool checked = false;
    bool enabled = true;
    friend bool operator==(const OptionCheck&, const OptionCheck&) = default;
};

struct OptionChoice {
    int selected = -1; ///< -1: nothing selected
    bool enabled = true;
    bool visible = true;
    friend bool operator==(const OptionChoice&, const OptionChoice&) = default;
};

/// The state of the setup dialog's controls that the record maps to, plus
/// the four temperature integers (read byte minus 3, or bytes once OK has
/// adjusted them).
struct OptionsState {
    OptionCheck fanDetection, fanAutoControl, writeProtect, warningBuzzer, alarmSilence, raidAlarm,
        readFromBoth, autoCompare;
    OptionChoice rebuildRate, fuzzyMirrorSize;
    bool temperatureVisible = true;
    int shownWarningTemp = 0; ///< the value in edWarningTemp
    int warningTemp = 0, thresholdA = 0, thresholdB = 0, thresholdC = 0;
};

/// Check boxes: checked iff 1, enabled iff not 0xFF. Choices: enabled iff not
/// 0xFF, selected only when below 3. Temperature shown iff byte 53 is not 0xFF.
void recordToDialog(const ConfigRecord& record, OptionsState& state);

/// Writes the dialog into record. Hidden choices and a hidden temperature
/// group leave their bytes alone; check boxes and the rebuild rate are always
/// written. Fan detection copies that hold 0xFF keep it.
void dialogToRecord(const OptionsState& state, ConfigRecord& record);

/// What OK does to the temperature integers before asking: all four move by
/// the change of the shown warning value (the warning integer becomes the
/// byte to store), or become 255 when the group is hidden.
void adjustTemperaturesForSave(OptionsState& state);

inline constexpr int kMinWarningTemp = 33;
inline constexpr int kMaxWarningTemp = 60;
/// btnTempUp / btnTempDown: the next shown value.
[[nodiscard]] int warmer(int shown);
[[nodiscard]] int cooler(int shown);
/// Integer Fahrenheit for lbWarningTempF (truncated).
[[nodiscard]] int fahrenheit(int celsius);

} // namespace th
