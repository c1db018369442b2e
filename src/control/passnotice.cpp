// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/passnotice.h"

#include "app/mainlist.h"
#include "app/settingsstore.h"
#include "app/tracelog.h"
#include "platform/notifier.h"
#include "platform/paths.h"

#include <algorithm>

namespace quillet {

// Picks out the rows that still need the user when a pass ends and turns them into at most one
// desktop notice. PassEnded gathers the rows RowNeedsUser accepts, compares their keys with those
// kept from the previous pass, and has PassNoticeText word the message.
bool RowNeedsUser(const MainList& list, int row)
{
    const WorkSet& set = list.Set(row);
    if (set.status == StatusPending || set.inProgress)
        return false;
    // "Repair Possible" answers a verify-only pass as asked; a "Missing" set has gone away.
    static const std::set<std::string> settled = {"Done", "Already Verified", "Verified", "Repair Possible",
                                                  "Missing"};
    // The match is exact and case-sensitive, so a status text missing from this list counts as
    // needing the user.
    return !settled.contains(list.Status(row));
}

NoticeText PassNoticeText(std::vector<std::pair<std::string, std::string>> sets)
{
    std::sort(sets.begin(), sets.end());
    constexpr std::size_t kNamed = 3;
    NoticeText text;
    const std::size_t count = sets.size();
    text.summary = count == 1 ? "1 set needs your attention." : std::to_string(count) + " sets need your attention.";
    for (std::size_t i = 0; i < count && i < kNamed; ++i)
        text.body += (i ? "\n" : "") + EscapeForDisplay(sets[i].first) + ": " + sets[i].second;
    // With five sets, three are named and the last line reads "and 2 more".
    if (count > kNamed)
        text.body += "\nand " + std::to_string(count - kNamed) + " more";
    return text;
}

PassNotice::PassNotice(SettingsStore& settings, std::unique_ptr<Notifier> notifier)
    : m_settings(settings)
    , m_notifier(std::move(notifier))
{
}

PassNotice::~PassNotice() = default;

void PassNotice::SetNotifier(std::unique_ptr<Notifier> notifier)
{
    m_notifier = std::move(notifier);
}

void PassNotice::PassEnded(const MainList& list)
{
    std::set<std::string> needing;
    std::vector<std::pair<std::string, std::string>> named;
    for (int row = 0; row < list.Count(); ++row) {
        if (RowNeedsUser(list, row)) {
            needing.insert(list.Key(row));
            named.emplace_back(list.Key(row), list.Status(row));
        }
    }
    // std::includes needs sorted ranges, which std::set gives. An empty `needing` is never news.
    const bool news = !std::includes(m_told.begin(), m_told.end(), needing.begin(), needing.end());
    // Replaced even when no notice goes out, so sets found while notices are off count as told. A
    // key that drops out for one pass is news when it returns.
    m_told = std::move(needing);
    if (!news || !m_notifier || !m_settings.Notify())
        return;

    const NoticeText text = PassNoticeText(named);
    std::string why;
    if (!m_notifier->Notify(text.summary, text.body, why))
        Trace("Notification not shown: " + why);
}

} // namespace quillet
