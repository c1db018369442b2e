// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/processutils.h"

#include "app/settingsstore.h"
#include "platform/system.h"

#include <cstdio>

namespace quillet {

namespace {

// Turns error codes, version numbers and priority names into the texts and nice values used
// elsewhere. Trimmed strips blanks and line ends from both sides of a system message, and a text
// of nothing but blanks becomes empty.
std::string Trimmed(const std::string& text)
{
    constexpr const char* kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::string ErrorText(int code)
{
    if (const auto message = SystemErrorMessage(code))
        return Trimmed(*message);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Unknown error code (%d)", code);
    return buffer;
}

std::string VersionText(int major, int minor, int patch)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d", major, minor, patch);
    return buffer;
}

std::string VersionText()
{
    return QUILLET_VERSION;
}

// Names are compared exactly, so "high" gives 0 like any unknown name. A lower value means a
// larger share of the processor.
int NiceLevelForPriority(const std::string& name)
{
    if (name == "Realtime")
        return -20;
    if (name == "High")
        return -10;
    if (name == "Above Normal")
        return -5;
    if (name == "Below Normal")
        return 5;
    if (name == "Idle")
        return 19;
    return 0;
}

void SetProcessPriority(const SettingsStore& settings)
{
    const std::string name = settings.Priority();
    // The second argument is true for "Idle" alone, which asks for more than the nice value 19.
    SetNiceLevel(NiceLevelForPriority(name), name == "Idle");
}

} // namespace quillet
