// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

// Reads the compressed stream around a tar (gzip, bzip2, xz or zstd), cut into `volumes` that are
// read as their concatenation, to its very end, and checks what the format checks: a gzip
// member's CRC-32 and length, the block and stream checks of bzip2 and xz, a zstd frame's
// checksum. The tar reader stops at the tar's end blocks and never reaches the trailer, so these
// checks are the archive's checksum. Empty when the stream is whole and sound; otherwise the
// reason, in a line.
std::string CompressedStreamProblem(const std::vector<std::string>& volumes);

} // namespace quillet
