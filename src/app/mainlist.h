// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/asciicase.h"
#include "app/workset.h"

#include <memory>
#include <string>
#include <vector>

namespace quillet {

// What a view of the list hears about, in the order a Qt item model needs it: a row is announced
// before and after it is inserted or removed, and every change to a row's shown data (status,
// progress, details) is told after it has happened. Indexes are row indexes at the time of the call.
class MainListObserver {
public:
    virtual ~MainListObserver() = default;
    virtual void RowAboutToBeInserted(int /*row*/) {}
    virtual void RowInserted(int /*row*/) {}
    virtual void RowAboutToBeRemoved(int /*row*/) {}
    virtual void RowRemoved(int /*row*/) {}
    virtual void StatusChanged(int /*row*/) {}
    virtual void ProgressChanged(int /*row*/) {}
    // The row's details text changed (a stamped line or a separator was appended).
    virtual void DetailsChanged(int /*row*/) {}
    // A stamped line was appended; told before DetailsChanged. line is the line as appended.
    virtual void DetailAdded(int /*row*/, const std::string& /*line*/) {}
};

// The rows of the main window: the first column (the key), the status and progress texts, and the
// row's WorkSet. UI thread only.
class MainList {
public:
    int Count() const { return static_cast<int>(m_rows.size()); }

    // The row of the set whose identity (SetKey) is `key`, exactly; -1 when none.
    int FindRow(const std::string& key) const;

    int Append(std::unique_ptr<WorkSet> set);
    void Remove(int row);

    const std::string& Key(int row) const { return m_rows.at(row).key; }
    const std::string& Status(int row) const { return m_rows.at(row).status; }
    // The progress as reported ("45.3", "100"), kept for display.
    const std::string& Progress(int row) const { return m_rows.at(row).progress; }
    // The same progress as a number (45.3), and the whole percent a bar shows (45, within 0..100).
    double ProgressValue(int row) const { return m_rows.at(row).progressValue; }
    int ProgressPercent(int row) const;
    WorkSet& Set(int row) { return *m_rows.at(row).set; }
    const WorkSet& Set(int row) const { return *m_rows.at(row).set; }

    void SetStatus(int row, const std::string& text);
    void SetProgress(int row, const std::string& text);

    // Appends one stamped line to the row's details; traces "[key] text" when asked. Past
    // kMaxDetailLines only the count of further lines is kept.
    void AddDetail(int row, const std::string& key, const std::string& text, bool trace);
    static constexpr std::size_t kMaxDetailLines = 10000;
    // Appends text as it is (the separator before a set's next run).
    void AppendToDetails(int row, const std::string& text);

    void SetObserver(MainListObserver* observer) { m_observer = observer; }

    // "month/day/year hh:mm:ss.mmm", local time.
    static std::string DetailTimeStamp();

private:
    struct Row {
        std::string key;      // the shown name
        std::string identity; // SetKey of the set, what reports find the row by
        std::string status;
        std::string progress;
        double progressValue = 0;
        std::unique_ptr<WorkSet> set;
    };
    std::vector<Row> m_rows;
    MainListObserver* m_observer = nullptr;
};

// Integer value of the leading digits of a text (0 when there are none).
long long LeadingNumber(const std::string& text);

// Value of a leading decimal number with an optional fraction ("45.3" gives 45.3; 0 when none).
// Independent of the process locale: reports always use a point.
double LeadingDecimal(const std::string& text);

} // namespace quillet
