/*
 * Builds a DeviceEntry for the rule and dialog tests by writing single bytes into its cached
 * pages. It starts from a mirror-capable enclosure at target 3 with revision 139B. Each setter
 * returns the builder, so calls chain, and the conversion operator lets a chain stand wherever a
 * DeviceEntry is expected. Later calls overwrite earlier ones: revision() also resets the state
 * marker, so marker() must come after it.
 */
#pragma once

#include "common/big_endian.h"
#include "device/device_table.h"

#include <cstdint>
#include <cstring>

namespace th::test {

/// A registered enclosure entry with the cached bytes the maintenance
/// commands read; chain the setters.
struct EntryBuilder {
    DeviceEntry e;

    EntryBuilder()
    {
        e.controllerType = 3;
        e.modelCode = 4610;
        e.hostAdapter = 0;
        e.targetId = 3;
        e.lun = 0;
        revision("139B");
    }
    EntryBuilder& disks(std::uint8_t hdd1, std::uint8_t hdd2)
    {
        e.cache.hdd1Page[1] = hdd1;
        e.cache.hdd2Page[1] = hdd2;
        return *this;
    }
    // Capacities are stored big-endian at byte 32 of each disk page, the same offset arrayCapacity
    // uses in the array page.
    EntryBuilder& capacities(std::uint32_t hdd1, std::uint32_t hdd2)
    {
        writeBe32(&e.cache.hdd1Page[32], hdd1);
        writeBe32(&e.cache.hdd2Page[32], hdd2);
        return *this;
    }
    EntryBuilder& mode(std::uint8_t raidMode, std::uint8_t driveState = 1)
    {
        e.cache.arrayPage[1] = raidMode;
        e.cache.arrayPage[3] = driveState;
        return *this;
    }
    EntryBuilder& arrayCapacity(std::uint32_t blocks, std::uint16_t blockSize = 512)
    {
        writeBe32(&e.cache.arrayPage[32], blocks);
        writeBe16(&e.cache.arrayPage[36], blockSize);
        return *this;
    }
    EntryBuilder& operation(std::uint8_t op, std::uint8_t scan1 = 0, std::uint8_t scan2 = 0)
    {
        e.cache.progressPage[1] = op;
        e.cache.progressPage[14] = scan1;
        e.cache.progressPage[15] = scan2;
        return *this;
    }
    EntryBuilder& extended(std::uint8_t scannedDisk)
    {
        e.hasExtendedPage = 1;
        e.cache.extendedPage[1] = scannedDisk;
        return *this;
    }
    // The marker follows the last revision character, so "139T" gives 'T'.
    EntryBuilder& revision(const char (&text)[5])
    {
        std::memcpy(e.firmwareRevision.data(), text, 4);
        e.stateMarker = text[3];
        return *this;
    }
    EntryBuilder& marker(char m)
    {
        e.stateMarker = m;
        return *this;
    }
    operator DeviceEntry() const { return e; }
};

} // namespace th::test
