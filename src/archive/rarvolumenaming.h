// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

// The name of the volume after `volume` by the RAR naming rules, empty when there is none:
// name.partN.rar -> name.part(N+1).rar keeping N's width (growing only when N overflows it);
// name.rar -> name.r00, name.r00 -> name.r01, ... name.r99 -> name.s00; a numeric extension such
// as name.001 -> name.002. "part" and "rar" match in any case; the rest of the name is kept.
std::string NextRarVolumeName(const std::string& volume);

// `firstVolume` followed by each next volume name while that file exists: the list ends at the
// first missing name.
std::vector<std::string> RarVolumeList(const std::string& firstVolume);

// The volumes of any archive, first one first: a spanned ZIP's pieces name.z01, name.z02, ...
// then name.zip itself for `firstVolume` name.zip (nothing else for a ZIP), else RarVolumeList.
std::vector<std::string> ArchiveVolumeList(const std::string& firstVolume);

} // namespace quillet
