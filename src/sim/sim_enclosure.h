#pragma once

#include "device/srb.h"
#include "device/status_pages.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace th::sim {

/// Outcome of one SCSI command on the simulated bus, as the wire carries it.
struct ExecResult {
    std::uint8_t status = aspi::SS_COMP; ///< SS_COMP, SS_ERR or SS_NO_DEVICE
    std::vector<std::uint8_t> data;      ///< data-in bytes (at most the requested length)
    std::vector<std::uint8_t> sense;     ///< fixed-format sense data with SS_ERR, if any
};

/// Direction of a command's data phase.
enum class Direction { None, In, Out };

/// What sits at a target.
enum class DeviceKind {
    Enclosure,    ///< a Duplex Guard enclosure (page 0x83, status pages, control)
    Page83,       ///< another identified product: page 0x83 and standard INQUIRY only
    StandardOnly, ///< answers the standard INQUIRY only (page 0x83 fails)
    Failing,      ///< fails every command
};

/// Which commands a silenced target leaves unanswered.
enum class Silence { None, All, StatusBlock };

/// Identification texts as raw bytes (padded with blanks when sent).
struct DeviceIdentity {
    std::string vendor = "ORBEX";
    std::string product = "DUPLEX GUARD";
    std::string revision = "139B";
    std::string productCode = "Q453";
    std::string tag = "RAID";
    char revisionLetter = 'B';
};

struct SimDisk {
    std::uint8_t state = 1;   ///< 0 no disk, 1 working, 2 failed
    std::uint8_t picture = 1; ///< picture code 0, 1, 2, 4 or 8
    bool candidate = false;   ///< rebuild-target candidate bit
    std::uint8_t role = 0;    ///< role byte when no operation overrides it
    std::string vendor = "HITACHI";
    std::string model = "HDS722516VLAT80";
    std::string revision = "V34O";
    std::uint32_t capacity = 321'672'960;
    std::uint16_t blockSize = 512;
    std::uint8_t interfaceCode = 5;
    bool hasBadSectors = false;        ///< byte 39
    std::vector<std::uint32_t> bad;    ///< injected bad LBAs, sorted; every scan stops at them
    std::uint8_t errorKind = 0;        ///< bad-sector page
    std::uint32_t badLba = 0;          ///< bad-sector page
    bool alarm = false;                ///< environment byte 15 bit
    std::uint8_t temperatureState = 1; ///< 0 over heat, 1 normal, 0xFF no sensor
    std::uint8_t temperature = 38;
};

struct SimFan {
    std::uint8_t state = 1; ///< 0 failed, 1 OK, 2 disabled, 3 absent
    std::uint8_t speed = 3;
};

/// Values are the progress page's operation codes.
enum class OpKind : std::uint8_t {
    None = layout::progress::kNone,
    Rebuild = layout::progress::kRebuild,
    Compare = layout::progress::kCompare,
    Scan = layout::progress::kScan,
};

/// A background operation and where it stands.
struct SimOperation {
    OpKind kind = OpKind::None;
    int disk = 0;                ///< scanned disk, 0 = HDD1, 1 = HDD2
    std::uint32_t total = 0;     ///< end position
    std::uint32_t position = 0;  ///< current position
    std::uint32_t lastTotal = 0; ///< kept after the end for the pages
    std::uint32_t lastPosition = 0;
    int lastDisk = 0;
    double carry = 0; ///< fraction of a block not yet counted
};

/// The simulated enclosure's whole state; a scenario sets its start.
struct EnclosureState {
    DeviceIdentity identity;
    bool mask = false;        ///< product reads "HLX731 Mask"
    bool extendedPage = true; ///< answers page 0xF6 (and a 168-byte block)
    bool statusBlock = true;  ///< answers page 0xF9
    std::uint8_t mode = 1;    ///< RAID mode 0 to 4
    bool synced = true;       ///< mirror copies are in step
    std::uint8_t source = 0;  ///< rebuild source: 0 HDD1, 1 HDD2
    std::string arrayVendor = "ORBEX";
    std::string arrayModel = "DUPLEX GUARD";
    std::uint32_t arrayCapacity = 321'672'960;
    std::uint16_t arrayBlockSize = 512;
    std::uint8_t hostInterface = 3;
    std::array<SimDisk, 2> disks{};
    bool environment = true; ///< has environment monitoring
    bool fansValid = true;
    std::array<SimFan, 3> fans{}; ///< Fan1, Fan2, Fan3
    double rate = 1'000'000;      ///< blocks per second of simulated time
    SimOperation op;
    bool compareAwaitingAck = false;
    std::chrono::milliseconds programTime{5000}; ///< time off the bus while programming
    int configSlots = 1; ///< valid configuration records in the area at start
};

/// Offsets of the configuration area in the enclosure's flash.
namespace flash {
inline constexpr std::uint32_t kDefaultRecord = 0xBF80;
inline constexpr std::uint32_t kFirstSlot = 0xC000;
inline constexpr std::uint32_t kLastSlot = 0xCF80;
inline constexpr std::uint32_t kEnd = kLastSlot + 128;
inline constexpr std::uint32_t kRecordSize = 128;
inline constexpr std::uint32_t kSlotCount = 32;
inline constexpr std::uint32_t kSequenceOffset = 28;
} // namespace flash

/// Firmware image facts the enclosure relies on.
namespace image {
inline constexpr std::uint32_t kMaxSize = 73'728;
inline constexpr std::uint32_t kVersionOffset = 0x39;
inline constexpr std::uint32_t kVersionLength = 4;
} // namespace image

/// A factory configuration record: valid signature and checksum.
[[nodiscard]] std::array<std::uint8_t, flash::kRecordSize>
defaultConfigRecord(std::uint32_t sequence);

/// A device on one target of the simulated bus.
class SimDevice {
public:
    SimDevice(DeviceKind kind, DeviceIdentity identity)
        : kind_(kind),
          identity_(std::move(identity))
    {
    }
    virtual ~SimDevice() = default;

    [[nodiscard]] DeviceKind kind() const { return kind_; }
    [[nodiscard]] DeviceIdentity& identity() { return identity_; }
    [[nodiscard]] const DeviceIdentity& identity() const { return identity_; }

    /// On the bus: absent devices answer SS_NO_DEVICE.
    [[nodiscard]] bool present() const { return present_; }
    void setPresent(bool present) { present_ = present; }
    [[nodiscard]] Silence silence() const { return silence_; }
    void setSilence(Silence s) { silence_ = s; }

    /// Runs one command on a present device.
    virtual ExecResult exec(Direction dir, std::span<const std::uint8_t> cdb, std::uint32_t length,
                            std::span<const std::uint8_t> payload);

    /// Moves the device's own time on. Returns +1 when the device came back
    /// to the bus during the step, -1 when it left, 0 otherwise.
    virtual int advance(std::chrono::milliseconds) { return 0; }

protected:
    /// The 128-byte standard INQUIRY and page 0x83 replies.
    [[nodiscard]] virtual std::string productText() const { return identity_.product; }
    ExecResult inquiry(std::span<const std::uint8_t> cdb, std::uint32_t length);

    DeviceKind kind_;
    DeviceIdentity identity_;
    bool present_ = true;
    Silence silence_ = Silence::None;
};

/// A Duplex Guard enclosure: status pages, control sub-functions,
/// configuration area and firmware download, all changing in simulated time.
class SimEnclosure final : public SimDevice {
public:
    explicit SimEnclosure(EnclosureState state);

    ExecResult exec(Direction dir, std::span<const std::uint8_t> cdb, std::uint32_t length,
                    std::span<const std::uint8_t> payload) override;
    int advance(std::chrono::milliseconds step) override;

    [[nodiscard]] EnclosureState& state() { return s_; }
    [[nodiscard]] const EnclosureState& state() const { return s_; }

    /// The pages as the enclosure would send them now.
    [[nodiscard]] std::array<std::uint8_t, 40> diskPage(int disk) const;
    [[nodiscard]] std::array<std::uint8_t, 40> arrayPage() const;
    [[nodiscard]] std::array<std::uint8_t, 16> progressPage() const;
    [[nodiscard]] std::array<std::uint8_t, 16> environmentPage() const;
    [[nodiscard]] std::array<std::uint8_t, 16> extendedPage() const;
    [[nodiscard]] std::array<std::uint8_t, 32> badSectorPage() const;
    /// 168 bytes with the extended page, else 152.
    [[nodiscard]] std::vector<std::uint8_t> statusBlock() const;
    /// Logical drive state (array page byte 3), from mode, disks and operation.
    [[nodiscard]] std::uint8_t logicalDriveState() const;

    /// The configuration area from 0xBF80 to 0xD000.
    [[nodiscard]] std::vector<std::uint8_t>& flashArea() { return flash_; }
    [[nodiscard]] const std::vector<std::uint8_t>& flashArea() const { return flash_; }
    /// The image written through buffer 0x65 and not yet activated.
    [[nodiscard]] const std::vector<std::uint8_t>& pendingImage() const { return image_; }

    /// Fault and operator actions (ctl). Each returns an error text, empty on
    /// success.
    std::string pullDisk(int disk);
    std::string insertDisk(int disk);
    std::string failDisk(int disk);
    std::string addBadSector(int disk, std::uint32_t lba, std::uint8_t kind);
    std::string startOperation(OpKind kind, int disk, std::uint32_t from);
    std::string stopOperation();
    /// Power cycle: a written image becomes the running firmware.
    void restart();
    /// Leaves the bus for the programming time, then returns with the image.
    std::string program();

private:
    ExecResult modeSense(std::span<const std::uint8_t> cdb, std::uint32_t length);
    ExecResult control(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> payload);
    ExecResult readBuffer(std::span<const std::uint8_t> cdb, std::uint32_t length);
    ExecResult writeBuffer(Direction dir, std::span<const std::uint8_t> cdb,
                           std::span<const std::uint8_t> payload);
    void endOperation(bool completed);
    /// Ends, unfinished, the running operation that needs the disk.
    void endOperationUsing(int disk);
    void activateImage();
    [[nodiscard]] std::string productText() const override;
    [[nodiscard]] std::uint8_t roleByte(int disk) const;

    EnclosureState s_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> image_;
    std::chrono::milliseconds offBusLeft_{0}; ///< > 0 while programming off the bus
    bool lastWasScan_ = false;                ///< the last operation was a scan
};

/// Fixed-format sense data of a failed command (14 bytes, as the request
/// block holds them).
[[nodiscard]] std::vector<std::uint8_t> senseData(std::uint8_t key, std::uint8_t asc,
                                                  std::uint8_t ascq = 0);

namespace sense {
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kHardwareError = 0x04;
inline constexpr std::uint8_t kIllegalRequest = 0x05;
inline constexpr std::uint8_t kInvalidOpcode = 0x20;
inline constexpr std::uint8_t kLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kInvalidFieldInParameters = 0x26;
inline constexpr std::uint8_t kParameterLengthError = 0x1A;
inline constexpr std::uint8_t kSequenceError = 0x2C;
inline constexpr std::uint8_t kInternalFailure = 0x44;
} // namespace sense

} // namespace th::sim
