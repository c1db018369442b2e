#pragma once

// A plain file through its descriptor, for code above the platform that needs no more than open,
// read, write and flush. Every call retries after EINTR; errors come back as errno values.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace quillet {

class RawFile {
public:
    enum class Mode {
        Read,    // read-only
        Write,   // write-only, created when missing, contents kept
        Replace, // write-only, created when missing, emptied
    };

    RawFile() = default;
    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Closes what is open first. New files get `permissions` less the umask. 0 or the errno value.
    int Open(const std::string& path, Mode mode, unsigned permissions = 0666);
    bool IsOpen() const { return m_fd >= 0; }
    // Whether the open file is a regular file (not a directory, device or pipe).
    bool IsRegular() const;

    // Bytes read, 0 at the end, -1 with errno set on an error.
    ssize_t Read(void* buffer, std::size_t size);
    // 0 when all `size` bytes were read, -1 at the end of the file first, else the errno value.
    int ReadExactly(void* buffer, std::size_t size);
    // Writes all of it. 0 or the errno value.
    int WriteAll(const void* data, std::size_t size);
    int SeekToEnd();
    // Flushes the data (not necessarily the metadata) to the disk. 0 or the errno value.
    int SyncData();
    // 0 or the errno value: a full disk may show itself only here.
    int Close();

private:
    int m_fd = -1;
};

} // namespace quillet
