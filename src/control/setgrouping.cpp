// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/setgrouping.h"

#include "app/asciicase.h"
#include "app/tracelog.h"
#include "platform/paths.h"
#include "scan/volumenaming.h"

#include <algorithm>

namespace quillet {

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool SharesMember(const WorkSet& a, const WorkSet& b)
{
    // Walks the smaller collection and looks each path up in the larger, so a small set is cheap
    // to test against a huge one. An empty set shares nothing.
    const auto& small = a.memberFiles.size() <= b.memberFiles.size() ? a.memberFiles : b.memberFiles;
    const auto& large = &small == &a.memberFiles ? b.memberFiles : a.memberFiles;
    return std::any_of(small.begin(), small.end(), [&](const std::string& p) { return large.count(p) != 0; });
}

// One of the set's files, or a numbered piece (file.001, file.002, ...) of one: a recovery set
// rebuilds a file that exists only in pieces from them, so the pieces are its own.
bool CoversFile(const WorkSet& set, const std::string& path)
{
    if (set.memberFiles.count(path) != 0)
        return true;
    const auto dot = path.rfind('.');
    // The suffix must be the dot plus three digits: "file.001" has its dot at 4 and size 8, so
    // "file" is looked up.
    if (dot == std::string::npos || path.size() - dot != 4)
        return false;
    for (std::size_t i = dot + 1; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9')
            return false;
    return set.memberFiles.count(path.substr(0, dot)) != 0;
}

// Every file `set` lists is one the row checks, or its describing file.
bool CoversAllMembers(const WorkSet& row, const WorkSet& set)
{
    return std::all_of(set.memberFiles.begin(), set.memberFiles.end(), [&](const std::string& member) {
        return CoversFile(row, member) || member == SetKey(row);
    });
}

void AppendCompanions(WorkSet& existing, const std::string& path, const WorkSet& set)
{
    existing.companionFiles.push_back(path);
    existing.companionFiles.insert(existing.companionFiles.end(), set.companionFiles.begin(),
                                   set.companionFiles.end());
}

// A row that has run to its end and a file reported under one of its paths: only the very file it
// saw there is its own. Another file (a download of the same name that came later) is a new set.
bool Finished(const WorkSet& set)
{
    return set.filesDeleted || (set.status == StatusFinished && !set.inProgress);
}

bool SeenByRow(const WorkSet& existing, const WorkSet& reported, const std::string& path)
{
    const auto now = reported.identities.find(path);
    if (now == reported.identities.end())
        return true; // nothing there now to mistake for another file
    return SameFileAsSeen(existing, path, now->second);
}

// The files a finished row and a new report have in common: the report's own file when the row
// covers it, shared members, and the row's describing file among the report's members. A file that
// is gone now cannot be mistaken for another one.
bool SharedFilesSeenByRow(const WorkSet& existing, const WorkSet& reported)
{
    const std::string path = SetKey(reported);
    if (CoversFile(existing, path) && !SeenByRow(existing, reported, path))
        return false;
    for (const std::string& member : reported.memberFiles)
        if ((existing.memberFiles.count(member) != 0 || member == SetKey(existing))
            && !SeenByRow(existing, reported, member))
            return false;
    return true;
}

// "PAR" beats "SFV", which beats "RAR".
bool IsBetterKind(const std::string& candidate, const std::string& existing)
{
    if (candidate == "PAR")
        return existing != "PAR";
    if (candidate == "SFV")
        return existing != "SFV" && existing != "PAR";
    // Equal kinds end here too, so the row already listed stays.
    return false;
}

} // namespace

bool PassReports::FirstReport(const std::string& directory, const std::string& name)
{
    return m_reported.insert(directory + name).second;
}

std::string PassReports::FirstVolume(const std::string& directory, const std::string& name) const
{
    const std::string onDisk = FirstVolumeNameOnDisk(directory, name);
    if (onDisk == name || PathExists(directory + onDisk))
        return onDisk;
    for (const std::string& candidate : FirstVolumeCandidates(name))
        for (const std::string& reported : m_reported)
            if (reported.size() == directory.size() + candidate.size() && reported.starts_with(directory) &&
                EqualsIgnoringCase(reported.substr(directory.size()), candidate))
                return reported.substr(directory.size());
    return onDisk;
}

bool MergeIntoExistingSet(std::unique_ptr<WorkSet>& set, SetGroupingHost& host)
{
    MainList& rows = host.Rows();
    const std::string path = set->directory + set->name;
    for (int row = 0; row < rows.Count(); ++row) {
        WorkSet& existing = rows.Set(row);
        if (Finished(existing) && !SharedFilesSeenByRow(existing, *set))
            continue;

        // The new describing file or volume is one of the files of an existing set.
        if (CoversFile(existing, path)) {
            if (existing.filesDeleted)
                host.StartDeleteRunFor(std::move(set));
            else if (!Contains(existing.companionFiles, path))
                AppendCompanions(existing, path, *set);
            set.reset();
            return true;
        }

        // A set with a file of its own beside the shared ones stays a set of its own: in the
        // row, that file would never be checked, and the row's deletion would take its
        // recovery files.
        const bool overlaps = (SharesMember(existing, *set) && CoversAllMembers(existing, *set))
                              || CoversFile(*set, existing.directory + existing.name);
        if (!overlaps)
            continue;

        if (existing.filesDeleted) {
            host.StartDeleteRunFor(std::move(set));
            return true;
        }
        AppendCompanions(existing, path, *set);
        const std::string oldKind = ClassifyFile(existing.name);
        const std::string newKind = ClassifyFile(set->name);
        if (!existing.inProgress && IsBetterKind(newKind, oldKind))
            ReplaceWithBetterSet(SetKey(existing), std::move(set), host);
        set.reset();
        return true;
    }
    return false;
}

// The name is taken as a copy because the caller passes the one held by the very row removed here.
// A missing row is only reported; the better set is handled either way.
void ReplaceWithBetterSet(std::string existingName, std::unique_ptr<WorkSet> better, SetGroupingHost& host)
{
    TraceFormat("Found better set for [%s].. using [%s] instead", existingName.c_str(), better->name.c_str());
    MainList& rows = host.Rows();
    const int row = rows.FindRow(existingName);
    if (row < 0)
        host.ShowMessage("Can't find list item for Remove Message: " + existingName);
    else
        rows.Remove(row);
    host.HandleAsNewReport(std::move(better));
}

} // namespace quillet
