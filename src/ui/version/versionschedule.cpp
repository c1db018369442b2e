// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/version/versionschedule.h"

#include "app/settingsstore.h"

namespace quillet::ui {

namespace {

constexpr const char* kMonthName = "lstVerChkM";
constexpr const char* kDayName = "lstVerChkD";
constexpr const char* kYearName = "lstVerChkY";

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1 January 1970 of a proleptic Gregorian date with month 1..12.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day)
{
    year -= month <= 2;
    const std::int64_t era = FloorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The day number of a date whose month and day may lie outside their range; they carry forward
// (or back) as a calendar normalises them.
std::int64_t DayNumber(std::int64_t year, std::int64_t month, std::int64_t day)
{
    year += FloorDiv(month - 1, 12);
    month = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;
    return DaysFromCivil(year, month, 1) + day - 1;
}

// The checks happen at the same time of day, so whole days decide.
bool Due(const CheckDate& today, const CheckDate& last, const std::string& frequency)
{
    const std::int64_t now = DayNumber(today.year, today.month, today.day);
    if (frequency == "Weekly")
        return DayNumber(last.year, last.month, last.day) + 7 <= now;
    if (frequency == "Monthly")
        return DayNumber(last.year, last.month + 1, last.day) <= now;
    if (frequency == "Yearly")
        return DayNumber(last.year + 1, last.month, last.day) <= now;
    return true;
}

} // namespace

ScheduleDecision DecideVersionCheck(const CheckDate& today, const std::optional<CheckDate>& last,
                                    const std::string& frequency)
{
    ScheduleDecision decision;
    if (!last) {
        decision.store = today;
        return decision;
    }
    if (frequency == "Never" || !Due(today, *last, frequency))
        return decision;
    decision.ask = true;
    decision.store = today;
    return decision;
}

AskRequest VersionCheckQuestion()
{
    return {"Check for new version", "Do you want to check for a new version of Quillet?", "&Yes", "&No"};
}

void RunScheduledVersionCheck(SettingsStore& settings, const CheckDate& today,
                              const std::function<AskAnswer(const AskRequest&)>& ask,
                              const std::function<void()>& openWindow)
{
    std::optional<CheckDate> last;
    if (const auto month = settings.ReadNumber(kMonthName)) {
        // A lost day or year reads as 0, which lies in the past and makes the check due.
        last = CheckDate{settings.ReadNumber(kYearName).value_or(0), *month, settings.ReadNumber(kDayName).value_or(0)};
    }
    const ScheduleDecision decision = DecideVersionCheck(today, last, settings.CheckForNewVersion());
    if (decision.store) {
        settings.WriteNumber(kMonthName, static_cast<std::uint32_t>(decision.store->month));
        settings.WriteNumber(kDayName, static_cast<std::uint32_t>(decision.store->day));
        settings.WriteNumber(kYearName, static_cast<std::uint32_t>(decision.store->year));
    }
    if (!decision.ask)
        return;
    const AskAnswer answer = ask(VersionCheckQuestion());
    if (!answer.ok)
        return;
    if (answer.dontAskAgain)
        settings.SetCheckForNewVersion("Never");
    if (answer.chosenButton == 1)
        openWindow();
}

} // namespace quillet::ui
