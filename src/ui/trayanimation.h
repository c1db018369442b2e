// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quillet::ui {

// Which picture the tray icon shows while a set is processed: the program icon until the first tick,
// then the frames in turn from the second one on (1, 2, 3, 0, 1, ...), until the animation ends.
// A start before the first frame change is ignored; a start after it begins again from the program
// icon, so every new "Processing" status restarts the cycle. The owner runs the timer: it starts it
// when Start() says so and stops it at End().
class TrayAnimation {
public:
    static constexpr int kProgramIcon = -1;

    explicit TrayAnimation(int frameCount)
        : m_frames(frameCount)
    {
    }

    // True when the animation (re)starts and the owner's timer must start from now.
    bool Start();
    void End();
    // A timer tick: advances one frame.
    void Tick();

    bool Running() const { return m_running; }
    // The frame to show, or kProgramIcon.
    int Shown() const { return m_shown; }

private:
    int m_frames;
    int m_index = 0;
    int m_shown = kProgramIcon;
    bool m_running = false;
    bool m_starting = false; // started, no frame shown since
};

} // namespace quillet::ui
