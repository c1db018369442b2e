// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/storedattributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quillet {

unsigned CurrentUmask()
{
    // umask() itself sets a new mask for every thread until it is set back: read it where the
    // kernel shows it instead.
    static const unsigned mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("Umask:"))
                return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
        return 022u;
    }();
    return mask;
}

unsigned PermissionsFor(unsigned stored, bool directory)
{
    unsigned bits = stored & 0777 & ~CurrentUmask();
    if (directory)
        bits |= 0700;
    return bits;
}

void FolderAttributes::Remember(const std::string& path, const ArchiveEntry& entry)
{
    if (entry.modified || entry.permissions)
        m_folders.push_back({path, entry});
}

void FolderAttributes::Apply()
{
    for (const Folder& folder : m_folders) {
        // Only the folder made for the entry: a link in its place is not followed.
        const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (folder.entry.permissions)
            (void)::fchmod(fd, static_cast<mode_t>(PermissionsFor(*folder.entry.permissions, true)));
        if (folder.entry.modified) {
            const timespec times[2] = {{0, UTIME_OMIT}, *folder.entry.modified};
            (void)::futimens(fd, times);
        }
        ::close(fd);
    }
    m_folders.clear();
}

} // namespace quillet
