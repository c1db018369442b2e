// SPDX-License-Identifier: GPL-3.0-or-later
// The named lock that guards the trace log across threads and processes.
#include "platform/namedlock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillet::test {
namespace {

// Contends for NamedLock through separate objects that share nothing but a name, within a thread,
// between threads and across a fork. Acquire takes a limit on the wait and returns whether the
// lock was obtained. Each test uses names of its own, so none depends on what another left behind.
TEST(NamedLock, OneHolderAtATime)
{
    NamedLock first("quillet_test_lock");
    NamedLock second("quillet_test_lock");
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    EXPECT_TRUE(first.Acquire(1000));
    EXPECT_FALSE(second.Acquire(50)) << "held by the other handle";
    first.Release();
    EXPECT_TRUE(second.Acquire(1000));
    second.Release();
}

TEST(NamedLock, OtherNamesAreOtherLocks)
{
    NamedLock a("quillet_test_lock_a");
    NamedLock b("quillet_test_lock_b");
    EXPECT_TRUE(a.Acquire(1000));
    // The first lock is still held here, so this would fail if both names led to one lock.
    EXPECT_TRUE(b.Acquire(1000));
}

TEST(NamedLock, ReleaseWithoutHoldingAndTwiceIsHarmless)
{
    NamedLock lock("quillet_test_lock_c");
    lock.Release();
    EXPECT_TRUE(lock.Acquire(1000));
    lock.Release();
    lock.Release();
    // A separate object shows that the lock itself is free after the double release, not just that
    // the first object believes so.
    NamedLock other("quillet_test_lock_c");
    EXPECT_TRUE(other.Acquire(1000));
}

TEST(NamedLock, AWaiterGetsTheLockWhenItIsReleased)
{
    NamedLock holder("quillet_test_lock_d");
    ASSERT_TRUE(holder.Acquire(1000));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        NamedLock lock("quillet_test_lock_d");
        got = lock.Acquire(10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This holds even if the waiter has not started yet, so slow scheduling cannot break it. The
    // check after join is certain to see the stored result.
    EXPECT_FALSE(got);
    holder.Release();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(NamedLock, AnotherProcessWaitsToo)
{
    NamedLock holder("quillet_test_lock_e");
    ASSERT_TRUE(holder.Acquire(1000));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child contends through an object of its own, not the inherited holder. Exit status 0
        // means it was refused, and _exit skips the destructors of what it inherited.
        NamedLock lock("quillet_test_lock_e");
        ::_exit(lock.Acquire(50) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got a lock this process holds";
}

TEST(NamedLock, ADirectoryThatCannotHoldTheFileGivesAClosedLock)
{
    NamedLock lock("no-such-dir/quillet_test_lock");
    EXPECT_FALSE(lock.IsOpen());
    EXPECT_FALSE(lock.Acquire(10));
}

} // namespace
} // namespace quillet::test
