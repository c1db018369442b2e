// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/threadmailbox.h"

#include "platform/system.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace quillet {

namespace {

// Passes integer messages between threads through one queue per thread id. Posting and waiting
// both look the box up in a registry that creates it on first use, so a message posted before its
// receiver waits is kept. The registry lock covers just the lookup; each box's own mutex guards
// its queue.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<int> messages;
};

std::mutex g_registryMutex;
std::map<int, std::shared_ptr<Mailbox>> g_registry;

std::shared_ptr<Mailbox> BoxOf(int threadId)
{
    std::lock_guard lock(g_registryMutex);
    auto& box = g_registry[threadId];
    if (!box)
        box = std::make_shared<Mailbox>();
    return box;
}

} // namespace

void PostThreadMessage(int threadId, int message)
{
    const auto box = BoxOf(threadId);
    {
        std::lock_guard lock(box->mutex);
        box->messages.push_back(message);
    }
    box->arrived.notify_all();
}

void WaitForThreadMessage(int message)
{
    const auto box = BoxOf(CurrentThreadId());
    std::unique_lock lock(box->mutex);
    for (;;) {
        while (!box->messages.empty()) {
            const int next = box->messages.front();
            box->messages.pop_front();
            if (next == message)
                return;
        }
        // Waiting releases the box's mutex so that a sender can post; the outer loop checks the
        // queue again after a spurious wakeup.
        box->arrived.wait(lock);
    }
}

} // namespace quillet
