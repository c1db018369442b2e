// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor-tree watcher with real inotify: directories that appear are watched, hidden ones are
// not entered, lost events lead to a walk that finds what was made meanwhile, and the newest
// modification time of a tree. Each wait is a hang guard, not a measure.
#include "platform/dirwatcher.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr int kHangGuardMs = 5000;

void SetModified(const std::string& path, Clock::time_point when)
{
    const auto since = when.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(secs.count()),
                                       static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Takes events until one reports a change, as the owner's ticks would.
DirChange NextChange(DirWatcher& watcher)
{
    return watcher.ReadEvents(kHangGuardMs);
}

TEST(DirWatcher, FilesInDirectoriesThatAppearLaterAreSeen)
{
    TempDir dir;
    const Clock::time_point stamp = Clock::now() + std::chrono::hours(1);
    DirWatcher watcher([&] { return stamp; });
    ASSERT_TRUE(watcher.Start(dir.Path(), true));
    EXPECT_EQ(watcher.WatchedDirectories(), 1u);
    EXPECT_FALSE(watcher.ReadEvents().changed) << "nothing happened yet";

    // Made in one go: the inner levels exist before the watcher hears of the outer one.
    fs::create_directories(dir.File("Show/Season 1/CD1"));
    fs::create_directories(dir.File(".incomplete/part"));
    const DirChange made = NextChange(watcher);
    EXPECT_TRUE(made.changed);
    EXPECT_FALSE(made.rescanned);
    EXPECT_EQ(made.when, stamp);
    while (watcher.ReadEvents(100).changed) {
    }
    EXPECT_EQ(watcher.WatchedDirectories(), 4u) << "root, Show, Season 1, CD1; not the hidden one";

    for (const char* file : {"Show/Season 1/CD1/e01.rar", "Show/e.par2"}) {
        SCOPED_TRACE(file);
        WriteFile(dir.File(file), "data");
        EXPECT_TRUE(NextChange(watcher).changed);
        while (watcher.ReadEvents(100).changed) {
        }
    }
    WriteFile(dir.File(".incomplete/part/x.rar"), "data");
    EXPECT_FALSE(watcher.ReadEvents(200).changed) << "hidden directories are not entered";

    fs::remove_all(dir.File("Show/Season 1"));
    EXPECT_TRUE(NextChange(watcher).changed);
    while (watcher.ReadEvents(100).changed) {
    }
    EXPECT_EQ(watcher.WatchedDirectories(), 2u);
}

TEST(DirWatcher, WithoutRecursionOnlyTheRootIsWatched)
{
    TempDir dir;
    fs::create_directories(dir.File("sub"));
    DirWatcher watcher;
    ASSERT_TRUE(watcher.Start(dir.Path(), false));
    EXPECT_EQ(watcher.WatchedDirectories(), 1u);
    WriteFile(dir.File("sub/a.rar"), "data");
    EXPECT_FALSE(watcher.ReadEvents(200).changed);
    WriteFile(dir.File("a.rar"), "data");
    EXPECT_TRUE(NextChange(watcher).changed);
    EXPECT_FALSE(watcher.Start(dir.File("missing"), true));
    EXPECT_FALSE(watcher.Watching());
}

TEST(DirWatcher, LostEventsWalkTheTreeAgain)
{
    TempDir dir;
    DirWatcher watcher;
    ASSERT_TRUE(watcher.Start(dir.Path(), true));
    // More events than the kernel queues by default (16384) while nobody reads; a directory made
    // amid them is found by the walk.
    const std::string churn = dir.File("churn");
    for (int i = 0; i < 9000; ++i) {
        WriteFile(churn, "x");
        fs::remove(churn);
        if (i == 4500)
            fs::create_directories(dir.File("arrived/inner"));
    }
    bool rescanned = false;
    for (DirChange change = NextChange(watcher); change.changed; change = watcher.ReadEvents(100))
        rescanned = rescanned || change.rescanned;
    ASSERT_TRUE(rescanned) << "the queue did not overflow; is max_queued_events raised here?";
    EXPECT_EQ(watcher.WatchedDirectories(), 3u);
    WriteFile(dir.File("arrived/inner/late.rar"), "data");
    EXPECT_TRUE(NextChange(watcher).changed);
}

TEST(DirWatcher, NewestModificationSkipsHiddenDirectoriesAndFutureTimes)
{
    TempDir dir;
    const Clock::time_point now = Clock::now();
    const auto ago = [&](int seconds) { return now - std::chrono::seconds(seconds); };
    fs::create_directories(dir.File("sub"));
    fs::create_directories(dir.File(".hidden"));
    EXPECT_FALSE(NewestModification(dir.Path(), true, now)) << "no file yet";
    const struct {
        const char* file;
        Clock::time_point modified;
    } files[] = {
        {"a.rar", ago(100)}, {"sub/b.rar", ago(40)}, {".hidden/c.rar", ago(5)}, {"d.rar", now + std::chrono::hours(2)},
    };
    for (const auto& f : files) {
        WriteFile(dir.File(f.file), "data");
        SetModified(dir.File(f.file), f.modified);
    }
    EXPECT_EQ(NewestModification(dir.Path(), true, now), ago(40));
    EXPECT_EQ(NewestModification(dir.Path(), false, now), ago(100));
}

} // namespace
} // namespace quillet::test
