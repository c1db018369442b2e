// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/rawfile.h"

#include "platform/filesync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace quillet {

namespace {

// Owns one file descriptor and wraps the system calls on it. The open variants turn a mode into
// flags here and meet in OpenWith, which closes the previous file first. Results are mostly 0 or
// an errno value, while Read and ReadAt pass on the system's count or -1. The descriptor is -1
// while nothing is open; moves and Close restore that value, so a descriptor is closed once.
int Flags(RawFile::Mode mode)
{
    switch (mode) {
    case RawFile::Mode::Read: return O_RDONLY | O_CLOEXEC;
    case RawFile::Mode::Write: return O_WRONLY | O_CREAT | O_CLOEXEC;
    case RawFile::Mode::Replace: return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    case RawFile::Mode::Update: return O_RDWR | O_NOCTTY | O_CLOEXEC;
    case RawFile::Mode::CreateNew: return O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
    }
    // Reached only by a value outside the enumerators, which then opens read-only and creates
    // nothing.
    return O_RDONLY | O_CLOEXEC;
}

} // namespace

RawFile::~RawFile()
{
    Close();
}

// The source is left at -1, so its destructor has nothing to close.
RawFile::RawFile(RawFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

RawFile& RawFile::operator=(RawFile&& other) noexcept
{
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// A relative `path` is resolved against the directory descriptor `at`; AT_FDCWD stands for the
// working directory. After a failure m_fd is -1 and the object counts as closed.
int RawFile::OpenWith(int at, const std::string& path, int flags, unsigned permissions)
{
    Close();
    do
        m_fd = ::openat(at, path.c_str(), flags, static_cast<mode_t>(permissions));
    while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0 ? 0 : errno;
}

int RawFile::Open(const std::string& path, Mode mode, unsigned permissions)
{
    return OpenWith(AT_FDCWD, path, Flags(mode), permissions);
}

int RawFile::OpenNoFollow(const std::string& path, Mode mode, unsigned permissions)
{
    return OpenWith(AT_FDCWD, path, Flags(mode) | O_NOFOLLOW, permissions);
}

int RawFile::OpenAt(const DirHandle& dir, const std::string& name, Mode mode, unsigned permissions)
{
    return OpenWith(dir.Descriptor(), name, Flags(mode) | O_NOFOLLOW, permissions);
}

bool RawFile::IsRegular() const
{
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Makes one successful read, which may return less than `size` before the end of the file;
// ReadExactly loops over it for the full amount.
ssize_t RawFile::Read(void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int RawFile::ReadExactly(void* buffer, std::size_t size)
{
    auto* data = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = Read(data, size);
        if (got < 0)
            return errno;
        // With 8 bytes wanted and 5 left, the first pass takes 5 and the next gets 0, so the
        // result is -1 with those 5 already in the buffer. Errno values are positive, so -1 cannot
        // be mistaken for one.
        if (got == 0)
            return -1;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return 0;
}

int RawFile::WriteAll(const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

ssize_t RawFile::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const
{
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int RawFile::Info(EntryInfo& info) const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return errno;
    info = EntryInfoOf(st);
    return 0;
}

// flock ties the lock to the open file description, so descriptors duplicated from this one share
// it, and closing this one alone does not release it while a duplicate stays open.
int RawFile::LockExclusive()
{
    int result;
    do
        result = ::flock(m_fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int RawFile::TryLockExclusive()
{
    int result;
    do
        result = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// `fd` must not be this object's own descriptor, because Close runs before the duplication. The
// two descriptors share one file position.
int RawFile::OpenDuplicateOf(int fd)
{
    Close();
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return m_fd >= 0 ? 0 : errno;
}

int RawFile::DuplicateDescriptor() const
{
    return ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

int RawFile::SetPermissions(unsigned permissions)
{
    return ::fchmod(m_fd, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int RawFile::SetTimes(const timespec& accessed, const timespec& modified)
{
    const timespec times[2] = {accessed, modified};
    return ::futimens(m_fd, times) == 0 ? 0 : errno;
}

int RawFile::Truncate(std::uint64_t size)
{
    // A larger value would turn negative in the cast to off_t.
    if (size > static_cast<std::uint64_t>(INT64_MAX))
        return EINVAL;
    int result;
    do
        result = ::ftruncate(m_fd, static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int RawFile::Sync()
{
    int result;
    do
        result = ::fsync(m_fd);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int RawFile::SyncObserved(const std::string& path)
{
    return SyncFile(m_fd, path);
}

// Moves the position once; this is not append mode, so later writes by others are not skipped.
int RawFile::SeekToEnd()
{
    return ::lseek(m_fd, 0, SEEK_END) < 0 ? errno : 0;
}

int RawFile::SyncData()
{
    return ::fdatasync(m_fd) != 0 ? errno : 0;
}

int RawFile::Close()
{
    // Closing twice is harmless, which lets the destructor, the opens and move assignment call
    // this unconditionally.
    if (m_fd < 0)
        return 0;
    // Not retried after EINTR: the descriptor is gone either way.
    return ::close(std::exchange(m_fd, -1)) != 0 ? errno : 0;
}

} // namespace quillet
