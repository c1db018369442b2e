// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

class MainList;
class Notifier;
class SettingsStore;

// Tells the user on the desktop when a pass has ended with sets that need them: failed, cannot be
// extracted, not repairable, an error. A set that stays that way pass after pass is told once.
class PassNotice {
public:
    PassNotice(SettingsStore& settings, std::unique_ptr<Notifier> notifier);
    ~PassNotice();

    void SetNotifier(std::unique_ptr<Notifier> notifier);
    // One notification naming how many sets need the user, unless none do, every one of them was
    // told after an earlier pass, or the setting "Notify" is off. A failure is traced, nothing more.
    void PassEnded(const MainList& list);

private:
    SettingsStore& m_settings;
    std::unique_ptr<Notifier> m_notifier;
    std::set<std::string> m_told; // keys of the rows that needed the user after the last pass
};

// The notice's summary (how many sets) and body (up to three of them with their status, then
// "and N more"), for the sets that need the user as name and status, named in name order.
struct NoticeText {
    std::string summary;
    std::string body;
};
NoticeText PassNoticeText(std::vector<std::pair<std::string, std::string>> sets);

// True for a row whose set has ended in a state only the user can change.
bool RowNeedsUser(const MainList& list, int row);

} // namespace quillet
