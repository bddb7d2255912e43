/*
 * Turns an enclosure's cached status pages into the maintenance UI's decisions: which menus are
 * enabled, whether rebuild, compare or scan may be offered, the mode-change texts, mirror sizes in
 * megabytes, and whether a firmware file fits and matches. Most functions only read a
 * DeviceEntry's cache, so they reflect the last poll rather than the device now. isEnclosureBusy
 * is the only one that issues a fresh read, and readFirmwareFile the only one that touches the
 * file system.
 */
#include "maintenance/maintenance_rules.h"

#include "common/big_endian.h"
#include "common/text.h"
#include "device/status_pages.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace th {

namespace {
constexpr char kTestFirmwareMarker = 'T'; // revisions without RAID mode changes
constexpr std::size_t kMarkerIndex = 3;   // 4th character of a revision

// True only when the buffer holds all kFieldLength bytes from offset and they equal the first
// kFieldLength characters of expected; the literal's NUL is not compared. A buffer that ends
// inside the field yields false instead of being read past its end.
bool fieldIs(const QByteArray& bytes, std::size_t offset, const char* expected)
{
    if (static_cast<std::size_t>(bytes.size()) < offset + firmware::kFieldLength)
        return false;
    return std::memcmp(bytes.constData() + offset, expected, firmware::kFieldLength) == 0;
}
} // namespace

bool isEnclosureBusy(EnclosureCommands& commands, DeviceAddress address)
{
    // Zero-initialised; on a failed read the function returns before using it, so a failed read
    // counts as not busy.
    std::array<std::uint8_t, page::kProgressLength> progress{};
    if (!commands.readStatusPage(address, page::kProgress, progress.data(), page::kProgressLength))
        return false;
    return layout::progress::isRunning(progress[layout::progress::kOperation]);
}

bool hdd1Working(const DeviceEntry& entry)
{
    return entry.cache.hdd1Page[layout::disk::kState] == layout::disk::kPresent;
}

bool hdd2Working(const DeviceEntry& entry)
{
    return entry.cache.hdd2Page[layout::disk::kState] == layout::disk::kPresent;
}

MaintenanceMenuStates maintenanceMenus(const DeviceEntry& entry, bool busy)
{
    MaintenanceMenuStates m;
    // Being busy disables every action at the start. The checks below only turn items off, except
    // the mask-state case, which turns update back on even while busy.
    m.setupEnabled = m.extendEnabled = m.changeModeEnabled = m.updateEnabled = !busy;
    m.changeModeVisible = true;
    // The 4th character of the firmware revision is tested here; a match leaves change-mode
    // visible but disabled.
    if (entry.firmwareRevision[kMarkerIndex] == kTestFirmwareMarker)
        m.changeModeEnabled = false;
    if (entry.cache.arrayPage[layout::array::kRaidMode] != layout::array::kModeMirror)
        m.extendEnabled = false;
    if (entry.stateMarker == kMaskStateMarker) {
        m.setupEnabled = m.extendEnabled = m.changeModeEnabled = false;
        m.updateEnabled = true;
    }
    return m;
}

SetupMenuOpenStates setupMenuOpen(const DeviceEntry& entry)
{
    SetupMenuOpenStates s;
    // Here the state marker, not the revision, is compared with kTestFirmwareMarker. Either match
    // leaves rebuild off and tells the caller to disable change-mode.
    if (entry.stateMarker == kTestFirmwareMarker || entry.stateMarker == kMaskStateMarker) {
        s.startRebuildEnabled = false;
        s.disableChangeMode = true;
        return s;
    }
    const auto& array = entry.cache.arrayPage;
    // All four must hold: mirror mode, degraded state, HDD1 present, and HDD2 in any state but
    // absent. HDD2 does not have to read as present.
    s.startRebuildEnabled = array[layout::array::kRaidMode] == layout::array::kModeMirror
                            && array[layout::array::kState] == layout::array::kStateDegraded
                            && hdd1Working(entry)
                            && entry.cache.hdd2Page[layout::disk::kState] != layout::disk::kAbsent;
    return s;
}

QString raidModeName(int mode)
{
    static const char* const kNames[] = {"Normal mode", "Mirror mode", "JBOD mode", "Stripe mode"};
    // Indices 0 to 3 map to the four names; negatives and anything above 3 give an empty string.
    if (mode < 0 || mode >= static_cast<int>(std::size(kNames)))
        return {};
    return QString::fromLatin1(kNames[mode]);
}

std::optional<int> preselectedMode(std::uint8_t currentMode)
{
    // With kOfferedModeCount at 2, only Normal (0) and Mirror (1) are preselected; a current mode
    // of 2 or 3 gives none.
    if (currentMode < kOfferedModeCount)
        return currentMode;
    return std::nullopt;
}

QString modeChangePrefix(std::uint8_t currentMode)
{
    if (currentMode < kOfferedModeCount)
        return QStringLiteral("RAID mode changed from ") + raidModeName(currentMode);
    return {};
}

QString modeChangeText(const QString& prefix, int newMode)
{
    return prefix + QStringLiteral(" to ") + raidModeName(newMode) + QStringLiteral("!");
}

bool offerRebuildAfterModeChange(int newMode, const DeviceEntry& entry)
{
    return newMode == layout::array::kModeMirror && hdd1Working(entry) && hdd2Working(entry);
}

std::uint32_t mirrorSizeMb(std::uint32_t arrayBlocks)
{
    // Integer division truncates: 4095 blocks give 1 MB, 4096 give 2.
    return arrayBlocks / kBlocksPerMegabyte;
}

std::uint32_t diskSizeMb(std::uint32_t diskBlocks)
{
    // A disk smaller than the reserved area offers nothing; without the check
    // the subtraction would wrap to a size no disk has.
    if (diskBlocks < kReservedDiskBlocks)
        return 0;
    // Example: 28681 blocks minus 8201 reserved leaves 20480, and 20480 / 2048 is 10 MB.
    return (diskBlocks - kReservedDiskBlocks) / kBlocksPerMegabyte;
}

std::optional<std::uint32_t> maxMirrorSizeMb(const DeviceEntry& entry)
{
    const bool hdd1 = hdd1Working(entry);
    const bool hdd2 = hdd2Working(entry);
    const auto& cache = entry.cache;
    // Both capacities are read big-endian even for a disk that is not working; only the checks
    // below decide which value is used.
    const std::uint32_t size1 = diskSizeMb(readBe32(&cache.hdd1Page[layout::disk::kCapacity]));
    const std::uint32_t size2 = diskSizeMb(readBe32(&cache.hdd2Page[layout::disk::kCapacity]));
    if (hdd1 && hdd2)
        return std::min(size1, size2);
    if (hdd1)
        return size1;
    if (hdd2)
        return size2;
    return std::nullopt;
}

SizeCheck checkNewSize(const QString& newText, const QString& currentText, const QString& maxText,
                       bool shrinkAllowed)
{
    // Only an empty text counts as Empty; "0" parses to 0 and goes through the comparisons below.
    if (newText.isEmpty())
        return SizeCheck::Empty;
    const qulonglong newSize = newText.toULongLong();
    const qulonglong current = currentText.toULongLong();
    if (newSize == current)
        return SizeCheck::Unchanged;
    // Example with current 500 and maximum 800: 900 is TooLarge, while 600 and 800 are Extend. 400
    // is Shrink or ShrinkRefused, depending on the flag.
    if (newSize > current)
        return newSize > maxText.toULongLong() ? SizeCheck::TooLarge : SizeCheck::Extend;
    return shrinkAllowed ? SizeCheck::Shrink : SizeCheck::ShrinkRefused;
}

std::optional<QString> compareRefusal(const DeviceEntry& entry)
{
    // The checks run in order, so with both disks down only the HDD1 text is returned.
    if (!hdd1Working(entry))
        return QStringLiteral("HDD1 is not ready!");
    if (!hdd2Working(entry))
        return QStringLiteral("HDD2 is not ready!");
    if (entry.cache.arrayPage[layout::array::kRaidMode] != layout::array::kModeMirror)
        return QStringLiteral("Only mirror mode supports compare!");
    return std::nullopt;
}

ScanChoice scanChoice(const DeviceEntry& entry)
{
    const bool hdd1 = hdd1Working(entry);
    const bool hdd2 = hdd2Working(entry);
    if (hdd1 && hdd2)
        return ScanChoice::Both;
    if (hdd1)
        return ScanChoice::Hdd1Only;
    if (hdd2)
        return ScanChoice::Hdd2Only;
    return ScanChoice::None;
}

std::vector<Operation> runningScans(const DeviceEntry& entry)
{
    std::vector<Operation> scans;
    // Only the value 1 selects the extended page, which names at most one disk, so this branch
    // yields zero or one scan. The progress-byte branch can yield both.
    if (entry.hasExtendedPage == 1) {
        const std::uint8_t disk = entry.cache.extendedPage[layout::extended::kScanDisk];
        if (disk == layout::extended::kScanDiskHdd1)
            scans.push_back(Operation::ScanHdd1);
        else if (disk == layout::extended::kScanDiskHdd2)
            scans.push_back(Operation::ScanHdd2);
        return scans;
    }
    if (entry.cache.progressPage[layout::progress::kScanHdd1] == layout::progress::kScanning)
        scans.push_back(Operation::ScanHdd1);
    if (entry.cache.progressPage[layout::progress::kScanHdd2] == layout::progress::kScanning)
        scans.push_back(Operation::ScanHdd2);
    return scans;
}

std::array<char, firmware::kFieldLength> FirmwareImage::version() const
{
    std::array<char, firmware::kFieldLength> v{};
    // If the file is too short to hold the field, the result stays all zeros.
    if (static_cast<std::size_t>(bytes.size()) >= firmware::kVersionOffset + v.size())
        std::memcpy(v.data(), bytes.constData() + firmware::kVersionOffset, v.size());
    return v;
}

FirmwareFile readFirmwareFile(const QString& path)
{
    FirmwareFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = FirmwareFileError::OpenError;
        return result;
    }
    // Reads at most kImageCapacity bytes, so a file of exactly that length is accepted.
    result.image.bytes = file.read(static_cast<qint64>(firmware::kImageCapacity));
    // A read error after a successful open is also reported as OpenError, and no partial bytes are
    // kept.
    if (file.error() != QFileDevice::NoError) {
        result.error = FirmwareFileError::OpenError;
        result.image.bytes.clear();
        return result;
    }
    // One byte more than the buffer holds means the image does not fit.
    if (!file.read(1).isEmpty()) {
        result.error = FirmwareFileError::TooLarge;
        result.image.bytes.clear();
    }
    return result;
}

bool firmwareIdMatches(const FirmwareImage& image)
{
    return fieldIs(image.bytes, firmware::kFileIdOffset, firmware::kFileId)
           && fieldIs(image.bytes, firmware::kTagOffset, firmware::kTag);
}

bool firmwareVersionAllowed(const std::array<char, 4>& newVersion,
                            const std::array<char, 4>& currentRevision)
{
    // Only the 4th characters are compared. A current revision ending in T accepts an image ending
    // in T and refuses one ending in S, unless the current 4th character is kAnyVersionMarker.
    return newVersion[kMarkerIndex] == currentRevision[kMarkerIndex]
           || currentRevision[kMarkerIndex] == firmware::kAnyVersionMarker;
}

QString revisionText(const std::array<char, 4>& revision)
{
    return deviceText(reinterpret_cast<const std::uint8_t*>(revision.data()), revision.size());
}

} // namespace th
