// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/repeatingtimer.h"

#include <QObject>
#include <QTimer>

namespace quillet {

// Runs a callback from a QTimer; the constructor sets the period and connects the tick, but
// nothing fires until Start.
RepeatingTimer::RepeatingTimer(int periodMs, std::function<void()> onTick)
    : m_timer(std::make_unique<QTimer>())
{
    m_timer->setInterval(periodMs);
    QObject::connect(m_timer.get(), &QTimer::timeout, [tick = std::move(onTick)] { tick(); });
}

// Defined here because unique_ptr needs the complete QTimer type to delete it.
RepeatingTimer::~RepeatingTimer() = default;

void RepeatingTimer::Start()
{
    m_timer->start();
}

void RepeatingTimer::Stop()
{
    m_timer->stop();
}

} // namespace quillet
