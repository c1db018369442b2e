// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace quillet {

// Reads `length` bytes of an archive from `from` into `out`; false when they cannot be read.
using ArchiveRangeReader = std::function<bool(std::uint64_t from, std::size_t length, std::string& out)>;

// The names a ZIP's central directory flags as UTF-8 (general purpose bit 11) though they are
// not, as stored, keyed by their entry's place among all entries in the order of their local
// headers (from 0). Empty when there are none or the directory cannot be found or read whole.
// `total` is the archive's size.
std::map<std::size_t, std::string> FalseUtf8ZipNames(const ArchiveRangeReader& read, std::uint64_t total);

} // namespace quillet
