// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/monitordirbox.h"

#include "app/asciicase.h"

#include <algorithm>

namespace quillet {

// Holds the box's text and its list of entries, and runs one optional hook after each change is
// stored, so the hook reads the new state.
void MonitorDirBox::SetText(const std::string& text)
{
    m_text = text;
    Changed();
}

void MonitorDirBox::Add(const std::string& entry)
{
    const auto less = [](const std::string& a, const std::string& b) { return LessIgnoringCase(a, b); };
    // upper_bound puts an entry after those equal to it ignoring case, so duplicates stay, in the
    // order they were added.
    m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), entry, less), entry);
    Changed();
}

void MonitorDirBox::Clear()
{
    m_entries.clear();
    Changed();
}

bool MonitorDirBox::HasEntryStartingWith(const std::string& prefix) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const std::string& entry) { return StartsWithIgnoringCase(entry, prefix); });
}

void MonitorDirBox::Changed()
{
    if (m_changed)
        m_changed();
}

} // namespace quillet
