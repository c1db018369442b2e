// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace quillet {

// Decides which progress reports of a set deserve a line of their own where lines cannot be
// overwritten (a pipe, a log): the first one, each one that reaches a new ten-percent step, and
// one at least every ten seconds while reports keep coming; none else. A set whose progress starts
// over (the next phase of its work) goes through its steps again.
class ProgressPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{10};

    bool Due(const std::string& set, double percent, Clock::time_point now);
    void Forget(const std::string& set) { m_sets.erase(set); }

private:
    struct State {
        int step = 0;
        Clock::time_point lastLine;
    };
    std::map<std::string, State> m_sets;
};

// Progress per second of one set, measured from the start of its current phase.
class ProgressRate {
public:
    using Clock = std::chrono::steady_clock;

    // Takes a report; `phase` changes (a new status) start the measurement again.
    void Add(const std::string& phase, double percent, Clock::time_point now);
    // Percent per second, or a negative value while less than a second has been measured.
    double PercentPerSecond() const { return m_rate; }

private:
    std::string m_phase;
    double m_startPercent = 0;
    double m_lastPercent = 0;
    Clock::time_point m_start;
    double m_rate = -1;
    bool m_started = false;
};

} // namespace quillet
