// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/watchedpasses.h"

#include "app/mainlist.h"
#include "app/settingsstore.h"
#include "app/tracelog.h"
#include "control/controller.h"
#include "platform/paths.h"

#include <algorithm>

namespace quillet {

WatchedPasses::WatchedPasses(SettingsStore& settings, Controller& controller, WallClock clock)
    : m_settings(settings)
    , m_controller(controller)
    , m_clock(clock ? std::move(clock) : WallClock([] { return std::chrono::system_clock::now(); }))
    , m_watcher(m_clock)
{
}

bool WatchedPasses::Enabled() const
{
    return m_forced ? *m_forced : m_settings.WatchMonitorDir();
}

void WatchedPasses::FollowSettings()
{
    const std::string monitorDir = m_settings.MonitorDir();
    if (monitorDir.empty()) {
        m_watcher.Stop();
        return;
    }
    const std::string root = WithTrailingSeparator(monitorDir);
    const bool recursive = m_settings.RecurseMonitorDir();
    // A root that was removed leaves nothing watched: it is watched again once it is back.
    if (m_watcher.Watching() && m_watcher.Root() == root && m_watcher.Recursive() == recursive &&
        m_watcher.WatchedDirectories() > 0)
        return;
    const bool wasWatching = m_watcher.Watching() && m_watcher.Root() == root;
    if (m_watcher.Start(root, recursive) && !wasWatching)
        TraceFormat("Watching %s", root.c_str());
}

void WatchedPasses::TakeEvents()
{
    if (!Enabled()) {
        m_watcher.Stop();
        m_pending = false;
        return;
    }
    FollowSettings();
    // A pass that found no monitor directory: what arrived while it was away sent no events, so
    // its being there again is the change.
    if (m_controller.PassFailed() && !m_pending && m_watcher.Watching() && m_watcher.WatchedDirectories() > 0) {
        m_pending = true;
        m_lastChange = m_clock();
    }
    const DirChange change = m_watcher.ReadEvents();
    if (!change.changed)
        return;
    if (change.rescanned)
        Trace("Watch events were lost; the monitor directory was walked again");
    m_pending = true;
    m_lastChange = change.when;
}

bool WatchedPasses::Settled(std::chrono::system_clock::time_point now) const
{
    // A file still open for writing is not settled, however long its writer has been still.
    if (m_watcher.FilesBeingWritten() > 0)
        return false;
    constexpr long long kLongestSettle = 7 * 24 * 3600; // keeps the time arithmetic in range
    const std::chrono::seconds settle(std::min(LeadingNumber(m_settings.WatchSettleSeconds()), kLongestSettle));
    // A change "in the future" means the clock was set back; waiting for it could take hours.
    if (m_lastChange && *m_lastChange <= now && now - *m_lastChange < settle)
        return false;
    // A file written where no event reaches us (lost events, another machine's writes) is judged
    // by its own time.
    std::vector<FileNode> files;
    const auto newest = NewestModification(m_watcher.Root(), m_watcher.Recursive(), now, &files);
    if (newest && now - *newest < settle)
        return false;
    // Still for the settle time, yet a writer may hold a file it opened before the watch began.
    const bool held = FirstOpenForWriting(m_watcher.Root(), files).has_value();
    if (held && !m_heldByWriter)
        Trace("A file in the monitor directory is still open for writing; waiting for its writer");
    m_heldByWriter = held;
    return !held;
}

void WatchedPasses::Tick()
{
    TakeEvents();
    if (!m_pending || !m_watcher.Watching() || !m_controller.WaitingToRestart() || !Settled(m_clock()))
        return;
    Trace("The monitor directory has changed and settled; starting a pass");
    m_pending = false;
    m_controller.RestartPass();
}

bool WatchedPasses::HoldRestart()
{
    TakeEvents();
    return Enabled() && m_watcher.Watching() && !Settled(m_clock());
}

} // namespace quillet
