// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dirlist.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace quillet {

// Reads a directory into a list and matches names against shell patterns. The type the system
// delivers with an entry is used where it suffices; links and unknown types cost extra stat calls.
DirListing ListDirectory(const std::string& dir)
{
    DirListing listing;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.empty() ? "." : dir.c_str()), &::closedir);
    if (!handle)
        return listing;
    listing.opened = true;
    const std::string base = (dir.empty() || dir.back() == '/') ? dir : dir + "/";
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (!entry) {
            listing.error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry item;
        item.name = name;
        if (entry->d_type == DT_DIR) {
            item.isDirectory = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            item.isLink = entry->d_type == DT_LNK
                          || (::lstat((base + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode));
            // stat follows the link, so a dangling one is no directory.
            item.isDirectory = ::stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        listing.entries.push_back(std::move(item));
    }
    return listing;
}

bool WildcardMatch(const std::string& pattern, const std::string& name)
{
    // FNM_PERIOD demands an explicit leading dot: "*" does not match ".profile".
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

} // namespace quillet
