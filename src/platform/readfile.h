// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// A file opened for reading only, closed with the object. Reads are retried when interrupted and
// never move a shared position, so one object serves random and sequential readers alike.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    explicit ReadOnlyFile(const std::string& path) { Open(path); }
    ~ReadOnlyFile() { Close(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens `path` (closing what was open); false with Error() set when it cannot be opened or is
    // not a regular file (EISDIR for a directory, EINVAL for a FIFO, device or socket).
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The errno value of the last failed call.
    int Error() const { return m_error; }

    // The size of a regular file; empty for anything else or when it cannot be asked.
    std::optional<std::uint64_t> Size() const;
    // Exactly `length` bytes at `offset`; false on an error or when the file ends first.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t length) const;
    // Up to `length` bytes at `offset`, fewer only at the end of the file; -1 on an error.
    std::int64_t ReadSomeAt(std::uint64_t offset, void* out, std::size_t length) const;

private:
    int m_fd = -1;
    mutable int m_error = 0;
};

// Advice that the descriptor's file will be read from start to end: the system reads further ahead.
void AdviseSequentialReads(int fd);
// Advice that `length` bytes at `offset` will be read soon: the system starts reading them now.
void AdviseReadSoon(int fd, std::uint64_t offset, std::uint64_t length);

// What tells one open file from another, and a changed file from the same one unchanged.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};
// The identity of the descriptor's file; empty when it cannot be asked.
std::optional<FileIdentity> IdentityOf(int fd);
// The identity of the regular file at `path`, a link not followed; empty for anything else.
std::optional<FileIdentity> IdentityOfRegularFile(const std::string& path);

// Whether `path` names a regular file (following links).
bool IsRegularFile(const std::string& path);
// Whether `path` (following links) is a FIFO, device or socket: something that exists but is
// neither a regular file nor a directory, and that an open for reading could block on.
bool IsSpecialFile(const std::string& path);
// The size of the regular file at `path`; empty for anything else.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

} // namespace quillet
