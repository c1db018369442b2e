// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillet {

// The monitor-directory box: its edit text and its drop-down list, which keeps itself sorted
// alphabetically ignoring case and holds the history.
class MonitorDirBox {
public:
    const std::string& Text() const { return m_text; }
    void SetText(const std::string& text);

    const std::vector<std::string>& Entries() const { return m_entries; }
    void Add(const std::string& entry);
    void Clear();

    // Whether some entry begins with `prefix`, ignoring case.
    bool HasEntryStartingWith(const std::string& prefix) const;

    // Called after every change, so a view can follow.
    void SetChangeHook(std::function<void()> hook) { m_changed = std::move(hook); }

private:
    void Changed();

    std::string m_text;
    std::vector<std::string> m_entries;
    std::function<void()> m_changed;
};

} // namespace quillet
