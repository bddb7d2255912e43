#pragma once

#include "common/result.h"

#include <QString>

#include <sys/types.h>

#include <optional>
#include <span>
#include <vector>

namespace th {

/// Who may read a file that holds a secret (the enciphered SMTP password; the
/// cipher's key is public, so that is the password itself).
struct FileAccess {
    mode_t mode = 0600;
    std::optional<gid_t> group; ///< the file's group; nullopt leaves it
};

/// The access for a new private file: 0640 with group disk when this process
/// reaches the devices through group disk (not root, disk among its groups),
/// else 0600.
[[nodiscard]] FileAccess privateFileAccessFor(uid_t effectiveUid, std::span<const gid_t> groups,
                                              std::optional<gid_t> diskGroup);
/// privateFileAccessFor() for this process.
[[nodiscard]] FileAccess privateFileAccess();

/// The group "disk", when the system has one.
[[nodiscard]] std::optional<gid_t> diskGroup();
/// The effective and supplementary groups of this process.
[[nodiscard]] std::vector<gid_t> processGroups();

/// Before a save that replaces path (QSaveFile, QSettings): creates the file
/// empty with forNew's access when it is missing, and returns the access the
/// file has, for restoreFileAccess() after the save.
[[nodiscard]] Result<FileAccess> preparePrivateFile(const QString& path, const FileAccess& forNew);

/// After the save: gives the replaced file its former mode and group back
/// (a replacement keeps the mode, but takes the group of the process).
[[nodiscard]] Status restoreFileAccess(const QString& path, const FileAccess& access);

} // namespace th
