/*
 * Grants device access to euid 0, or to a process whose groups include the disk group; with no
 * disk group, only root passes.
 */
#include "app/device_access.h"

#include "common/private_file.h"

#include <unistd.h>

#include <algorithm>

namespace th {

bool hasDeviceAccessFor(uid_t effectiveUid, std::span<const gid_t> groups,
                        std::optional<gid_t> diskGroup)
{
    if (effectiveUid == 0)
        return true;
    return diskGroup && std::find(groups.begin(), groups.end(), *diskGroup) != groups.end();
}

bool hasDeviceAccess()
{
    return hasDeviceAccessFor(geteuid(), processGroups(), diskGroup());
}

} // namespace th
