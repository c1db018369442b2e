// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/readfile.h"

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillet {

// Reads files by position, tells their identity and size, and passes read-ahead hints to the
// system. ReadOnlyFile opens a path, keeps it only if it is a regular file, and reads with pread,
// so no call depends on where an earlier one stopped. Its failures are stored in m_error, which is
// mutable so that const reads can set it. The free functions query a descriptor or path directly
// and report failure through an empty or false result.
void AdviseSequentialReads(int fd)
{
    // Only advice: a file system that ignores it reads as before.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void AdviseReadSoon(int fd, std::uint64_t offset, std::uint64_t length)
{
    // Values beyond off_t would turn negative in the casts; as this is only a hint, it is dropped
    // silently.
    if (offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
        && length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

namespace {

FileIdentity IdentityOfStat(const struct stat& st)
{
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    // A negative size is stored as 0, since the cast would make it a huge number.
    identity.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    identity.modifiedSeconds = st.st_mtim.tv_sec;
    identity.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return identity;
}

} // namespace

std::optional<FileIdentity> IdentityOf(int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return IdentityOfStat(st);
}

std::optional<FileIdentity> IdentityOfRegularFile(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link fails the regular-file test even when its
    // target would pass.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return IdentityOfStat(st);
}

bool ReadOnlyFile::Open(const std::string& path)
{
    Close();
    // Without blocking: a FIFO under a file's name would otherwise hold the open until a writer came.
    do
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (m_fd < 0 && errno == EINTR);
    m_error = m_fd < 0 ? errno : 0;
    if (m_fd < 0)
        return false;
    // Zeroed so that st_mode is 0 when fstat fails: S_ISDIR is then false and the error becomes
    // EINVAL.
    struct stat st = {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        Close();
        return false;
    }
    return true;
}

// Leaves m_error alone, so Error() still gives the reason after Open has closed a file it
// rejected.
void ReadOnlyFile::Close()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

std::optional<std::uint64_t> ReadOnlyFile::Size() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        m_error = m_fd < 0 ? EBADF : errno;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
        m_error = EISDIR;
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Loops because pread may return less than asked. With 10 bytes wanted and 6 left, it gets 6, then
// 0, and returns 6. An error midway returns -1, even if some bytes have already reached `out`.
std::int64_t ReadOnlyFile::ReadSomeAt(std::uint64_t offset, void* out, std::size_t length) const
{
    auto* to = static_cast<char*>(out);
    std::size_t have = 0;
    while (have < length) {
        const ssize_t got = ::pread(m_fd, to + have, length - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            m_error = errno;
            return -1;
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(have);
}

// A file that ends early gives false without setting m_error, since reaching the end is no error
// to ReadSomeAt.
bool ReadOnlyFile::ReadAt(std::uint64_t offset, void* out, std::size_t length) const
{
    return ReadSomeAt(offset, out, length) == static_cast<std::int64_t>(length);
}

bool IsRegularFile(const std::string& path)
{
    return RegularFileSize(path).has_value();
}

bool IsSpecialFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Follows links, unlike IdentityOfRegularFile, so a link to a regular file yields its target's
// size.
std::optional<std::uint64_t> RegularFileSize(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace quillet
