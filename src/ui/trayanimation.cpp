// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/trayanimation.h"

namespace quillet::ui {

// Keeps the animation's state without a timer of its own: m_starting is set from Start() to the
// next Tick() or End(), and a Start() in between returns false and changes nothing.
bool TrayAnimation::Start()
{
    if (m_starting)
        return false;
    End();
    m_starting = true;
    m_running = true;
    m_index = 0;
    return true;
}

void TrayAnimation::End()
{
    m_running = false;
    m_starting = false;
    m_shown = kProgramIcon;
}

void TrayAnimation::Tick()
{
    if (!m_running)
        return;
    m_starting = false;
    if (m_frames <= 0)
        return;
    m_index = (m_index + 1) % m_frames;
    m_shown = m_index;
}

} // namespace quillet::ui
