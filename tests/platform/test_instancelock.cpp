// SPDX-License-Identifier: GPL-3.0-or-later
// One process at a time per directory: the lock follows the directory, not its spelling, and
// whoever is refused learns which process holds it.
#include "platform/instancelock.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Takes locks on directories inside a TempDir and reads the outcome from the return value: 0 means
// the caller now holds the lock, otherwise it is the process id of the holder. A second
// InstanceLock object is refused even within one process, so several tests expect their own id,
// while the fork test expects the child's. ClaimDirectory holds its lock beyond the call, so its
// effect is probed with separate InstanceLock objects.
TEST(InstanceLock, TheSecondHolderLearnsTheFirstOnesProcess)
{
    TempDir dir;
    fs::create_directories(dir.File("dl/sub"));
    fs::create_directory_symlink(dir.File("dl"), dir.File("alias"));
    InstanceLock first(dir.File("dl"));
    ASSERT_EQ(first.TryAcquire(), 0);
    EXPECT_EQ(first.TryAcquire(), 0) << "holding it again is fine";
    // A trailing slash, a detour through sub and a symlink all lead to dl, so each must give the
    // same lock file and a refusal.
    for (const std::string& spelling : {dir.File("dl/"), dir.File("dl/sub/.."), dir.File("alias")}) {
        InstanceLock second(spelling);
        EXPECT_EQ(second.File(), first.File()) << spelling;
        EXPECT_EQ(second.TryAcquire(), ::getpid()) << spelling;
    }
    InstanceLock other(dir.File("dl/sub"));
    EXPECT_EQ(other.TryAcquire(), 0) << "another directory has a lock of its own";
    // The file holds the id as decimal text and a newline, and the refused attempts above must
    // have left it intact.
    EXPECT_EQ(ReadFile(first.File()), std::to_string(::getpid()) + "\n");
}

TEST(InstanceLock, ALockIsFreeOnceItsHolderIsGone)
{
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        InstanceLock lock(dir.Path());
        const char held = lock.TryAcquire() == 0 ? 'y' : 'n';
        [[maybe_unused]] const auto n = ::write(ready[1], &held, 1);
        ::pause();
        std::_Exit(0);
    }
    char held = 0;
    // Blocks until the child has tried the lock; otherwise the parent could get there first and
    // see 0 instead of the child's id.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    InstanceLock lock(dir.Path());
    EXPECT_EQ(lock.TryAcquire(), child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL runs no destructors and waitpid has seen the child end, so 0 here shows that the
    // lock goes with the process and needs no cleanup by it. The object refused earlier can simply
    // try again.
    EXPECT_EQ(lock.TryAcquire(), 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(InstanceLock, LivesInTheRuntimeDirectoryElseTheTemporaryOne)
{
    TempDir dir;
    // The variable must be set before the test runs, as a std::string cannot be built from null.
    // The copy is what restores it after the unset below.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(fs::path(InstanceLock(dir.Path()).File()).parent_path(), fs::path(runtime));
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string fallback = InstanceLock(dir.Path()).File();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(fs::path(fallback).parent_path(), fs::path(std::getenv("TMPDIR")));
    EXPECT_NE(fallback.find("quillet"), std::string::npos) << fallback;
}

// The process-wide claim a front-end takes when a pass starts: one directory at a time.
TEST(InstanceLock, AClaimMovesWithTheDirectory)
{
    TempDir dir;
    fs::create_directories(dir.File("a"));
    fs::create_directories(dir.File("b"));
    EXPECT_EQ(ClaimDirectory(dir.File("a")), 0);
    EXPECT_EQ(ClaimDirectory(dir.File("a/")), 0);
    EXPECT_EQ(InstanceLock(dir.File("a")).TryAcquire(), ::getpid());
    EXPECT_EQ(ClaimDirectory(dir.File("b")), 0);
    // The temporary gets the lock and gives it up at the end of the statement, which leaves it
    // free for held below.
    EXPECT_EQ(InstanceLock(dir.File("a")).TryAcquire(), 0) << "the first directory was given up";
    InstanceLock held(dir.File("a"));
    ASSERT_EQ(held.TryAcquire(), 0);
    EXPECT_EQ(ClaimDirectory(dir.File("a")), ::getpid());
    EXPECT_EQ(InstanceLock(dir.File("b")).TryAcquire(), ::getpid()) << "a refused claim keeps the old one";
}

} // namespace
} // namespace quillet::test
