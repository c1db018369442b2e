// SPDX-License-Identifier: GPL-3.0-or-later
// Calls carried to the UI thread (the Qt application object's thread), and the repeating timer.
#include "platform/repeatingtimer.h"
#include "platform/system.h"
#include "platform/uithread.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillet::test {
namespace {

// Runs the event loop until fn has been posted and run, or a generous bound for a hang.
void RunLoop()
{
    // The guard ends the loop with 2 while a passing test ends it with 0, so the exit code tells a
    // hang from a finished test. A failed assertion here returns from RunLoop, not from its
    // caller.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(2); });
    ASSERT_EQ(QCoreApplication::exec(), 0) << "the loop was ended by the hang guard";
}

TEST(UiThreadWithoutApplication, PostIsDroppedAndRunRunsInPlace)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    bool posted = false;
    PostToUiThread([&] { posted = true; });
    EXPECT_FALSE(posted);
    int ranOn = 0;
    std::thread worker([&] { RunOnUiThread([&] { ranOn = CurrentThreadId(); }); });
    // Read before the join, since a joined std::thread no longer has an id.
    const std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_NE(ranOn, 0);
    EXPECT_NE(ranOn, CurrentThreadId()) << "on the calling thread, thread " << workerId;
}

struct UiThread : ::testing::Test {
    // QCoreApplication keeps references to argc and argv, so they are declared before app and
    // outlive it.
    int argc = 1;
    char name[16] = "test_platform";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

TEST_F(UiThread, PostedCallsRunLaterOnTheUiThreadInOrder)
{
    const int ui = CurrentThreadId();
    std::vector<std::string> ran;
    std::vector<int> threads;
    std::thread worker([&] {
        // what is copied because the loop has moved on by the time the call runs. The exit is
        // posted last, so the three calls come before it.
        for (const char* what : {"one", "two", "three"})
            PostToUiThread([&, what] {
                ran.push_back(what);
                threads.push_back(CurrentThreadId());
            });
        PostToUiThread([] { QCoreApplication::exit(0); });
    });
    // Joining first puts all four calls in the queue while no loop is running, which gives the
    // empty check its meaning.
    worker.join();
    EXPECT_TRUE(ran.empty()) << "nothing runs before the loop does";
    RunLoop();
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(threads, (std::vector<int>{ui, ui, ui}));
}

TEST_F(UiThread, RunOnUiThreadWaitsForTheAnswer)
{
    const int ui = CurrentThreadId();
    int ranOn = 0;
    int answer = 0;
    std::thread worker([&] {
        RunOnUiThread([&] {
            ranOn = CurrentThreadId();
            answer = 42;
        });
        const int seen = answer; // set before RunOnUiThread returned
        PostToUiThread([seen] { QCoreApplication::exit(seen == 42 ? 0 : 1); });
    });
    // The loop has to run before the join: the worker is blocked until the UI thread has run its
    // call, so joining first would deadlock.
    RunLoop();
    worker.join();
    EXPECT_EQ(ranOn, ui);
}

TEST_F(UiThread, RunOnUiThreadFromTheUiThreadRunsAtOnce)
{
    bool ran = false;
    RunOnUiThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(UiThread, RepeatingTimerTicksUntilStopped)
{
    int ticks = 0;
    // With >= instead of ==, the fourth tick, after the restart, ends the loop too.
    RepeatingTimer timer(5, [&] {
        if (++ticks >= 3)
            QCoreApplication::exit(0);
    });
    timer.Start();
    RunLoop();
    timer.Stop();
    EXPECT_EQ(ticks, 3);

    // Stopped: the loop runs a while and no tick comes.
    QTimer::singleShot(60, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_EQ(ticks, 3);

    // Started again it ticks again.
    timer.Start();
    RunLoop();
    EXPECT_GE(ticks, 4);
}

} // namespace
} // namespace quillet::test
