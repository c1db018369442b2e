// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

struct DirEntry {
    std::string name;
    bool isDirectory = false; // follows symbolic links
    bool isLink = false;      // the entry itself is a symbolic link
};

// The entries of a directory in the order the system delivers them, without "." and "..".
struct DirListing {
    bool opened = false;           // false: the directory could not be listed at all
    int error = 0;                 // errno of a read error that ended the listing early, else 0
    std::vector<DirEntry> entries; // what was read before the end or the error
};

DirListing ListDirectory(const std::string& dir);

// Shell wildcard match ("*", "?", "[...]") of a whole file name.
bool WildcardMatch(const std::string& pattern, const std::string& name);

} // namespace quillet
