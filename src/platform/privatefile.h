// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace quillet {

// Small files only their owner may read (a secret beside the settings). A file that is there is
// read and, when others could read it, narrowed to mode 0600 first; one that is not is created
// whole with mode 0600, its directory too, and a rival writer's file wins over ours.

// The file's text; nothing when it does not exist. `why` says what else went wrong.
std::optional<std::string> ReadPrivateFile(const std::string& path, std::string& why);
// Creates `path` holding `content`; false when it exists already or cannot be made (see `why`).
bool CreatePrivateFile(const std::string& path, const std::string& content, std::string& why);

} // namespace quillet
