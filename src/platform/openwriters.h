// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// A file as the system knows it, whatever its names.
struct FileNode {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileNode&) const = default;
};

// The first of `files` (all below the directory `root`) that another process holds open for writing,
// found in one walk of the system's open descriptors. A writer that opened a download before we
// started watching, and has been still since, sends no event: only this sees it. Only descriptors
// whose path lies below `root` are looked at closely, so that no file elsewhere (on a network mount
// that no longer answers, say) is ever asked about. Processes whose descriptors we may not read
// (another user's, another container's) are not seen.
std::optional<std::size_t> FirstOpenForWriting(const std::string& root, const std::vector<FileNode>& files);

} // namespace quillet
