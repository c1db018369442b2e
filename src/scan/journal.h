// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/readfile.h"

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// A change of several steps to the files of one directory (renaming a set's volumes, deleting the
// volumes an archive consumed) is written down first in a small journal beside them, and the
// journal goes once every step is done. A pass that meets a journal was killed half way: it
// finishes the steps, so that no set is left half renamed or half deleted.
struct JournalStep {
    enum class Kind { Rename, Delete };
    Kind kind = Kind::Delete;
    std::string name;                     // in the journal's directory
    std::string newName;                  // Rename: the name it gets
    std::optional<FileIdentity> identity; // Delete: only this very file goes
};

// Writes the journal `tag` of `dir` (ending with a separator) whole, or not at all (false). With
// `root` (the monitor directory) `dir` is reached from there without following a link, as in the
// calls below.
bool WriteJournal(const std::string& dir, const std::string& tag, const std::vector<JournalStep>& steps,
                  const std::string& root = std::string());
void RemoveJournal(const std::string& dir, const std::string& tag, const std::string& root = std::string());

// Whether a directory entry's name is a journal's.
bool IsJournalName(const std::string& name);

// Finishes every journal left in `dir`: renames whose file is still under its old name and whose
// new name is free, deletes of files that are still the very file noted (to the trash when
// `toTrash`); then removes the journal. The number of journals finished.
int FinishJournals(const std::string& dir, bool toTrash, const std::string& root = std::string());

// Removes `dir` (ending with a separator) when it holds nothing any more, then each folder above
// it emptied so, up to but never `root` (the monitor directory), all reached from `root` without
// following a link; to the trash when `toTrash`. What a finished change does when
// "DeleteDirsWhenDone" is set. Whether `dir` went.
bool RemoveEmptiedFolders(const std::string& root, const std::string& dir, bool toTrash);

} // namespace quillet
