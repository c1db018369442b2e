#include "app/mainlist.h"

#include "app/tracelog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quillet {

long long LeadingNumber(const std::string& text)
{
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        if (value > (1LL << 53))
            break; // far beyond any delay or percentage; stop before overflowing
        value = value * 10 + (c - '0');
    }
    return value;
}

int MainList::FindRow(const std::string& key) const
{
    for (int i = 0; i < Count(); ++i)
        if (EqualsIgnoringCase(m_rows[i].key, key))
            return i;
    return -1;
}

int MainList::Append(std::unique_ptr<WorkSet> set)
{
    Row row;
    row.key = set->name;
    row.set = std::move(set);
    m_rows.push_back(std::move(row));
    const int index = Count() - 1;
    if (m_observer)
        m_observer->RowInserted(index);
    return index;
}

void MainList::Remove(int row)
{
    if (row < 0 || row >= Count())
        return;
    if (m_observer)
        m_observer->RowAboutToBeRemoved(row);
    m_rows.erase(m_rows.begin() + row);
    if (m_observer)
        m_observer->RowRemoved(row);
}

void MainList::SetStatus(int row, const std::string& text)
{
    m_rows.at(row).status = text;
    if (m_observer)
        m_observer->StatusChanged(row);
}

void MainList::SetProgress(int row, const std::string& text)
{
    m_rows.at(row).progress = text;
    if (m_observer)
        m_observer->ProgressChanged(row);
}

std::string MainList::DetailTimeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d %02d:%02d:%02d.%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return buffer;
}

void MainList::AddDetail(int row, const std::string& key, const std::string& text, bool trace)
{
    WorkSet& set = Set(row);
    if (!set.details.empty())
        set.details += "\n";
    const std::string line = DetailTimeStamp() + " " + text;
    set.details += line;
    if (trace)
        TraceFormat("[%s] %s", key.c_str(), text.c_str());
    if (m_observer)
        m_observer->DetailAdded(row, line);
}

} // namespace quillet
