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

} // namespace quillet
