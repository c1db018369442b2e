// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/helpdocument.h"

#include "platform/paths.h"

namespace quillet::ui {

// Lists the places where the help page may lie and returns the first that exists, so the order of
// the list decides which copy wins. An empty program directory drops both candidates that depend
// on it.
std::vector<std::string> HelpDocumentCandidates(const std::string& startDirectory, const std::string& programDirectory)
{
    const std::string page = "help/help.html";
    std::vector<std::string> candidates;
    // Without a start directory the page stays a relative path, resolved against whatever
    // directory is current when it is checked.
    candidates.push_back(startDirectory.empty() ? page : WithTrailingSeparator(startDirectory) + page);
    if (!programDirectory.empty()) {
        const std::string program = WithTrailingSeparator(programDirectory);
        candidates.push_back(program + "../share/quillet/" + page);
        candidates.push_back(program + page);
    }
    return candidates;
}

std::string FindHelpDocument(const std::string& startDirectory, const std::string& programDirectory)
{
    for (const std::string& candidate : HelpDocumentCandidates(startDirectory, programDirectory)) {
        if (PathExists(candidate))
            return candidate;
    }
    return {};
}

} // namespace quillet::ui
