// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/controllerstate.h"
#include "control/frontend.h"
#include "control/jobs.h"
#include "app/mainlist.h"
#include "app/messages.h"
#include "control/monitordirbox.h"
#include "app/settingsstore.h"
#include "control/setgrouping.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace quillet {

inline constexpr const char* kAppTitle = "Quillet";

// Turns the Go button, the restart timer and the background reports into processing passes.
// Runs on the UI thread only; the window, the console front-end and the tests drive it alike.
class Controller : private SetGroupingHost {
public:
    struct Services {
        SettingsStore& settings;
        FrontEnd& view;
        Jobs& jobs;
        CountdownTimer& timer;
        SystemActions& system;
        std::atomic<bool>& paused;
    };

    explicit Controller(Services services);

    MainList& List() { return m_list; }
    const MainList& List() const { return m_list; }
    MonitorDirBox& MonitorBox() { return m_monitorBox; }

    // Loads the history into the monitor-directory box (when the window is created).
    void LoadHistory();
    // The first showing of the window: idle captions, then the start on load or the version check.
    void OnFirstShow();

    // The Go button, by the state. `automatic` is the start requested on the command line.
    void OnGo(bool automatic = false);
    // Every pass from now on only verifies and the verify-only question is not asked (the console's
    // verify-only switch); restarted passes included.
    void SetAlwaysVerifyOnly(bool on) { m_alwaysVerifyOnly = on; }
    // Only the set that `fileName` in `directory` (with its trailing separator) belongs to gets a
    // row; every other set found is passed over. Empty names take every set again.
    void SetOnlySet(std::string directory, std::string fileName)
    {
        m_onlyDirectory = std::move(directory);
        m_onlyFile = std::move(fileName);
    }
    void OnRescan(int row);
    // The Delete Files command on one row: its files go on a delete run, which removes the row
    // when it ends. A row being processed is left alone.
    void DeleteFilesOfRow(int row);
    void OnTimer();
    // A restart countdown is pending and nothing is paused or being processed.
    bool WaitingToRestart() const;
    // Starts the next pass at once, as the end of the countdown does.
    void RestartPass();
    // Asked when the countdown has run out, and before the start on load: true holds the pass
    // until a later tick.
    void SetRestartHold(std::function<bool()> hold) { m_restartHold = std::move(hold); }
    // Called once a done report has been applied to `row`, before the next set starts.
    void SetDoneHook(std::function<void(int row, const DoneReport& report)> hook) { m_doneHook = std::move(hook); }

    void ProcessNext(int index, bool single);
    void FinishPass();
    // The scan has ended (called on the UI thread after its last report).
    void ScanEnded();

    // Handles one message of the window's queue, or all that are waiting. A call to PumpMessages
    // while a message is being handled (from a modal box's event loop) returns at once: the waiting
    // messages are handled, in order, by the outer call once the box has closed.
    void Dispatch(Message message);
    void PumpMessages(MessageQueue& queue);

    ControllerState State() const { return m_state; }
    std::string GoCaption() const { return quillet::GoCaption(m_state); }
    const std::string& StatusText() const { return m_statusText; }
    bool Busy() const { return m_busy; }
    bool VerifyOnly() const { return m_verifyOnly; }
    bool SingleRun() const { return m_singleRun; }
    bool CountdownActive() const { return m_countdownActive; }
    // The last pass ended with an error before it found anything (the monitor directory was away).
    bool PassFailed() const { return !m_lastError.empty(); }
    int CountdownTicks() const { return m_countdownTicks; }
    bool TimerRunning() const { return m_timerRunning; }
    // A row that the next automatic start would take.
    bool HasEligibleRow() const;

private:
    // SetGroupingHost
    MainList& Rows() override { return m_list; }
    void StartDeleteRunFor(std::unique_ptr<WorkSet> set) override;
    void HandleAsNewReport(std::unique_ptr<WorkSet> set) override;
    void ShowMessage(const std::string& text) override;

    void SetState(ControllerState state);
    void SetStatusText(const std::string& text, bool animate);
    void UpdateTrayGoItem();
    void StartTimer();
    void StopTimer();
    void EnterProcessingState();
    void EnterIdleState();
    void PauseProcessing();
    bool ConfirmVerifyOnly(bool automatic);
    void StartScan();

    void OnStatusMessage(const KeyTextReport& report);
    void OnProgressMessage(const KeyTextReport& report);
    void OnDetailMessage(const KeyTextReport& report);
    void OnDoneMessage(const DoneReport& report);
    void OnErrorMessage(const std::string& text);
    void OnRemoveMessage(const std::string& key);
    void OnFoundSetMessage(std::unique_ptr<WorkSet> set, int scannerThread);
    void HandleFoundSet(std::unique_ptr<WorkSet> set);
    void ShowMissingRow(const char* what, const std::string& key);

    Services m_services;
    MainList m_list;
    PassReports m_passReports;
    MonitorDirBox m_monitorBox;

    ControllerState m_state = ControllerState::Idle;
    bool m_dispatching = false;
    std::string m_statusText;
    bool m_busy = false;
    bool m_verifyOnly = false;
    bool m_alwaysVerifyOnly = false;
    std::string m_onlyDirectory;
    std::string m_onlyFile;
    bool m_singleRun = false;
    bool m_finishAfterScan = false;
    std::string m_lastError; // the last error text told, until a pass finds sets again
    bool m_countdownActive = false;
    bool m_startHeld = false; // the start on load waits for the restart hold
    int m_countdownTicks = 0;
    bool m_timerRunning = false;
    std::function<bool()> m_restartHold;
    std::function<void(int, const DoneReport&)> m_doneHook;
};

} // namespace quillet
