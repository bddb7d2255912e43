/*
 * Simulates SCSI targets on a bus. SimDevice answers only INQUIRY, or fails every command for the
 * Failing kind. SimEnclosure adds mode-sense status pages, a vendor control command, and
 * READ/WRITE BUFFER over a flash area and a firmware image. exec dispatches on the opcode, and
 * each handler checks the CDB and payload before returning either data or fixed-format sense. The
 * pages are rebuilt from the EnclosureState s_ on every read, so the fault commands (pullDisk,
 * failDisk, addBadSector) and operations started through control show up at the next poll. advance
 * moves simulated time: it counts down the off-bus period after programming, then steps any
 * running rebuild, compare or scan, stopping a scan at the first bad sector.
 */
#include "sim/sim_enclosure.h"

#include "common/big_endian.h"
#include "device/enclosure_commands.h"
#include "device/status_pages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace th::sim {

namespace {

namespace dk = layout::disk;
namespace ar = layout::array;

// Every INQUIRY reply is built in a buffer of this size and then cut to the allocation length.
constexpr std::size_t kInquirySize = 128;
constexpr std::uint8_t kBlank = 0x20;
constexpr char kMaskProduct[] = "HLX731 Mask";
// Outside mirror mode a scan ends at the disk capacity rounded down to a multiple of 256 blocks,
// less this margin; for example, capacity 100000 becomes 99840, then 91648.
constexpr std::uint32_t kScanEndMargin = 8192;
constexpr std::uint32_t kScanEndMask = ~std::uint32_t{0xFF};
// Mirror sizes arrive as 512-byte sectors and are turned into bytes before they are checked
// against each disk.
constexpr std::uint32_t kSectorBytes = 512;
// The controller keeps its own records in the last blocks of each disk; the
// mirror never reaches into them.
constexpr std::uint32_t kReservedTailBlocks = 0x2009;

// Copied to the start of every configuration record; the explicit length keeps the terminator out
// of the record.
constexpr const char* kSignature = "ORBEX_DUPLEX_GUARD_SETUP";
constexpr std::size_t kSignatureLength = 24;

// Blank-fills the field, then copies the text cut to the width: longer text is truncated and
// shorter text stays blank-padded.
void putText(std::uint8_t* dst, std::size_t width, const std::string& text)
{
    std::memset(dst, kBlank, width);
    // A blank-padded field of fixed width: no terminator, by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(dst, text.data(), std::min(width, text.size()));
}

// Error result: status SS_ERR, fixed-format sense, and no data.
ExecResult fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0)
{
    ExecResult r;
    r.status = aspi::SS_ERR;
    r.sense = senseData(key, asc, ascq);
    return r;
}

// Every rejected CDB or parameter block goes through here with the illegal-request sense key.
ExecResult illegal(std::uint8_t asc)
{
    return fail(sense::kIllegalRequest, asc);
}

// Success result; the bytes are copied only when data is non-null, so good() carries an empty data
// buffer.
ExecResult good(const std::uint8_t* data = nullptr, std::size_t size = 0)
{
    ExecResult r;
    if (data)
        r.data.assign(data, data + size);
    return r;
}

template <std::size_t N> ExecResult goodPage(const std::array<std::uint8_t, N>& page)
{
    return good(page.data(), N);
}

} // namespace

// Byte 7, the additional sense length, counts the bytes after byte 7, so it is the buffer length
// minus 8. Every byte not set here stays zero.
std::vector<std::uint8_t> senseData(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    std::vector<std::uint8_t> s(aspi::kSenseLength, 0);
    s[0] = 0x70; // current error, fixed format
    s[2] = key;
    s[7] = static_cast<std::uint8_t>(aspi::kSenseLength - 8);
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// Builds one record: the signature, a big-endian sequence number, fixed option bytes, and a final
// checksum byte. The checksum makes the byte sum of the whole record zero modulo 256; if the other
// bytes sum to 0x37, the last byte is 0xC9.
std::array<std::uint8_t, flash::kRecordSize> defaultConfigRecord(std::uint32_t sequence)
{
    std::array<std::uint8_t, flash::kRecordSize> r{};
    std::memcpy(r.data(), kSignature, kSignatureLength);
    writeBe32(r.data() + flash::kSequenceOffset, sequence);
    // Option bytes as a factory-fresh Q453 carries them; temperatures are
    // stored as Celsius + 3.
    const std::pair<int, std::uint8_t> fields[] = {
        {32, 1}, {33, 5}, {34, 1},  {36, 1},  {37, 1},  {38, 0},  {40, 0},  {41, 1},
        {42, 1}, {43, 1}, {44, 1},  {46, 5},  {47, 48}, {48, 58}, {49, 48}, {50, 58},
        {51, 1}, {52, 1}, {53, 53}, {54, 53}, {55, 63}, {56, 63}, {57, 1},  {58, 0},
    };
    // Only these offsets are set; every other option byte stays zero.
    for (const auto& [offset, value] : fields)
        r[static_cast<std::size_t>(offset)] = value;
    std::uint8_t sum = 0;
    // Every byte but the last takes part in the sum.
    for (std::size_t i = 0; i + 1 < r.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + r[i]);
    r[flash::kRecordSize - 1] = static_cast<std::uint8_t>(0x100 - sum);
    return r;
}

// --- any device -------------------------------------------------------------

ExecResult SimDevice::exec(Direction dir, std::span<const std::uint8_t> cdb, std::uint32_t length,
                           std::span<const std::uint8_t>)
{
    // The Failing kind rejects everything, INQUIRY included, before any CDB check.
    if (kind_ == DeviceKind::Failing)
        return fail(sense::kHardwareError, sense::kInternalFailure);
    // A plain device knows no command but INQUIRY.
    if (cdb.empty() || cdb[0] != scsi::kInquiry)
        return illegal(sense::kInvalidOpcode);
    if (dir != Direction::In)
        return illegal(sense::kInvalidFieldInCdb);
    return inquiry(cdb, length);
}

// Requires a 6-byte CDB. With EVPD set only the device-id page is served, in its own layout; both
// layouts share the product-code field at 44 and the tag field at 49.
ExecResult SimDevice::inquiry(std::span<const std::uint8_t> cdb, std::uint32_t length)
{
    if (cdb.size() != scsi::kCdb6)
        return illegal(sense::kInvalidFieldInCdb);
    const bool evpd = (cdb[1] & scsi::kInquiryEvpd) != 0;
    std::array<std::uint8_t, kInquirySize> r{};
    if (evpd) {
        // StandardOnly devices reject every EVPD request, and the others accept no page but the
        // device-id page.
        if (cdb[2] != scsi::kDeviceIdPage || kind_ == DeviceKind::StandardOnly)
            return illegal(sense::kInvalidFieldInCdb);
        r[1] = scsi::kDeviceIdPage;
        r[3] = static_cast<std::uint8_t>(kInquirySize - 4);
        putText(&r[4], 8, identity_.vendor);
        putText(&r[12], 16, productText());
        putText(&r[28], 4, identity_.revision);
        r[56] = static_cast<std::uint8_t>(identity_.revisionLetter);
    } else {
        if (cdb[2] != 0)
            return illegal(sense::kInvalidFieldInCdb);
        r[2] = 0x02; // SCSI-2
        r[3] = 0x02; // response data format
        r[4] = static_cast<std::uint8_t>(kInquirySize - 5);
        putText(&r[8], 8, identity_.vendor);
        putText(&r[16], 16, productText());
        putText(&r[32], 4, identity_.revision);
    }
    // An empty product code or tag leaves zeros there, not blanks.
    if (!identity_.productCode.empty())
        putText(&r[44], 4, identity_.productCode);
    if (!identity_.tag.empty())
        putText(&r[49], 4, identity_.tag);
    // The reply is the least of the CDB allocation, the host buffer and 128 bytes; an allocation
    // of 36 with a 255-byte buffer returns 36 bytes, and an allocation of 0 returns an empty
    // success.
    const std::size_t n = std::min<std::size_t>({cdb[4], length, kInquirySize});
    return good(r.data(), n);
}

// --- the enclosure ----------------------------------------------------------

SimEnclosure::SimEnclosure(EnclosureState state)
    : SimDevice(DeviceKind::Enclosure, state.identity),
      s_(std::move(state)),
      flash_(flash::kEnd - flash::kDefaultRecord, 0xFF)
{
    // The buffer covers flash from kDefaultRecord up to kEnd and starts as 0xFF; the factory
    // record (sequence 0) goes first.
    const auto def = defaultConfigRecord(0);
    std::copy(def.begin(), def.end(), flash_.begin());
    // Negative counts give no slots and counts above kSlotCount fill them all; slot i gets
    // sequence i + 1.
    const int validSlots = std::clamp(s_.configSlots, 0, static_cast<int>(flash::kSlotCount));
    for (int i = 0; i < validSlots; ++i) {
        const auto rec = defaultConfigRecord(static_cast<std::uint32_t>(i + 1));
        // Slot offsets are relative to the buffer start, which sits at kDefaultRecord in flash.
        std::copy(rec.begin(), rec.end(),
                  flash_.begin() + (flash::kFirstSlot - flash::kDefaultRecord)
                      + static_cast<std::ptrdiff_t>(i) * flash::kRecordSize);
    }
    // DeviceIdentity lives in the base class; keep the state's copy in step.
    s_.identity = identity_;
}

// The mask flag replaces the product text in both INQUIRY layouts; activateImage clears the flag.
std::string SimEnclosure::productText() const
{
    return s_.mask ? std::string(kMaskProduct) : identity_.product;
}

// A rebuild overrides every stored role, making the source disk primary and the other secondary. A
// scan ORs the scanning flag onto the scanned disk's stored role. Only in JBOD is a zero role
// turned into first or last by bay.
std::uint8_t SimEnclosure::roleByte(int disk) const
{
    const SimOperation& op = s_.op;
    if (op.kind == OpKind::Rebuild)
        return disk == s_.source ? dk::kRolePrimary : dk::kRoleSecondary;
    if (op.kind == OpKind::Scan && op.disk == disk)
        return static_cast<std::uint8_t>(s_.disks[static_cast<std::size_t>(disk)].role
                                         | dk::kRoleScanning);
    const std::uint8_t base = s_.disks[static_cast<std::size_t>(disk)].role;
    if (s_.mode == ar::kModeJbod && base == 0)
        return disk == 0 ? dk::kRoleJbodFirst : dk::kRoleJbodLast;
    return base;
}

// A running rebuild or compare wins over the mode. In normal mode only the source disk counts, and
// in mirror mode two present disks are active only once synced. An unknown mode reads as degraded.
std::uint8_t SimEnclosure::logicalDriveState() const
{
    if (s_.op.kind == OpKind::Rebuild)
        return ar::kStateRebuilding;
    if (s_.op.kind == OpKind::Compare)
        return ar::kStateComparing;
    const bool d1 = s_.disks[0].state == dk::kPresent;
    const bool d2 = s_.disks[1].state == dk::kPresent;
    switch (s_.mode) {
    case ar::kModeNormal:
        return (s_.source == 0 ? d1 : d2) ? ar::kStateNormalActive : ar::kStateNormalFailed;
    case ar::kModeMirror:
        if (d1 && d2)
            return s_.synced ? ar::kStateMirrorActive : ar::kStateDegraded;
        return d1 || d2 ? ar::kStateDegraded : ar::kStateMirrorFailed;
    case ar::kModeJbod:
        return d1 && d2 ? ar::kStateJbodActive : ar::kStateJbodFailed;
    case ar::kModeStripe:
        return d1 && d2 ? ar::kStateStripeActive : ar::kStateStripeFailed;
    default:
        return ar::kStateDegraded;
    }
}

// An absent bay yields only its state byte; the other 39 bytes stay zero. The flags byte packs the
// picture bits and the candidate bit.
std::array<std::uint8_t, 40> SimEnclosure::diskPage(int disk) const
{
    std::array<std::uint8_t, 40> p{};
    const SimDisk& d = s_.disks[static_cast<std::size_t>(disk)];
    p[dk::kState] = d.state;
    if (d.state == dk::kAbsent)
        return p; // an empty bay has nothing to describe
    p[dk::kFlags] = static_cast<std::uint8_t>((d.picture << dk::kPictureShift)
                                              | (d.candidate ? dk::kRebuildCandidate : 0));
    p[dk::kRole] = roleByte(disk);
    putText(&p[dk::kVendor], dk::kVendorLength, d.vendor);
    putText(&p[dk::kModel], dk::kModelLength, d.model);
    putText(&p[dk::kRevision], dk::kRevisionLength, d.revision);
    writeBe32(&p[dk::kCapacity], d.capacity);
    writeBe16(&p[dk::kBlockSize], d.blockSize);
    p[dk::kInterface] = d.interfaceCode;
    p[dk::kBadSectors] = d.hasBadSectors ? 1 : 0;
    return p;
}

// The array revision is the controller's own, so it follows firmware changes made by
// activateImage.
std::array<std::uint8_t, 40> SimEnclosure::arrayPage() const
{
    std::array<std::uint8_t, 40> p{};
    p[ar::kRaidMode] = s_.mode;
    p[ar::kState] = logicalDriveState();
    // The array page's texts have the disk pages' widths.
    putText(&p[ar::kVendor], dk::kVendorLength, s_.arrayVendor);
    putText(&p[ar::kModel], dk::kModelLength, s_.arrayModel);
    putText(&p[ar::kRevision], dk::kRevisionLength, identity_.revision);
    writeBe32(&p[ar::kCapacity], s_.arrayCapacity);
    writeBe16(&p[ar::kBlockSize], s_.arrayBlockSize);
    p[ar::kInterface] = s_.hostInterface;
    return p;
}

// While an operation runs, the live values are shown; otherwise the values saved by endOperation.
// The operation byte is the current OpKind, so it reads as None once the operation ends.
std::array<std::uint8_t, 16> SimEnclosure::progressPage() const
{
    namespace pg = layout::progress;
    std::array<std::uint8_t, 16> p{};
    const SimOperation& op = s_.op;
    const bool running = op.kind != OpKind::None;
    const std::uint32_t total = running ? op.total : op.lastTotal;
    const std::uint32_t position = running ? op.position : op.lastPosition;
    p[pg::kOperation] = static_cast<std::uint8_t>(op.kind);
    // A scan reports each disk's position in a field of its own; the last
    // values stay readable after the operation has ended.
    const bool scanLayout = running ? op.kind == OpKind::Scan : lastWasScan_;
    const int disk = running ? op.disk : op.lastDisk;
    // In the scan layout the position goes into the total field for disk 0 and into the current
    // field for disk 1. The per-disk scanning marker appears only while the scan runs.
    if (scanLayout) {
        writeBe32(disk == 0 ? &p[pg::kTotal] : &p[pg::kCurrent], position);
        if (running)
            p[disk == 0 ? pg::kScanHdd1 : pg::kScanHdd2] = pg::kScanning;
    } else {
        writeBe32(&p[pg::kTotal], total);
        writeBe32(&p[pg::kCurrent], position);
    }
    return p;
}

std::array<std::uint8_t, 16> SimEnclosure::environmentPage() const
{
    namespace en = layout::environment;
    std::array<std::uint8_t, 16> p{};
    p[en::kMonitored] = s_.environment ? 1 : 0;
    p[en::kFansValid] = s_.fansValid ? 1 : 0;
    p[en::kFan1] = s_.fans[0].state;
    p[en::kFan2] = s_.fans[1].state;
    p[en::kFan3] = s_.fans[2].state;
    p[en::kFan1Speed] = s_.fans[0].speed;
    p[en::kFan2Speed] = s_.fans[1].speed;
    p[en::kFan3Speed] = s_.fans[2].speed;
    p[en::kTempState1] = s_.disks[0].temperatureState;
    p[en::kTempState2] = s_.disks[1].temperatureState;
    p[en::kTemp1] = s_.disks[0].temperature;
    p[en::kTemp2] = s_.disks[1].temperature;
    p[en::kBadSectorAlarm] = static_cast<std::uint8_t>((s_.disks[0].alarm ? en::kAlarmHdd1 : 0)
                                                       | (s_.disks[1].alarm ? en::kAlarmHdd2 : 0));
    return p;
}

// Filled from the live values during a scan and from the saved ones after a scan has ended,
// without the disk byte. lastWasScan_ is reset when another kind of operation starts, so a later
// rebuild blanks the page.
std::array<std::uint8_t, 16> SimEnclosure::extendedPage() const
{
    namespace ex = layout::extended;
    std::array<std::uint8_t, 16> p{};
    const SimOperation& op = s_.op;
    if (op.kind == OpKind::Scan) {
        p[ex::kScanDisk] = op.disk == 0 ? ex::kScanDiskHdd1 : ex::kScanDiskHdd2;
        writeBe32(&p[ex::kTotal], op.total);
        writeBe32(&p[ex::kCurrent], op.position);
    } else if (lastWasScan_) {
        writeBe32(&p[ex::kTotal], op.lastTotal);
        writeBe32(&p[ex::kCurrent], op.lastPosition);
    }
    return p;
}

std::array<std::uint8_t, 32> SimEnclosure::badSectorPage() const
{
    namespace bs = layout::badsector;
    std::array<std::uint8_t, 32> p{};
    p[bs::kHdd1Kind] = s_.disks[0].errorKind;
    writeBe32(&p[bs::kHdd1Lba], s_.disks[0].badLba);
    p[bs::kHdd2Kind] = s_.disks[1].errorKind;
    writeBe32(&p[bs::kHdd2Lba], s_.disks[1].badLba);
    return p;
}

// Concatenates the pages in a fixed order: 152 bytes, or 168 with the extended page. modeSense
// demands an allocation equal to kStatusBlockShort or kStatusBlockLong.
std::vector<std::uint8_t> SimEnclosure::statusBlock() const
{
    std::vector<std::uint8_t> b;
    b.reserve(page::kStatusBlockLong);
    const auto append = [&b](const auto& a) { b.insert(b.end(), a.begin(), a.end()); };
    append(diskPage(0));
    append(diskPage(1));
    append(arrayPage());
    append(progressPage());
    append(environmentPage());
    if (s_.extendedPage)
        append(extendedPage());
    return b;
}

ExecResult SimEnclosure::exec(Direction dir, std::span<const std::uint8_t> cdb,
                              std::uint32_t length, std::span<const std::uint8_t> payload)
{
    if (cdb.empty())
        return illegal(sense::kInvalidOpcode);
    switch (cdb[0]) {
    case scsi::kInquiry:
        if (dir != Direction::In)
            return illegal(sense::kInvalidFieldInCdb);
        return inquiry(cdb, length);
    case scsi::kModeSense6:
        if (dir != Direction::In)
            return illegal(sense::kInvalidFieldInCdb);
        return modeSense(cdb, length);
    case scsi::kVendorControl:
        // Control gets the payload only for an Out transfer, so any other direction sees an empty
        // payload and fails the length checks of payload-bearing sub-codes.
        return control(cdb, dir == Direction::Out ? payload : std::span<const std::uint8_t>{});
    case scsi::kReadBuffer:
        if (dir != Direction::In)
            return illegal(sense::kInvalidFieldInCdb);
        return readBuffer(cdb, length);
    case scsi::kWriteBuffer:
        return writeBuffer(dir, cdb, payload);
    default:
        return illegal(sense::kInvalidOpcode);
    }
}

// Page-control bits outside the page-code mask must be zero. The extended and status-block pages
// exist only when the state enables them; otherwise expected stays 0 and the request is rejected.
ExecResult SimEnclosure::modeSense(std::span<const std::uint8_t> cdb, std::uint32_t length)
{
    if (cdb.size() != scsi::kCdb6 || (cdb[2] & ~scsi::kPageCodeMask) != 0)
        return illegal(sense::kInvalidFieldInCdb);
    const std::uint8_t code = cdb[2] & scsi::kPageCodeMask;
    const std::uint32_t alloc = cdb[4];
    const auto pageCode = [](std::uint8_t p) { return p & scsi::kPageCodeMask; };
    std::uint32_t expected = 0;
    if (code == pageCode(page::kExtended) && s_.extendedPage)
        expected = page::kExtendedLength;
    else if (code == pageCode(page::kBadSector))
        expected = page::kBadSectorLength;
    else if (code == pageCode(page::kStatusBlock) && s_.statusBlock)
        expected = s_.extendedPage ? page::kStatusBlockLong : page::kStatusBlockShort;
    else if (code == pageCode(page::kHdd1) || code == pageCode(page::kHdd2)
             || code == pageCode(page::kArray))
        expected = page::kDiskLength;
    else if (code == pageCode(page::kProgress) || code == pageCode(page::kEnvironment))
        expected = page::kProgressLength;
    // An unknown page code leaves expected at 0.
    if (expected == 0)
        return illegal(sense::kInvalidFieldInCdb);
    // The firmware sends its pages whole or not at all.
    if (alloc != expected || length < expected)
        return illegal(sense::kInvalidFieldInCdb);

    // Reached only with the extended page enabled, since expected would otherwise have been 0.
    if (code == pageCode(page::kExtended))
        return goodPage(extendedPage());
    // The page is copied before the flags are cleared, so this read still reports the alarm.
    if (code == pageCode(page::kBadSector)) {
        const auto p = badSectorPage();
        // Reading the page acknowledges the alarm, so a poll sees each bad
        // sector once and a resumed scan is not sent back to it.
        for (SimDisk& d : s_.disks) {
            d.alarm = false;
            d.errorKind = 0;
        }
        return goodPage(p);
    }
    if (code == pageCode(page::kStatusBlock)) {
        const auto b = statusBlock();
        return good(b.data(), b.size());
    }
    if (code == pageCode(page::kHdd1))
        return goodPage(diskPage(0));
    if (code == pageCode(page::kHdd2))
        return goodPage(diskPage(1));
    if (code == pageCode(page::kArray))
        return goodPage(arrayPage());
    if (code == pageCode(page::kProgress))
        return goodPage(progressPage());
    // Only the environment page is left at this point.
    return goodPage(environmentPage());
}

// The sub-code is in CDB byte 2. Set-mode carries no payload; every other sub-code needs a 10-byte
// CDB whose byte 8 equals the payload length.
ExecResult SimEnclosure::control(std::span<const std::uint8_t> cdb,
                                 std::span<const std::uint8_t> payload)
{
    if (cdb.size() < 3)
        return illegal(sense::kInvalidFieldInCdb);
    const std::uint8_t sub = cdb[2];
    const bool busy = s_.op.kind != OpKind::None;

    if (sub == control::kSetMode) {
        if (!payload.empty())
            return illegal(sense::kInvalidFieldInCdb);
        std::uint8_t mode = 0;
        std::uint8_t primary = 0;
        // The 8-byte form accepts only mirror mode with byte 4 zero, and it leaves disk 0 as
        // primary.
        if (cdb.size() == scsi::kStartRebuildCdbLength) {
            if (cdb[3] != ar::kModeMirror || cdb[4] != 0)
                return illegal(sense::kInvalidFieldInCdb);
            mode = ar::kModeMirror;
            s_.synced = false; // the 8-byte form asks for a rebuild to follow
        } else if (cdb.size() == scsi::kCdb10) {
            // The 10-byte form takes any mode up to stripe and a primary of 0 or 1.
            mode = cdb[3];
            primary = cdb[4];
            if (mode > ar::kModeStripe || primary > 1)
                return illegal(sense::kInvalidFieldInCdb);
        } else {
            return illegal(sense::kInvalidFieldInCdb);
        }
        // The CDB is checked before the busy test, so a malformed request while busy reports an
        // invalid field, not a sequence error.
        if (busy)
            return illegal(sense::kSequenceError);
        // Entering mirror from another mode always starts unsynced; staying in mirror keeps the
        // synced state unless the 8-byte form cleared it.
        if (mode == ar::kModeMirror && s_.mode != ar::kModeMirror)
            s_.synced = false;
        s_.mode = mode;
        s_.source = primary;
        // Roles are cleared so roleByte derives them from the new mode.
        for (SimDisk& d : s_.disks)
            d.role = 0;
        // A present second disk in an unsynced mirror is offered as the rebuild target.
        if (mode == ar::kModeMirror && !s_.synced && s_.disks[1].state == dk::kPresent)
            s_.disks[1].candidate = true;
        return good();
    }

    if (cdb.size() != scsi::kCdb10)
        return illegal(sense::kInvalidFieldInCdb);
    const std::uint8_t declared = cdb[8];
    if (payload.size() != declared)
        return illegal(sense::kParameterLengthError);

    switch (sub) {
    // Needs no payload and is accepted even while an operation runs.
    case control::kHdd1AsSource:
        if (declared != 0)
            return illegal(sense::kParameterLengthError);
        s_.source = 0;
        return good();
    case control::kAcknowledgeCompareEnd:
        if (declared != 0)
            return illegal(sense::kParameterLengthError);
        // The flag is set only when endOperation finishes a compare, so a second acknowledgement
        // is a sequence error.
        if (!s_.compareAwaitingAck)
            return illegal(sense::kSequenceError);
        s_.compareAwaitingAck = false;
        return good();
    // The block must start with this sub-code, then 0x01. Byte 2 names the operation (1 to 4),
    // byte 3 is 1 to start or 0 to stop, byte 4 must be 1, and bytes 8 to 11 hold the start
    // position.
    case control::kOperation: {
        if (declared != control::kBlockLength)
            return illegal(sense::kParameterLengthError);
        const auto& b = payload;
        if (b[0] != control::kOperation || b[1] != 0x01 || b[4] != 0x01 || b[3] > 1 || b[2] < 1
            || b[2] > 4)
            return illegal(sense::kInvalidFieldInParameters);
        const auto operation = static_cast<Operation>(b[2]);
        const OpKind kind = operation == Operation::Rebuild   ? OpKind::Rebuild
                            : operation == Operation::Compare ? OpKind::Compare
                                                              : OpKind::Scan;
        // Only ScanHdd2 works on disk 1; every other operation uses disk 0.
        const int disk = operation == Operation::ScanHdd2 ? 1 : 0;
        std::string error;
        // Starting the operation that is already running only moves its position (see
        // startOperation).
        if (b[3] == 1) {
            error = startOperation(kind, disk, readBe32(&b[8]));
        } else if (s_.op.kind != OpKind::None) {
            if (s_.op.kind != kind || (kind == OpKind::Scan && s_.op.disk != disk))
                error = "another operation is running";
            else
                endOperation(false);
        }
        return error.empty() ? good() : illegal(sense::kSequenceError);
    }
    // Needs mirror mode and no running operation. The size, in sectors at bytes 8 to 11, must fit
    // every present disk after its reserved tail. For 1000000 sectors on a disk of 1000000 blocks
    // of 512 bytes, 512000000 bytes exceed 991799 × 512 = 507801088, so the request is rejected.
    case control::kMirrorSize: {
        if (declared != control::kBlockLength)
            return illegal(sense::kParameterLengthError);
        const auto& b = payload;
        if (b[0] != control::kMirrorSize || b[1] != 0x01)
            return illegal(sense::kInvalidFieldInParameters);
        if (busy || s_.mode != ar::kModeMirror)
            return illegal(sense::kSequenceError);
        const std::uint64_t bytes = std::uint64_t{readBe32(&b[8])} * kSectorBytes;
        if (bytes == 0 || s_.arrayBlockSize == 0)
            return illegal(sense::kInvalidFieldInParameters);
        bool anyDisk = false;
        for (const SimDisk& d : s_.disks) {
            if (d.state != dk::kPresent)
                continue;
            anyDisk = true;
            // A disk no larger than the reserved tail has no usable space and rejects any nonzero
            // size.
            const std::uint64_t usable =
                d.capacity > kReservedTailBlocks ? d.capacity - kReservedTailBlocks : 0;
            if (bytes > usable * d.blockSize)
                return illegal(sense::kInvalidFieldInParameters);
        }
        if (!anyDisk)
            return illegal(sense::kSequenceError);
        // The size is stored in array blocks and rounded down.
        s_.arrayCapacity = static_cast<std::uint32_t>(bytes / s_.arrayBlockSize);
        return good();
    }
    default:
        return illegal(sense::kInvalidFieldInCdb);
    }
}

// Only the flash buffer can be read, and the factory record with it. Only the low 16 bits of the
// offset address flash, since byte 3, its top byte, must equal kFlashB3. The read must be
// nonempty, fit the host buffer, and lie between kDefaultRecord and kEnd.
ExecResult SimEnclosure::readBuffer(std::span<const std::uint8_t> cdb, std::uint32_t length)
{
    if (cdb.size() != scsi::kCdb10 || cdb[1] != scsi::kBufferMode)
        return illegal(sense::kInvalidFieldInCdb);
    const std::uint8_t id = cdb[2];
    const std::uint32_t offset = readBe24(&cdb[3]);
    const std::uint32_t len = readBe24(&cdb[6]);
    if (id != buffer::kFlashId || cdb[3] != buffer::kFlashB3)
        return illegal(sense::kInvalidFieldInCdb);
    const std::uint32_t off = offset & 0xFFFF;
    if (len == 0 || length < len || off < flash::kDefaultRecord || off >= flash::kEnd
        || len > flash::kEnd - off)
        return illegal(sense::kLbaOutOfRange);
    return good(flash_.data() + (off - flash::kDefaultRecord), len);
}

ExecResult SimEnclosure::writeBuffer(Direction dir, std::span<const std::uint8_t> cdb,
                                     std::span<const std::uint8_t> payload)
{
    if (cdb.size() != scsi::kCdb10 || cdb[1] != scsi::kBufferMode)
        return illegal(sense::kInvalidFieldInCdb);
    const std::uint8_t id = cdb[2];
    const std::uint32_t offset = readBe24(&cdb[3]);
    const std::uint32_t len = readBe24(&cdb[6]);
    const std::uint32_t off = offset & 0xFFFF;

    // A flash write must be exactly one record, aligned to a slot between kFirstSlot and
    // kLastSlot.
    if (id == buffer::kFlashId && cdb[3] == buffer::kFlashB3) {
        if (dir != Direction::Out || payload.size() != len)
            return illegal(sense::kParameterLengthError);
        // Records go to the slots only; the factory record stays as it is.
        if (len != flash::kRecordSize || off < flash::kFirstSlot || off > flash::kLastSlot
            || (off - flash::kFirstSlot) % flash::kRecordSize != 0)
            return illegal(sense::kLbaOutOfRange);
        // Buffer indices are flash offsets minus kDefaultRecord.
        std::copy(payload.begin(), payload.end(),
                  flash_.begin() + static_cast<std::ptrdiff_t>(off - flash::kDefaultRecord));
        return good();
    }
    // Image chunks: a chunk at offset 0 starts a new image, and gaps fill with 0xFF. A 4096-byte
    // chunk at 0 followed by one at 8192 gives a 12288-byte image with 0xFF at 4096 to 8191.
    if (id == buffer::kFirmwareImageId && cdb[3] == buffer::kFirmwareB3) {
        if (dir != Direction::Out || payload.size() != len || len == 0)
            return illegal(sense::kParameterLengthError);
        // The test is written as a subtraction so that off + len cannot wrap.
        if (off > image::kMaxSize || len > image::kMaxSize - off)
            return illegal(sense::kLbaOutOfRange);
        if (off == 0)
            image_.clear();
        if (image_.size() < off + len)
            image_.resize(off + len, 0xFF);
        std::copy(payload.begin(), payload.end(), image_.begin() + off);
        return good();
    }
    // The program request carries no data; it is refused while the image is too short to hold the
    // version field.
    if (id == buffer::kFirmwareProgramId && cdb[3] == buffer::kFirmwareB3) {
        if (dir != Direction::None || len != 0 || off != 0 || !payload.empty())
            return illegal(sense::kInvalidFieldInCdb);
        if (!program().empty())
            return illegal(sense::kSequenceError);
        return good();
    }
    return illegal(sense::kInvalidFieldInCdb);
}

// Returns an empty string when it succeeds. The device is off the bus for at least 1 ms, so
// advance always sees a countdown to finish.
std::string SimEnclosure::program()
{
    if (image_.size() < image::kVersionOffset + image::kVersionLength)
        return "no firmware image has been written";
    // Programming takes the controller off the bus; it comes back with the
    // new firmware when advance() has covered the programming time.
    present_ = false;
    offBusLeft_ = std::max(s_.programTime, std::chrono::milliseconds{1});
    return {};
}

// Called when the off-bus countdown ends and from restart. It takes the revision from the image's
// version bytes, clears the mask and the image, and does nothing when no usable image is held.
void SimEnclosure::activateImage()
{
    if (image_.size() < image::kVersionOffset + image::kVersionLength)
        return;
    identity_.revision.assign(reinterpret_cast<const char*>(image_.data()) + image::kVersionOffset,
                              image::kVersionLength);
    s_.identity.revision = identity_.revision;
    s_.mask = false;
    image_.clear();
}

// Brings the device back at once, applying any written image and dropping the rest of the off-bus
// time.
void SimEnclosure::restart()
{
    activateImage();
    offBusLeft_ = std::chrono::milliseconds{0};
    present_ = true;
}

// Returns 1 in the step where the device comes back on the bus, otherwise 0. The countdown runs
// even with no operation; a step of zero or less leaves the operation untouched.
int SimEnclosure::advance(std::chrono::milliseconds step)
{
    int presence = 0;
    if (offBusLeft_.count() > 0) {
        offBusLeft_ -= step;
        if (offBusLeft_.count() <= 0) {
            offBusLeft_ = std::chrono::milliseconds{0};
            activateImage();
            present_ = true;
            presence = 1;
        }
    }
    SimOperation& op = s_.op;
    if (op.kind == OpKind::None || step.count() <= 0)
        return presence;
    // The fractional block count carries over between steps. At 150 blocks/s, a 10 ms step gives
    // 1.5: one block now and 0.5 carried, so the next step makes 2.0 and moves two.
    const double blocks = s_.rate * static_cast<double>(step.count()) / 1000.0 + op.carry;
    const double whole = std::floor(blocks);
    op.carry = blocks - whole;
    // The position never passes the total.
    const std::uint64_t target =
        std::min<std::uint64_t>(op.total, op.position + static_cast<std::uint64_t>(whole));
    if (op.kind == OpKind::Scan) {
        SimDisk& d = s_.disks[static_cast<std::size_t>(op.disk)];
        // The list is kept sorted by addBadSector. A bad sector at the current position counts, so
        // a scan resumed on a bad LBA stops there again.
        const auto hit = std::lower_bound(d.bad.begin(), d.bad.end(), op.position);
        if (hit != d.bad.end() && *hit <= target) {
            op.position = *hit;
            d.hasBadSectors = true;
            d.errorKind = layout::badsector::kResumableKind;
            d.badLba = *hit;
            d.alarm = true;
            // The scan ends uncompleted with its position on the bad LBA, which the saved values
            // then report.
            endOperation(false);
            return presence;
        }
    }
    op.position = static_cast<std::uint32_t>(target);
    if (op.position >= op.total)
        endOperation(true);
    return presence;
}

// Returns an empty string on success, otherwise the reason. Starting the same operation again only
// moves its position to from, when from is nonzero and within the total.
std::string SimEnclosure::startOperation(OpKind kind, int disk, std::uint32_t from)
{
    SimOperation& op = s_.op;
    if (op.kind != OpKind::None) {
        if (op.kind == kind && (kind != OpKind::Scan || op.disk == disk)) {
            if (from != 0 && from <= op.total)
                op.position = from;
            return {};
        }
        return "another operation is running";
    }
    const bool d1 = s_.disks[0].state == dk::kPresent;
    const bool d2 = s_.disks[1].state == dk::kPresent;
    std::uint32_t total = 0;
    switch (kind) {
    case OpKind::Rebuild:
    case OpKind::Compare:
        if (s_.mode != ar::kModeMirror)
            return "not in mirror mode";
        if (!d1 || !d2)
            return "both disks must be present";
        // A rebuild or compare spans the whole array capacity.
        total = s_.arrayCapacity;
        break;
    case OpKind::Scan: {
        const SimDisk& d = s_.disks[static_cast<std::size_t>(disk)];
        if (d.state != dk::kPresent)
            return "the disk is not present";
        total =
            s_.mode == ar::kModeMirror
                ? s_.arrayCapacity
                : (d.capacity & kScanEndMask) - std::min(d.capacity & kScanEndMask, kScanEndMargin);
        break;
    }
    case OpKind::None:
        return "no operation given";
    }
    if (from > total)
        return "start beyond the end";
    // A fresh operation also resets the carry and the saved last values.
    op = SimOperation{};
    op.kind = kind;
    op.disk = disk;
    op.total = total;
    op.position = from;
    lastWasScan_ = kind == OpKind::Scan;
    // A new compare drops any acknowledgement still pending from the previous one.
    if (kind == OpKind::Compare)
        s_.compareAwaitingAck = false;
    // An operation with nothing to do ends at once as completed; a rebuild over zero capacity
    // marks the mirror synced straight away.
    if (op.position >= op.total)
        endOperation(true);
    return {};
}

std::string SimEnclosure::stopOperation()
{
    if (s_.op.kind == OpKind::None)
        return "no operation is running";
    endOperation(false);
    return {};
}

// Saves the final values for the progress and extended pages. Only a completed rebuild marks the
// mirror synced and withdraws the candidates. Every compare end, finished or stopped, waits for an
// acknowledgement.
void SimEnclosure::endOperation(bool completed)
{
    SimOperation& op = s_.op;
    op.lastTotal = op.total;
    op.lastPosition = op.position;
    op.lastDisk = op.disk;
    lastWasScan_ = op.kind == OpKind::Scan;
    if (op.kind == OpKind::Rebuild && completed) {
        s_.synced = true;
        for (SimDisk& d : s_.disks)
            d.candidate = false;
    }
    if (op.kind == OpKind::Compare)
        s_.compareAwaitingAck = true;
    op.kind = OpKind::None;
    op.carry = 0;
}

void SimEnclosure::endOperationUsing(int disk)
{
    // A rebuild or compare needs both disks; a scan only the one it reads.
    const SimOperation& op = s_.op;
    // A rebuild or compare ends whichever disk goes, since it needs both.
    if (op.kind == OpKind::Rebuild || op.kind == OpKind::Compare
        || (op.kind == OpKind::Scan && op.disk == disk))
        endOperation(false);
}

// The bad-sector list is kept, so a reinserted disk has the same bad sectors. Losing a disk always
// leaves a mirror unsynced.
std::string SimEnclosure::pullDisk(int disk)
{
    SimDisk& d = s_.disks[static_cast<std::size_t>(disk)];
    if (d.state == dk::kAbsent)
        return "no disk in that bay";
    endOperationUsing(disk);
    d.state = dk::kAbsent;
    d.alarm = false;
    d.hasBadSectors = false;
    d.candidate = false;
    if (s_.mode == ar::kModeMirror)
        s_.synced = false;
    return {};
}

// Also replaces a failed disk. The alarm, error kind and bad list are left as they were.
std::string SimEnclosure::insertDisk(int disk)
{
    SimDisk& d = s_.disks[static_cast<std::size_t>(disk)];
    if (d.state == dk::kPresent)
        return "a working disk is already in that bay";
    d.state = dk::kPresent;
    d.hasBadSectors = false;
    // A disk put into a broken mirror is offered as the rebuild target.
    if (s_.mode == ar::kModeMirror && !s_.synced)
        d.candidate = true;
    return {};
}

// A failed disk stays in its bay, so insertDisk can replace it and pullDisk remove it.
std::string SimEnclosure::failDisk(int disk)
{
    SimDisk& d = s_.disks[static_cast<std::size_t>(disk)];
    if (d.state == dk::kAbsent)
        return "no disk in that bay";
    endOperationUsing(disk);
    d.state = dk::kFailed;
    if (s_.mode == ar::kModeMirror)
        s_.synced = false;
    return {};
}

// Duplicates are not added, and the list stays sorted for advance. A bad sector that a running
// scan of this disk has still to reach is reported by advance when the scan gets there. Any other
// is reported at once, with the given kind.
std::string SimEnclosure::addBadSector(int disk, std::uint32_t lba, std::uint8_t kind)
{
    SimDisk& d = s_.disks[static_cast<std::size_t>(disk)];
    if (d.state != dk::kPresent)
        return "no working disk in that bay";
    const auto at = std::lower_bound(d.bad.begin(), d.bad.end(), lba);
    if (at == d.bad.end() || *at != lba)
        d.bad.insert(at, lba);
    const SimOperation& op = s_.op;
    const bool scanWillFind =
        op.kind == OpKind::Scan && op.disk == disk && lba >= op.position && lba <= op.total;
    if (!scanWillFind) {
        // Found by ordinary I/O: reported at once.
        d.hasBadSectors = true;
        d.errorKind = kind;
        d.badLba = lba;
        d.alarm = true;
    }
    return {};
}

} // namespace th::sim
