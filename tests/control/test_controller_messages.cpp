// SPDX-License-Identifier: GPL-3.0-or-later
// What the window does with each background report.
#include "control/fakes.h"

#include <gtest/gtest.h>

#include <regex>

namespace quillet::test {
namespace {

// The controller is shown but idle before each test, so no scan or set has been started unless the
// test does it.
class ControllerMessages : public ::testing::Test, public ControllerFixture {
protected:
    void SetUp() override { controller.OnFirstShow(); }
};

TEST_F(ControllerMessages, AReportWithoutARowShowsItsBox)
{
    struct Case {
        MessageId id;
        std::string box;
    };
    const Case cases[] = {
        {MessageId::ParStatus, "Quillet|Can't find list item for Status Message: " + Path("gone.par2")},
        {MessageId::ParProgress, "Quillet|Can't find list item for Progress Message: " + Path("gone.par2")},
        {MessageId::ParAddDetails, "Quillet|Can't find list item for AddDetails Message: " + Path("gone.par2")},
        {MessageId::ParDone, "Quillet|Can't find list item for Done Message: " + Path("gone.par2")},
        {MessageId::Remove, "Quillet|Can't find list item for Remove Message: " + Path("gone.par2")},
    };
    // An unrelated row, so that the lookup fails with a list that is not empty. It must come
    // through untouched.
    AddSet("other.par2");
    for (const Case& c : cases) {
        view.boxes.clear();
        // A Done report carries more than a key and a text: also the wish to delete companions and
        // the new state.
        if (c.id == MessageId::ParDone)
            DeliverDone("gone.par2", "Done", false, StatusFinished);
        else
            Deliver(c.id, "gone.par2", "text");
        ASSERT_EQ(view.boxes.size(), 1u) << c.box;
        EXPECT_EQ(view.boxes[0], c.box);
    }
    EXPECT_EQ(controller.List().Count(), 1);
}

// The row is found by its full path, compared exactly. The last three reports differ by case, by
// folder and by a path at the root, so each shows a box and the row keeps the text of the first
// report.
TEST_F(ControllerMessages, KeysAreTheDirectoryAndTheExactName)
{
    const int row = AddSet("movie.par2");
    Deliver(MessageId::ParStatus, "movie.par2", "Verifying 1/3");
    EXPECT_EQ(controller.List().Status(row), "Verifying 1/3");
    EXPECT_TRUE(view.boxes.empty());

    // Another case, or the same name in another folder, is another set.
    Deliver(MessageId::ParStatus, "MOVIE.PAR2", "Verifying 2/3");
    Deliver(MessageId::ParStatus, Path("sub/movie.par2"), "Verifying 3/3");
    Deliver(MessageId::ParStatus, "/movie.par2", "Verifying 3/3");
    EXPECT_EQ(controller.List().Status(row), "Verifying 1/3");
    EXPECT_EQ(view.boxes.size(), 3u);
}

TEST_F(ControllerMessages, ProgressIsShownAsSentAndKeepsTheRowInView)
{
    AddSet("a.par2");
    // The second row is used so that its index, 1, cannot be mistaken for a default of 0.
    const int row = AddSet("b.par2");
    Deliver(MessageId::ParProgress, "b.par2", "45.3");
    EXPECT_EQ(controller.List().Progress(row), "45.3");
    EXPECT_EQ(controller.List().ProgressPercent(row), 45) << "the bar shows the integer part";
    EXPECT_EQ(view.scrolled, std::vector<int>{row});

    // With the setting off the progress still arrives, but the list is not scrolled, so the count
    // stays at 1.
    settings.SetKeepWorkItemInFocus(false);
    Deliver(MessageId::ParProgress, "b.par2", "50.0");
    EXPECT_EQ(view.scrolled.size(), 1u);
}

TEST_F(ControllerMessages, DetailLinesAreStampedAndJoinedByLineFeeds)
{
    const int row = AddSet("a.par2");
    Deliver(MessageId::ParAddDetails, "a.par2", "first");
    Deliver(MessageId::ParAddDetails, "a.par2", "second");
    const std::string& details = controller.List().Set(row).details;
    // The pattern has to match the whole text, so it also proves that no line feed stands before
    // the first line or after the last. Month and day may have one digit, the hour has two, and
    // the milliseconds have three.
    const std::regex shape(R"(\d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d\d\.\d{3} first\n)"
                           R"(\d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d\d\.\d{3} second)");
    EXPECT_TRUE(std::regex_match(details, shape)) << details;
}

TEST_F(ControllerMessages, DoneUpdatesTheRowAndStartsTheNextSet)
{
    const int first = AddSet("a.par2");
    AddSet("b.par2");
    // Given -1, the controller picks the first row that is waiting.
    controller.ProcessNext(-1, false);
    ASSERT_EQ(jobs.processRuns, std::vector<std::string>{"a.par2"});
    EXPECT_TRUE(controller.List().Set(first).inProgress);
    EXPECT_EQ(controller.List().Status(first), "Verifying");

    DeliverDone("a.par2", "Failed Verification", false, StatusFinished);
    const WorkSet& set = controller.List().Set(first);
    EXPECT_EQ(controller.List().Status(first), "Failed Verification");
    EXPECT_EQ(controller.List().Progress(first), "100");
    EXPECT_EQ(set.status, StatusFinished);
    EXPECT_FALSE(set.inProgress);
    EXPECT_FALSE(set.filesDeleted);
    // The leading space is the one between the time stamp and the text, so this finds a stamped
    // detail line.
    EXPECT_NE(set.details.find(" Failed Verification"), std::string::npos);
    // The Done report itself starts the next waiting row; the test makes no second call.
    EXPECT_EQ(jobs.processRuns, (std::vector<std::string>{"a.par2", "b.par2"}));
    // Still busy, now with b.par2.
    EXPECT_TRUE(controller.Busy());
}

TEST_F(ControllerMessages, DoneAskingForCompanionsDeletesThem)
{
    WriteFile(Path("a.vol0+1.par2"), "x");
    auto set = MakeWorkSet("a.par2", dir.Path(), dir.Path(), {}, {Path("a.vol0+1.par2")});
    WriteFile(Path("a.par2"), "x");
    // Set before the append, because the append moves the set into the list and leaves this
    // pointer empty.
    set->worker = std::make_shared<SetWorker>();
    const int row = controller.List().Append(std::move(set));
    controller.ProcessNext(-1, false);

    DeliverDone("a.par2", "Done", true, StatusFinished);
    EXPECT_TRUE(controller.List().Set(row).filesDeleted);
    EXPECT_EQ(controller.List().Set(row).worker, nullptr);
    ASSERT_EQ(jobs.deletedLists.size(), 1u);
    // Only the companion is on the list. The describing file a.par2 is not deleted with it.
    EXPECT_EQ(jobs.deletedLists[0], std::vector<std::string>{Path("a.vol0+1.par2")});
}

// The error comes from the scan, not from the set, whose run goes on. The window therefore offers
// Go again while the controller stays busy until a Done report arrives.
TEST_F(ControllerMessages, AnErrorReturnsToIdleButKeepsBusy)
{
    settings.SetDoneScan("Beep");
    AddSet("a.par2");
    controller.ProcessNext(-1, false);
    Deliver(MessageId::DoneError, "", "Invalid directory.");
    EXPECT_EQ(view.boxes, std::vector<std::string>{"Error|Invalid directory."});
    EXPECT_EQ(view.caption, "&Go");
    EXPECT_EQ(view.statusText, "Press Go to Process");
    EXPECT_EQ(view.goEnabled, 1);
    EXPECT_TRUE(controller.Busy());
}

// With passes that restart, an error (the monitor directory away) starts the countdown, so the next
// pass tries again; the same error pass after pass is told once.
TEST_F(ControllerMessages, AnErrorWhilePassesRestartCountsDownToTheNextPass)
{
    settings.SetDoneScan("Restart");
    settings.SetRestartDelay("5");
    controller.OnGo();
    for (int pass = 0; pass < 2; ++pass) {
        Deliver(MessageId::DoneError, "", "Invalid directory.");
        EXPECT_TRUE(controller.CountdownActive()) << pass;
        EXPECT_TRUE(controller.PassFailed());
        // Starts the next pass directly, without ticking through the five seconds. The same error
        // then comes a second time and must not add another box.
        controller.RestartPass();
    }
    EXPECT_EQ(view.boxes, std::vector<std::string>{"Error|Invalid directory."});
    // A pass that ends without an error, even one that found no sets, clears the failed mark.
    controller.Dispatch(Message{MessageId::ParNoPars, 0, {}});
    EXPECT_FALSE(controller.PassFailed());
}

TEST_F(ControllerMessages, RemoveDeletesTheRow)
{
    AddSet("a.par2");
    AddSet("b.par2");
    Deliver(MessageId::Remove, "a.par2", "");
    ASSERT_EQ(controller.List().Count(), 1);
    EXPECT_EQ(controller.List().Key(0), "b.par2");
}

TEST_F(ControllerMessages, NoSetsEndsThePass)
{
    settings.SetDoneScan("Beep");
    controller.OnGo();
    // Stands for a scan that found nothing. It must run the chosen action just like a pass whose
    // last set has ended.
    controller.Dispatch(Message{MessageId::ParNoPars, 0, {}});
    EXPECT_EQ(system.beeps, 1);
    EXPECT_EQ(view.caption, "&Go");
}

TEST_F(ControllerMessages, AMissingDescribingFileIsMarkedAndSkipped)
{
    const int gone = AddSet("gone.par2");
    AddSet("here.par2");
    // Adding a set also writes its file, so the file has to be taken away again.
    std::remove(Path("gone.par2").c_str());
    // One call marks the missing row, goes on to the next and starts that. The finished state
    // keeps the missing row from being picked again.
    controller.ProcessNext(-1, false);
    EXPECT_EQ(controller.List().Status(gone), "Missing");
    EXPECT_EQ(controller.List().Set(gone).status, StatusFinished);
    EXPECT_EQ(jobs.processRuns, std::vector<std::string>{"here.par2"});
}

// A verified row has nothing left to do in a pass that only verifies, but a full run still has to
// repair or extract it.
TEST_F(ControllerMessages, VerifiedRowsWaitForAFullRun)
{
    AddSet("a.par2", StatusVerified);
    view.answer = {true, 1, false};
    controller.OnGo(); // verify-only
    controller.ProcessNext(-1, false);
    EXPECT_TRUE(jobs.processRuns.empty());

    // A fresh controller has not been told to verify only, so the same row is picked at once.
    ControllerFixture full;
    full.AddSet("a.par2", StatusVerified);
    full.controller.ProcessNext(-1, false);
    EXPECT_EQ(full.jobs.processRuns, std::vector<std::string>{"a.par2"});
}

TEST_F(ControllerMessages, QueuedReportsArriveInOrder)
{
    const int row = AddSet("a.par2");
    MessageQueue queue;
    queue.Post(Message{MessageId::ParStatus, 0, KeyTextReport{Key("a.par2"), "one"}});
    queue.Post(Message{MessageId::ParStatus, 0, KeyTextReport{Key("a.par2"), "two"}});
    controller.PumpMessages(queue);
    // Handled in the other order, the row would read "one".
    EXPECT_EQ(controller.List().Status(row), "two");
    EXPECT_TRUE(queue.Empty());
}

// A window's modal box runs a nested event loop, in which the queue's wake-up pumps again.
TEST_F(ControllerMessages, ABoxShownWhileDispatchingDoesNotReenterTheDispatch)
{
    const int row = AddSet("a.par2");
    MessageQueue queue;
    // The first report has no row, so its box opens while two more reports wait in the queue.
    queue.Post(Message{MessageId::ParStatus, 0, KeyTextReport{Key("gone.par2"), "lost"}}); // shows a box
    queue.Post(Message{MessageId::ParStatus, 0, KeyTextReport{Key("a.par2"), "Verifying"}});
    queue.Post(Message{MessageId::Remove, 0, Key("a.par2")});
    std::vector<int> rowsWhileBoxShows;
    // Runs while the box is open, as the nested event loop would. The inner pump has to return
    // without touching the queue; otherwise the Remove report would take the row away under the
    // report still being handled.
    view.whileBoxShows = [&] {
        controller.PumpMessages(queue);
        rowsWhileBoxShows.push_back(controller.List().Count());
        EXPECT_EQ(controller.List().Status(row), "") << "nothing is handled under the open box";
    };
    controller.PumpMessages(queue);
    // One entry, so one box opened, and the row was still there at that time.
    EXPECT_EQ(rowsWhileBoxShows, std::vector<int>{1});
    EXPECT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(controller.List().Count(), 0) << "the waiting reports were handled after the box, in order";
    EXPECT_TRUE(queue.Empty());

    // The guard does not outlive the dispatch: a later box may pump again.
    view.whileBoxShows = nullptr;
    queue.Post(Message{MessageId::ParStatus, 0, KeyTextReport{Key("b.par2"), "x"}});
    controller.PumpMessages(queue);
    EXPECT_EQ(view.boxes.size(), 2u);
}

} // namespace
} // namespace quillet::test
