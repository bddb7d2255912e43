#pragma once

#include <array>
#include <cstdint>

// The two ASPI request blocks the program uses, with the fields and meanings
// of ASPI for Win32 (native pointers instead of 32-bit ones). Bus providers
// take these records, whatever they talk to underneath.
namespace th::aspi {

// SRB_Cmd
inline constexpr std::uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;

// SRB_Status
inline constexpr std::uint8_t SS_PENDING = 0x00;
inline constexpr std::uint8_t SS_COMP = 0x01;
inline constexpr std::uint8_t SS_ABORTED = 0x02;
inline constexpr std::uint8_t SS_ERR = 0x04;
inline constexpr std::uint8_t SS_INVALID_HA = 0x81;
inline constexpr std::uint8_t SS_NO_DEVICE = 0x82;

// SRB_HaStat
/// Data overrun or underrun: for data-in, fewer bytes came than bufLen asked
/// for (the status may still be SS_COMP; the bytes that came are valid).
inline constexpr std::uint8_t HASTAT_DO_DU = 0x12;

// SRB_Flags: data direction
inline constexpr std::uint8_t SRB_DIR_NONE = 0x00;
inline constexpr std::uint8_t SRB_DIR_IN = 0x08;
inline constexpr std::uint8_t SRB_DIR_OUT = 0x10;

inline constexpr std::size_t kIdentifierLength = 16;
inline constexpr std::size_t kCdbCapacity = 16;
inline constexpr std::uint8_t kSenseLength = 14;
inline constexpr std::size_t kSenseAreaSize = kSenseLength + 2;

/// GetASPI32SupportInfo: bits 8-15 status, bits 0-7 host adapter count.
[[nodiscard]] constexpr std::uint32_t makeSupportInfo(std::uint8_t status, std::uint8_t count)
{
    return (std::uint32_t{status} << 8) | count;
}

/// Host adapter inquiry (SC_HA_INQUIRY).
struct SrbHaInquiry {
    std::uint8_t cmd = SC_HA_INQUIRY;
    std::uint8_t status = SS_PENDING;
    std::uint8_t haId = 0;
    std::uint8_t flags = 0;
    std::uint32_t reserved = 0;
    std::uint8_t haCount = 0;
    std::uint8_t haScsiId = 0;
    std::array<std::uint8_t, kIdentifierLength> haManagerId{};
    /// The adapter's name, blank- or NUL-padded.
    std::array<std::uint8_t, kIdentifierLength> haIdentifier{};
    std::array<std::uint8_t, kIdentifierLength> haUnique{};
    std::uint16_t reserved2 = 0;
};

/// Execute SCSI command (SC_EXEC_SCSI_CMD).
struct SrbExecScsiCmd {
    std::uint8_t cmd = SC_EXEC_SCSI_CMD;
    std::uint8_t status = SS_PENDING;
    std::uint8_t haId = 0;
    std::uint8_t flags = SRB_DIR_NONE;
    std::uint32_t reserved = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::uint16_t reserved2 = 0;
    /// Transfer length in bytes; 0 for commands without data.
    std::uint32_t bufLen = 0;
    /// Data buffer of bufLen bytes; null when bufLen is 0. Not owned.
    std::uint8_t* bufPointer = nullptr;
    std::uint8_t senseLen = kSenseLength;
    std::uint8_t cdbLen = 0;
    std::uint8_t haStat = 0;
    std::uint8_t targStat = 0;
    void* postProc = nullptr;
    std::array<std::uint8_t, 20> reserved3{};
    std::array<std::uint8_t, kCdbCapacity> cdb{};
    /// Written by the provider; only byte 0 is looked at, by the wait loop.
    std::array<std::uint8_t, kSenseAreaSize> senseArea{};
};

} // namespace th::aspi
