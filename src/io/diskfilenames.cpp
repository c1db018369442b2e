// SPDX-License-Identifier: GPL-3.0-or-later
// The names around a set's files: lengths by name, wildcard and backup listings, and names made
// safe to create.
#include "io/diskfile.h"

#include "platform/dirlist.h"
#include "platform/paths.h"

#include <sys/stat.h>

#include <algorithm>

namespace quillet {

namespace {

// Names from recovery files made elsewhere may use the other system's separator.
constexpr char kForeignSeparator = '\\';
// fnmatch's escape character.
constexpr char kWildcardEscape = '\\';

// The engines' wildcards know only "*" and "?"; brackets and backslashes in set names are literal.
std::string EscapeForWildcardMatch(const std::string& wildcard)
{
    std::string escaped;
    escaped.reserve(wildcard.size());
    for (const char c : wildcard) {
        if (c == '[' || c == kWildcardEscape)
            escaped += kWildcardEscape;
        escaped += c;
    }
    return escaped;
}

} // namespace

std::uint64_t DiskFile::FileLengthOf(const std::string& filename)
{
    struct stat st;
    if (::stat(filename.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::string> DiskFile::ListWildcardMatches(const std::string& path, const std::string& wildcard)
{
    // The directory is whatever precedes the last separator of the whole pattern.
    std::string directory;
    std::string pattern = path + wildcard;
    if (const auto cut = pattern.rfind(kPathSeparator); cut != std::string::npos) {
        directory = pattern.substr(0, cut + 1);
        pattern.erase(0, cut + 1);
    }
    pattern = EscapeForWildcardMatch(pattern);

    std::vector<std::string> matches;
    for (const DirEntry& entry : ListDirectory(directory).entries) {
        if (!entry.isDirectory && WildcardMatch(pattern, entry.name))
            matches.push_back(directory + entry.name);
    }
    return matches;
}

std::vector<std::string> DiskFile::ListNumberedBackups(const std::string& filename)
{
    std::string directory, name;
    SplitPathName(filename, directory, name);
    std::vector<std::string> backups;
    for (const DirEntry& entry : ListDirectory(directory).entries) {
        if (entry.isDirectory || entry.name.size() <= name.size() + 1 || entry.name.compare(0, name.size(), name) != 0 ||
            entry.name[name.size()] != '.')
            continue;
        // "%d" never writes a leading zero; name.001 is a split piece, not a backup.
        const std::string number = entry.name.substr(name.size() + 1);
        if (number[0] != '0' && number.find_first_not_of("0123456789") == std::string::npos)
            backups.push_back(directory + entry.name);
    }
    std::sort(backups.begin(), backups.end(), [&](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return backups;
}

void DiskFile::SplitPathName(const std::string& filename, std::string& path, std::string& name)
{
    const auto cut = filename.rfind(kPathSeparator);
    if (cut == std::string::npos) {
        name = filename;
        path = std::string(".") + kPathSeparator;
        return;
    }
    std::string head = filename.substr(0, cut + 1);
    std::string tail = filename.substr(cut + 1);
    path = std::move(head);
    name = std::move(tail);
}

std::string DiskFile::MakeSafeName(const std::string& name)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || c == kPathSeparator || c == kForeignSeparator) {
            safe += kHexDigits[byte >> 4];
            safe += kHexDigits[byte & 0x0F];
        } else {
            safe += c;
        }
    }
    return safe;
}

} // namespace quillet
