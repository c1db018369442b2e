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

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
std::string CurrentDirectory();

} // namespace quillet
