// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// One archived file or directory as its block headers describe it; a file split over volumes is
// one item.
struct RarHeaderItem {
    std::string name;        // '/'-separated; for RAR 4.x names stored in the archiver's own
                             // Unicode encoding only the plain part before it
    bool nameExact = true;   // false when `name` may differ from the name a reader decodes
    bool directory = false;
    std::optional<std::uint64_t> size;  // the unpacked size, when stated
    std::optional<std::uint32_t> crc;   // the CRC-32 of the whole unpacked file, when stated and
                                        // usable (not for directories, links, encrypted or
                                        // unfinished files)
};

// Walks the block headers of a RAR archive (RAR 4.x or 5.0, single or multi-volume) whose volumes
// are given in order, and lists its files in archive order. No data is read. Empty when anything
// cannot be understood: encrypted headers, a damaged or cut header, a foreign block layout.
std::optional<std::vector<RarHeaderItem>> ReadRarHeaderItems(const std::vector<std::string>& volumePaths);

// The same, over volumes held in memory.
std::optional<std::vector<RarHeaderItem>> ParseRarHeaderItems(const std::vector<std::string_view>& volumes);

} // namespace quillet
