// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/mainlist.h"
#include "app/workset.h"

#include <memory>
#include <set>
#include <string>

namespace quillet {

// What set grouping needs from the window that owns the rows.
class SetGroupingHost {
public:
    virtual ~SetGroupingHost() = default;
    virtual MainList& Rows() = 0;
    // Starts a delete run on the set's own worker; the set gets no row.
    virtual void StartDeleteRunFor(std::unique_ptr<WorkSet> set) = 0;
    // Handles the set as a found-set report of its own (without an acknowledgement).
    virtual void HandleAsNewReport(std::unique_ptr<WorkSet> set) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// The sets reported during one pass, by directory and row name. A volume reported after its set
// was tried in this pass is a member of that set, not a reason to try it again; the next pass
// starts afresh.
class PassReports {
public:
    void NewPass() { m_reported.clear(); }
    // True the first time the set is reported in this pass.
    bool FirstReport(const std::string& directory, const std::string& name);
    // The first volume of the archive `name` belongs to: as on disk, or, when no candidate is on
    // disk (a set of this pass that is done and deleted its volumes), a set reported in this pass.
    std::string FirstVolume(const std::string& directory, const std::string& name) const;

private:
    std::set<std::string> m_reported;
};

// Attaches a newly reported set to the first row that covers some of its files, or lets it replace
// that row when it is of a better kind. True when `set` was taken (absorbed or replacing); false
// when no row overlaps, and `set` is left untouched.
bool MergeIntoExistingSet(std::unique_ptr<WorkSet>& set, SetGroupingHost& host);

// Removes the row of the set whose identity is `existingName` and handles `better` as a new
// report in its place.
void ReplaceWithBetterSet(std::string existingName, std::unique_ptr<WorkSet> better, SetGroupingHost& host);

} // namespace quillet
