// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/partialfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

namespace quillet {

namespace {

// Makes and recognises the temporary names of unfinished outputs, and removes those whose writer
// is gone. RemoveLeftoverPartials lists the matching names first, then has each one opened,
// locked, checked and unlinked relative to the same directory descriptor.
constexpr std::size_t kMaxNameBytes = NAME_MAX;

} // namespace

std::string PartialNameFor(const std::string& name)
{
    // With a limit of 255 bytes, the dot and the 13 bytes of the suffix leave 241 for the name; a
    // longer one loses its end.
    const std::size_t room = kMaxNameBytes - 1 - std::strlen(kPartialSuffix);
    return "." + name.substr(0, room) + kPartialSuffix;
}

bool IsPartialName(const std::string& name)
{
    const std::size_t suffix = std::strlen(kPartialSuffix);
    // At least one character has to stand between the dot and the suffix.
    return name.size() > suffix + 1 && name.front() == '.' && name.ends_with(kPartialSuffix);
}

bool RemoveLeftoverPartial(int dirFd, const std::string& name)
{
    if (!IsPartialName(name))
        return false;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO with that name from blocking
    // the open.
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held;
    struct stat named;
    // The lock shows that no writer is left; the name must still be the file that was locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        removed = ::unlinkat(dirFd, name.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

int RemoveLeftoverPartials(const std::string& dir)
{
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    // Collected before anything is removed, so the directory does not change while it is being
    // read.
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so it gets a duplicate; dirFd is still needed
    // for the removals.
    if (DIR* listing = ::fdopendir(::dup(dirFd))) {
        while (const dirent* entry = ::readdir(listing))
            if (IsPartialName(entry->d_name))
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    int removed = 0;
    for (const std::string& name : names)
        removed += RemoveLeftoverPartial(dirFd, name) ? 1 : 0;
    ::close(dirFd);
    return removed;
}

} // namespace quillet
