// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/messages.h"
#include "control/controller.h"
#include "control/frontend.h"
#include "control/sessionobserver.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillet {

class RepeatingTimer;
class Notifier;
class PassNotice;
class SettingsStore;
class WatchedPasses;

// Everything between the controller and a front-end: the report queue and its wake-up on the UI
// thread, the restart timer, the "When done scanning" system actions, the prompts background
// threads ask through, the monitor-directory box hook and the real scanner and worker threads.
// A front-end implements FrontEnd, makes one Session over it and reads the rows from List().
// Needs the Qt application object; UI thread only.
class Session {
public:
    Session(SettingsStore& settings, std::atomic<bool>& paused, FrontEnd& frontEnd);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    MainList& List() { return m_controller.List(); }
    MonitorDirBox& MonitorBox() { return m_controller.MonitorBox(); }
    Controller& GetController() { return m_controller; }
    const Controller& GetController() const { return m_controller; }

    // Becomes the target of every report and background prompt, then shows the window's first
    // state: with `goAtOnce` the first pass starts as the go switch asks.
    void Start(bool goAtOnce);
    // Reports and prompts from background threads are dropped (traced) from here on.
    void Stop();

    // A pass was started, no scan runs, no set is being processed and none waits.
    bool PassOver() const;
    // Called on the UI thread after each batch of reports and after each scan has ended.
    void SetProgressHook(std::function<void()> hook) { m_progress = std::move(hook); }
    // Asked on the UI thread before each scan of `monitorDir`; false skips the scan (another
    // instance works there, say). Without a gate every scan starts.
    void SetScanGate(std::function<bool(const std::string& monitorDir)> gate);
    // Watch mode on or off for this run, whatever the setting says; empty follows the setting.
    void ForceWatch(std::optional<bool> on);
    // Where the notice of a pass that ended with sets needing the user goes; the desktop's
    // notification service unless replaced (a fake, the tray's messages).
    void SetNotifier(std::unique_ptr<Notifier> notifier);
    // Told of every pass start, set done and pass end, in that order; not owned, and must outlive
    // the session or be removed first.
    void AddObserver(SessionObserver* observer);
    void RemoveObserver(SessionObserver* observer);

private:
    class WorkerJobs;
    class RestartTimer;
    class DoneActions;
    class BackgroundPrompts;

    void Pump();
    void ReportSettingProblems();
    void ScanEnded();
    void CheckPassEnded();
    void ScanStarting();
    void SetDone(int row, const DoneReport& report);
    void PassEndedForObservers();

    // Calls posted to the UI thread hold it weakly: a session that has gone is not touched.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    SettingsStore& m_settings;
    FrontEnd& m_frontEnd;
    MessageQueue m_queue;
    std::unique_ptr<WorkerJobs> m_jobs;
    std::unique_ptr<RestartTimer> m_timer;
    std::unique_ptr<DoneActions> m_system;
    std::unique_ptr<BackgroundPrompts> m_prompts;
    Controller m_controller;
    std::unique_ptr<WatchedPasses> m_watch;
    std::unique_ptr<RepeatingTimer> m_watchTimer;
    std::function<void()> m_progress;
    std::unique_ptr<PassNotice> m_notice;
    bool m_passWasOver = false;
    bool m_passRunning = false;
    std::chrono::steady_clock::time_point m_passStart;
    std::vector<SessionObserver*> m_observers;
    // One pending pump drains every waiting report; an event per report would pile up millions
    // behind a long list.
    std::atomic<bool> m_wakePending{false};
    bool m_started = false;
};

} // namespace quillet
