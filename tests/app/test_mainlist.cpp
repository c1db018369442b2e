// SPDX-License-Identifier: GPL-3.0-or-later
// The main-list model's notifications, as a Qt item model over it needs them.
#include "app/mainlist.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Records every notification with the row count and the row's key as the observer sees them.
struct Recorder : MainListObserver {
    // A reference, so every note reads the list as it stands at the moment of the callback.
    const MainList& list;
    std::vector<std::string> events;

    explicit Recorder(const MainList& l)
        : list(l)
    {
    }
    // The key is read only when the row exists. Before an insertion at the end the row index
    // equals the count, so the first append notes "about-to-insert 0 count=0 -" with a dash for
    // the key.
    void Note(const std::string& what, int row)
    {
        std::string seen = row < list.Count() ? list.Key(row) : "-";
        events.push_back(what + " " + std::to_string(row) + " count=" + std::to_string(list.Count()) + " " + seen);
    }
    void RowAboutToBeInserted(int row) override { Note("about-to-insert", row); }
    void RowInserted(int row) override { Note("inserted", row); }
    void RowAboutToBeRemoved(int row) override { Note("about-to-remove", row); }
    void RowRemoved(int row) override { Note("removed", row); }
    // The value is read back from the list, so the event matches only if the list stored the new
    // status before it told the observer.
    void StatusChanged(int row) override { Note("status=" + list.Status(row), row); }
    void ProgressChanged(int row) override { Note("progress=" + list.Progress(row), row); }
    // Only the size of the details goes into the event, which lets a test expect it without
    // spelling out the stored text.
    void DetailsChanged(int row) override { Note("details=" + std::to_string(list.Set(row).details.size()), row); }
    void DetailAdded(int row, const std::string&) override { Note("detail-added", row); }
};

std::unique_ptr<WorkSet> Set(const std::string& name)
{
    return MakeWorkSet(name, "/d/", "/d/", {}, {});
}

struct MainListContract : ::testing::Test {
    MainList list;
    // Must stay below the list: members are built in this order, and the recorder binds a
    // reference to the list.
    Recorder recorder{list};
    void SetUp() override { list.SetObserver(&recorder); }
};

TEST_F(MainListContract, InsertIsAnnouncedBeforeAndToldAfter)
{
    list.Append(Set("a.par2"));
    list.Append(Set("b.sfv"));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                   "about-to-insert 0 count=0 -", "inserted 0 count=1 a.par2",
                                   "about-to-insert 1 count=1 -", "inserted 1 count=2 b.sfv"}));
}

TEST_F(MainListContract, RemoveIsAnnouncedWhileTheRowIsStillThere)
{
    list.Append(Set("a.par2"));
    list.Append(Set("b.sfv"));
    recorder.events.clear();
    list.Remove(0);
    // One row is left at this point, so index 5 is out of range and must be ignored without a
    // notification.
    list.Remove(5); // no such row: nothing at all
    // After the removal row 0 is the one that moved up, hence b.sfv in the second event.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"about-to-remove 0 count=2 a.par2", "removed 0 count=1 b.sfv"}));
}

TEST_F(MainListContract, EveryChangeOfShownDataIsTold)
{
    list.Append(Set("a.par2"));
    recorder.events.clear();
    list.SetStatus(0, "Verifying");
    list.SetProgress(0, "45.3");
    list.AddDetail(0, "a.par2", "Loading", false);
    // Measured between the two calls because the stored line is longer than the words passed in.
    // The appended text has four characters, newline, two dashes and newline, so the size must
    // grow by exactly 4.
    const std::size_t stamped = list.Set(0).details.size();
    list.AppendToDetails(0, "\n--\n");
    EXPECT_EQ(list.Set(0).details.size(), stamped + 4);
    // AddDetail tells two things in this order, the added line and then the changed details, while
    // AppendToDetails tells only the second.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                   "status=Verifying 0 count=1 a.par2", "progress=45.3 0 count=1 a.par2",
                                   "detail-added 0 count=1 a.par2",
                                   "details=" + std::to_string(stamped) + " 0 count=1 a.par2",
                                   "details=" + std::to_string(stamped + 4) + " 0 count=1 a.par2"}));
}

TEST_F(MainListContract, ProgressIsANumberWithItsTextKept)
{
    struct Case {
        const char* text;
        double value;
        int percent;
    };
    // The number at the start of the text counts, so "12%" gives 12 and "abc" gives 0. The percent
    // drops the fraction (99.9 becomes 99) and is capped at 100, while the value itself stays
    // uncapped, as 250 shows.
    const Case cases[] = {{"45.3", 45.3, 45}, {"100", 100, 100}, {"0", 0, 0},     {"99.9", 99.9, 99},
                          {"7.25", 7.25, 7},  {"abc", 0, 0},     {"250", 250, 100}, {"12%", 12, 12}};
    list.Append(Set("a.par2"));
    for (const Case& c : cases) {
        list.SetProgress(0, c.text);
        EXPECT_EQ(list.Progress(0), c.text);
        EXPECT_DOUBLE_EQ(list.ProgressValue(0), c.value) << c.text;
        EXPECT_EQ(list.ProgressPercent(0), c.percent) << c.text;
    }
}

TEST_F(MainListContract, ANewRowHasNoProgress)
{
    list.Append(Set("a.par2"));
    EXPECT_EQ(list.Progress(0), "");
    EXPECT_EQ(list.ProgressPercent(0), 0);
}

// A row's details keep their first lines and then only count the rest.
TEST_F(MainListContract, DetailsAreBoundedAndSayHowManyLinesWereLeftOut)
{
    list.Append(Set("big.tar"));
    // Five lines over the limit. Numbering starts at 0, so with file9999 as the last line kept,
    // 10000 lines stay and file10000 to file10004 are the five that are only counted.
    const std::size_t total = MainList::kMaxDetailLines + 5;
    for (std::size_t i = 0; i < total; ++i)
        list.AddDetail(0, "big.tar", "Extracting  file" + std::to_string(i), false);
    const std::string& details = list.Set(0).details;
    // The closing notice has no newline of its own at the end, so the newlines add up to the kept
    // lines alone.
    EXPECT_EQ(static_cast<std::size_t>(std::count(details.begin(), details.end(), '\n')), MainList::kMaxDetailLines);
    EXPECT_NE(details.find("file9999\n"), std::string::npos);
    EXPECT_EQ(details.find("file10000"), std::string::npos);
    EXPECT_TRUE(details.ends_with("\n(5 more line(s) left out)")) << details.substr(details.size() - 80);
}

} // namespace
} // namespace quillet::test
