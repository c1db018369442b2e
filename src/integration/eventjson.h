// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/sessionobserver.h"

#include <string>

namespace quillet {

class SettingsStore;

// "ok" for a set that ended "Done", "Already Verified" or "Verified", "failed" for any other end.
const char* ResultWord(const std::string& status);

// The extraction directory the set's run used: the "ExtractDir" template expanded for the set, or
// the set's own directory when the template is empty. Without a trailing separator.
std::string ExtractDirFor(const SettingsStore& settings, const SetDoneEvent& event);

// The set's directory without its trailing separator.
std::string SetDirectory(const SetDoneEvent& event);

// The objects the program's standard input and the webhooks get, on one line. Names that are not
// UTF-8 are written escaped with their bytes in hexadecimal beside them, as the console's JSON does.
std::string SetDoneJson(const SetDoneEvent& event, const std::string& extractDir, const std::string& time);
std::string PassDoneJson(const PassDoneEvent& event, const std::string& time);

} // namespace quillet
