// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/childprocess.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quillet {

// Runs the user's programs one at a time, in the order they were queued, on a thread of its own,
// so that a slow program never holds up the processing of the next set. What a program says and
// how it ended come back through `report`, on that thread; the caller carries them to where they
// belong. Nothing waits for the thread at exit: a program that still runs then is left to its
// time limit, and nothing of this object is touched after it has gone.
class CommandQueue {
public:
    struct Job {
        std::string label;  // the setting's name, for the lines about it
        std::string key;    // the row the lines belong to; empty for a pass
        ChildRequest request;
    };
    // One line for `key`: a line of the program's output, or how it ended.
    using Report = std::function<void(const std::string& key, const std::string& line)>;

    // `finished` is called, on the queue's thread, after each job's last report.
    CommandQueue(Report report, std::function<void()> finished);
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    void Add(Job job);

    struct Shared; // what the queue's thread shares with the object

private:
    std::shared_ptr<Shared> m_shared;
};

// How a program ended, as a detail line; empty for an exit with status 0.
std::string EndLine(const std::string& label, const ChildResult& result, long long timeoutSeconds);

} // namespace quillet
