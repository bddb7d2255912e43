/*
 * Finds the enclosures on the bus and fills the device table. scanEnclosures frees every entry's
 * address, rescans the transport, then probes targets 0 to 15 at LUN 0 on each adapter through
 * identifyEnclosure. identifyEnclosure reads the device-ID INQUIRY page and falls back to the
 * standard INQUIRY only when that command fails. Four-byte codes at fixed offsets of the reply
 * decide the controller type, the model and whether the device is accepted. Each registered
 * enclosure also yields one row of status-list names.
 */
#include "device/discovery.h"

#include "common/text.h"

#include <cstring>

namespace th {

namespace {

constexpr int kTargetsProbed = 16;

// Offsets of the vendor, product and revision texts, which differ between the two reply forms:
// 4/12/28 on the device-ID page, 8/16/32 in the standard reply.
struct IdentificationLayout {
    std::size_t vendor, product, revision;
};
constexpr IdentificationLayout kDeviceIdLayout{4, 12, 28};
constexpr IdentificationLayout kStandardLayout{8, 16, 32};
// Offsets used by both reply forms: the product code, the tag that must match for acceptance, and
// the letter that picks the Q917 variant.
constexpr std::size_t kProductCodeOffset = 44;
constexpr std::size_t kTagOffset = 49;
constexpr std::size_t kRevisionLetterOffset = 56;
constexpr std::size_t kVendorLength = 8;
constexpr std::size_t kProductLength = 16;
constexpr std::size_t kRevisionLength = 4;
constexpr std::size_t kCodeLength = 4;

constexpr int kControllerQ917 = 1;
constexpr int kControllerQ452 = 2;
constexpr int kControllerQ453 = 3;
constexpr int kControllerQ913 = 0;

constexpr char kMaskProductPrefix[] = "HLX731 Mask";

// Compares exactly four bytes with no NUL check, so the buffer must hold offset + 4 bytes; the
// offsets used here, 44 and 49, stay well inside 128.
bool fieldIs(const std::uint8_t* data, std::size_t offset, const char* code)
{
    return std::memcmp(data + offset, code, kCodeLength) == 0;
}

std::string field(const std::uint8_t* data, std::size_t offset, std::size_t length)
{
    // Takes the whole fixed-width field, then cuts it at the first NUL. The five bytes A, B, NUL,
    // C, D give "AB"; a field without a NUL keeps its full length, blanks included.
    std::string text(reinterpret_cast<const char*>(data + offset), length);
    text.resize(std::strlen(text.c_str()));
    return text;
}

void copyTexts(const std::uint8_t* data, const IdentificationLayout& layout, Identity& identity)
{
    identity.vendor = field(data, layout.vendor, kVendorLength);
    identity.product = field(data, layout.product, kProductLength);
    identity.revision = field(data, layout.revision, kRevisionLength);
}

bool identifyFromDeviceIdPage(const std::uint8_t* data, Identity& identity)
{
    const bool raidTag = fieldIs(data, kTagOffset, "RAID") || fieldIs(data, kTagOffset, "DGKQ");
    if (fieldIs(data, kProductCodeOffset, "Q917")) {
        // Set before the tag check, so a refused Q917 still reports its controller type.
        identity.controllerType = kControllerQ917;
        if (!fieldIs(data, kTagOffset, "V7DG"))
            return false;
        // B and C have their own codes; any other byte, NUL included, gives the base Q917 code.
        switch (data[kRevisionLetterOffset]) {
        case 'B':
            identity.modelCode = model::kQ917B;
            break;
        case 'C':
            identity.modelCode = model::kQ917C;
            break;
        default:
            identity.modelCode = model::kQ917;
            break;
        }
        return true;
    }
    if (fieldIs(data, kProductCodeOffset, "Q452")) {
        identity.controllerType = kControllerQ452;
        identity.modelCode = model::kQ452;
        // Both codes stay set even when the tag is refused.
        return raidTag;
    }
    if (fieldIs(data, kProductCodeOffset, "Q453")) {
        identity.controllerType = kControllerQ453;
        identity.modelCode = model::kDuplexGuard;
        return raidTag;
    }
    return false;
}

QString trimmed(std::string text)
{
    trimTrailingBlanks(text);
    return deviceText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace

bool identifyEnclosure(EnclosureCommands& commands, DeviceAddress address, Identity& identity)
{
    std::array<std::uint8_t, scsi::kInquiryLength> data{};
    // A successful device-ID read decides on its own: if its codes are refused, the standard
    // INQUIRY is not tried.
    if (commands.inquiryDeviceIdPage(address, 0, data.data(), scsi::kInquiryLength)) {
        if (!identifyFromDeviceIdPage(data.data(), identity))
            return false;
        copyTexts(data.data(), kDeviceIdLayout, identity);
        return true;
    }
    // Cleared because INQUIRY may return fewer than 128 bytes, and leftovers of the first reply
    // must not pass for standard-reply fields.
    data.fill(0);
    if (!commands.inquiryStandard(address, 0, data.data(), scsi::kInquiryLength))
        return false;
    if (!fieldIs(data.data(), kProductCodeOffset, "Q913"))
        return false;
    identity.controllerType = kControllerQ913;
    if (!fieldIs(data.data(), kTagOffset, "TWNS"))
        return false;
    identity.modelCode = model::kQ913;
    copyTexts(data.data(), kStandardLayout, identity);
    return true;
}

QString targetColumnText(int targetId, const Identity& identity)
{
    // The three-argument arg() fills every placeholder in one pass, so a % in device text is not
    // read as a placeholder. For example, target 2 gives "2 - " followed by the trimmed vendor,
    // product and revision.
    return QStringLiteral("%1 - %2 %3 %4")
        .arg(targetId)
        .arg(trimmed(identity.vendor), trimmed(identity.product), trimmed(identity.revision));
}

std::vector<StatusListNames> scanEnclosures(ScsiTransport& transport, EnclosureCommands& commands,
                                            DeviceTable& table)
{
    // Only the addresses are freed, and the status caches and poll fields stay. All warned flags
    // are cleared.
    for (auto& entry : table.entries) {
        entry.hostAdapter = kFreeEntry;
        entry.targetId = kFreeEntry;
        entry.lun = kFreeEntry;
    }
    table.arrangementWarned.fill(false);

    std::vector<StatusListNames> rows;
    transport.rescanBus();
    const int adapters = transport.hostAdapterCount();
    int count = 0;
    int lastAdapterWritten = -1;
    for (int ha = 0; ha < adapters; ++ha) {
        // Zero-filled, so the name stays NUL-terminated for fromLatin1 as long as at most 16 bytes
        // are written.
        std::array<char, 17> name{};
        transport.hostAdapterName(static_cast<std::uint8_t>(ha), name);
        for (int target = 0; target < kTargetsProbed; ++target) {
            // After 32 entries this ends each later adapter's loop at once, so nothing more is
            // probed.
            if (count >= kMaxDevices)
                break;
            Identity identity;
            const DeviceAddress address{static_cast<std::uint8_t>(ha),
                                        static_cast<std::uint8_t>(target), 0};
            // identifyEnclosure sets model 4610 only for an accepted Q453.
            if (!identifyEnclosure(commands, address, identity)
                || identity.modelCode != model::kDuplexGuard)
                continue;

            DeviceEntry& entry = table.entries[count];
            const bool mask =
                identity.controllerType == kControllerQ453
                && identity.product.compare(0, std::strlen(kMaskProductPrefix), kMaskProductPrefix)
                       == 0;
            std::string revision = identity.revision;
            // Padding with NULs makes index 3 valid for a short revision. "1.0" becomes "1.0" plus
            // a NUL, so the marker is NUL.
            revision.resize(kRevisionLength, '\0');
            entry.stateMarker = mask ? kMaskStateMarker : revision[3];
            std::memcpy(entry.firmwareRevision.data(), revision.data(), kRevisionLength);
            entry.controllerType = identity.controllerType;
            entry.modelCode = identity.modelCode;
            entry.hostAdapter = ha;
            entry.targetId = target;
            entry.lun = 0;
            entry.pendingAction = kPendingNone;
            ++count;

            StatusListNames row;
            row.hostBus = QString::number(ha);
            // Only an adapter's first registered row carries its name. Two enclosures on adapter 0
            // give "0 - name", then "0".
            if (ha != lastAdapterWritten) {
                row.hostBus += QStringLiteral(" - ") + QString::fromLatin1(name.data());
                lastAdapterWritten = ha;
            }
            row.targetId = targetColumnText(target, identity);
            rows.push_back(std::move(row));
        }
    }
    // count is written once, at the end; entries from count onward stay free.
    table.count = count;
    return rows;
}

} // namespace th
