// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/readfile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillet {

// The processing object of a set (the worker layer derives from it). Shared with the thread that
// runs it, so removing a row never frees an object a running thread still uses.
class SetWorker {
public:
    virtual ~SetWorker() = default;
};

enum WorkStatus : std::int32_t {
    StatusPending = 0,  // new, or found again after an earlier run
    StatusVerified = 1, // the last run only verified
    StatusFinished = 2, // processed to the end, failed, or its describing file is missing
};

// One discovered set: born on the scanner thread, owned by one row of the main list afterwards.
struct WorkSet {
    std::string name;        // describing file (or first archive volume), the row's key
    std::string directory;   // with trailing separator
    std::string monitorDir;  // without trailing separator
    std::string relativeDir; // below the monitor directory, without trailing separator
    std::set<std::string> memberFiles;
    std::vector<std::string> companionFiles;
    std::int32_t status = StatusPending;
    bool inProgress = false;
    bool filesDeleted = false;
    std::string details;
    std::size_t detailLines = 0;     // lines kept in details
    std::size_t detailsKept = 0;     // the size of details up to its last kept line
    std::size_t detailsLeftOut = 0;  // lines beyond the bound, told by count only
    std::shared_ptr<SetWorker> worker;
    // What each of the set's files was when the scanner saw it (links and missing files have
    // none): a file at one of these paths that is another file now was never read for the set.
    std::map<std::string, FileIdentity> identities;
};

// Records the current identity of every file of the set (its describing file, members and
// companions) that is a regular file now.
void RecordIdentities(WorkSet& set);

// Whether the file now at `path` is the one `set` saw there. A path the set never saw holds
// another file; so does one whose device, inode, size or modification time changed.
bool SameFileAsSeen(const WorkSet& set, const std::string& path, const std::optional<FileIdentity>& now);

// A set's identity and the key of every report about it: its directory (with the trailing
// separator) and its exact name. Two folders holding a set of the same name, or two names that
// differ only in case, are two sets.
inline std::string SetKey(const std::string& directory, const std::string& name)
{
    return directory + name;
}
inline std::string SetKey(const WorkSet& set)
{
    return SetKey(set.directory, set.name);
}

// Builds the record that a found-set report carries.
std::unique_ptr<WorkSet> MakeWorkSet(const std::string& name, const std::string& directory,
                                     const std::string& monitorDir, std::set<std::string> memberFiles,
                                     std::vector<std::string> companionFiles);

} // namespace quillet
