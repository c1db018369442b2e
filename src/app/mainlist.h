#pragma once

#include "app/asciicase.h"
#include "app/workset.h"

#include <memory>
#include <string>
#include <vector>

namespace quillet {

// What a view of the list hears about. Indexes are row indexes at the time of the call.
class MainListObserver {
public:
    virtual ~MainListObserver() = default;
    virtual void RowInserted(int /*row*/) {}
    virtual void RowAboutToBeRemoved(int /*row*/) {}
    virtual void RowRemoved(int /*row*/) {}
    virtual void StatusChanged(int /*row*/) {}
    virtual void ProgressChanged(int /*row*/) {}
    // line is the stamped line as appended to the details.
    virtual void DetailAdded(int /*row*/, const std::string& /*line*/) {}
};

// The rows of the main window: the first column (the key), the status and progress texts, and the
// row's WorkSet. UI thread only.
class MainList {
public:
    int Count() const { return static_cast<int>(m_rows.size()); }

    // First row whose key equals `key`, ignoring case; -1 when none.
    int FindRow(const std::string& key) const;

    int Append(std::unique_ptr<WorkSet> set);
    void Remove(int row);

    const std::string& Key(int row) const { return m_rows.at(row).key; }
    const std::string& Status(int row) const { return m_rows.at(row).status; }
    const std::string& Progress(int row) const { return m_rows.at(row).progress; }
    WorkSet& Set(int row) { return *m_rows.at(row).set; }
    const WorkSet& Set(int row) const { return *m_rows.at(row).set; }

    void SetStatus(int row, const std::string& text);
    void SetProgress(int row, const std::string& text);

    // Appends one stamped line to the row's details; traces "[key] text" when asked.
    void AddDetail(int row, const std::string& key, const std::string& text, bool trace);

    void SetObserver(MainListObserver* observer) { m_observer = observer; }

    // "month/day/year hh:mm:ss.mmm", local time.
    static std::string DetailTimeStamp();

private:
    struct Row {
        std::string key;
        std::string status;
        std::string progress;
        std::unique_ptr<WorkSet> set;
    };
    std::vector<Row> m_rows;
    MainListObserver* m_observer = nullptr;
};

// Integer value of the leading digits of a text (0 when there are none).
long long LeadingNumber(const std::string& text);

} // namespace quillet
