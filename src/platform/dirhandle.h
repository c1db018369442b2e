// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Directories through their descriptors, so that code above the platform can work below a
// directory without following a link it did not choose. Every call retries after EINTR where the
// system may be interrupted; errors come back as errno values.

#include <cstdint>
#include <ctime>
#include <string>

struct stat;

namespace quillet {

// What a directory entry or an open file is.
struct EntryInfo {
    enum class Kind { Regular, Directory, Link, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    std::uint64_t links = 0;   // the number of names the file has
    unsigned permissions = 0;  // the mode's permission bits
    timespec accessed{};
    timespec modified{};
};

// For platform files: the info of a stat result.
EntryInfo EntryInfoOf(const struct stat& st);

class DirHandle {
public:
    DirHandle() = default;
    ~DirHandle();
    DirHandle(DirHandle&& other) noexcept;
    DirHandle& operator=(DirHandle&& other) noexcept;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;

    // Opens the directory at `path`, following links on the way. Closes what is open first.
    int Open(const std::string& path);
    // Opens the directory `name` of this one into `child` without following a link there
    // (ENOTDIR for a file, ELOOP or ENOTDIR for a link).
    int OpenChild(const std::string& name, DirHandle& child) const;
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    // Makes the directory `name` in this one (EEXIST when the name is taken by anything).
    int MakeDirectory(const std::string& name, unsigned permissions = 0777) const;
    // What `name` is, a link itself rather than what it points to.
    int Info(const std::string& name, EntryInfo& info) const;
    // Whether `name` is present or cannot be looked at: a name that may not be used.
    bool Taken(const std::string& name) const;
    // Removes the non-directory `name`.
    int Remove(const std::string& name) const;
    // Makes `name` a symbolic link holding `target` (EEXIST when the name is taken).
    int MakeSymbolicLink(const std::string& target, const std::string& name) const;
    // Makes `name` another name of the file at the path `existing`, a link there not followed.
    int MakeHardLink(const std::string& existing, const std::string& name) const;
    // Removes the empty directory `name`.
    int RemoveDirectory(const std::string& name) const;
    // Renames `from` to `to` within this directory without ever replacing `to` (EEXIST).
    int RenameNoReplace(const std::string& from, const std::string& to) const;
    // Renames `from` of this directory to the path `to` without ever replacing it (EEXIST).
    int RenameOutNoReplace(const std::string& from, const std::string& to) const;
    // Renames `from` of this directory to `toName` of the directory `to` without ever replacing it.
    int RenameIntoNoReplace(const std::string& from, const DirHandle& to, const std::string& toName) const;
    // Flushes the directory's entries to the disk; `path` names it for the flush observer
    // (platform/filesync.h).
    int Sync(const std::string& path) const;

    // For other platform calls that work relative to a directory descriptor.
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

// Opens the directory holding `path` by walking down from `root` (opened as named) one component
// at a time without following a link, so that a folder below `root` swapped for a link cannot lead
// elsewhere; `leaf` gets the last component. ELOOP or ENOTDIR when a component below `root` is a
// link or no directory, EINVAL for "." or ".." components. A `path` not below `root` has its
// parent opened as named.
int OpenParentBelow(const std::string& root, const std::string& path, DirHandle& parent, std::string& leaf);

// Opens the directory `dir` itself as OpenParentBelow opens a parent: walked down from `root`
// without following a link, or as named when `root` is empty or `dir` not below it.
int OpenDirectoryBelow(const std::string& root, const std::string& dir, DirHandle& out);

// What `path` is; `followLinks` false looks at a link itself.
int PathInfo(const std::string& path, EntryInfo& info, bool followLinks);
// Makes the directory `path` (not its parents).
int MakeDirectoryAt(const std::string& path, unsigned permissions = 0777);
// Removes the non-directory or the empty directory at `path`.
int RemoveFileAt(const std::string& path);
int RemoveDirectoryAt(const std::string& path);
// Renames without ever replacing `to` (EEXIST). Where rename cannot refuse, a hard link does, and
// without hard links a check just before the rename is the best left. EXDEV across file systems.
int RenameNoReplace(const std::string& from, const std::string& to);

} // namespace quillet
