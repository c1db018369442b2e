// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainlist.h"

#include "app/tracelog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quillet {

// Holds the list's rows and tells one optional observer about changes: insertions and removals
// before and after m_rows changes, text changes only afterwards. Append takes over a WorkSet and
// derives the row's shown name and its identity from it; FindRow turns an identity back into an
// index, which is good only until an earlier row is removed. Progress arrives as text and is
// stored as a number too, parsed by the two Leading functions. Detail lines live in the row's
// WorkSet, where AddDetail bounds them.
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

// "45.3" gives 45 + 3/10. A text that starts with the point, such as ".5", has no leading digits
// and gives 0.
double LeadingDecimal(const std::string& text)
{
    const double whole = static_cast<double>(LeadingNumber(text));
    const std::size_t point = text.find_first_not_of("0123456789");
    if (point == 0 || point == std::string::npos || text[point] != '.')
        return whole;
    long long fraction = 0;
    long long scale = 1;
    // The scale limit ends the loop after nine fraction digits, which keeps both integers far from
    // overflow.
    for (std::size_t i = point + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && scale < 1000000000; ++i) {
        fraction = fraction * 10 + (text[i] - '0');
        scale *= 10;
    }
    return whole + static_cast<double>(fraction) / static_cast<double>(scale);
}

int MainList::FindRow(const std::string& key) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_rows[i].identity == key)
            return i;
    return -1;
}

// The set must not be null, since its name is read at once. The new row goes last, so the index
// announced beforehand is the one returned.
int MainList::Append(std::unique_ptr<WorkSet> set)
{
    const int index = Count();
    if (m_observer)
        m_observer->RowAboutToBeInserted(index);
    Row row;
    row.key = set->name;
    // Must come before the move below, which leaves `set` empty.
    row.identity = SetKey(*set);
    row.set = std::move(set);
    m_rows.push_back(std::move(row));
    if (m_observer)
        m_observer->RowInserted(index);
    return index;
}

// A row out of range is ignored here, while the setters go through at() and throw.
void MainList::Remove(int row)
{
    if (row < 0 || row >= Count())
        return;
    if (m_observer)
        m_observer->RowAboutToBeRemoved(row);
    // Destroys the row's WorkSet, so references obtained from Set(row) end here, and later rows
    // move down by one.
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

// Cuts the fraction, so 99.9 shows as 99 and a full bar needs a real 100. The parsed value is
// never negative, so only the upper end is capped.
int MainList::ProgressPercent(int row) const
{
    const double value = ProgressValue(row);
    return value >= 100 ? 100 : static_cast<int>(value);
}

void MainList::SetProgress(int row, const std::string& text)
{
    m_rows.at(row).progress = text;
    m_rows.at(row).progressValue = LeadingDecimal(text);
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
    const std::string line = DetailTimeStamp() + " " + text;
    // A row's text is bounded, so an archive of half a million entries costs no more than this.
    if (set.detailLines >= kMaxDetailLines) {
        ++set.detailsLeftOut;
        set.details.resize(set.detailsKept);
        set.details += "\n(" + std::to_string(set.detailsLeftOut) + " more line(s) left out)";
    } else {
        if (!set.details.empty())
            set.details += "\n";
        set.details += line;
        ++set.detailLines;
        set.detailsKept = set.details.size();
    }
    if (trace)
        TraceFormat("[%s] %s", key.c_str(), text.c_str());
    if (m_observer) {
        // The observer gets every line, including those the bounded text leaves out.
        m_observer->DetailAdded(row, line);
        m_observer->DetailsChanged(row);
    }
}

void MainList::AppendToDetails(int row, const std::string& text)
{
    WorkSet& set = Set(row);
    // Once lines are left out, the text ends in the count line, and anything put behind it would
    // be cut by the next AddDetail.
    if (set.detailsLeftOut == 0) {
        set.details += text;
        set.detailsKept = set.details.size();
    }
    if (m_observer)
        m_observer->DetailsChanged(row);
}

} // namespace quillet
