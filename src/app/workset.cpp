// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/workset.h"

#include "platform/paths.h"

#include <algorithm>
#include <cstdio>

namespace quillet {

// Builds the record of one found set and remembers which files it consisted of at that moment.
// MakeWorkSet fills in the names and paths, then has RecordIdentities store an identity for each
// file; SameFileAsSeen later compares a file's present identity with the stored one.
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
        // With monitor directory "/in/", "/in/a/b/" becomes "a/b/" here and "a/b" once the
        // separator is dropped below. The empty check above matters: an empty search text is found
        // at every position, so the loop would never end.
        std::string& relative = set->relativeDir;
        std::size_t at = 0;
        while ((at = relative.find(monitorDir, at)) != std::string::npos)
            relative.erase(at, monitorDir.size());
    }
    set->monitorDir = WithoutTrailingSeparator(set->monitorDir);
    set->relativeDir = WithoutTrailingSeparator(set->relativeDir);
    // Has to come after the name, directory and file lists are set, since the paths to look up are
    // taken from them.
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

    // Numbered pieces (file.001, ...) of a member are the set's too: it rebuilds the member from
    // them. They are numbered without gaps, so probing stops at the first one missing.
    for (const std::string& member : set.memberFiles) {
        for (int n = 1; n <= 999; ++n) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, ".%03d", n);
            const std::string piece = member + suffix;
            const auto identity = IdentityOfRegularFile(piece);
            // If ".001" and ".002" exist but ".003" does not, two pieces are recorded and a ".004"
            // is never looked for.
            if (!identity)
                break;
            set.identities[piece] = *identity;
        }
    }
}

bool SameFileAsSeen(const WorkSet& set, const std::string& path, const std::optional<FileIdentity>& now)
{
    const auto seen = set.identities.find(path);
    // An empty identity, as for a missing file, never counts as the same.
    return now && seen != set.identities.end() && seen->second == *now;
}

} // namespace quillet
