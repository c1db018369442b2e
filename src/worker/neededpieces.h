// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillet {

// How many of an archive's volumes (first first) the archive itself spans, from what its bytes
// say: a RAR set ends at the volume whose end block says that none follows; a 7z archive's
// start header gives its length; a ZIP archive ends with its end-of-central-directory record at
// the end of a piece; a tar archive ends at a piece whose last two blocks are zeros. Volumes after
// that are other files that only share the name. All of `volumes` when nothing says so.
std::size_t NeededVolumeCount(const std::vector<std::string>& volumes);

} // namespace quillet
