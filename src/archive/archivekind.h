// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quillet {

// What an archive file is, told by its first bytes rather than its name: downloads are often
// misnamed, and a split piece (name.001) says nothing of its kind in its name.
enum class ArchiveKind {
    Unknown, // not an archive this system reads through the general reader; RAR is tried
    Rar,
    Zip,
    SevenZip,
    Tar,
    CompressedTar, // gzip, bzip2, xz, zstd or lz4 around what should be a tar
};

// The kind of the archive whose first volume (or first split piece) is `path`.
ArchiveKind SniffArchiveKind(const std::string& path);

// The kind's name as users know it ("ZIP", "7z", "tar"), for detail lines.
const char* ArchiveKindName(ArchiveKind kind);

} // namespace quillet
