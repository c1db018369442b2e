// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quillet {

// Moves a file, a symbolic link or a directory (with everything in it) to the freedesktop.org trash
// of its file system: the home trash ($XDG_DATA_HOME/Trash) for the home's file system, else the
// trash of the top directory of the item's file system. Names are taken as bytes. 0 when the item
// went; otherwise the errno that says why not, and the item stays where it was.
int TrashItem(const std::string& path);

// TrashItem for the entry `name` of the open directory `dir`, whose path is `dirPath` (recorded in
// the info file); the directory is not looked up again by its path.
int TrashItemIn(int dir, const std::string& dirPath, const std::string& name);

// Removes the info files of the trash for `dir`'s file system that record an item below `dir`
// which is neither in the trash nor where it was: what a move into the trash killed after its info
// file leaves once the item is gone by other means. A trash that does not exist is not made. The
// number removed.
int RemoveOrphanTrashInfo(const std::string& dir);

// TrashItem as a yes or no; on no, errno holds the reason.
bool MoveToTrash(const std::string& path);

// A path as the trash's info files record it: every byte other than letters, digits, "-._~" and
// "/" written as "%" and two hex digits.
std::string EncodeTrashPath(const std::string& path);

} // namespace quillet
