/*
 * Runs the maintenance operations without their dialogs. Each refusal function returns a Refusal
 * (text and caption) or nothing: it checks the cached device pages, and for the busy check it asks
 * the enclosure through isEnclosureBusy. Each action sends commands through EnclosureCommands and
 * reports success as a bool. A rebuild takes two steps: requestRebuild stores a pending action in
 * the entry, and startPendingRebuild later selects the source and starts the rebuild. The firmware
 * functions are meant to run in order: busy check, file check, confirm text, download,
 * recordFirmwareUpdate, then firmwareNeedsPowerCycle.
 */
#include "maintenance/maintenance_operations.h"

#include "common/big_endian.h"
#include "device/status_pages.h"

namespace th::maintenance {

namespace {
// Index of the version character that becomes the entry's state marker after an update.
constexpr std::size_t kMarkerIndex = 3;
// The Empty verdict uses the first caption; TooLarge and ShrinkRefused use the second.
const QString kCaptionInvalidSize = QStringLiteral("Invalid Size");
const QString kCaptionInvaildSize = QStringLiteral("Invaild Size");
} // namespace

SetupVisibility setupVisibility(const DeviceEntry& entry)
{
    SetupVisibility v;
    // Only mirrorOptions depends on the entry: it is true when the cached array page's RAID mode
    // byte equals mirror mode. The other three fields keep their default false.
    v.mirrorOptions = entry.cache.arrayPage[layout::array::kRaidMode] == layout::array::kModeMirror;
    return v;
}

std::optional<Refusal> configurationRefusal(EnclosureCommands& commands, DeviceAddress address)
{
    if (isEnclosureBusy(commands, address))
        return Refusal{QStringLiteral("The configuration can't be updated now!"), kProgramName};
    return std::nullopt;
}

bool changeRaidMode(EnclosureCommands& commands, DeviceAddress address, int newMode)
{
    // newMode is narrowed to uint8_t, so a value outside 0 to 255 wraps modulo 256.
    return commands.setRaidMode(address, static_cast<std::uint8_t>(newMode), kPrimaryHdd1);
}

std::optional<Refusal> mirrorSizeRefusal(EnclosureCommands& commands, const DeviceEntry& entry)
{
    if (isEnclosureBusy(commands, entry.address()))
        return Refusal{QStringLiteral("You can't extend the mirror size now!"),
                       kCaptionExtendMirrorSize};
    // The busy check comes first, so a busy enclosure gets the busy text even when it has no disk.
    if (!maxMirrorSizeMb(entry))
        return Refusal{QStringLiteral("No HDD exists."), kCaptionExtendMirrorSize};
    return std::nullopt;
}

std::uint32_t currentMirrorSizeMb(const DeviceEntry& entry)
{
    // Reads the capacity field as a 32-bit big-endian value and converts it with mirrorSizeMb.
    return mirrorSizeMb(readBe32(&entry.cache.arrayPage[layout::array::kCapacity]));
}

std::optional<Refusal> sizeCheckRefusal(SizeCheck check)
{
    // Only three verdicts refuse. Unchanged, Extend and Shrink return nothing, which leaves the
    // next message or question to the caller.
    switch (check) {
    case SizeCheck::Empty:
        return Refusal{QStringLiteral("Please enter the new size!"), kCaptionInvalidSize};
    case SizeCheck::TooLarge:
        return Refusal{QStringLiteral("The new size is too large!"), kCaptionInvaildSize};
    case SizeCheck::ShrinkRefused:
        return Refusal{QStringLiteral("The new size must be larger than the original size!"),
                       kCaptionInvaildSize};
    case SizeCheck::Unchanged:
    case SizeCheck::Extend:
    case SizeCheck::Shrink:
        break;
    }
    return std::nullopt;
}

bool setMirrorSize(EnclosureCommands& commands, const DeviceEntry& entry, std::uint32_t newSizeMb)
{
    // The size block is built from the cached array page together with the new size.
    return commands.setMirrorSize(entry.address(),
                                  buildSizeBlock(entry.cache.arrayPage, newSizeMb));
}

QString mirrorSizeChangedText(const QString& currentText, const QString& newText)
{
    return QStringLiteral("Mirror size is changed from ") + currentText + QStringLiteral(" MB to ")
           + newText + QStringLiteral(" MB.");
}

QString shrinkQuestion(const QString& currentText, const QString& newText)
{
    return QStringLiteral("You will change the mirror size from ") + currentText
           + QStringLiteral(" MB to ") + newText + QStringLiteral(" MB. Are you sure?");
}

bool rebuildMayStart(const DeviceEntry& entry)
{
    const std::uint8_t operation = entry.cache.progressPage[layout::progress::kOperation];
    // Any other operation byte, such as a running compare or scan, blocks the rebuild.
    return operation == layout::progress::kNone || operation == layout::progress::kRebuild;
}

bool requestRebuild(EnclosureCommands& commands, DeviceEntry& entry)
{
    // The pending action is stored only after the command succeeds; on failure the entry stays
    // unchanged.
    if (!commands.startRebuildFromHdd1(entry.address()))
        return false;
    entry.pendingAction = kPendingStartRebuild;
    return true;
}

bool startPendingRebuild(EnclosureCommands& commands, DeviceAddress address)
{
    // The address is a copy, so forcing LUN 0 does not touch the caller's address.
    address.lun = 0;
    // The selection result is kept, and the start block is sent even when the selection failed.
    // Because the send is the left operand of &&, it always runs; the function returns true only
    // when both calls succeed.
    const bool source = commands.selectHdd1AsSource(address);
    return commands.sendOperationBlock(address, buildOperationBlock(Operation::Rebuild, true))
           && source;
}

std::optional<Refusal> compareRefusal(EnclosureCommands& commands, const DeviceEntry& entry)
{
    // The entry-only check runs first and needs no device I/O; its text gets the compare caption.
    if (const auto refusal = th::compareRefusal(entry))
        return Refusal{*refusal, kCaptionCompareHdds};
    if (isEnclosureBusy(commands, entry.address()))
        return Refusal{QStringLiteral("You can't compare HDDs now!"), kCaptionCompareHdds};
    return std::nullopt;
}

bool startCompare(EnclosureCommands& commands, DeviceAddress address)
{
    // When the source selection fails, no start block is sent.
    if (!commands.selectHdd1AsSource(address))
        return false;
    return commands.sendOperationBlock(address, buildOperationBlock(Operation::Compare, true));
}

bool stopCompare(EnclosureCommands& commands, DeviceAddress address)
{
    return commands.sendOperationBlock(address, buildOperationBlock(Operation::Compare, false));
}

std::optional<Refusal> scanRefusal(const DeviceEntry& entry)
{
    if (scanChoice(entry) == ScanChoice::None)
        return Refusal{QStringLiteral("No HDD to scan!"), kCaptionScanDisk};
    return std::nullopt;
}

bool startScan(EnclosureCommands& commands, DeviceAddress address, Operation scan)
{
    return commands.sendOperationBlock(address, buildOperationBlock(scan, true));
}

bool stopScans(EnclosureCommands& commands, const DeviceEntry& entry)
{
    bool stopped = true;
    // The send is the left operand of &&, so every running scan gets its stop even after an
    // earlier failure. With no running scans the result stays true.
    for (Operation scan : runningScans(entry))
        stopped = commands.sendOperationBlock(entry.address(), buildOperationBlock(scan, false))
                  && stopped;
    return stopped;
}

std::optional<Refusal> firmwareBusyRefusal(EnclosureCommands& commands, DeviceAddress address)
{
    if (isEnclosureBusy(commands, address))
        return Refusal{QStringLiteral("You can't update firmware now!"), kCaptionUpdateFirmware};
    return std::nullopt;
}

Result<FirmwareImage> checkFirmwareFile(const QString& path, const DeviceEntry& entry)
{
    const FirmwareFile file = readFirmwareFile(path);
    // The first failing check decides the message, in this order: open, size, ID, version.
    if (file.error == FirmwareFileError::OpenError)
        return Result<FirmwareImage>::failure(QStringLiteral("File open error!"));
    if (file.error == FirmwareFileError::TooLarge)
        return Result<FirmwareImage>::failure(QStringLiteral("Firmware size is too large!"));
    if (!firmwareIdMatches(file.image))
        return Result<FirmwareImage>::failure(QStringLiteral("File ID not match!"));
    if (!firmwareVersionAllowed(file.image.version(), entry.firmwareRevision))
        return Result<FirmwareImage>::failure(
            QStringLiteral("You can't update the worng version of %1!").arg(kProgramName));
    return file.image;
}

QString firmwareConfirmText(const DeviceEntry& entry, const FirmwareImage& image)
{
    return QStringLiteral("You will update firmware from %1 to %2. Are you sure?")
        .arg(revisionText(entry.firmwareRevision), revisionText(image.version()));
}

FirmwareDownload downloadFirmware(EnclosureCommands& commands, const DeviceEntry& entry,
                                  const FirmwareImage& image)
{
    FirmwareDownload result;
    const DeviceAddress address = entry.address();
    const auto* data = reinterpret_cast<const std::uint8_t*>(image.bytes.constData());
    const auto length = static_cast<std::uint32_t>(image.bytes.size());
    // Makes at most kFirmwareAttempts (2) attempts. For example, if the first write fails and the
    // second succeeds, the loop ends with written true.
    for (int attempt = 0; attempt < kFirmwareAttempts && !result.written; ++attempt)
        result.written = commands.writeFirmwareImage(address, data, 0, length);
    // programmed stays false unless the image was written and the entry is in the mask state.
    if (result.written && entry.stateMarker == kMaskStateMarker) {
        // The enclosure leaves the bus while it programs, so the command's
        // completion says nothing; its return is seen as a device arrival.
        (void)commands.programFirmwareImage(address);
        result.programmed = true;
    }
    return result;
}

QString recordFirmwareUpdate(DeviceEntry& entry, const FirmwareImage& image)
{
    const std::array<char, 4> newVersion = image.version();
    // The line is built before the entry changes, so %1 is still the old revision.
    const QString line = QStringLiteral("Firmware update from %1 to %2.")
                             .arg(revisionText(entry.firmwareRevision), revisionText(newVersion));
    entry.firmwareRevision = newVersion;
    // firmwareNeedsPowerCycle compares this marker with the mask marker, so it reflects the new
    // firmware only when called after this function.
    entry.stateMarker = newVersion[kMarkerIndex];
    return line;
}

bool firmwareNeedsPowerCycle(const DeviceEntry& entry)
{
    return entry.stateMarker == kMaskStateMarker;
}

QString firmwarePowerCycleQuestion()
{
    return QStringLiteral("You must turn off the %1 and power on again. Shut down your computer "
                          "now?")
        .arg(kProgramName);
}

} // namespace th::maintenance
