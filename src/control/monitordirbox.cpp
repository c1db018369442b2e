#include "control/monitordirbox.h"

#include <algorithm>

namespace quillet {

namespace {

unsigned char Lower(char c)
{
    return static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

} // namespace

void MonitorDirBox::SetText(const std::string& text)
{
    m_text = text;
    Changed();
}

void MonitorDirBox::Add(const std::string& entry)
{
    m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), entry, LessIgnoringCase), entry);
    Changed();
}

void MonitorDirBox::Clear()
{
    m_entries.clear();
    Changed();
}

bool MonitorDirBox::HasEntryStartingWith(const std::string& prefix) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const std::string& entry) {
        if (entry.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (Lower(entry[i]) != Lower(prefix[i]))
                return false;
        return true;
    });
}

void MonitorDirBox::Changed()
{
    if (m_changed)
        m_changed();
}

} // namespace quillet
