/*
 * Chooses and applies the access of files that hold a secret. privateFileAccessFor picks 0640 with
 * group disk or 0600 from the process's identity. preparePrivateFile runs before a replacing save:
 * it creates a missing file with that access, or returns the access an existing file has.
 * restoreFileAccess runs after the save and puts that mode and group back. Every failure comes
 * back as a Result text built from errno.
 */
#include "common/private_file.h"

#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace th {

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOwnerAndGroupRead = 0640;
constexpr mode_t kPermissionBits = 07777;

QString failure(const char* what, const QString& path)
{
    return QStringLiteral("Cannot %1 \"%2\": %3")
        .arg(QLatin1StringView(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

FileAccess privateFileAccessFor(uid_t effectiveUid, std::span<const gid_t> groups,
                                std::optional<gid_t> diskGroup)
{
    // Root gets 0600 even when disk is among its groups; e.g. uid 1000 with groups {100, 6} and
    // disk gid 6 gets 0640 and group 6.
    if (effectiveUid != 0 && diskGroup
        && std::find(groups.begin(), groups.end(), *diskGroup) != groups.end())
        return {kOwnerAndGroupRead, diskGroup};
    return {kOwnerOnly, std::nullopt};
}

std::optional<gid_t> diskGroup()
{
    if (const group* g = ::getgrnam("disk"))
        return g->gr_gid;
    return std::nullopt;
}

std::vector<gid_t> processGroups()
{
    const int count = ::getgroups(0, nullptr);
    // getgroups(0, nullptr) returns only the count; a failing second call empties the list before
    // the effective group is added.
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) < 0)
        groups.clear();
    groups.push_back(::getegid());
    return groups;
}

FileAccess privateFileAccess()
{
    return privateFileAccessFor(::geteuid(), processGroups(), diskGroup());
}

Result<FileAccess> preparePrivateFile(const QString& path, const FileAccess& forNew)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // An existing file keeps its access: its permission bits, set-id and sticky included, and its
    // group are returned as they are.
    if (::stat(native.constData(), &info) == 0)
        return FileAccess{static_cast<mode_t>(info.st_mode & kPermissionBits), info.st_gid};
    if (errno != ENOENT)
        return Result<FileAccess>::failure(failure("read the mode of", path));
    // O_EXCL: a file someone else put there meanwhile is not taken over.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, forNew.mode);
    if (fd < 0)
        return Result<FileAccess>::failure(failure("write", path));
    // The umask may have taken bits away; the group is the process's.
    bool ok = ::fchmod(fd, forNew.mode) == 0;
    if (ok && forNew.group)
        ok = ::fchown(fd, static_cast<uid_t>(-1), *forNew.group) == 0;
    // errno is saved before close, which may overwrite it, so failure() reports the error of
    // fchmod or fchown.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        errno = error;
        return Result<FileAccess>::failure(failure("set the mode of", path));
    }
    return forNew;
}

Status restoreFileAccess(const QString& path, const FileAccess& access)
{
    const QByteArray native = QFile::encodeName(path);
    if (access.group && ::chown(native.constData(), static_cast<uid_t>(-1), *access.group) != 0)
        return Status::failure(failure("set the group of", path));
    // After chown: it clears the set-id bits, chmod puts the mode back whole.
    if (::chmod(native.constData(), access.mode) != 0)
        return Status::failure(failure("set the mode of", path));
    return {};
}

} // namespace th
