// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "checksum/md5.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Bit 29 marks a status the list reader set itself; such an entry is never sized or read.
inline constexpr std::uint32_t kEntryReaderStatus = 0x20000000u;
// The checksum field of the line is not a valid checksum.
inline constexpr std::uint32_t EntryIllegalChecksum = 0x20000001u;
// The name leads out of the list's directory (by "..", as an absolute path or through a symbolic
// link); such an entry is never opened, listed as a data file or touched.
inline constexpr std::uint32_t EntryOutsideDirectory = 0x20000002u;

// A longer line makes the whole list unreadable.
inline constexpr std::size_t kMaxListLineLength = 998;

enum class ChecksumKind {
    Sfv, // one CRC-32 per file
    Md5, // one MD5 digest per file
};

// One accepted line of a checksum list, and what checking its file found.
struct ChecksumEntry {
    std::string path;         // full path of the listed file
    std::uint32_t status = 0; // 0, EntryIllegalChecksum, or the errno met when sizing, opening or reading
    std::uint64_t size = 0;   // found before reading
    float seconds = 0;        // time taken to read the file
    std::uint32_t listedCrc = 0;
    std::uint32_t computedCrc = 0;
    Md5Digest listedMd5{};
    Md5Digest computedMd5{};
};

struct ChecksumList {
    bool success = false;
    // In list order. After a read error: the entries read before it.
    std::vector<ChecksumEntry> entries;
};

// "SFV" or "MD5" as the upper-cased text after the last "." of name; anything else gives none.
std::optional<ChecksumKind> ChecksumKindOf(std::string_view name);

// Reads an SFV or MD5 list. Listed names are resolved against the list file's directory (absolute
// names stay absolute); a name that resolves outside that directory gets EntryOutsideDirectory.
// With a key, an unreadable list sends the detail line "SFV file could not be read" (or "MD5 ...")
// keyed by it; without one nothing is reported. A list directory that is not a searchable
// directory fails without a detail line.
ChecksumList ParseChecksumList(ChecksumKind kind, const std::string& listPath, const std::optional<std::string>& key);
inline ChecksumList ParseSfvList(const std::string& listPath, const std::optional<std::string>& key)
{
    return ParseChecksumList(ChecksumKind::Sfv, listPath, key);
}
inline ChecksumList ParseMd5List(const std::string& listPath, const std::optional<std::string>& key)
{
    return ParseChecksumList(ChecksumKind::Md5, listPath, key);
}

// name as an absolute, lexically normalised path against the absolute directory; empty for an
// empty name.
std::string FullListedPath(const std::string& directory, std::string_view name);

} // namespace quillet
