// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// One program run without a shell: the arguments go to it as they are, bytes included.
struct ChildRequest {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH when it holds no '/'
    std::string directory;          // working directory; empty keeps the caller's
    std::vector<std::pair<std::string, std::string>> environment; // set over the caller's own
    std::string input;              // written to standard input, which is then closed
    std::chrono::milliseconds timeout{300000};
};

struct ChildResult {
    bool started = false;
    int startError = 0;  // errno when it could not be started
    bool timedOut = false; // its process group was killed at the time limit
    int exitStatus = -1; // when it exited
    int signal = 0;      // when a signal ended it
};

// Runs the program to its end (or the time limit), blocking the calling thread. Each line it
// writes to standard output or error is handed to `line` without its line end (a last line
// without one too); at most `maxLineBytes` of a line are kept. The program runs in a process group
// of its own, so that the time limit ends whatever it started as well.
ChildResult RunChild(const ChildRequest& request, const std::function<void(const std::string&)>& line,
                     std::size_t maxLineBytes = 4096);

} // namespace quillet
