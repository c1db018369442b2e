// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/openwriters.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

namespace quillet {

namespace {

// Finds a wanted file that another process has open for writing by walking /proc/<pid>/fd. Each
// descriptor passes through ever closer checks: the text of its link must lie below the root, the
// open file must be a regular one, its device and inode must be among those wanted, and its flags
// in fdinfo must allow writing. The wanted files sit in a hash map from device and inode to their
// index, for which this hash mixes both numbers. Processes and descriptors that vanish or refuse
// access during the walk are passed over.
struct IdentityHash {
    std::size_t operator()(const FileNode& id) const
    {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.inode) * 1000003u ^
                                               static_cast<unsigned long long>(id.device));
    }
};

// Picks the process directories out of /proc, and drops "." and ".." from a descriptor listing. An
// empty name does not count.
bool AllDigits(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Whether the descriptor's open flags, as /proc tells them, allow writing.
bool OpenForWriting(int fdinfoDir, const char* fd)
{
    const int info = ::openat(fdinfoDir, fd, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return false; // closed meanwhile
    char text[512];
    // One byte is kept back for the terminator that strstr and strtoul need.
    const ssize_t n = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* flags = std::strstr(text, "flags:");
    if (!flags)
        return false;
    // The number is octal: from "flags: 0100001" strtoul reads 0100001, whose access mode bits are
    // 1, O_WRONLY.
    const unsigned long mode = std::strtoul(flags + 6, nullptr, 8);
    return (mode & O_ACCMODE) == O_WRONLY || (mode & O_ACCMODE) == O_RDWR;
}

} // namespace

std::optional<std::size_t> FirstOpenForWriting(const std::string& root, const std::vector<FileNode>& files)
{
    if (files.empty())
        return std::nullopt;
    // The system names an open file by its path without links, as realpath does.
    char* real = ::realpath(root.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string prefix = real;
    std::free(real);
    // With the separator at its end, /data/in does not match /data/input; a root of "/" has it
    // already.
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    std::unordered_map<FileNode, std::size_t, IdentityHash> wanted;
    // emplace keeps the entry already there, so if two names of one file stand at 0 and 3, the
    // answer is 0.
    for (std::size_t i = 0; i < files.size(); ++i)
        wanted.emplace(files[i], i);
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    const std::string self = std::to_string(::getpid());
    std::optional<std::size_t> found;
    // Stops at the first match, so with several files open the index depends on the order in which
    // /proc lists them.
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        // Our own outputs are no download to wait for.
        if (!AllDigits(entry->d_name) || self == entry->d_name)
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        const int fdDir = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0)
            continue; // gone, or not ours to look at
        // From here the listing owns fdDir: closedir closes it, and the calls below may use it
        // until then.
        DIR* fds = ::fdopendir(fdDir);
        if (!fds) {
            ::close(fdDir);
            continue;
        }
        // Opened only once a descriptor turns out to be a wanted file, then kept for the rest of
        // this process.
        int fdinfoDir = -1;
        while (const dirent* fd = ::readdir(fds)) {
            if (!AllDigits(fd->d_name))
                continue;
            char target[4096];
            // readlinkat adds no terminator, hence the comparison by length. A cut-off target does
            // no harm, as only its beginning counts.
            const ssize_t length = ::readlinkat(fdDir, fd->d_name, target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) < prefix.size() ||
                std::memcmp(target, prefix.data(), prefix.size()) != 0)
                continue;
            struct stat st;
            // Following the descriptor's link gives the open file itself, whatever its path now.
            if (::fstatat(fdDir, fd->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            // Matching by identity also finds a file that was renamed below the root after it was
            // opened.
            const auto match = wanted.find({st.st_dev, st.st_ino});
            if (match == wanted.end())
                continue;
            if (fdinfoDir < 0)
                fdinfoDir = ::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fdinfoDir >= 0 && OpenForWriting(fdinfoDir, fd->d_name)) {
                found = match->second;
                break;
            }
        }
        if (fdinfoDir >= 0)
            ::close(fdinfoDir);
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace quillet
