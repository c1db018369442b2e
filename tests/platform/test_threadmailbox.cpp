// SPDX-License-Identifier: GPL-3.0-or-later
// The per-thread mailbox the scanner waits on for the window's acknowledgement.
#include "platform/system.h"
#include "platform/threadmailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillet::test {
namespace {

constexpr int kAck = 1025;

TEST(ThreadMailbox, AMessagePostedBeforeTheWaitIsNotLost)
{
    PostThreadMessage(CurrentThreadId(), kAck);
    WaitForThreadMessage(kAck); // returns at once; a hang here is the fault
    SUCCEED();
}

TEST(ThreadMailbox, OtherMessagesAreDiscardedOnTheWay)
{
    const int self = CurrentThreadId();
    PostThreadMessage(self, 7);
    PostThreadMessage(self, kAck);
    PostThreadMessage(self, kAck + 1);
    WaitForThreadMessage(kAck);
    // The 7 is gone; the later message still waits in the box.
    PostThreadMessage(self, kAck);
    WaitForThreadMessage(kAck + 1);
    WaitForThreadMessage(kAck);
    SUCCEED();
}

TEST(ThreadMailbox, AWaitingThreadWakesOnlyForItsMessage)
{
    std::atomic<int> id{0};
    std::atomic<bool> woke{false};
    std::thread scanner([&] {
        id = CurrentThreadId();
        WaitForThreadMessage(kAck);
        woke = true;
    });
    while (id == 0)
        std::this_thread::yield();
    PostThreadMessage(id, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke) << "another message does not end the wait";
    PostThreadMessage(id, kAck);
    scanner.join();
    EXPECT_TRUE(woke);
}

TEST(ThreadMailbox, BoxesAreKeptApartByThread)
{
    std::atomic<int> id{0};
    std::atomic<bool> go{false};
    std::thread other([&] {
        id = CurrentThreadId();
        while (!go)
            std::this_thread::yield();
        WaitForThreadMessage(kAck);
    });
    while (id == 0)
        std::this_thread::yield();
    EXPECT_NE(id.load(), CurrentThreadId());
    PostThreadMessage(CurrentThreadId(), kAck); // mine, not the other thread's
    PostThreadMessage(id, kAck);
    go = true;
    other.join();
    WaitForThreadMessage(kAck);
    SUCCEED();
}

} // namespace
} // namespace quillet::test
