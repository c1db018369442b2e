// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace quillet {

// A timer that calls back on the UI thread every `periodMs` while started.
class RepeatingTimer {
public:
    RepeatingTimer(int periodMs, std::function<void()> onTick);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void Start();
    void Stop();

private:
    std::unique_ptr<QTimer> m_timer;
};

} // namespace quillet
