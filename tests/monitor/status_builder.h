/*
 * Builds a `StatusCache` whose constructor fills the disk, array and environment pages as a
 * healthy two-disk mirror, then lets a test overwrite single fields with chainable setters so it
 * states only what differs. Each setter writes into the public member `c` and returns `*this`, so
 * calls can be chained and the cache handed to the code under test afterwards. Disk setters pick a
 * page through `diskPage`, and multi-byte fields are written big-endian.
 */
#pragma once

#include "common/big_endian.h"
#include "device/status_pages.h"
#include "monitor/detection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace th::test {

/// Status pages of a healthy mirrored enclosure, changed step by step.
class Pages {
public:
    // Written into the capacity field of both disk pages and of the array page, so the logical
    // drive reports the size of one disk.
    static constexpr std::uint32_t kDiskBlocks = 0x0100'0000; // 8 GB of 512-byte blocks
    static constexpr std::uint16_t kBlockSize = 512;

    Pages()
    {
        // State 1 with role and bad-sector bytes left zero is the case the status text tests
        // expect to read as "OK".
        disk(1, 1);
        disk(2, 1);
        // The vendor, model and revision fields are fixed-width and space-padded; `text` copies
        // exactly the string's bytes and writes no terminator.
        text(c.hdd1Page.data() + layout::disk::kVendor, "ACME    ");
        text(c.hdd1Page.data() + layout::disk::kModel, "Disk One        ");
        text(c.hdd1Page.data() + layout::disk::kRevision, "1.0 ");
        text(c.hdd2Page.data() + layout::disk::kVendor, "ACME    ");
        text(c.hdd2Page.data() + layout::disk::kModel, "Disk Two        ");
        text(c.hdd2Page.data() + layout::disk::kRevision, "2.0 ");
        // Both disks and the array share one capacity and block size, matching a mirror whose
        // volume equals a single disk.
        for (auto* p : {c.hdd1Page.data(), c.hdd2Page.data(), c.arrayPage.data()}) {
            writeBe32(p + layout::disk::kCapacity, kDiskBlocks);
            writeBe16(p + layout::disk::kBlockSize, kBlockSize);
        }
        c.arrayPage[layout::array::kRaidMode] = layout::array::kModeMirror;
        c.arrayPage[layout::array::kState] = 1;
        // Fans and temperatures are marked monitored and valid, with raw readings 40 and 41 for
        // the two temperature bytes.
        c.environmentPage[layout::environment::kMonitored] = 1;
        c.environmentPage[layout::environment::kFansValid] = 1;
        c.environmentPage[layout::environment::kFan1] = 1;
        c.environmentPage[layout::environment::kFan2] = 1;
        c.environmentPage[layout::environment::kFan3] = 1;
        c.environmentPage[layout::environment::kTempState1] = 1;
        c.environmentPage[layout::environment::kTempState2] = 1;
        c.environmentPage[layout::environment::kTemp1] = 40;
        c.environmentPage[layout::environment::kTemp2] = 41;
    }

    // The caller must keep `s` within the target field, since the copy length comes from `s`
    // alone.
    static void text(std::uint8_t* at, std::string_view s) { std::memcpy(at, s.data(), s.size()); }

    // Any `n` other than 1 selects the second disk.
    std::uint8_t* diskPage(int n) { return n == 1 ? c.hdd1Page.data() : c.hdd2Page.data(); }

    Pages& disk(int n, std::uint8_t state)
    {
        diskPage(n)[layout::disk::kState] = state;
        return *this;
    }
    Pages& role(int n, std::uint8_t role)
    {
        diskPage(n)[layout::disk::kRole] = role;
        return *this;
    }
    Pages& badSectors(int n, bool on = true)
    {
        // Only 1 or 0 is ever stored, whatever the flag's meaning elsewhere.
        diskPage(n)[layout::disk::kBadSectors] = on ? 1 : 0;
        return *this;
    }
    Pages& mode(std::uint8_t mode)
    {
        c.arrayPage[layout::array::kRaidMode] = mode;
        return *this;
    }
    Pages& arrayState(std::uint8_t state)
    {
        c.arrayPage[layout::array::kState] = state;
        return *this;
    }
    Pages& env(std::size_t offset, std::uint8_t value)
    {
        // `offset` is a raw index into the environment page, normally a `layout::environment`
        // constant, and must lie inside the page.
        c.environmentPage[offset] = value;
        return *this;
    }
    /// Rebuild or compare with its end and current position.
    Pages& operation(std::uint8_t op, std::uint32_t total, std::uint32_t current)
    {
        // The operation code, total and current position are written in full on every call.
        c.progressPage[layout::progress::kOperation] = op;
        writeBe32(c.progressPage.data() + layout::progress::kTotal, total);
        writeBe32(c.progressPage.data() + layout::progress::kCurrent, current);
        return *this;
    }
    /// A scan of one disk at position (no extended page).
    Pages& scan(int n, std::uint32_t position)
    {
        // For a scan, disk 1's position goes into the total slot and disk 2's into the current
        // slot; the other slot keeps its earlier value. For example, `scan(2, 500)` sets
        // `kScanHdd2` to 1, clears `kScanHdd1` and writes 500 at `kCurrent`.
        c.progressPage[layout::progress::kOperation] = layout::progress::kScan;
        c.progressPage[layout::progress::kScanHdd1] = n == 1 ? 1 : 0;
        c.progressPage[layout::progress::kScanHdd2] = n == 2 ? 1 : 0;
        writeBe32(c.progressPage.data()
                      + (n == 1 ? layout::progress::kTotal : layout::progress::kCurrent),
                  position);
        return *this;
    }
    Pages& noOperation()
    {
        // Only the operation byte is cleared; totals, positions and scan flags from earlier calls
        // stay in the page.
        c.progressPage[layout::progress::kOperation] = 0;
        return *this;
    }

    // Value-initialised, so every byte the constructor and setters do not touch is zero.
    StatusCache c{};
};

} // namespace th::test
