// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/setpaths.h"

#include "app/processutils.h"
#include "app/reports.h"
#include "io/diskfile.h"
#include "platform/dirhandle.h"

#include <cerrno>
#include <vector>

namespace quillet {

namespace {

// Turns names stored in a set into paths below the set's directory and makes the directories they
// need. A stored name is split at either separator, refused or cleaned component by component, and
// joined again with '/'. PathBelowSet then looks for links among the directories that already
// exist, without creating anything. MakeTargetDirectories later takes the resulting path apart
// again and walks down through directory handles, one component at a time, so each step is
// relative to a directory already opened.
constexpr char kStoredSeparators[] = "/\\";

bool IsDriveLetter(const std::string& component)
{
    if (component.size() < 2 || component[1] != ':')
        return false;
    const char c = component[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Empty pieces are kept, so that the caller can tell a leading or trailing separator: "/a" gives
// "" and "a", and "a/" gives "a" and "". The result has at least one element, even for an empty
// name, which is what makes front() and back() valid there.
std::vector<std::string> StoredComponents(const std::string& stored)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto cut = stored.find_first_of(kStoredSeparators, start);
        parts.push_back(stored.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            return parts;
        start = cut + 1;
    }
}

// The directory components of a relative path made here: all but the last.
std::vector<std::string> DirectoryComponents(const std::string& relative)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto cut = relative.find('/', start);
        if (cut == std::string::npos)
            return parts;
        parts.push_back(relative.substr(start, cut - start));
        start = cut + 1;
    }
}

} // namespace

std::optional<std::string> RelativePathBelowSet(const std::string& stored)
{
    const std::vector<std::string> parts = StoredComponents(stored);
    // An absolute name, a drive, or a directory rather than a file.
    if (parts.front().empty() && parts.size() > 1)
        return std::nullopt;
    if (IsDriveLetter(parts.front()) || parts.back().empty() || parts.back() == ".")
        return std::nullopt;
    std::string relative;
    // ".." is refused wherever it stands, even in "a/../b", which would not leave the directory.
    for (const std::string& part : parts) {
        if (part == "..")
            return std::nullopt;
        if (part.empty() || part == ".")
            continue;
        if (!relative.empty())
            relative += '/';
        // Cleaning has to follow the split, because MakeSafeName also escapes separators: "a\b"
        // passed whole would come out as "a5Cb" instead of "a/b".
        relative += DiskFile::MakeSafeName(part);
    }
    if (relative.empty())
        return std::nullopt;
    return relative;
}

std::optional<std::string> PathBelowSet(const std::string& directory, const std::string& stored)
{
    std::optional<std::string> relative = RelativePathBelowSet(stored);
    if (!relative)
        return std::nullopt;
    const std::vector<std::string> dirs = DirectoryComponents(*relative);
    if (!dirs.empty()) {
        DirHandle at;
        // A directory that cannot be opened ends the check but does not refuse the name; the path
        // is still returned.
        if (at.Open(directory) == 0) {
            for (const std::string& name : dirs) {
                EntryInfo info;
                if (at.Info(name, info) != 0)
                    break; // missing: made when the file is rebuilt
                if (info.kind == EntryInfo::Kind::Link)
                    return std::nullopt;
                DirHandle child;
                if (at.OpenChild(name, child) != 0)
                    break;
                // The child becomes the base for the next name, so no component is looked up
                // through a path string.
                at = std::move(child);
            }
        }
    }
    return directory + *relative;
}

namespace {

// MakeDirectoriesBelow from `at`, the directory opened.
int MakeDirectoriesFrom(DirHandle at, const std::string& relative)
{
    for (const std::string& name : DirectoryComponents(relative)) {
        DirHandle child;
        int error = at.OpenChild(name, child);
        if (error == ENOENT) {
            error = at.MakeDirectory(name);
            // EEXIST means someone else made the entry since the first look. Either way the second
            // OpenChild decides whether it can be entered.
            if (error == 0 || error == EEXIST)
                error = at.OpenChild(name, child);
        }
        if (error != 0)
            return error;
        at = std::move(child);
    }
    return 0;
}

} // namespace

int MakeDirectoriesBelow(const std::string& directory, const std::string& relative)
{
    DirHandle at;
    // The starting directory must exist already; only the ones below it are made.
    if (const int error = at.Open(directory); error != 0)
        return error;
    return MakeDirectoriesFrom(std::move(at), relative);
}

std::string ShownBelow(const std::string& path, const std::string& directory)
{
    // With directory "/set/", "/set/CD1/a.bin" shows as "CD1/a.bin", while "/other/a.bin" falls
    // through to "a.bin".
    if (!directory.empty() && path.starts_with(directory))
        return path.substr(directory.size());
    std::string head, name;
    DiskFile::SplitPathName(path, head, name);
    return name;
}

bool MakeTargetDirectories(const std::string& key, const std::string& directory, const std::string& target,
                           const std::string& root)
{
    // A target outside the directory, or directly in it such as "/set/a.bin" in "/set/", needs no
    // directories and counts as success.
    if (!target.starts_with(directory) || target.find('/', directory.size()) == std::string::npos)
        return true;
    const std::string relative = target.substr(directory.size());
    int error = 0;
    if (root.empty()) {
        error = MakeDirectoriesBelow(directory, relative);
    } else {
        DirHandle at;
        error = OpenDirectoryBelow(root, directory, at);
        if (error == 0)
            error = MakeDirectoriesFrom(std::move(at), relative);
    }
    if (error != 0) {
        // The early return above guarantees a '/' in the relative path, so rfind finds one. The
        // message names the deepest directory wanted, which may lie below the one that failed.
        const std::string dirs = directory + relative.substr(0, relative.rfind('/'));
        ReportDetail(key, "Could not create directory \"" + dirs + "\": " + ErrorText(error), true);
        return false;
    }
    return true;
}

} // namespace quillet
