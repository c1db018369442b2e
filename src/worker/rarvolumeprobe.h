#pragma once

#include <cstddef>
#include <string>

namespace quillet {

// What the bytes of a RAR volume say before any library reads it: whether its headers are
// encrypted (archivereader.h) and how it ends.

inline constexpr std::size_t kRar5CrcSize = 4;

// The length of the final RAR 5.0 end-of-archive block that closes the volume, 0 when there is none.
std::size_t FinalRar5EndBlockLength(const std::string& volume);

} // namespace quillet
