// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

// The kind of a file name: "RAR" (archive or split volume), "SFV" (checksum list) or "PAR".
// ZIP, 7z and tar archives (plain or compressed) are archives too, and are "RAR" here.
std::string ClassifyFile(const std::string& name);

// A name ending in ".zip", ".7z", ".tar", ".tar.gz", ".tgz" and the like (ASCII case ignored),
// with something before that ending.
bool IsOtherArchiveName(const std::string& name);

// The name of the first volume of the archive that `name` belongs to (the key of its row).
std::string FirstVolumeName(const std::string& name);

// The names the first volume of `name`'s set may have: FirstVolumeName first, then for
// name.partN.rar the same number written with fewer digits (part1 for part10).
std::vector<std::string> FirstVolumeCandidates(const std::string& name);

// FirstVolumeName, spelled as the file on disk when only the case differs: names are
// case-sensitive here, and a set named MOVIE.PART01.RAR must still find its first volume.
std::string FirstVolumeNameOnDisk(const std::string& directory, const std::string& name);

// The text after the last ".", upper-cased (ASCII); empty when there is no ".".
std::string UpperExtension(const std::string& name);

} // namespace quillet
