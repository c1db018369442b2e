// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

// Joins name.ext.001, name.ext.002, ... (up to the first missing number, at most .999) into
// outDir/name.ext, or its first free " (n)" name, reporting under `key` with progress by bytes.
// Returns every piece in order once the join is complete; empty when `firstPart` does not end in
// ".001" (silently) or the join failed (nothing of the output then stays). Below `root` (the
// monitor directory) the output's folders are reached without following a link.
std::vector<std::string> JoinSplitFiles(const std::string& key, const std::string& firstPart,
                                        const std::string& outDir, const std::string& root = std::string());

// For pieces no checksum list vouches for, what says they are not one whole file yet: the first
// missing piece when a later one is there ("Piece <path> is missing"), or a piece whose size
// breaks the pattern of equal pieces and a last one no longer than them. Empty when they look
// whole; a missing last piece cannot be told.
std::string UnvouchedPiecesProblem(const std::string& firstPart);

} // namespace quillet
