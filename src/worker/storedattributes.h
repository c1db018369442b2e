// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/archivereader.h"

#include <string>
#include <utility>
#include <vector>

namespace quillet {

// The process's file mode creation mask, read without changing it (022 when it cannot be read).
unsigned CurrentUmask();

// The permission bits an extracted entry gets from the stored ones: read, write and execute for
// owner, group and others only (never setuid, setgid or sticky), less the umask. A folder keeps
// all three for its owner, so that what is in it stays reachable and can be removed.
unsigned PermissionsFor(unsigned stored, bool directory);

// The stored times and bits of folder entries, applied once everything is extracted: writing the
// files inside a folder would change its time again.
class FolderAttributes {
public:
    void Remember(const std::string& path, const ArchiveEntry& entry);
    // Applies what was remembered, best effort, and forgets it.
    void Apply();

private:
    struct Folder {
        std::string path;
        ArchiveEntry entry;
    };
    std::vector<Folder> m_folders;
};

} // namespace quillet
