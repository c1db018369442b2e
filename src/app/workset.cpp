/*
 * Builds the record of a found set, with its companion files sorted and its path below the monitor
 * directory derived from the full one.
 */
#include "app/workset.h"

#include "platform/paths.h"

#include <algorithm>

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
        // With "/in/" as monitor directory, "/in/tv/show/" becomes "tv/show/". An empty search
        // text would match forever without erasing anything, hence the check above.
        while ((at = relative.find(monitorDir, at)) != std::string::npos)
            relative.erase(at, monitorDir.size());
    }
    // Trimmed only after the search: "/in" without its separator would leave "/tv/show/".
    set->monitorDir = WithoutTrailingSeparator(set->monitorDir);
    set->relativeDir = WithoutTrailingSeparator(set->relativeDir);
    return set;
}

} // namespace quillet
