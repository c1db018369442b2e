// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's visible states (Idle, Running, Paused, Countdown) and their transitions.
#include "control/fakes.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillet::test {
namespace {

// Showing the window in SetUp puts each test in the idle state. Tests that must change a setting
// before that build their own ControllerFixture.
class ControllerStates : public ::testing::Test, public ControllerFixture {
protected:
    void SetUp() override { controller.OnFirstShow(); }

    // Calls the timer handler directly, so a countdown of minutes passes without waiting. One call
    // stands for one second.
    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            controller.OnTimer();
    }
};

TEST_F(ControllerStates, FirstShowIsIdleAndRunsTheVersionCheck)
{
    EXPECT_EQ(view.caption, "&Go");
    EXPECT_EQ(view.statusText, "Press Go to Process");
    EXPECT_FALSE(view.animate);
    EXPECT_EQ(view.versionChecks, 1);
    EXPECT_TRUE(jobs.scans.empty());
}

// Does not use the class above, because the request has to be stored before the window is first
// shown.
TEST(ControllerFirstShow, GoOnLoadStartsAFullRunWithoutAsking)
{
    ControllerFixture f;
    f.settings.SetGoOnLoad();
    f.controller.OnFirstShow();
    EXPECT_TRUE(f.view.questions.empty());
    EXPECT_EQ(f.view.versionChecks, 0);
    EXPECT_FALSE(f.controller.VerifyOnly());
    EXPECT_EQ(f.view.caption, "&Pause");
    EXPECT_EQ(f.view.statusText, "Processing");
    EXPECT_TRUE(f.view.animate);
    ASSERT_EQ(f.jobs.scans.size(), 1u);
    // Taking the request also clears it, so false here means the controller has already used it
    // up.
    EXPECT_FALSE(f.settings.TakeGoOnLoad()) << "the request is one-shot";
}

// An answer holds whether the box was confirmed, which button was chosen, and the tick for not
// asking again. Button 1 verifies only, button 2 runs in full. The tick counts just for a
// confirmed answer: cancelling with it set starts no scan and the question comes again next time.
TEST_F(ControllerStates, GoAsksTheVerifyOnlyQuestion)
{
    struct Case {
        AskAnswer answer;
        bool started;
        bool verifyOnly;
        bool askAgain;
    };
    const Case cases[] = {
        {{true, 1, false}, true, true, true},   // Yes
        {{true, 2, true}, true, false, false},  // No, do not ask again
        {{false, 0, true}, false, false, true}, // Cancel with the box ticked changes nothing
    };
    for (const Case& c : cases) {
        ControllerFixture f;
        f.controller.OnFirstShow();
        f.view.answer = c.answer;
        f.controller.OnGo();
        ASSERT_EQ(f.view.questions.size(), 1u);
        EXPECT_EQ(f.view.questions[0].title, " Go");
        EXPECT_EQ(f.view.questions[0].question,
                  "Do you want to verify files only?\nSelect No to repair and extract files also.");
        EXPECT_EQ(f.view.questions[0].firstButton, "&Yes");
        EXPECT_EQ(f.view.questions[0].secondButton, "&No");
        EXPECT_EQ(f.jobs.scans.size(), c.started ? 1u : 0u);
        EXPECT_EQ(f.view.caption, c.started ? "&Pause" : "&Go");
        EXPECT_EQ(f.controller.VerifyOnly(), c.verifyOnly);
        // A pass that only verifies renames nothing, not even volumes found by their bytes.
        if (c.started) {
            EXPECT_EQ(f.jobs.scanNamesVolumes, std::vector<bool>{!c.verifyOnly});
        }
        EXPECT_EQ(f.settings.AskVerifyOnly(), c.askAgain);
    }
}

TEST_F(ControllerStates, WithoutTheQuestionGoAlwaysStartsAFullRun)
{
    settings.SetAskVerifyOnly(false);
    controller.OnGo();
    EXPECT_TRUE(view.questions.empty());
    EXPECT_FALSE(controller.VerifyOnly());
    EXPECT_EQ(jobs.scans.size(), 1u);
}

TEST_F(ControllerStates, GoSavesTheHistoryAndTheMonitorDirectory)
{
    TempDir dirs;
    // The parent comes before its child, because each call creates a single level.
    for (const char* name : {"Incoming", "Incoming/movies", "b"})
        std::filesystem::create_directory(dirs.File(name));
    controller.MonitorBox().Add(dirs.File("Incoming/movies"));
    controller.MonitorBox().SetText(dirs.File("incoming"));
    // The folder is renamed to match the text typed above. A directory that does not exist would
    // not be remembered, so the prefix rule could not be seen.
    std::filesystem::rename(dirs.File("Incoming"), dirs.File("incoming"));
    controller.OnGo();
    // A prefix of an entry (ignoring case) is not added again.
    EXPECT_EQ(settings.ReadHistory(), (std::vector<std::string>{dirs.File("Incoming/movies")}));
    EXPECT_EQ(settings.MonitorDir(), dirs.File("incoming"));
    ASSERT_EQ(jobs.scans.size(), 1u);
    EXPECT_EQ(jobs.scans[0], dirs.File("incoming"));

    controller.OnGo(); // pause
    controller.OnGo(); // continue
    // The action is still the default, so this begins a countdown. The second call below runs
    // after the action has changed and brings the controller to idle, which makes the next OnGo a
    // real Go and not a pause or a stop.
    controller.FinishPass();
    controller.MonitorBox().SetText(dirs.File("b"));
    settings.SetDoneScan("Do Nothing");
    controller.FinishPass();
    controller.OnGo();
    // The newest directory stands first.
    EXPECT_EQ(settings.ReadHistory(), (std::vector<std::string>{dirs.File("b"), dirs.File("Incoming/movies")}));

    // A directory that is not there is scanned (the scan says it is invalid) but not remembered.
    controller.FinishPass();
    controller.MonitorBox().SetText(dirs.File("gone"));
    controller.OnGo();
    // The three Go starts. Pausing and continuing in between added no scan.
    ASSERT_EQ(jobs.scans.size(), 3u);
    EXPECT_EQ(jobs.scans[2], dirs.File("gone"));
    EXPECT_EQ(settings.ReadHistory(), (std::vector<std::string>{dirs.File("b"), dirs.File("Incoming/movies")}));
    EXPECT_EQ(settings.MonitorDir(), dirs.File("gone")) << "for this run";
    // A second store reads the file afresh, so this shows what was saved, while the line above
    // shows the value in memory.
    EXPECT_EQ(SettingsStore(settings.Path()).MonitorDir(), dirs.File("b")) << "stored";
}

// One button does all three steps, depending on the state: Go, then Pause, then Continue. The
// paused flag belongs to the fixture and shows that the request reaches the workers' side, not
// just the caption.
TEST_F(ControllerStates, PauseAndContinue)
{
    controller.OnGo();
    controller.OnGo();
    EXPECT_TRUE(paused);
    EXPECT_EQ(view.caption, "&Continue");
    EXPECT_EQ(view.statusText, "Paused");
    EXPECT_FALSE(view.animate);

    controller.OnGo();
    EXPECT_FALSE(paused);
    EXPECT_EQ(view.caption, "&Pause");
    EXPECT_EQ(view.statusText, "Processing");
    EXPECT_TRUE(view.animate);
    EXPECT_EQ(jobs.scans.size(), 1u) << "continue starts nothing new";
}

// The answer is given once, at Go. Continue does not ask again, so the choice has to survive the
// pause.
TEST_F(ControllerStates, AVerifyOnlyRunPausedAndContinuedStaysVerifyOnly)
{
    view.answer = {true, 1, false};
    controller.OnGo();
    controller.OnGo();
    controller.OnGo();
    EXPECT_TRUE(controller.VerifyOnly());
}

// The text shows the default 300 seconds minus the ticks so far: 299 after the first, 0 after 300.
// Zero is still displayed for a second, and the scan starts on tick 301.
TEST_F(ControllerStates, RestartCountdownWithTheDefaultDelay)
{
    controller.OnGo();
    controller.FinishPass();
    EXPECT_TRUE(controller.CountdownActive());
    EXPECT_TRUE(timer.running);
    EXPECT_EQ(view.caption, "&Pause") << "the caption changes on the first tick";

    Tick();
    EXPECT_EQ(view.caption, "&Stop");
    EXPECT_EQ(view.statusText, "Restarting in 299 second(s)");
    Tick(299);
    EXPECT_EQ(view.statusText, "Restarting in 0 second(s)");
    EXPECT_EQ(jobs.scans.size(), 1u);

    Tick();
    EXPECT_EQ(jobs.scans.size(), 2u);
    EXPECT_EQ(view.caption, "&Pause");
    EXPECT_EQ(view.statusText, "Processing");
    EXPECT_FALSE(controller.CountdownActive());
    EXPECT_FALSE(timer.running);
}

// The answer to the question holds for the pass it was given for. The restarted pass runs in full,
// and without asking, as nobody may be there to answer.
TEST_F(ControllerStates, ARestartedPassNeverVerifiesOnly)
{
    view.answer = {true, 1, false};
    // With a delay of 0 the first tick already starts the next pass.
    settings.SetRestartDelay("0");
    controller.OnGo();
    ASSERT_TRUE(controller.VerifyOnly());
    controller.FinishPass();
    Tick();
    EXPECT_FALSE(controller.VerifyOnly());
    EXPECT_EQ(view.questions.size(), 1u);
}

TEST(ControllerAlwaysVerifyOnly, EveryPassVerifiesOnlyWithoutAsking)
{
    struct Case {
        bool automatic;
        bool askSetting;
    };
    // An automatic start, a Go that would ask, and a Go with the question turned off.
    for (const Case& c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
        ControllerFixture f;
        f.settings.SetAskVerifyOnly(c.askSetting);
        f.settings.SetRestartDelay("0");
        f.view.answer = {true, 2, false}; // a question answered would choose the full run
        f.controller.SetAlwaysVerifyOnly(true);
        f.controller.OnFirstShow();
        f.controller.OnGo(c.automatic);
        EXPECT_TRUE(f.controller.VerifyOnly()) << c.automatic << c.askSetting;
        f.controller.FinishPass();
        f.controller.OnTimer();
        EXPECT_EQ(f.jobs.scans.size(), 2u);
        EXPECT_TRUE(f.controller.VerifyOnly()) << "a restarted pass too";
        EXPECT_TRUE(f.view.questions.empty());
        // The override must not leak into the stored choice about asking.
        EXPECT_EQ(f.settings.AskVerifyOnly(), c.askSetting);
    }
}

// The pass starts one tick after the count has reached 0, so the ticks are the delay plus one. For
// "2" the texts show 1 and 0 and the third tick scans; the default gives 301. "2 minutes" is not
// read as 2. An empty text turns restarting off, and the pass ends in idle.
TEST_F(ControllerStates, RestartDelayTexts)
{
    struct Case {
        const char* delay;
        int ticksToStart; // -1: no countdown at all
    };
    // A text that is no number of seconds counts down the default 300, not 0 seconds (a pass a second).
    const Case cases[] = {{"0", 1}, {"abc", 301}, {"2", 3}, {"2 minutes", 301}, {"", -1}};
    for (const Case& c : cases) {
        ControllerFixture f;
        f.settings.SetRestartDelay(c.delay);
        f.controller.OnFirstShow();
        f.controller.OnGo();
        f.controller.FinishPass();
        if (c.ticksToStart < 0) {
            EXPECT_FALSE(f.controller.CountdownActive()) << c.delay;
            EXPECT_EQ(f.view.caption, "&Go") << c.delay;
            EXPECT_EQ(f.view.statusText, "Press Go to Process") << c.delay;
            continue;
        }
        // Stops one tick short, to prove that the scan does not come early; the single tick after
        // the loop must bring it.
        for (int i = 1; i < c.ticksToStart; ++i)
            f.controller.OnTimer();
        EXPECT_EQ(f.jobs.scans.size(), 1u) << c.delay;
        f.controller.OnTimer();
        EXPECT_EQ(f.jobs.scans.size(), 2u) << c.delay;
    }
}

// The delay is read again while the countdown runs, so clearing it takes effect at the next tick
// instead of after the current wait.
TEST_F(ControllerStates, DelayClearedDuringTheCountdownEndsInIdle)
{
    controller.OnGo();
    controller.FinishPass();
    Tick();
    settings.SetRestartDelay("");
    Tick();
    EXPECT_FALSE(controller.CountdownActive());
    EXPECT_FALSE(timer.running);
    EXPECT_EQ(view.caption, "&Go");
    EXPECT_EQ(view.statusText, "Press Go to Process");
}

TEST_F(ControllerStates, PauseFreezesTheCountdownAndContinueResumesIt)
{
    controller.OnGo();
    controller.FinishPass();
    Tick(10);
    controller.OnGo(); // the caption reads &Stop now: Stop, not Pause
    EXPECT_EQ(view.caption, "&Go");

    // The stopped countdown is gone, so this starts a new pass and FinishPass begins a countdown
    // from the full delay.
    controller.OnGo();
    controller.FinishPass();
    Tick(10);
    // The pause message (low disk) pauses a countdown.
    controller.Dispatch(Message{MessageId::Pause, 0, {}});
    EXPECT_EQ(view.caption, "&Continue");
    EXPECT_FALSE(timer.running);
    EXPECT_TRUE(controller.CountdownActive());
    // The ticks are kept over the pause. The next one is the eleventh, and 300 minus 11 gives the
    // 289 below.
    EXPECT_EQ(controller.CountdownTicks(), 10);

    controller.OnGo();
    EXPECT_TRUE(timer.running);
    Tick();
    EXPECT_EQ(view.statusText, "Restarting in 289 second(s)");
}

// Stop is not a pause: the countdown is dropped and the paused flag stays off. The second half
// runs a new pass through Pause and Continue, because Continue resumes a countdown if there is one
// and must not find the stopped one.
TEST_F(ControllerStates, StopEndsTheCountdownForGood)
{
    controller.OnGo();
    controller.FinishPass();
    Tick();
    controller.OnGo();
    EXPECT_EQ(view.caption, "&Go");
    EXPECT_FALSE(paused);
    EXPECT_FALSE(timer.running);
    EXPECT_FALSE(controller.CountdownActive());
    EXPECT_EQ(view.statusText, "Press Go to Process");

    controller.OnGo(); // Go
    controller.OnGo(); // Pause
    controller.OnGo(); // Continue
    EXPECT_FALSE(timer.running);
    EXPECT_EQ(view.caption, "&Pause");
}

// FinishPass is called directly in place of a real end. Each action must have its own effect and
// no other, and all four leave the controller idle with the timer stopped, unlike Restart.
TEST_F(ControllerStates, WhenDoneScanningActions)
{
    struct Case {
        const char* action;
        int beeps;
        int shutdowns;
        int closed;
    };
    const Case cases[] = {
        {"Beep", 1, 0, 0},
        {"Shutdown System", 0, 1, 0},
        {"Close Quillet", 0, 0, 1},
        {"Do Nothing", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ControllerFixture f;
        f.settings.SetDoneScan(c.action);
        f.controller.OnFirstShow();
        f.controller.OnGo();
        f.controller.FinishPass();
        EXPECT_EQ(f.system.beeps, c.beeps) << c.action;
        EXPECT_EQ(f.system.shutdowns, c.shutdowns) << c.action;
        EXPECT_EQ(f.view.closed, c.closed) << c.action;
        EXPECT_FALSE(f.timer.running) << c.action;
        EXPECT_EQ(f.view.caption, "&Go") << c.action;
        EXPECT_EQ(f.view.statusText, "Press Go to Process") << c.action;
        EXPECT_TRUE(f.view.boxes.empty()) << c.action;
    }
    // A text is read as the options page shows it; one that names no action does nothing.
    for (const auto& [text, restarts] : {std::pair{"restart", true}, std::pair{"Later", false}}) {
        ControllerFixture f;
        f.settings.SetDoneScan(text);
        f.controller.OnFirstShow();
        f.controller.OnGo();
        f.controller.FinishPass();
        EXPECT_EQ(f.timer.running, restarts) << text;
        EXPECT_EQ(f.system.shutdowns + f.system.beeps + f.view.closed, 0) << text;
    }
}

// A set that ends before the scan has found the next one leaves no row to process; closing the
// program or the machine then would drop the sets the scan is still finding.
TEST_F(ControllerStates, ClosingAndShutdownWaitForTheScanToEnd)
{
    for (const char* action : {"Close Quillet", "Shutdown System"}) {
        ControllerFixture f;
        f.settings.SetDoneScan(action);
        f.settings.SetAskVerifyOnly(false);
        f.controller.OnFirstShow();
        f.controller.OnGo();
        f.jobs.scanRunning = true;
        // No row is waiting, which would normally end the pass. With the scan still running, the
        // action has to be held back.
        f.controller.ProcessNext(-1, false);
        EXPECT_EQ(f.view.closed + f.system.shutdowns, 0) << action;

        // The scan finds one more set, which runs, and then ends.
        f.AddSet("late.sfv");
        f.jobs.scanRunning = false;
        // The end of the scan looks for work first. It starts the late set, and the action then
        // has to wait for that set too.
        f.controller.ScanEnded();
        EXPECT_EQ(f.jobs.processRuns.size(), 1u) << action;
        EXPECT_EQ(f.view.closed + f.system.shutdowns, 0) << action;
    }
    // The same wait with nothing more found: the end of the scan now carries out the action that
    // was held back.
    for (const char* action : {"Close Quillet", "Shutdown System"}) {
        ControllerFixture f;
        f.settings.SetDoneScan(action);
        f.controller.OnFirstShow();
        f.controller.OnGo();
        f.jobs.scanRunning = true;
        f.controller.ProcessNext(-1, false);
        f.jobs.scanRunning = false;
        f.controller.ScanEnded();
        // One counter belongs to each action, so a sum of 1 means it happened exactly once.
        EXPECT_EQ(f.view.closed + f.system.shutdowns, 1) << action;
        EXPECT_EQ(f.view.caption, "&Go") << action;
    }
}

// The system's own reason is shown in the box. The pass has ended all the same, so the window
// returns to idle and does not stay waiting for the shutdown.
TEST_F(ControllerStates, AFailedShutdownRequestIsReported)
{
    settings.SetDoneScan("Shutdown System");
    system.shutdownWorks = false;
    controller.FinishPass();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0], "Quillet|Shutdown failed: " + system.shutdownFailure);
    EXPECT_EQ(view.caption, "&Go");
}

TEST_F(ControllerStates, RescanWhileBusyDoesNothing)
{
    settings.SetAskVerifyOnly(false);
    AddSet("a.sfv");
    // Finished, so it could be rescanned if the first row were not running.
    const int second = AddSet("b.sfv", StatusFinished);
    controller.ProcessNext(-1, false);
    ASSERT_TRUE(controller.Busy());
    ASSERT_EQ(jobs.processRuns.size(), 1u);

    controller.OnRescan(second);
    EXPECT_EQ(jobs.processRuns.size(), 1u);
    // The refused request must not leave the single-run mark behind, or the running pass would
    // stop after its current set.
    EXPECT_FALSE(controller.SingleRun());
}

// The middle of three rows is run by its index, although it is finished and another row is
// waiting. The mark for a single run makes its Done report end the pass where it would otherwise
// start c.sfv; the beep shows that the pass really ended.
TEST_F(ControllerStates, RescanRunsOneRowAndThenEndsThePass)
{
    settings.SetAskVerifyOnly(false);
    settings.SetDoneScan("Beep");
    AddSet("a.sfv", StatusFinished);
    const int row = AddSet("b.sfv", StatusFinished);
    AddSet("c.sfv");
    controller.OnRescan(row);
    ASSERT_EQ(jobs.processRuns, (std::vector<std::string>{"b.sfv"}));
    EXPECT_TRUE(controller.SingleRun());

    DeliverDone("b.sfv", "Done", false, StatusFinished);
    EXPECT_FALSE(controller.SingleRun());
    EXPECT_EQ(system.beeps, 1);
    EXPECT_EQ(jobs.processRuns.size(), 1u) << "the pending row waits for the next pass";
}

} // namespace
} // namespace quillet::test

namespace quillet::test {
namespace {

// The state is a value the front-end reads, not a caption it compares.
TEST_F(ControllerStates, EachStepNamesWhatTheControllerDoes)
{
    // Long enough for the countdown to be still active after the one tick below: it then stands at
    // 1.
    settings.SetRestartDelay("2");
    // Begins with the state before any step, so the list has one entry more than there are calls
    // to note.
    std::vector<ControllerState> seen{controller.State()};
    const auto note = [&] { seen.push_back(controller.State()); };
    controller.OnGo(); // a scan starts
    note();
    AddSet("a.par2");
    controller.ProcessNext(-1, false); // a set starts
    note();
    controller.OnGo(); // pause
    note();
    controller.OnGo(); // continue while a set runs
    note();
    DeliverDone("a.par2", "Done", false, StatusFinished); // nothing left: the countdown begins
    // Brings the countdown to its Stop caption, so that the last OnGo ends it.
    Tick();
    note();
    controller.OnGo(); // stop
    note();
    EXPECT_EQ(seen, (std::vector<ControllerState>{ControllerState::Idle, ControllerState::Scanning,
                                                  ControllerState::Processing, ControllerState::Paused,
                                                  ControllerState::Processing, ControllerState::CountingDown,
                                                  ControllerState::Idle}));
    // The caption is derived from the state, so the two cannot disagree.
    EXPECT_EQ(view.caption, GoCaption(controller.State()));
}

} // namespace
} // namespace quillet::test
