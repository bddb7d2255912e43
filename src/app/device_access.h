#pragma once

#include <sys/types.h>

#include <optional>
#include <span>

namespace th {

/// May this user drive the SCSI generic nodes: root, or a member of group
/// "disk" (the owner group of /dev/sg*).
[[nodiscard]] bool hasDeviceAccess();

/// The decision behind hasDeviceAccess, on given ids: euid 0, or diskGroup
/// among the groups. No disk group on the system means only root passes.
[[nodiscard]] bool hasDeviceAccessFor(uid_t effectiveUid, std::span<const gid_t> groups,
                                      std::optional<gid_t> diskGroup);

} // namespace th
