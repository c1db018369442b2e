// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stored names of data files as paths below the directory of the set that lists them. Creators
// store "CD1/track01.bin" for a set that covers folders; Windows creators separate with '\'.
// Nothing a stored name says may lead out of the set's directory.

#include <optional>
#include <string>

namespace quillet {

// `stored` as a relative path with '/' between its components, each made safe (control bytes
// escaped, see DiskFile::MakeSafeName); "." components and doubled separators drop out. None when
// the name names no file below the directory: empty, absolute, with a drive letter, with a ".."
// component, or ending in a separator.
std::optional<std::string> RelativePathBelowSet(const std::string& stored);

// `directory` (ending with a separator) + the relative path of `stored`, or none when the name is
// refused as above or a directory on its way below `directory` is a symbolic link.
std::optional<std::string> PathBelowSet(const std::string& directory, const std::string& stored);

// Opens the directories of `relative` (a path from RelativePathBelowSet) below `directory` one at
// a time without following a link, making the missing ones. 0 or the errno value (ELOOP or
// ENOTDIR for a link on the way).
int MakeDirectoriesBelow(const std::string& directory, const std::string& relative);

// `path` as detail lines show it: its path below `directory` when it lies there, else its last
// component.
std::string ShownBelow(const std::string& path, const std::string& directory);

// MakeDirectoriesBelow for the directories of `target`, a path from PathBelowSet, with `directory`
// itself reached from `root` (the monitor directory) without following a link when it lies below
// it; a failure is reported to the set `key`. True when they are there.
bool MakeTargetDirectories(const std::string& key, const std::string& directory, const std::string& target,
                           const std::string& root = std::string());

} // namespace quillet
