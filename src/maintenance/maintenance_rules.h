#pragma once

#include "device/device_table.h"
#include "device/enclosure_commands.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace th {

/// Reads the progress page afresh; true only when the read succeeds and an
/// operation runs.
[[nodiscard]] bool isEnclosureBusy(EnclosureCommands& commands, DeviceAddress address);

[[nodiscard]] bool hdd1Working(const DeviceEntry& entry);
[[nodiscard]] bool hdd2Working(const DeviceEntry& entry);

/// Menu states for the selected enclosure, from setMaintenanceMenus.
struct MaintenanceMenuStates {
    bool setupEnabled = false;
    bool extendEnabled = false;
    bool changeModeVisible = true;
    bool changeModeEnabled = false;
    bool updateEnabled = false;
    friend bool operator==(const MaintenanceMenuStates&, const MaintenanceMenuStates&) = default;
};
[[nodiscard]] MaintenanceMenuStates maintenanceMenus(const DeviceEntry& entry, bool busy);

/// What opening the "&Setup" menu sets: "Start rebuilding..." always, and
/// "&Change RAID Mode..." only when it must be disabled.
struct SetupMenuOpenStates {
    bool startRebuildEnabled = false;
    bool disableChangeMode = false;
    friend bool operator==(const SetupMenuOpenStates&, const SetupMenuOpenStates&) = default;
};
[[nodiscard]] SetupMenuOpenStates setupMenuOpen(const DeviceEntry& entry);

// ---- Change RAID mode ---------------------------------------------------

/// "Normal mode", "Mirror mode", "JBOD mode", "Stripe mode"; empty beyond.
[[nodiscard]] QString raidModeName(int mode);
inline constexpr int kOfferedModeCount = 2; ///< Normal and Mirror
/// The item preselected for the array's current mode, if it is offered.
[[nodiscard]] std::optional<int> preselectedMode(std::uint8_t currentMode);
/// "RAID mode changed from <old>" or empty when the old mode is not offered.
[[nodiscard]] QString modeChangePrefix(std::uint8_t currentMode);
/// The success text: prefix + " to " + new name + "!".
[[nodiscard]] QString modeChangeText(const QString& prefix, int newMode);
/// After a successful change to mirror mode with both disks working.
[[nodiscard]] bool offerRebuildAfterModeChange(int newMode, const DeviceEntry& entry);

// ---- Extend mirror size -------------------------------------------------

inline constexpr std::uint32_t kBlocksPerMegabyte = 2048;
inline constexpr std::uint32_t kReservedDiskBlocks = 8201; ///< kept back at the end of each disk
[[nodiscard]] std::uint32_t mirrorSizeMb(std::uint32_t arrayBlocks);
/// A disk's usable size; 0 for a disk smaller than the reserved area.
[[nodiscard]] std::uint32_t diskSizeMb(std::uint32_t diskBlocks);
/// Smallest usable size of the working disks; empty when no disk works.
[[nodiscard]] std::optional<std::uint32_t> maxMirrorSizeMb(const DeviceEntry& entry);

enum class SizeCheck {
    Empty,         ///< "Please enter the new size!"
    Unchanged,     ///< "Nothing changed..."
    TooLarge,      ///< "The new size is too large!"
    Extend,        ///< ask to extend
    ShrinkRefused, ///< "The new size must be larger than the original size!"
    Shrink,        ///< ask the two shrink questions
};
/// Texts as shown in the dialog (digits only, at most 9); the order of the
/// checks is the order of the enum.
[[nodiscard]] SizeCheck checkNewSize(const QString& newText, const QString& currentText,
                                     const QString& maxText, bool shrinkAllowed);

// ---- Compare and scan ---------------------------------------------------

/// The first refusal of a compare from the cached pages, or empty.
[[nodiscard]] std::optional<QString> compareRefusal(const DeviceEntry& entry);

enum class ScanChoice { Both, Hdd1Only, Hdd2Only, None };
[[nodiscard]] ScanChoice scanChoice(const DeviceEntry& entry);

/// The scans to stop, in order (HDD1 first): from the extended page when the
/// enclosure has one, else from progress bytes 14 and 15.
[[nodiscard]] std::vector<Operation> runningScans(const DeviceEntry& entry);

// ---- Firmware update ------------------------------------------------------

namespace firmware {
inline constexpr std::size_t kImageCapacity = 0x12000; ///< 73,728 bytes
inline constexpr std::size_t kFileIdOffset = 0x30;
inline constexpr std::size_t kTagOffset = 0x35;
inline constexpr std::size_t kVersionOffset = 0x39;
inline constexpr std::size_t kFieldLength = 4;
inline constexpr char kFileId[] = "Q453";
inline constexpr char kTag[] = "RAID";
inline constexpr char kAnyVersionMarker = 'R'; ///< a revision ending in R takes any image
} // namespace firmware

struct FirmwareImage {
    QByteArray bytes; ///< the whole file
    [[nodiscard]] std::array<char, firmware::kFieldLength> version() const;
};

enum class FirmwareFileError { None, OpenError, TooLarge };

struct FirmwareFile {
    FirmwareFileError error = FirmwareFileError::None;
    FirmwareImage image;
};

/// Reads the whole file; a file longer than the image buffer is refused.
[[nodiscard]] FirmwareFile readFirmwareFile(const QString& path);
/// File ID "Q453" at 0x30 and tag "RAID" at 0x35.
[[nodiscard]] bool firmwareIdMatches(const FirmwareImage& image);
/// The 4th characters must match, unless the current one is 'R'.
[[nodiscard]] bool firmwareVersionAllowed(const std::array<char, 4>& newVersion,
                                          const std::array<char, 4>& currentRevision);
/// A 4-character revision as safe display text.
[[nodiscard]] QString revisionText(const std::array<char, 4>& revision);

} // namespace th
