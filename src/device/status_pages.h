#pragma once

#include <cstddef>
#include <cstdint>

// Byte layout of the enclosure's status pages: what the poll and the
// maintenance commands read and the simulated enclosure writes. Page codes and
// lengths are in device/enclosure_commands.h.
namespace th::layout {

namespace disk { // HDD1 and HDD2 pages, 40 bytes
inline constexpr std::size_t kState = 1;
inline constexpr std::size_t kFlags = 2; ///< bit 0 rebuild-target candidate, bits 4-7 picture
inline constexpr std::size_t kRole = 3;
inline constexpr std::size_t kVendor = 4;
inline constexpr std::size_t kModel = 12;
inline constexpr std::size_t kRevision = 28;
inline constexpr std::size_t kCapacity = 32;
inline constexpr std::size_t kBlockSize = 36;
inline constexpr std::size_t kInterface = 38;
inline constexpr std::size_t kBadSectors = 39;
inline constexpr std::size_t kVendorLength = 8;
inline constexpr std::size_t kModelLength = 16;
inline constexpr std::size_t kRevisionLength = 4;

inline constexpr std::uint8_t kAbsent = 0;
inline constexpr std::uint8_t kPresent = 1;
inline constexpr std::uint8_t kFailed = 2;

inline constexpr std::uint8_t kRebuildCandidate = 0x01;
inline constexpr int kPictureShift = 4;
inline constexpr std::uint8_t kRoleScanning = 0x01;
inline constexpr std::uint8_t kRoleSecondary = 0x20;
inline constexpr std::uint8_t kRoleSecondaryAlt = 0x80;
inline constexpr std::uint8_t kRolePrimary = 0x30;
inline constexpr std::uint8_t kRolePrimaryAlt = 0x90;
inline constexpr std::uint8_t kRoleReadWrite = 0x40;
inline constexpr std::uint8_t kRoleWriteOnly = 0x50;
inline constexpr std::uint8_t kRoleReadOnly = 0x60;
inline constexpr std::uint8_t kRoleDisabled = 0x70;
inline constexpr std::uint8_t kRoleJbodFirst = 0xA0;
inline constexpr std::uint8_t kRoleJbodLast = 0xB0;
inline constexpr std::uint8_t kSata3Bit = 0x10;
} // namespace disk

namespace array { // array page, 40 bytes
inline constexpr std::size_t kRaidMode = 1;
inline constexpr std::size_t kState = 3;
inline constexpr std::size_t kVendor = 4;
inline constexpr std::size_t kModel = 12;
inline constexpr std::size_t kRevision = 28;
inline constexpr std::size_t kStateMarker = 31;
inline constexpr std::size_t kCapacity = 32;
inline constexpr std::size_t kBlockSize = 36;
inline constexpr std::size_t kInterface = 38;

inline constexpr std::uint8_t kModeNormal = 0;
inline constexpr std::uint8_t kModeMirror = 1;
inline constexpr std::uint8_t kModeJbod = 2;
inline constexpr std::uint8_t kModeStripe = 3;
inline constexpr std::uint8_t kModeWrongArrangement = 4;

inline constexpr std::uint8_t kStateNormalActive = 0;
inline constexpr std::uint8_t kStateMirrorActive = 1;
inline constexpr std::uint8_t kStateRebuilding = 2;
inline constexpr std::uint8_t kStateComparing = 3;
inline constexpr std::uint8_t kStateJbodActive = 4;
inline constexpr std::uint8_t kStateJbodFailed = 5;
inline constexpr std::uint8_t kStateNormalFailed = 7;
inline constexpr std::uint8_t kStateMirrorFailed = 8;
inline constexpr std::uint8_t kStateDegraded = 9;
inline constexpr std::uint8_t kStateStripeActive = 10;
inline constexpr std::uint8_t kStateStripeFailed = 11;
} // namespace array

namespace progress { // progress page, 16 bytes
inline constexpr std::size_t kOperation = 1;
inline constexpr std::size_t kTotal = 2;   ///< scan of HDD1: its position
inline constexpr std::size_t kCurrent = 8; ///< scan of HDD2: its position
inline constexpr std::size_t kScanHdd1 = 14;
inline constexpr std::size_t kScanHdd2 = 15;
inline constexpr std::uint8_t kScanning = 1; ///< kScanHdd1 / kScanHdd2 while that disk is scanned
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kRebuild = 1;
inline constexpr std::uint8_t kCompare = 2;
inline constexpr std::uint8_t kScan = 3;

/// True for a rebuild, compare or scan; every other operation byte counts as
/// none.
[[nodiscard]] constexpr bool isRunning(std::uint8_t operation)
{
    return operation == kRebuild || operation == kCompare || operation == kScan;
}
} // namespace progress

namespace environment { // environment page, 16 bytes
inline constexpr std::size_t kMonitored = 1;
inline constexpr std::size_t kFansValid = 2;
inline constexpr std::size_t kFan1 = 3;
inline constexpr std::size_t kFan3 = 4;
inline constexpr std::size_t kFan2 = 5;
inline constexpr std::size_t kFan3Speed = 6;
inline constexpr std::size_t kFan1Speed = 7;
inline constexpr std::size_t kFan2Speed = 8;
inline constexpr std::size_t kTempState1 = 9;
inline constexpr std::size_t kTempState2 = 10;
inline constexpr std::size_t kTemp1 = 11;
inline constexpr std::size_t kTemp2 = 12;
inline constexpr std::size_t kBadSectorAlarm = 15;

inline constexpr std::uint8_t kFanFailed = 0;
inline constexpr std::uint8_t kFanOk = 1;
inline constexpr std::uint8_t kFanDisabled = 2;
inline constexpr std::uint8_t kFanAbsent = 3; ///< or any other value: no fan fitted
inline constexpr std::uint8_t kOverHeat = 0;
inline constexpr std::uint8_t kTempNormal = 1;
inline constexpr std::uint8_t kNoSensor = 0xFF;
inline constexpr std::uint8_t kSensorErrorAbove = 90; ///< degrees; above is a sensor error
inline constexpr std::uint8_t kAlarmHdd1 = 0x01;
inline constexpr std::uint8_t kAlarmHdd2 = 0x10;
} // namespace environment

namespace extended { // extended page, 16 bytes
inline constexpr std::size_t kScanDisk = 1;
inline constexpr std::size_t kTotal = 2;
inline constexpr std::size_t kCurrent = 8;
inline constexpr std::uint8_t kScanDiskHdd1 = 1; ///< kScanDisk values; 0 when no scan runs
inline constexpr std::uint8_t kScanDiskHdd2 = 2;
} // namespace extended

namespace badsector { // bad-sector page, 32 bytes: one half per disk
inline constexpr std::size_t kHdd1Kind = 0;
inline constexpr std::size_t kHdd1Lba = 12;
inline constexpr std::size_t kHdd2Kind = 16;
inline constexpr std::size_t kHdd2Lba = 28;
inline constexpr std::uint8_t kResumableKind = 5;
} // namespace badsector

} // namespace th::layout
