// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/dirwatcher.h"

#include <chrono>
#include <optional>

namespace quillet {

class Controller;
class SettingsStore;

// Watch mode: while the controller waits to restart, a change in the monitor tree starts the next
// pass once the tree has stayed still for the settle time, so files still being written are
// left alone; the countdown's own end waits for the same stillness. Follows the settings at
// every tick. UI thread only.
class WatchedPasses {
public:
    WatchedPasses(SettingsStore& settings, Controller& controller, WallClock clock = {});

    // Watch mode on or off for this run whatever the setting says (the console's switches); empty
    // follows the setting.
    void Force(std::optional<bool> on) { m_forced = on; }
    bool Enabled() const;

    // Called every second.
    void Tick();
    // A scan has begun: it sees every change made before it.
    void ScanStarted() { m_pending = false; }
    // True while watch mode is on and the tree is still changing.
    bool HoldRestart();

    const DirWatcher& Watcher() const { return m_watcher; }
    bool Pending() const { return m_pending; }

private:
    void FollowSettings();
    void TakeEvents();
    bool Settled(std::chrono::system_clock::time_point now) const;

    SettingsStore& m_settings;
    Controller& m_controller;
    WallClock m_clock;
    DirWatcher m_watcher;
    std::optional<bool> m_forced;
    bool m_pending = false; // changed since the last scan began
    std::optional<std::chrono::system_clock::time_point> m_lastChange;
    mutable bool m_heldByWriter = false; // told once per wait
};

} // namespace quillet
