// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/eventjson.h"

#include "app/jsonline.h"
#include "app/settingsstore.h"
#include "platform/paths.h"

namespace quillet {

// Builds the one-line JSON objects that tell of a finished set or pass, and the values that go
// with them. A set's status is reduced to "ok" or "failed" by exact comparison, so "done" in lower
// case counts as failed. The time and the extraction directory are passed in, so the caller can
// use the same values elsewhere for the same event.
const char* ResultWord(const std::string& status)
{
    return status == "Done" || status == "Already Verified" || status == "Verified" ? "ok" : "failed";
}

std::string SetDirectory(const SetDoneEvent& event)
{
    return WithoutTrailingSeparator(event.directory);
}

std::string ExtractDirFor(const SettingsStore& settings, const SetDoneEvent& event)
{
    std::string pattern = settings.ExtractDir();
    if (pattern.empty())
        return SetDirectory(event);
    // One separator is taken off the template itself, before the expansion: "/out/" is expanded as
    // "/out".
    if (EndsWithSeparator(pattern))
        pattern.pop_back();
    // Only the last extension goes: "show.part1.par2" gives "show.part1", and a name without a dot
    // stays whole.
    const auto dot = event.name.rfind('.');
    const std::string baseName = dot == std::string::npos ? event.name : event.name.substr(0, dot);
    return ExpandPathTemplate(pattern, baseName, event.relativeDir, event.monitorDir);
}

std::string SetDoneJson(const SetDoneEvent& event, const std::string& extractDir, const std::string& time)
{
    JsonLine line;
    line.Text("event", "set-done")
        .Text("time", time)
        .Text("name", event.name)
        .Text("directory", SetDirectory(event))
        .Text("relativeDir", event.relativeDir)
        .Text("monitorDir", event.monitorDir)
        .Text("status", event.status)
        .Text("result", ResultWord(event.status))
        .Text("extractDir", extractDir)
        .TextList("files", event.products.files)
        .Integer("bytesVerified", static_cast<long long>(event.products.bytesVerified))
        .Integer("bytesRepaired", static_cast<long long>(event.products.bytesRepaired))
        .Integer("bytesExtracted", static_cast<long long>(event.products.bytesExtracted));
    return line.Finish();
}

std::string PassDoneJson(const PassDoneEvent& event, const std::string& time)
{
    JsonLine line;
    line.Text("event", "pass-done")
        .Text("time", time)
        .Text("monitorDir", event.monitorDir)
        .Integer("sets", event.sets)
        .Integer("needAttention", event.needingUser)
        .Number("seconds", event.seconds);
    return line.Finish();
}

} // namespace quillet
