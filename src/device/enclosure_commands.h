#pragma once

#include "device/scsi_transport.h"

#include <array>
#include <cstdint>
#include <span>

namespace th {

/// Host adapter, target ID and LUN of a device, one byte each.
struct DeviceAddress {
    std::uint8_t hostAdapter = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
    friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

/// The enclosure's vocabulary: SCSI opcodes, page codes, buffer IDs and the
/// vendor control sub-functions.
namespace scsi {
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kModeSense6 = 0x1A;
inline constexpr std::uint8_t kVendorControl = 0x38;
inline constexpr std::uint8_t kWriteBuffer = 0x3B;
inline constexpr std::uint8_t kReadBuffer = 0x3C;

inline constexpr std::uint8_t kInquiryEvpd = 0x01;
inline constexpr std::uint8_t kDeviceIdPage = 0x83;
inline constexpr std::uint8_t kBufferMode = 0x17;   // byte 1 of READ/WRITE BUFFER
inline constexpr std::uint8_t kPageCodeMask = 0x3F; // MODE SENSE page code bits
inline constexpr int kLunShift = 5;
inline constexpr std::uint8_t kCdb6 = 6;
inline constexpr std::uint8_t kCdb10 = 10;
inline constexpr std::uint8_t kStartRebuildCdbLength = 8;
inline constexpr std::uint32_t kInquiryLength = 128;
} // namespace scsi

/// Status pages (the value passed to readStatusPage) and their lengths.
namespace page {
inline constexpr std::uint8_t kExtended = 0xF6;
inline constexpr std::uint8_t kBadSector = 0xF8;
inline constexpr std::uint8_t kStatusBlock = 0xF9;
inline constexpr std::uint8_t kHdd1 = 0xFA;
inline constexpr std::uint8_t kHdd2 = 0xFB;
inline constexpr std::uint8_t kArray = 0xFC;
inline constexpr std::uint8_t kProgress = 0xFD;
inline constexpr std::uint8_t kEnvironment = 0xFE;

inline constexpr std::uint32_t kDiskLength = 40;
inline constexpr std::uint32_t kArrayLength = 40;
inline constexpr std::uint32_t kProgressLength = 16;
inline constexpr std::uint32_t kEnvironmentLength = 16;
inline constexpr std::uint32_t kExtendedLength = 16;
inline constexpr std::uint32_t kBadSectorLength = 32;
inline constexpr std::uint32_t kStatusBlockShort = 152;
inline constexpr std::uint32_t kStatusBlockLong = 168;

// Offsets of the pages inside the status block.
inline constexpr std::uint32_t kBlockHdd1 = 0;
inline constexpr std::uint32_t kBlockHdd2 = 40;
inline constexpr std::uint32_t kBlockArray = 80;
inline constexpr std::uint32_t kBlockProgress = 120;
inline constexpr std::uint32_t kBlockEnvironment = 136;
inline constexpr std::uint32_t kBlockExtended = 152;
} // namespace page

/// Sub-functions of the vendor control opcode 0x38 (CDB byte 2).
namespace control {
inline constexpr std::uint8_t kSetMode = 0xF1;
inline constexpr std::uint8_t kHdd1AsSource = 0xF3;
inline constexpr std::uint8_t kAcknowledgeCompareEnd = 0xF5;
inline constexpr std::uint8_t kOperation = 0xFA;
inline constexpr std::uint8_t kMirrorSize = 0xFD;
inline constexpr std::uint8_t kBlockLength = 16; // operation and size blocks
} // namespace control

/// Buffer IDs and the fixed top offset byte of the named buffer operations.
namespace buffer {
inline constexpr std::uint8_t kFlashId = 0x76;
inline constexpr std::uint8_t kFlashB3 = 0x01;
inline constexpr std::uint8_t kFirmwareImageId = 0x65;
inline constexpr std::uint8_t kFirmwareProgramId = 0x68;
inline constexpr std::uint8_t kFirmwareB3 = 0x00;
} // namespace buffer

/// Background operations of the operation block (byte 2).
enum class Operation : std::uint8_t { Rebuild = 1, Compare = 2, ScanHdd1 = 3, ScanHdd2 = 4 };

using ControlBlock = std::array<std::uint8_t, control::kBlockLength>;

/// Operation block of sub-function 0xFA: start (or stop) an operation, from
/// blockAddress (non-zero only to resume a scan).
[[nodiscard]] ControlBlock buildOperationBlock(Operation operation, bool start,
                                               std::uint32_t blockAddress = 0);

/// Size block of sub-function 0xFD. arrayPage is the cached 40-byte array
/// page; newSizeMb is the mirror size in megabytes (sent as 512-byte sectors).
[[nodiscard]] ControlBlock buildSizeBlock(std::span<const std::uint8_t, 40> arrayPage,
                                          std::uint32_t newSizeMb);

/// The enclosure command set. Every operation builds one CDB, runs it through
/// the transport and returns true only when the request completed with
/// SS_COMP. Failures are reported by the result alone.
class EnclosureCommands {
public:
    explicit EnclosureCommands(ScsiTransport& transport)
        : transport_(transport)
    {
    }

    /// How much data-in a command must bring to succeed.
    enum class DataIn {
        Whole, ///< all `length` bytes: a shorter reply is a failed read
        UpTo,  ///< at most `length` bytes (an allocation length, as INQUIRY has)
    };

    /// Sends cdb (at most 16 bytes; a longer one is refused and nothing is
    /// sent) with the given data buffer and direction flags.
    bool sendCdb(DeviceAddress address, std::span<const std::uint8_t> cdb, std::uint8_t* buffer,
                 std::uint32_t length, std::uint8_t flags, DataIn dataIn = DataIn::Whole);
    bool sendCdbNoData(DeviceAddress address, std::span<const std::uint8_t> cdb);

    bool inquiryStandard(DeviceAddress address, std::uint8_t b3, std::uint8_t* buffer,
                         std::uint32_t length);
    bool inquiryDeviceIdPage(DeviceAddress address, std::uint8_t b3, std::uint8_t* buffer,
                             std::uint32_t length);

    /// MODE SENSE(6) of a vendor page (0xF6 to 0xFE). buffer is written only
    /// when the command succeeds.
    bool readStatusPage(DeviceAddress address, std::uint8_t page, std::uint8_t* buffer,
                        std::uint32_t length);

    /// Vendor control command; data may be null when length is 0.
    bool sendControlCommand(DeviceAddress address, const std::uint8_t* data, std::uint8_t sub,
                            std::uint8_t length);

    bool readBuffer(DeviceAddress address, std::uint8_t id, std::uint8_t b3, std::uint8_t* buffer,
                    std::uint16_t offset, std::uint32_t length);
    bool writeBuffer(DeviceAddress address, std::uint8_t id, std::uint8_t b3,
                     const std::uint8_t* buffer, std::uint16_t offset, std::uint32_t length);
    /// WRITE BUFFER whose length travels in the CDB only, without a data phase.
    bool writeBufferNoData(DeviceAddress address, std::uint8_t id, std::uint8_t b3,
                           std::uint16_t offset, std::uint32_t length);

    bool readFlash(DeviceAddress address, std::uint8_t* buffer, std::uint16_t offset,
                   std::uint32_t length);
    bool writeFlash(DeviceAddress address, const std::uint8_t* buffer, std::uint16_t offset,
                    std::uint32_t length);
    bool writeFirmwareImage(DeviceAddress address, const std::uint8_t* buffer, std::uint16_t offset,
                            std::uint32_t length);
    bool programFirmwareImage(DeviceAddress address);

    /// Sub-function 0xF1, 10-byte form: mode 0 normal, 1 mirror, 2 JBOD,
    /// 3 stripe; primary 0 HDD1, 1 HDD2.
    bool setRaidMode(DeviceAddress address, std::uint8_t mode, std::uint8_t primary);
    /// Sub-function 0xF1, 8-byte form: rebuild from HDD1 to HDD2.
    bool startRebuildFromHdd1(DeviceAddress address);
    /// Sub-function 0xF3: HDD1 is the source of the next rebuild or compare.
    bool selectHdd1AsSource(DeviceAddress address);
    /// Sub-function 0xF5, sent when a compare has ended.
    bool acknowledgeCompareEnd(DeviceAddress address);
    /// Sub-function 0xFA with an operation block.
    bool sendOperationBlock(DeviceAddress address, const ControlBlock& block);
    /// Sub-function 0xFD with a size block.
    bool setMirrorSize(DeviceAddress address, const ControlBlock& block);

private:
    bool bufferCommand(DeviceAddress address, std::uint8_t opcode, std::uint8_t id, std::uint8_t b3,
                       std::uint8_t* buffer, std::uint16_t offset, std::uint32_t length,
                       std::uint8_t flags);
    bool inquiry(DeviceAddress address, std::uint8_t evpd, std::uint8_t pageCode, std::uint8_t b3,
                 std::uint8_t* buffer, std::uint32_t length);

    ScsiTransport& transport_;
};

} // namespace th
