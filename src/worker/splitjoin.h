#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillet {

// The pause after each joined piece, before its progress report.
inline constexpr std::chrono::milliseconds kJoinPieceDelay{1000};

// Joins name.ext.001, name.ext.002, ... (up to the first missing number, at most .999) into
// outDir/name.ext, replacing a file of that name, reporting under `key`. Returns every piece in
// order once the join is complete; empty when `firstPart` does not end in ".001" (silently) or
// the join failed (the incomplete output then stays).
std::vector<std::string> JoinSplitFiles(const std::string& key, const std::string& firstPart,
                                        const std::string& outDir);

// Test seam: replaces kJoinPieceDelay for every later join.
void SetJoinPieceDelayForTesting(std::chrono::milliseconds delay);

} // namespace quillet
