// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/windowqueue.h"

#include "app/reports.h"
#include "platform/threadmailbox.h"

#include <atomic>
#include <thread>

namespace quillet::test {

WindowQueue::WindowQueue()
{
    SetMainWindow(&queue);
}

WindowQueue::~WindowQueue()
{
    SetMainWindow(nullptr);
}

std::vector<Message> WindowQueue::Collect(const std::function<void()>& job)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        job();
        done = true;
    });
    std::vector<Message> messages;
    for (;;) {
        // The 20 ms limit lets the loop notice a finished job even if no further message arrives.
        auto message = queue.WaitTake(std::chrono::milliseconds(20));
        if (!message) {
            if (done)
                break;
            continue;
        }
        if (message->id == MessageId::FoundPar)
            PostThreadMessage(static_cast<int>(message->wParam), kFoundSetAcknowledgement);
        messages.push_back(std::move(*message));
    }
    // A message can arrive between the timed-out wait and the check of done, so the queue is
    // emptied once more after the join.
    worker.join();
    while (auto late = queue.TryTake())
        messages.push_back(std::move(*late));
    return messages;
}

std::vector<std::string> WindowQueue::Texts(const std::vector<Message>& messages, MessageId id)
{
    std::vector<std::string> texts;
    for (const Message& m : messages) {
        if (m.id != id)
            continue;
        if (const auto* report = std::get_if<KeyTextReport>(&m.payload))
            texts.push_back(report->key + "|" + report->text);
        else if (const auto* done = std::get_if<DoneReport>(&m.payload))
            texts.push_back(done->key + "|" + done->text);
        else if (const auto* set = std::get_if<std::unique_ptr<WorkSet>>(&m.payload))
            texts.push_back((*set)->name);
        else if (const auto* text = std::get_if<std::string>(&m.payload))
            texts.push_back(*text);
        else
            texts.push_back(MessageName(m.id));
    }
    return texts;
}

} // namespace quillet::test
