// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quillet {

// New outputs are written under a hidden temporary name in their own directory and take their
// final name only when complete: "." + name + ".quillet-part". A writer holds an exclusive flock
// on its temporary file for as long as it may still rename it, so a file with such a name that can
// be locked is the leftover of an interrupted run.
inline constexpr const char* kPartialSuffix = ".quillet-part";

// The temporary name for `name`, shortened from the end of `name` to fit a file name's limit.
std::string PartialNameFor(const std::string& name);
// Whether a directory entry's name has the temporary pattern.
bool IsPartialName(const std::string& name);

// Removes the entry `name` of the directory `dirFd` when it is a regular file with the temporary
// pattern that no writer holds. True when it was removed.
bool RemoveLeftoverPartial(int dirFd, const std::string& name);
// RemoveLeftoverPartial for every entry of `dir` (not below it); the number removed.
int RemoveLeftoverPartials(const std::string& dir);

} // namespace quillet
