// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quillet {

class SettingsStore;

// The system's message for an errno value, trimmed, or "Unknown error code (N)".
std::string ErrorText(int code);

// The program's version as the build names it (the project version): 1.0.10 gives "1.0.10", never
// "1.010".
std::string VersionText();
std::string VersionText(int major, int minor, int patch);

// Applies the "Priority" setting to the process; unknown names mean normal.
void SetProcessPriority(const SettingsStore& settings);
// The nice value that a priority name selects.
int NiceLevelForPriority(const std::string& name);

} // namespace quillet
