#pragma once

#include "common/result.h"
#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "maintenance/config_record.h"
#include "maintenance/maintenance_rules.h"

#include <QString>

#include <array>
#include <optional>

// The maintenance operations without their dialogs: the checks in the order
// the dialogs make them, the refusal texts with their captions, the command
// sequences and the event-log lines. The maintenance dialogs and the
// command-line tool both run them.
namespace th::maintenance {

/// A refusal as the dialogs show it: the text and the message box caption.
struct Refusal {
    QString text;
    QString caption;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

inline const QString kProgramName = QStringLiteral("Twin Harbor");
inline const QString kCaptionUpdateFirmware = QStringLiteral("Update Firmware");
inline const QString kCaptionCompareHdds = QStringLiteral("Compare HDDs");
inline const QString kCaptionScanDisk = QStringLiteral("Scan Disk");
inline const QString kCaptionExtendMirrorSize = QStringLiteral("Extend Mirror Size");
inline const QString kCaptionChangeMode = QStringLiteral("Change Mode");
inline constexpr std::uint8_t kPrimaryHdd1 = 0;

// ---- Configuration --------------------------------------------------------

/// Which controls of the setup dialog are shown: the rebuilding rate, RAID
/// alarm, read balance and auto compare only in mirror mode; the IDE and
/// SCSI speeds and the alarm reset button never.
struct SetupVisibility {
    bool mirrorOptions = false; ///< rgRebuildRate, cbRAIDAlarm, cbReadFromBoth, cbAutoCompare
    bool ideSpeed = false;
    bool scsiSpeed = false;
    bool alarmReset = false;
};
[[nodiscard]] SetupVisibility setupVisibility(const DeviceEntry& entry);

/// Before a configuration write: "The configuration can't be updated now!"
/// while an operation runs (read afresh).
[[nodiscard]] std::optional<Refusal> configurationRefusal(EnclosureCommands& commands,
                                                          DeviceAddress address);
inline const QString kConfigurationLoadFailed = QStringLiteral("Load the configurations failed!");
inline const QString kConfigurationUpdated =
    QStringLiteral("The configurations are updated successfully.");
inline const QString kConfigurationUpdateFailed = QStringLiteral("Configuration update failed!");
/// The event-log line of a configuration write.
inline const QString kConfigurationLogLine = QStringLiteral("The configuration is updated.");

// ---- Change RAID mode -----------------------------------------------------

inline const QString kModeUnchanged = QStringLiteral("You did not change the RAID mode!");
inline const QString kChangeModeQuestion =
    QStringLiteral("Please backup your data on the RAID before you change it. Change the RAID "
                   "mode now?");
inline const QString kChangeModeFailed = QStringLiteral("Change RAID mode failed!");
inline const QString kOfferRebuild =
    QStringLiteral("The new RAID mode is mirror mode. Do you want to rebuild now?");

/// Sends the set-mode command with HDD1 as the primary disk.
[[nodiscard]] bool changeRaidMode(EnclosureCommands& commands, DeviceAddress address, int newMode);

// ---- Extend mirror size ---------------------------------------------------

/// Before the size dialog: busy (read afresh), then no working disk.
[[nodiscard]] std::optional<Refusal> mirrorSizeRefusal(EnclosureCommands& commands,
                                                       const DeviceEntry& entry);
/// The current mirror size in MB from the cached array page.
[[nodiscard]] std::uint32_t currentMirrorSizeMb(const DeviceEntry& entry);
/// The refusal of checkNewSize's verdict, when it is one.
[[nodiscard]] std::optional<Refusal> sizeCheckRefusal(SizeCheck check);
inline const QString kNothingChanged = QStringLiteral("Nothing changed...");
inline const QString kExtendQuestion = QStringLiteral("Are you sure to extend the mirror size?");
inline const QString kShrinkWarning =
    QStringLiteral("The new size is smaller than the original size! This may cause data lost. "
                   "Please backup your data first. Click 'Yes' at your own risk!");
inline const QString kCaptionChangeMirrorSize = QStringLiteral("Change Mirror Size");
/// "You will change the mirror size from <current> MB to <new> MB. Are you sure?"
[[nodiscard]] QString shrinkQuestion(const QString& currentText, const QString& newText);
/// Sends the size block; the texts are those of the dialog.
[[nodiscard]] bool setMirrorSize(EnclosureCommands& commands, const DeviceEntry& entry,
                                 std::uint32_t newSizeMb);
/// "Mirror size is changed from <current> MB to <new> MB.": shown and logged.
[[nodiscard]] QString mirrorSizeChangedText(const QString& currentText, const QString& newText);
inline const QString kMirrorSizeFailed = QStringLiteral("Extend mirror size failed!");

// ---- Rebuild --------------------------------------------------------------

/// The two questions before a rebuild, each with No as the default.
inline const QString kRebuildQuestion =
    QStringLiteral("Are you sure to start rebuilding from Disk1 to Disk2?");
inline const QString kRebuildQuestionCaption = QStringLiteral("WARNING");
inline const QString kRebuildCaution = QStringLiteral("ALL DATA ON DISK2 WILL BE DESTROYED!!!");
inline const QString kRebuildCautionCaption = QStringLiteral("CAUTION");

/// "Start rebuilding..." does anything only while no operation or a rebuild
/// runs (cached progress page).
[[nodiscard]] bool rebuildMayStart(const DeviceEntry& entry);
/// The 8-byte set-mode command (mirror, HDD1 primary); on success the entry's
/// pending action becomes "start the rebuild after the next good read".
bool requestRebuild(EnclosureCommands& commands, DeviceEntry& entry);
/// What the poll does for that pending action: HDD1 as the source, then the
/// rebuild start. True when both commands went through.
bool startPendingRebuild(EnclosureCommands& commands, DeviceAddress address);

// ---- Compare and scan -----------------------------------------------------

/// Before a compare start: the cached disk and mode checks, then busy (read
/// afresh): "You can't compare HDDs now!".
[[nodiscard]] std::optional<Refusal> compareRefusal(EnclosureCommands& commands,
                                                    const DeviceEntry& entry);
/// HDD1 as the source, then the compare start. Without the source selection
/// nothing is started (the enclosure would compare the wrong way).
bool startCompare(EnclosureCommands& commands, DeviceAddress address);
bool stopCompare(EnclosureCommands& commands, DeviceAddress address);
/// "No HDD to scan!" when neither disk works.
[[nodiscard]] std::optional<Refusal> scanRefusal(const DeviceEntry& entry);
bool startScan(EnclosureCommands& commands, DeviceAddress address, Operation scan);
/// Stops every running scan (runningScans); true when every stop went through.
bool stopScans(EnclosureCommands& commands, const DeviceEntry& entry);

// ---- Firmware update ------------------------------------------------------

/// Before choosing a file: "You can't update firmware now!".
[[nodiscard]] std::optional<Refusal> firmwareBusyRefusal(EnclosureCommands& commands,
                                                         DeviceAddress address);
/// Reads and checks an image for the entry: "File open error!", "Firmware
/// size is too large!", "File ID not match!" and the wrong-version text, in
/// that order (caption "Update Firmware").
[[nodiscard]] Result<FirmwareImage> checkFirmwareFile(const QString& path,
                                                      const DeviceEntry& entry);
/// "You will update firmware from %1 to %2. Are you sure?"
[[nodiscard]] QString firmwareConfirmText(const DeviceEntry& entry, const FirmwareImage& image);
inline const QString kCaptionFirmwareConfirm = QStringLiteral("Update Frimware");
inline constexpr int kFirmwareAttempts = 2;

struct FirmwareDownload {
    bool written = false;
    /// The image was programmed (an enclosure in the mask state): it leaves
    /// the bus and comes back, so discovery should run again on its arrival.
    bool programmed = false;
};
/// At most two attempts at the write; in the mask state a written image is
/// programmed as well.
[[nodiscard]] FirmwareDownload
downloadFirmware(EnclosureCommands& commands, const DeviceEntry& entry, const FirmwareImage& image);
inline const QString kFirmwareFailed = QStringLiteral("Firmware update failed!");
/// After a successful download: returns the log line "Firmware update from
/// %1 to %2." and stores the new revision and state marker in the entry.
[[nodiscard]] QString recordFirmwareUpdate(DeviceEntry& entry, const FirmwareImage& image);
/// The question after an update: power off for an enclosure now in the mask
/// state, else reboot.
[[nodiscard]] bool firmwareNeedsPowerCycle(const DeviceEntry& entry);
[[nodiscard]] QString firmwarePowerCycleQuestion();
inline const QString kFirmwareRebootQuestion =
    QStringLiteral("Firmware has been updated! You should reboot the computer. Reboot now?");
inline const QString kShutDownLogLine =
    QStringLiteral("System was shut down after firmware updated.");
inline const QString kRebootLogLine = QStringLiteral("System reboot after firmware updated.");

} // namespace th::maintenance
