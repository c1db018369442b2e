// SPDX-License-Identifier: GPL-3.0-or-later
// The report routines: what they post, the pause, and the found-set acknowledgement.
#include "app/messages.h"
#include "app/reports.h"
#include "app/tracelog.h"
#include "platform/threadmailbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

struct Reports : ::testing::Test {
    // Takes the place of the main window, so whatever the report routines post can be taken out
    // and examined here.
    MessageQueue window;
    void SetUp() override { SetMainWindow(&window); }
    void TearDown() override
    {
        // The flag and the window pointer outlive the test. A flag left set would hold the next
        // status report, and the pointer would lead to a destroyed queue.
        PausedFlag() = false;
        SetMainWindow(nullptr);
    }
    // Takes the next message in posting order. The wait is limited so that a report that never
    // comes fails the test instead of hanging it; the caller then gets a default message, since
    // EXPECT does not leave the function.
    Message Next()
    {
        auto message = window.WaitTake(10s);
        EXPECT_TRUE(message.has_value());
        return message ? std::move(*message) : Message{};
    }
};

TEST_F(Reports, EachRoutinePostsItsMessage)
{
    ReportStatus("a.par2", "Verifying");
    ReportProgress("a.par2", "45.3");
    ReportDetail("a.par2", "line", true);
    ReportDone("a.par2", "Done", true, StatusFinished);
    ReportError("Invalid directory.");
    ReportRemove("a.par2");
    ReportNoSets();
    ReportPause();

    Message m = Next();
    EXPECT_STREQ(MessageName(m.id), "QUILLET_PARSTATUS");
    EXPECT_EQ(std::get<KeyTextReport>(m.payload).text, "Verifying");
    m = Next();
    EXPECT_STREQ(MessageName(m.id), "QUILLET_PARPROGRESS");
    EXPECT_EQ(std::get<KeyTextReport>(m.payload).text, "45.3");
    m = Next();
    EXPECT_STREQ(MessageName(m.id), "QUILLET_PARADDDETAILS");
    m = Next();
    EXPECT_STREQ(MessageName(m.id), "QUILLET_PARDONE");
    // Refers into m, so it may be used only until m is assigned again below.
    const auto& done = std::get<DoneReport>(m.payload);
    EXPECT_EQ(done.key, "a.par2");
    EXPECT_TRUE(done.deleteCompanions);
    EXPECT_EQ(done.status, StatusFinished);
    m = Next();
    EXPECT_STREQ(MessageName(m.id), "QUILLET_DONEERROR");
    EXPECT_EQ(std::get<std::string>(m.payload), "Invalid directory.");
    m = Next();
    EXPECT_STREQ(MessageName(m.id), "QUILLET_REMOVE");
    EXPECT_STREQ(MessageName(Next().id), "QUILLET_PARNOPARS");
    EXPECT_STREQ(MessageName(Next().id), "QUILLET_PAUSE");
    EXPECT_TRUE(window.Empty());
}

TEST_F(Reports, DetailLinesAreTraced)
{
    TempDir dir;
    TheTraceLog().Open(dir.File("Quillet.log"));
    ReportDetail("movie.par2", "Loading", false);
    // Closed before the file is read, so that the line is surely in it.
    TheTraceLog().Close();
    EXPECT_NE(ReadFile(dir.File("Quillet.log")).find("] [movie.par2] Loading\n"), std::string::npos);
}

TEST_F(Reports, APausedThreadIsHeldUntilContinue)
{
    PausedFlag() = true;
    std::atomic<bool> posted{false};
    // The status report is expected to block, so the calls run on a thread of their own. The
    // detail and the removal pass in spite of the pause; only the third call is held.
    std::thread worker([&] {
        ReportDetail("a", "not waiting", false);
        ReportRemove("a");
        ReportStatus("a", "after continue");
        posted = true;
    });
    EXPECT_EQ(Next().id, MessageId::ParAddDetails);
    EXPECT_EQ(Next().id, MessageId::Remove);
    // Gives a status report that was wrongly let through time to arrive before the queue is
    // checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(posted);
    EXPECT_TRUE(window.Empty());

    PausedFlag() = false;
    EXPECT_EQ(Next().id, MessageId::ParStatus);
    worker.join();
}

TEST_F(Reports, AFoundSetWaitsForTheAcknowledgement)
{
    std::atomic<bool> returned{false};
    // ReportFoundSet returns only after its own thread has been sent the acknowledgement, so it
    // cannot run on the thread that has to send it.
    std::thread scanner([&] {
        ReportFoundSet("movie.par2", "/dl/x/y/", "/dl/", {"/dl/x/y/b", "/dl/x/y/a"},
                       {"/dl/x/y/movie.vol1+2.par2", "/dl/x/y/movie.vol0+1.par2"});
        returned = true;
    });
    Message m = Next();
    ASSERT_EQ(m.id, MessageId::FoundPar);
    // The message owns the set, so this reference is good only while m lives.
    const WorkSet& set = *std::get<std::unique_ptr<WorkSet>>(m.payload);
    EXPECT_EQ(set.name, "movie.par2");
    EXPECT_EQ(set.directory, "/dl/x/y/");
    EXPECT_EQ(set.monitorDir, "/dl");
    // What is left of "/dl/x/y/" once the monitor directory "/dl/" and the last slash are taken
    // away.
    EXPECT_EQ(set.relativeDir, "x/y");
    // The companions were passed with vol1 first and come back sorted.
    EXPECT_EQ(set.companionFiles,
              (std::vector<std::string>{"/dl/x/y/movie.vol0+1.par2", "/dl/x/y/movie.vol1+2.par2"}));
    EXPECT_EQ(set.memberFiles.size(), 2u);
    EXPECT_EQ(set.status, StatusPending);

    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned);
    // The message carries the number of the waiting thread in wParam. Any other value sent to it,
    // such as 7, must leave it waiting.
    PostThreadMessage(static_cast<int>(m.wParam), 7); // not the acknowledgement
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    PostThreadMessage(static_cast<int>(m.wParam), kFoundSetAcknowledgement);
    scanner.join();
    EXPECT_TRUE(returned);
}

TEST_F(Reports, WithoutAWindowReportsAreDropped)
{
    SetMainWindow(nullptr);
    ReportStatus("a", "b");
    // With no window nobody could acknowledge the set, so waiting here would never end.
    ReportFoundSet("a.par2", "/dl/", "/dl/", {}, {}); // must not block
    EXPECT_TRUE(window.Empty());
}

TEST(WorkSetRecord, RelativeDirectory)
{
    struct Case {
        const char* directory;
        const char* monitor;
        const char* relative;
        const char* monitorStored;
    };
    // The monitor directory is taken out of the path and then a slash at the end is dropped:
    // "/dl/a/dl/" loses "/dl/" twice and leaves "a". A path without it keeps its full form, less
    // the last slash.
    const Case cases[] = {
        {"/dl/x/y/", "/dl/", "x/y", "/dl"},
        {"/dl/", "/dl/", "", "/dl"},
        {"/dl/a/dl/", "/dl/", "a", "/dl"}, // every occurrence goes
        {"/other/x/", "/dl/", "/other/x", "/dl"},
        {"/Dl/x/", "/dl/", "/Dl/x", "/dl"}, // case-sensitive
    };
    for (const Case& c : cases) {
        const auto set = MakeWorkSet("a.sfv", c.directory, c.monitor, {}, {});
        EXPECT_EQ(set->relativeDir, c.relative) << c.directory;
        EXPECT_EQ(set->monitorDir, c.monitorStored) << c.directory;
    }
}

} // namespace
} // namespace quillet::test
