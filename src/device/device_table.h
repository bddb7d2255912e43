#pragma once

#include "device/enclosure_commands.h"

#include <array>
#include <cstdint>

namespace th {

inline constexpr int kMaxDevices = 32;
inline constexpr int kFreeEntry = -1;
inline constexpr char kMaskStateMarker = 'm';

/// Work the poll does after the next good status-block read.
enum PendingAction : std::int32_t {
    kPendingNone = 0,
    kPendingStartRebuild = 1, ///< HDD1 as source, then start a rebuild
    kPendingReidentify = 3,   ///< after a firmware update
};

/// One enclosure of the device table: its identity (set by discovery) and its
/// status cache and poll bookkeeping (kept by the poll).
struct DeviceEntry {
    std::int32_t controllerType = 0;
    std::int32_t modelCode = 0;
    std::int32_t hostAdapter = kFreeEntry;
    std::int32_t targetId = kFreeEntry;
    std::int32_t lun = kFreeEntry;

    // Status cache: the six pages back to back in status-block order, so a
    // block read fills them with one copy.
    struct StatusCache {
        std::array<std::uint8_t, page::kDiskLength> hdd1Page{};
        std::array<std::uint8_t, page::kDiskLength> hdd2Page{};
        std::array<std::uint8_t, page::kArrayLength> arrayPage{};
        std::array<std::uint8_t, page::kProgressLength> progressPage{};
        std::array<std::uint8_t, page::kEnvironmentLength> environmentPage{};
        std::array<std::uint8_t, page::kExtendedLength> extendedPage{};
    } cache;

    std::int32_t lastStatusCode = 0;
    std::uint32_t sampleTickPrev = 0;
    std::uint32_t sampleTickLast = 0;
    std::uint32_t samplePosPrev = 0;
    std::uint32_t samplePosLast = 0;
    std::uint8_t blockValid = 0;      ///< 1: the status block is read in one transfer
    std::uint8_t hasExtendedPage = 0; ///< 1: the enclosure answered page 0xF6
    std::int32_t pendingAction = kPendingNone;
    std::uint32_t lastGoodReadTick = 0;
    std::int32_t lastReportedPercent = 0; ///< a multiple of 10

    char stateMarker = 0; ///< 'm' in the mask state, else the last revision character
    std::array<char, 4> firmwareRevision{}; ///< not NUL-terminated, blanks kept
    std::uint32_t arrayBlockSize = 0;

    [[nodiscard]] bool isFree() const { return hostAdapter == kFreeEntry; }
    [[nodiscard]] DeviceAddress address() const
    {
        return {static_cast<std::uint8_t>(hostAdapter), static_cast<std::uint8_t>(targetId),
                static_cast<std::uint8_t>(lun < 0 ? 0 : lun)};
    }
};

static_assert(sizeof(DeviceEntry::StatusCache) == page::kStatusBlockLong,
              "the cache must take a whole status block in one copy");

/// The program-wide table of discovered enclosures: entries 0 to count - 1
/// are in use, in discovery order.
struct DeviceTable {
    std::array<DeviceEntry, kMaxDevices> entries{};
    int count = 0;
    /// Set when the arrangement warning was shown for the entry.
    std::array<bool, kMaxDevices> arrangementWarned{};
};

} // namespace th
