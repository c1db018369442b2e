// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// A command line split as a desktop entry's Exec key is: arguments are separated by spaces or
// tabs; a double-quoted argument may hold anything, where a backslash takes the next `"`, `` ` ``,
// `$` or `\` literally. Outside quotes every other character is taken as it is. No shell is ever
// involved. Nothing (and an error text in `why`) when a quote is left open or the line is empty.
std::optional<std::vector<std::string>> SplitExecLine(const std::string& line, std::string& why);

// Replaces each "%x" of `values` in every argument, and "%%" by "%". A value goes into its
// argument whole, whatever it contains; it is never split nor read again. Nothing (and the reason
// in `why`) for a placeholder that is not known.
std::optional<std::vector<std::string>> ExpandPlaceholders(const std::vector<std::string>& arguments,
                                                           const std::map<char, std::string>& values,
                                                           std::string& why);

} // namespace quillet
