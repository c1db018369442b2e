// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quillet {

// Whether the numbered pieces that start at `firstPart` (name.ext.001) may be joined: every number
// from 001 up to the highest piece beside it must be there, as a regular file. Empty when they may;
// otherwise a line that names the first missing piece. A join over a gap would make a file whose
// end is missing, and consume the pieces it read.
std::string SplitPiecesGap(const std::string& firstPart);

// As SplitPiecesGap, and the pieces of an archive cut into parts must have the size of the first,
// but for the last: a shorter one is named.
std::string ArchivePiecesProblem(const std::string& firstPart);

} // namespace quillet
