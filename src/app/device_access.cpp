#include "app/device_access.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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
    std::optional<gid_t> disk;
    if (const group* g = getgrnam("disk"))
        disk = g->gr_gid;
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && getgroups(count, groups.data()) < 0)
        groups.clear();
    groups.push_back(getegid());
    return hasDeviceAccessFor(geteuid(), groups, disk);
}

} // namespace th
