// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/progresspacer.h"

#include <cmath>

namespace quillet {

namespace {

// Decides when a set's progress earns a new line, and measures how fast it moves. Step turns a
// percentage into a bucket from 0 to 10 (47.3 gives 4; NaN and negatives give 0), which Due
// compares with the set's previous one.
int Step(double percent)
{
    if (!(percent > 0))
        return 0;
    return percent >= 100 ? 10 : static_cast<int>(std::floor(percent / 10));
}

} // namespace

bool ProgressPacer::Due(const std::string& set, double percent, Clock::time_point now)
{
    const int step = Step(percent);
    const auto found = m_sets.find(set);
    if (found == m_sets.end()) {
        m_sets[set] = State{step, now};
        return true;
    }
    State& state = found->second;
    const bool due = step > state.step || now - state.lastLine >= kInterval;
    state.step = step; // a step lower than before: the work started over
    if (due)
        state.lastLine = now;
    return due;
}

void ProgressRate::Add(const std::string& phase, double percent, Clock::time_point now)
{
    if (!m_started || phase != m_phase || percent < m_lastPercent) {
        m_started = true;
        m_phase = phase;
        m_startPercent = percent;
        m_start = now;
        // Keeps the old phase's rate from showing until a new second is measured.
        m_rate = -1;
    }
    m_lastPercent = percent;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // Going from 20 to 26 percent in 3 s gives 2.
    if (seconds >= 1)
        m_rate = (percent - m_startPercent) / seconds;
}

} // namespace quillet
