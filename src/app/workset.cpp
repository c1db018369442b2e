#include "app/workset.h"

#include "platform/dirlist.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>

namespace quillet {

std::unique_ptr<WorkSet> MakeWorkSet(const std::string& name, const std::string& directory,
                                     const std::string& monitorDir, std::set<std::string> memberFiles,
                                     std::vector<std::string> companionFiles)
{
    auto set = std::make_unique<WorkSet>();
    set->name = name;
    set->directory = directory;
    set->monitorDir = monitorDir;
    set->relativeDir = directory;
    set->memberFiles = std::move(memberFiles);
    set->companionFiles = std::move(companionFiles);
    std::sort(set->companionFiles.begin(), set->companionFiles.end());

    // Every occurrence of the monitor directory (with its separator) goes, case-sensitively.
    if (!monitorDir.empty()) {
        std::string& relative = set->relativeDir;
        std::size_t at = 0;
        while ((at = relative.find(monitorDir, at)) != std::string::npos)
            relative.erase(at, monitorDir.size());
    }
    set->monitorDir = WithoutTrailingSeparator(set->monitorDir);
    set->relativeDir = WithoutTrailingSeparator(set->relativeDir);
    RecordIdentities(*set);
    return set;
}

void RecordIdentities(WorkSet& set)
{
    auto record = [&](const std::string& path) {
        if (const auto identity = IdentityOfRegularFile(path))
            set.identities[path] = *identity;
    };
    record(SetKey(set));
    for (const std::string& path : set.memberFiles)
        record(path);
    for (const std::string& path : set.companionFiles)
        record(path);

    // Numbered pieces (file.001, ...) of a member are the set's too: it rebuilds the member from them.
    std::set<std::string> directories;
    for (const std::string& path : set.memberFiles)
        directories.insert(path.substr(0, path.rfind(kPathSeparator) + 1));
    for (const std::string& dir : directories) {
        for (const DirEntry& entry : ListDirectory(dir).entries) {
            const std::string& name = entry.name;
            const std::size_t n = name.size();
            const bool numbered = n > 4 && name[n - 4] == '.' && std::isdigit(static_cast<unsigned char>(name[n - 3]))
                                  && std::isdigit(static_cast<unsigned char>(name[n - 2]))
                                  && std::isdigit(static_cast<unsigned char>(name[n - 1]));
            if (numbered && set.memberFiles.count(dir + name.substr(0, n - 4)) != 0)
                record(dir + name);
        }
    }
}

bool SameFileAsSeen(const WorkSet& set, const std::string& path, const std::optional<FileIdentity>& now)
{
    const auto seen = set.identities.find(path);
    return now && seen != set.identities.end() && seen->second == *now;
}

} // namespace quillet
