// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dirhandle.h"

#include "platform/filesync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillet {

namespace {

// Keeps directories open by descriptor and looks up, makes, links, renames and removes names
// relative to them, with 0 or an errno value as the usual result. A DirHandle owns at most one
// descriptor, -1 meaning none, and passes it on only by move. OpenParentBelow chains OpenChild
// calls to go down a path one component at a time, each step starting from the directory just
// opened. The rename methods share RenameNoReplaceAt, where AT_FDCWD stands for a side given as a
// plain path.
int OpenDirectory(int at, const std::string& path, int flags)
{
    int fd;
    do
        fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int InfoAt(int at, const std::string& name, EntryInfo& info, int flags)
{
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, flags) != 0)
        return errno;
    // Written only on success, so a failed lookup leaves the caller's info as it was.
    info = EntryInfoOf(st);
    return 0;
}

// A name in use, or one that cannot be looked at and so may not be used either.
bool TakenAt(int dirFd, const std::string& name)
{
    struct stat st;
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

int RenameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to)
{
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    // These three mean that the flag or the call itself is not supported; any other error is a
    // real answer, such as EEXIST for a name in use.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    // This file system cannot refuse a replacement within rename; a hard link can.
    if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0) {
        // Between the link and this unlink the file has both names. If the old one cannot be
        // removed, the new one is taken back, so a failed rename does not leave two.
        if (::unlinkat(fromDir, from.c_str(), 0) == 0)
            return 0;
        // Saved before the clean-up call, which may overwrite errno.
        error = errno;
        ::unlinkat(toDir, to.c_str(), 0);
        return error;
    }
    error = errno;
    if (error == EXDEV || error == EEXIST)
        return error;
    // No hard links either: checking first is the best left.
    if (TakenAt(toDir, to))
        return EEXIST;
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

} // namespace

EntryInfo EntryInfoOf(const struct stat& st)
{
    EntryInfo info;
    // Sockets, pipes and devices match none of these tests and keep the default Kind::Other.
    if (S_ISREG(st.st_mode))
        info.kind = EntryInfo::Kind::Regular;
    else if (S_ISDIR(st.st_mode))
        info.kind = EntryInfo::Kind::Directory;
    else if (S_ISLNK(st.st_mode))
        info.kind = EntryInfo::Kind::Link;
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.links = st.st_nlink;
    // 07777 keeps the set-user-ID, set-group-ID and sticky bits along with the nine access bits.
    info.permissions = st.st_mode & 07777;
    info.accessed = st.st_atim;
    info.modified = st.st_mtim;
    return info;
}

DirHandle::~DirHandle()
{
    Close();
}

DirHandle::DirHandle(DirHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept
{
    // Without this test a self-move would close the handle's own descriptor and leave it empty.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void DirHandle::Close()
{
    // The member is reset as the descriptor is handed to close, so a second Close or the
    // destructor cannot close a number the system has since given to another file.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

int DirHandle::Open(const std::string& path)
{
    Close();
    m_fd = OpenDirectory(AT_FDCWD, path, 0);
    return m_fd >= 0 ? 0 : errno;
}

int DirHandle::OpenChild(const std::string& name, DirHandle& child) const
{
    // Opened before `child` is closed: on failure `child` keeps what it had, and `child` may even
    // be this same handle.
    const int fd = OpenDirectory(m_fd, name, O_NOFOLLOW);
    if (fd < 0)
        return errno;
    child.Close();
    child.m_fd = fd;
    return 0;
}

int DirHandle::MakeDirectory(const std::string& name, unsigned permissions) const
{
    // The process umask still takes bits away from `permissions`.
    return ::mkdirat(m_fd, name.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int DirHandle::Info(const std::string& name, EntryInfo& info) const
{
    return InfoAt(m_fd, name, info, AT_SYMLINK_NOFOLLOW);
}

bool DirHandle::Taken(const std::string& name) const
{
    // On a closed handle a relative name fails with EBADF, which counts as taken.
    return TakenAt(m_fd, name);
}

int DirHandle::Remove(const std::string& name) const
{
    return ::unlinkat(m_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int DirHandle::MakeSymbolicLink(const std::string& target, const std::string& name) const
{
    return ::symlinkat(target.c_str(), m_fd, name.c_str()) == 0 ? 0 : errno;
}

int DirHandle::MakeHardLink(const std::string& existing, const std::string& name) const
{
    return ::linkat(AT_FDCWD, existing.c_str(), m_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int DirHandle::RemoveDirectory(const std::string& name) const
{
    return ::unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int DirHandle::RenameNoReplace(const std::string& from, const std::string& to) const
{
    return RenameNoReplaceAt(m_fd, from, m_fd, to);
}

int DirHandle::RenameOutNoReplace(const std::string& from, const std::string& to) const
{
    return RenameNoReplaceAt(m_fd, from, AT_FDCWD, to);
}

int DirHandle::RenameIntoNoReplace(const std::string& from, const DirHandle& to, const std::string& toName) const
{
    return RenameNoReplaceAt(m_fd, from, to.m_fd, toName);
}

int OpenParentBelow(const std::string& root, const std::string& path, DirHandle& parent, std::string& leaf)
{
    std::string base = root;
    // "/data//" becomes "/data", while a lone "/" stays.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const auto slash = path.rfind('/');
    // The leaf is only split off, not looked up, so it need not exist.
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return EINVAL;
    // The added "/" keeps "/database/f" from passing as something below "/data".
    if (base.empty() || !path.starts_with(base + "/") || slash < base.size()) {
        const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        return parent.Open(dir);
    }
    if (const int error = parent.Open(base); error != 0)
        return error;
    // With root "/data" and path "/data/a/b.txt", start is 6 and slash is 7: the loop opens "a",
    // start becomes 8 and the walk ends with "b.txt" as the leaf. For "/data/b.txt" slash is 5, so
    // the root itself is the parent.
    std::size_t start = base.size() + 1;
    while (start < slash) {
        const auto cut = path.find('/', start);
        const std::string name = path.substr(start, cut - start);
        start = cut + 1;
        // Doubled slashes give empty components, which name no directory.
        if (name.empty())
            continue;
        if (name == "." || name == "..")
            return EINVAL;
        DirHandle child;
        if (const int error = parent.OpenChild(name, child); error != 0)
            return error;
        // The move closes the upper directory only once the lower one is open. After an error
        // `parent` stays open at the last directory reached, so callers must go by the result and
        // not by IsOpen.
        parent = std::move(child);
    }
    return 0;
}

int OpenDirectoryBelow(const std::string& root, const std::string& dir, DirHandle& out)
{
    if (root.empty())
        return out.Open(dir);
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Any name below `dir` stands for the leaf: its parent is `dir`.
    std::string leaf;
    // For `dir` equal to `root` this asks for the parent of "/data/x" and so opens "/data" itself;
    // "x" is never looked up.
    return OpenParentBelow(root, path + "/x", out, leaf);
}

int DirHandle::Sync(const std::string& path) const
{
    return SyncDirectory(m_fd, path);
}

int PathInfo(const std::string& path, EntryInfo& info, bool followLinks)
{
    return InfoAt(AT_FDCWD, path, info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

int MakeDirectoryAt(const std::string& path, unsigned permissions)
{
    return ::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int RemoveFileAt(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int RemoveDirectoryAt(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

} // namespace quillet
