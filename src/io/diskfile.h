// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/mappedrange.h"
#include "platform/readfile.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// One file used by a repair engine on behalf of one set. Every failure sends exactly one detail
// line keyed by the set and returns false; nothing throws. Owned and used by one worker thread.
class DiskFile {
public:
    explicit DiskFile(std::string setKey);
    // The copy is closed; engines copy closed objects to remember a file under its backup name.
    DiskFile(const DiskFile& other);
    DiskFile& operator=(const DiskFile&) = delete;
    ~DiskFile();

    // What holds `path` when it is not a regular file, in a line ("PATH is taken by a directory:
    // ..."); empty when nothing or a regular file does.
    static std::string TakenNameText(const std::string& path);
    // Makes a new file (failing if it exists) and reserves fileLength bytes; leaves it open. With
    // `below` (the monitor directory), reached from there as Rename's names are.
    bool Create(const std::string& filename, std::uint64_t fileLength, const std::string& below = std::string());
    // Opens an existing file for reading. A missing file or directory fails without a detail line.
    bool Open(const std::string& filename);
    bool Open(const std::string& filename, std::uint64_t fileLength);
    // Reopens the file under its current name.
    bool Open();
    // Takes over `fd`, an open, empty file made for writing elsewhere and shown as `filename`.
    void Adopt(int fd, const std::string& filename);

    // A short read at the end of the file is not an error: callers read inside the known length.
    bool Read(std::uint64_t offset, void* buffer, std::size_t length);
    // Tells the system the open file will be read from start to end, so that it reads further ahead.
    void AdviseSequential();

    // For readers on other threads, which must not speak for the set: an open that sends no
    // detail line, and reads that send none, change nothing in the object and may run on several
    // threads at once. ReadQuietly gives the bytes read (fewer only at the end of the file), or -1.
    bool OpenQuietly(const std::string& filename);
    std::int64_t ReadQuietly(std::uint64_t offset, void* buffer, std::size_t length) const;
    void AdviseReadSoon(std::uint64_t offset, std::uint64_t length) const;
    // `length` bytes at `offset` to read in place, under ReadMapped; empty when the system will
    // not map them, or while a test replaces the reads (a mapping would go round it).
    MappedRange MapQuietly(std::uint64_t offset, std::size_t length) const;
    // Device, inode, size and modification time of the open file; empty when not open.
    std::optional<FileIdentity> Identity() const;
    // A full disk pauses the run and retries instead of failing.
    bool Write(std::uint64_t offset, const void* buffer, std::size_t length);

    void Close();
    // Flushes the written data to the disk.
    bool Sync();
    // Close, reporting a failure: a write the system accepted may still fail here.
    bool CloseAndCheck();
    // Removes the file, reached from `below` as Rename's names are.
    bool Delete(const std::string& below = std::string());
    // Moves the file to newName, never replacing an existing file. With `below` (the monitor
    // directory) both names are reached from there without following a link, so a folder swapped
    // for a link cannot lead the rename elsewhere.
    bool Rename(const std::string& newName, const std::string& below = std::string());
    // Moves the file to the first free name of filename.1, filename.2, ..., reached as Rename's.
    bool RenameAside(const std::string& below = std::string());

    const std::string& FileName() const { return m_filename; }
    std::uint64_t FileSize() const { return m_fileLength; }
    bool Exists() const { return m_exists; }
    bool IsOpen() const { return m_fd >= 0; }
    // The open descriptor, still owned here, for copies the kernel makes (-1 when closed).
    int Descriptor() const { return m_fd; }

    // Length of an existing regular file, else 0 (also for a directory).
    static std::uint64_t FileLengthOf(const std::string& filename);
    // Every non-directory entry matching path + wildcard ("*" and "?" only), as directory + name.
    static std::vector<std::string> ListWildcardMatches(const std::string& path, const std::string& wildcard);
    // The numbered backups filename.1, filename.2, ... that exist as files, in numeric order.
    static std::vector<std::string> ListNumberedBackups(const std::string& filename);
    // path gets everything up to and including the last separator ("./" without one), name the rest.
    static void SplitPathName(const std::string& filename, std::string& path, std::string& name);
    // A name from a recovery file that cannot leave its directory: control bytes and separators
    // become two upper-case hex digits.
    static std::string MakeSafeName(const std::string& name);

    // Test seam: replaces ::pwrite for every DiskFile; an empty function restores ::pwrite.
    using WriteFunction = std::function<ssize_t(int fd, const void* buffer, std::size_t count, off_t offset)>;
    static void SetWriteFunctionForTesting(WriteFunction function);
    // Test seam: replaces ::pread the same way.
    using ReadFunction = std::function<ssize_t(int fd, void* buffer, std::size_t count, off_t offset)>;
    static void SetReadFunctionForTesting(ReadFunction function);
    // Test seam: replaces ::close in CloseAndCheck; an empty function restores ::close.
    using CloseFunction = std::function<int(int fd)>;
    static void SetCloseFunctionForTesting(CloseFunction function);

private:
    void ReportFailure(const std::string& text) const;

    std::string m_setKey;
    std::string m_filename;
    std::uint64_t m_fileLength = 0;
    int m_fd = -1;
    // The position as last set or moved by this object; pread/pwrite need no seek, so it is kept
    // only to mirror where a sequential caller continues.
    std::uint64_t m_offset = 0;
    bool m_exists = false;
};

// The open files of one engine, keyed by path (exact, byte-ordered). The map owns what it holds.
class DiskFileMap {
public:
    DiskFileMap() = default;
    DiskFileMap(const DiskFileMap&) = delete;
    DiskFileMap& operator=(const DiskFileMap&) = delete;

    // Enters diskfile under its file name. An object already held under that name leaves the map
    // but is not destroyed before the map is, so pointers kept to it stay valid. Returns true.
    bool Insert(std::unique_ptr<DiskFile> diskfile);
    // Removes the entry under the object's current file name and hands it back to the caller
    // (empty when there was none).
    std::unique_ptr<DiskFile> Remove(const DiskFile* diskfile);
    DiskFile* Find(const std::string& filename) const;

    // The keys in map order.
    std::vector<std::string> Paths() const;
    std::size_t Size() const { return m_files.size(); }

private:
    std::map<std::string, std::unique_ptr<DiskFile>> m_files;
    std::vector<std::unique_ptr<DiskFile>> m_displaced;
};

} // namespace quillet
