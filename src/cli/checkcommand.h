// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

// `quillet --check [--verify-only] FILE`: verifies (and unless asked otherwise repairs) the one set
// that FILE describes, printing its status and detail lines. No window, settings or marker files.
// Exit status: 0 complete, 1 repairable but not repaired, 2 not repairable, 3 any other error.
int RunCheck(const std::vector<std::string>& args);

// True when the arguments ask for the check command.
bool IsCheckCommand(const std::vector<std::string>& args);

// The exit status for an engine's result code.
int CheckExitStatus(int resultCode);

// Exit status of a console run refused because another instance works in its directory.
inline constexpr int kExitDirectoryHeld = 3;

// Takes this process's claim on `directory`. False when another instance holds it: a line on
// standard error then names that process.
bool ClaimDirectoryForConsole(const std::string& directory);

} // namespace quillet
