// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The one place that names the directory separator.
inline constexpr char kPathSeparator = '/';

inline bool EndsWithSeparator(std::string_view path)
{
    return !path.empty() && path.back() == kPathSeparator;
}

inline std::string WithTrailingSeparator(std::string path)
{
    if (!EndsWithSeparator(path))
        path += kPathSeparator;
    return path;
}

// Removes one trailing separator, but only when it is the last character.
inline std::string WithoutTrailingSeparator(std::string path)
{
    if (EndsWithSeparator(path))
        path.pop_back();
    return path;
}

// Whether `path` is `directory` or lies below it, compared lexically (both absolute and normal).
bool IsWithin(const std::string& directory, const std::string& path);
// The path with every symbolic link and dot segment resolved; empty when it cannot be resolved.
std::string RealPath(const std::string& path);

// Text for a terminal or a log line, losing nothing: well-formed UTF-8 stays as it is; control
// characters become \n, \r, \t or \xNN, a byte that is not UTF-8 becomes \xNN and a backslash
// becomes \\, so that a name can never start a line of its own or move the cursor.
std::string EscapeForDisplay(std::string_view text);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
std::string CurrentDirectory();

} // namespace quillet
