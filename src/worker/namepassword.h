// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The password a name carries as "{{password}}" at its end: the bytes between the last "{{" and
// the final "}}". A file name may keep its extensions behind it ("movie{{pw}}.part01.rar").
// Nothing for a name without one or with an empty one.
std::optional<std::string> PasswordInName(const std::string& name, bool allowExtensions);

// The passwords the archive's own file name and then its folder's name carry, in that order,
// without repeats.
std::vector<std::string> PasswordsFromNames(const std::string& archivePath);

} // namespace quillet
