#pragma once

#include <string>

namespace quillet {

class SettingsStore;

// The system's message for an errno value, trimmed, or "Unknown error code (N)".
std::string ErrorText(int code);

// "major.minorpatch" of the program's version: 1.2.4 gives "1.24".
std::string VersionText();
std::string VersionText(int major, int minor, int patch);

// Applies the "Priority" setting to the process; unknown names mean normal.
void SetProcessPriority(const SettingsStore& settings);
// The nice value that a priority name selects.
int NiceLevelForPriority(const std::string& name);

} // namespace quillet
