// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/messages.h"

#include <chrono>
#include <functional>
#include <vector>

namespace quillet::test {

// Stands in for the main window: installs a queue as the report target, and collects what arrives
// while a background job runs, acknowledging found sets as the window would.
class WindowQueue {
public:
    WindowQueue();
    ~WindowQueue();

    // Runs job on a thread and collects every message until it has returned and the queue is dry.
    std::vector<Message> Collect(const std::function<void()>& job);

    // The texts of the messages of one kind, for short assertions: "key|text" for key/text
    // reports, the name for found sets, the text for done reports and errors.
    static std::vector<std::string> Texts(const std::vector<Message>& messages, MessageId id);

    MessageQueue queue;
};

} // namespace quillet::test
