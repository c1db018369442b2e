// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A plain file through its descriptor, for code above the platform that needs no more than open,
// read, write and flush. Every call retries after EINTR; errors come back as errno values.

#include "platform/dirhandle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace quillet {

class RawFile {
public:
    enum class Mode {
        Read,    // read-only
        Write,   // write-only, created when missing, contents kept
        Replace, // write-only, created when missing, emptied
        Update,  // read-write, never created
        CreateNew, // read-write, created here (EEXIST when the name is taken)
    };

    RawFile() = default;
    ~RawFile();
    RawFile(RawFile&& other) noexcept;
    RawFile& operator=(RawFile&& other) noexcept;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Closes what is open first. New files get `permissions` less the umask. 0 or the errno value.
    int Open(const std::string& path, Mode mode, unsigned permissions = 0666);
    // Open without following a link at the last component (ELOOP).
    int OpenNoFollow(const std::string& path, Mode mode, unsigned permissions = 0666);
    // Open of the entry `name` of `dir`, without following a link there.
    int OpenAt(const DirHandle& dir, const std::string& name, Mode mode, unsigned permissions = 0666);
    bool IsOpen() const { return m_fd >= 0; }
    // The open descriptor, still owned here (-1 when closed).
    int Descriptor() const { return m_fd; }
    // Whether the open file is a regular file (not a directory, device or pipe).
    bool IsRegular() const;

    // Bytes read, 0 at the end, -1 with errno set on an error.
    ssize_t Read(void* buffer, std::size_t size);
    // 0 when all `size` bytes were read, -1 at the end of the file first, else the errno value.
    int ReadExactly(void* buffer, std::size_t size);
    // Writes all of it. 0 or the errno value.
    int WriteAll(const void* data, std::size_t size);
    // Bytes read at `offset` without moving the file position, as Read.
    ssize_t ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const;
    int SeekToEnd();
    int Info(EntryInfo& info) const;
    // Takes the exclusive advisory lock (flock), waiting for it.
    int LockExclusive();
    // Takes it only when no other open of the file holds it: EWOULDBLOCK then.
    int TryLockExclusive();
    // Closes what is open and holds a second descriptor of `fd` instead. 0 or the errno value.
    int OpenDuplicateOf(int fd);
    // A second descriptor of the open file for a caller that takes it over, or -1 with errno set.
    int DuplicateDescriptor() const;
    // Sets the permission bits exactly (the umask narrowed those given to Open).
    int SetPermissions(unsigned permissions);
    int SetTimes(const timespec& accessed, const timespec& modified);
    // Cuts or extends the file to `size` bytes. 0 or the errno value.
    int Truncate(std::uint64_t size);
    // Flushes data and metadata to the disk; SyncObserved tells the flush observer of `path`
    // first (platform/filesync.h).
    int Sync();
    int SyncObserved(const std::string& path);
    // Flushes the data (not necessarily the metadata) to the disk. 0 or the errno value.
    int SyncData();
    // 0 or the errno value: a full disk may show itself only here.
    int Close();

private:
    int OpenWith(int at, const std::string& path, int flags, unsigned permissions);

    int m_fd = -1;
};

} // namespace quillet
