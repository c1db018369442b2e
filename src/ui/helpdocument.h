// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet::ui {

// Where the Help button looks for the help page, in order: below the directory that was current
// at start-up, then the installed copy (<prefix>/share/quillet/help, from the program's directory),
// then beside the program.
std::vector<std::string> HelpDocumentCandidates(const std::string& startDirectory, const std::string& programDirectory);

// The first candidate that exists; empty when none does.
std::string FindHelpDocument(const std::string& startDirectory, const std::string& programDirectory);

} // namespace quillet::ui
