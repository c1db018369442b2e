// SPDX-License-Identifier: GPL-3.0-or-later
// Watch mode with a clock the test moves: a set copied in slowly starts a pass only once the tree
// has stayed still, files in directories that appear meanwhile count, a file whose time is recent
// holds the pass even without an event, and the countdown's end waits for the same stillness.
#include "control/watchedpasses.h"

#include "control/fakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

void Append(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << data;
}

struct WatchedPassesTest : ::testing::Test {
    ControllerFixture f;
    TempDir watched;
    Clock::time_point now = Clock::now();
    WatchedPasses watch{f.settings, f.controller, [this] { return now; }};

    void SetUp() override
    {
        f.settings.SetWatchMonitorDir(true);
        f.controller.MonitorBox().SetText(watched.Path());
    }
    void Wait(int seconds) { now += std::chrono::seconds(seconds); }
    // A pass that found nothing: the restart countdown is pending.
    void PassEnded()
    {
        if (f.jobs.scans.empty())
            f.controller.OnGo(true);
        f.controller.FinishPass();
        ASSERT_TRUE(f.controller.WaitingToRestart());
    }
    std::size_t Scans() const { return f.jobs.scans.size(); }
};

TEST_F(WatchedPassesTest, ASetCopiedInSlowlyStartsAPassOnlyOnceItHasSettled)
{
    PassEnded();
    watch.Tick();
    ASSERT_TRUE(watch.Watcher().Watching());
    EXPECT_FALSE(watch.Pending());

    // Each step: what arrives, then how long nothing happens before the next tick.
    const struct {
        const char* dir;
        const char* file;
        int quietSeconds;
        bool passStarts;
    } steps[] = {
        {"Movie", "Movie/movie.part01.rar", 20, false},
        {"Movie/Subs", "Movie/Subs/subs.rar", 29, false}, // a directory that appeared meanwhile
        {nullptr, "Movie/Subs/subs.rar", 25, false},        // still growing there
        {nullptr, nullptr, 4, false},
        {nullptr, nullptr, 2, true}, // 31 seconds still
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.file ? step.file : "(nothing)") + " +" + std::to_string(step.quietSeconds));
        if (step.dir)
            fs::create_directories(watched.File(step.dir));
        if (step.file)
            Append(watched.File(step.file), "more data");
        watch.Tick(); // the change is heard now
        Wait(step.quietSeconds);
        watch.Tick();
        EXPECT_EQ(Scans(), step.passStarts ? 2u : 1u);
    }
    EXPECT_EQ(f.controller.State(), ControllerState::Processing);
    EXPECT_FALSE(f.controller.VerifyOnly());
    EXPECT_EQ(f.jobs.scans.back(), watched.Path());
    EXPECT_FALSE(watch.Pending());

    // Nothing changed since: the next pass is the countdown's.
    PassEnded();
    Wait(600);
    watch.Tick();
    EXPECT_EQ(Scans(), 2u);
}

TEST_F(WatchedPassesTest, ARecentlyModifiedFileHoldsThePassWithoutAnEvent)
{
    PassEnded();
    watch.Tick();
    const std::string file = watched.File("a.rar");
    WriteFile(file, "data");
    watch.Tick();
    Wait(31);
    // Written where no event reached us (another machine, lost events): only its time tells.
    const auto recent = Clock::to_time_t(now - std::chrono::seconds(5));
    const struct timespec times[2] = {{recent, 0}, {recent, 0}}; // both times: no modify event
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    watch.Tick();
    EXPECT_EQ(Scans(), 1u) << "a.rar was modified 5 seconds ago";
    Wait(24);
    watch.Tick();
    EXPECT_EQ(Scans(), 1u);
    Wait(1);
    watch.Tick();
    EXPECT_EQ(Scans(), 2u);
}

TEST_F(WatchedPassesTest, TheCountdownsEndWaitsForStillnessOnlyInWatchMode)
{
    f.settings.SetRestartDelay("0");
    f.controller.SetRestartHold([this] { return watch.HoldRestart(); });
    for (const bool watching : {true, false}) {
        SCOPED_TRACE(watching ? "watching" : "not watching");
        f.settings.SetWatchMonitorDir(watching);
        PassEnded();
        const std::size_t before = Scans();
        watch.Tick();
        WriteFile(watched.File(watching ? "a.rar" : "b.rar"), "data");
        f.controller.OnTimer(); // the countdown has run out
        if (!watching) {
            EXPECT_EQ(Scans(), before + 1);
            continue;
        }
        EXPECT_EQ(Scans(), before);
        EXPECT_EQ(f.controller.State(), ControllerState::CountingDown);
        EXPECT_EQ(f.controller.StatusText(), "Waiting for changes to settle");
        Wait(29);
        f.controller.OnTimer();
        EXPECT_EQ(Scans(), before);
        Wait(2);
        f.controller.OnTimer();
        EXPECT_EQ(Scans(), before + 1);
        EXPECT_EQ(f.controller.State(), ControllerState::Processing);
    }
}

TEST_F(WatchedPassesTest, NoPassStartsWhileOneRunsIsPausedOrWatchModeIsOff)
{
    f.controller.OnGo(true); // a pass runs: changes wait for its end
    watch.Tick();
    WriteFile(watched.File("a.rar"), "data");
    watch.Tick();
    Wait(60);
    watch.Tick();
    EXPECT_EQ(Scans(), 1u);
    EXPECT_TRUE(watch.Pending());

    PassEnded();
    f.controller.OnGo(); // pause the countdown
    watch.Tick();
    EXPECT_EQ(Scans(), 1u);
    f.controller.OnGo(); // continue

    f.settings.SetWatchMonitorDir(false);
    watch.Tick();
    EXPECT_FALSE(watch.Watcher().Watching());
    EXPECT_FALSE(watch.Pending());
    EXPECT_EQ(Scans(), 1u);

    watch.Force(true); // the console's switch, whatever the setting
    watch.Tick();
    WriteFile(watched.File("b.rar"), "data");
    watch.Tick();
    Wait(31);
    watch.Tick();
    EXPECT_EQ(Scans(), 2u);
}

TEST_F(WatchedPassesTest, AClockSetBackDoesNotHoldThePassForHours)
{
    PassEnded();
    watch.Tick();
    WriteFile(watched.File("a.rar"), "data");
    watch.Tick();
    now -= std::chrono::hours(2);
    watch.Tick();
    EXPECT_EQ(Scans(), 2u);
}

} // namespace
} // namespace quillet::test
