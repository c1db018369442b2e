#include "platform/rawfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillet {

namespace {

int Flags(RawFile::Mode mode)
{
    switch (mode) {
    case RawFile::Mode::Read: return O_RDONLY | O_CLOEXEC;
    case RawFile::Mode::Write: return O_WRONLY | O_CREAT | O_CLOEXEC;
    case RawFile::Mode::Replace: return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    }
    return O_RDONLY | O_CLOEXEC;
}

} // namespace

RawFile::~RawFile()
{
    Close();
}

int RawFile::Open(const std::string& path, Mode mode, unsigned permissions)
{
    Close();
    do
        m_fd = ::open(path.c_str(), Flags(mode), static_cast<mode_t>(permissions));
    while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0 ? 0 : errno;
}

bool RawFile::IsRegular() const
{
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
}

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
    if (m_fd < 0)
        return 0;
    // Not retried after EINTR: the descriptor is gone either way.
    return ::close(std::exchange(m_fd, -1)) != 0 ? errno : 0;
}

} // namespace quillet
