// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/frontend.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillet {
class SettingsStore;
}

namespace quillet::ui {

// A date as the three stored values hold it. Values out of their range are carried through the
// calendar (day 31 of April is 1 May, month 13 is January of the next year).
struct CheckDate {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;

    bool operator==(const CheckDate&) const = default;
};

struct ScheduleDecision {
    bool ask = false;                // the question is due
    std::optional<CheckDate> store; // written into "lstVerChkM", "lstVerChkD", "lstVerChkY"
};

// Whether the scheduled question is due today. `last` is empty on the first run, which only
// remembers today. `frequency` is "CheckForNewVersion", compared exactly; an unknown text is always
// due. A due check stores today whatever the user answers, so a Cancel waits a whole interval.
ScheduleDecision DecideVersionCheck(const CheckDate& today, const std::optional<CheckDate>& last,
                                    const std::string& frequency);

// The question of the scheduled check.
AskRequest VersionCheckQuestion();

// The check on the window's first showing: reads and writes the dates and "CheckForNewVersion",
// asks through `ask` when due, and calls `openWindow` when the user answered "&Yes".
void RunScheduledVersionCheck(SettingsStore& settings, const CheckDate& today,
                              const std::function<AskAnswer(const AskRequest&)>& ask,
                              const std::function<void()>& openWindow);

} // namespace quillet::ui
