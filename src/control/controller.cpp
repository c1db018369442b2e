// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/controller.h"

#include "app/asciicase.h"
#include "app/tracelog.h"
#include "platform/paths.h"
#include "platform/threadmailbox.h"
#include "scan/volumenaming.h"

#include <algorithm>
#include <utility>

namespace quillet {

namespace {

constexpr const char* kDetailsSeparator = "\n------------------------------------------\n";

} // namespace

Controller::Controller(Services services)
    : m_services(services)
{
}

// ---- visible state -------------------------------------------------------------------------

void Controller::SetState(ControllerState state)
{
    m_state = state;
    m_services.view.SetGoState(state);
}

void Controller::SetStatusText(const std::string& text, bool animate)
{
    m_statusText = text;
    m_services.view.SetStatusText(text, animate);
}

void Controller::UpdateTrayGoItem()
{
    m_services.view.UpdateTrayGoItem(quillet::GoCaption(m_state));
}

void Controller::StartTimer()
{
    m_timerRunning = true;
    m_services.timer.Start();
}

void Controller::StopTimer()
{
    m_timerRunning = false;
    m_services.timer.Stop();
}

void Controller::EnterProcessingState()
{
    m_countdownActive = false;
    m_startHeld = false;
    StopTimer();
    SetStatusText("Processing", true);
    SetState(ControllerState::Processing);
    UpdateTrayGoItem();
}

void Controller::EnterIdleState()
{
    SetState(ControllerState::Idle);
    SetStatusText("Press Go to Process", false);
    UpdateTrayGoItem();
}

// Works from any state, as a Pause message also comes here. m_busy and m_countdownActive are left
// alone, since OnGo reads them to decide where to continue.
void Controller::PauseProcessing()
{
    m_services.paused = true;
    SetState(ControllerState::Paused);
    StopTimer(); // a pending countdown stays pending
    SetStatusText("Paused", false);
    UpdateTrayGoItem();
}

// ---- start-up ------------------------------------------------------------------------------

void Controller::LoadHistory()
{
    for (const auto& entry : m_services.settings.ReadHistory())
        m_monitorBox.Add(entry);
}

void Controller::OnFirstShow()
{
    EnterIdleState();
    if (!m_services.settings.TakeGoOnLoad()) {
        m_services.view.RunScheduledVersionCheck();
        return;
    }
    // A download may be under way as we start: it waits as it would at a restart.
    if (m_restartHold && m_restartHold()) {
        m_startHeld = true;
        SetState(ControllerState::CountingDown);
        SetStatusText("Waiting for changes to settle", false);
        UpdateTrayGoItem();
        StartTimer();
        return;
    }
    OnGo(true);
}

// ---- commands ------------------------------------------------------------------------------

bool Controller::ConfirmVerifyOnly(bool automatic)
{
    // An automatic start, or one with the question turned off, gets this default and not the
    // choice made for the previous pass.
    m_verifyOnly = m_alwaysVerifyOnly;
    if (m_alwaysVerifyOnly)
        return true;
    if (!automatic && m_services.settings.AskVerifyOnly()) {
        const AskAnswer answer = m_services.view.Ask({" Go",
                                                      "Do you want to verify files only?\n"
                                                      "Select No to repair and extract files also.",
                                                      "&Yes", "&No"});
        if (!answer.ok)
            return false;
        m_services.settings.SetAskVerifyOnly(!answer.dontAskAgain);
        m_verifyOnly = answer.chosenButton == 1;
    }
    return true;
}

void Controller::StartScan()
{
    const std::string text = m_monitorBox.Text();
    // A directory that is not there is neither remembered nor offered again: the scan says so.
    if (IsDirectory(text)) {
        if (!m_monitorBox.HasEntryStartingWith(text))
            m_monitorBox.Add(text);
        m_services.settings.WriteHistory(m_monitorBox.Entries());
        m_services.settings.SetMonitorDir(text);
    } else {
        m_services.settings.SetRunMonitorDir(text);
    }
    m_singleRun = false;
    m_finishAfterScan = false;
    m_passReports.NewPass();
    m_services.jobs.StartScan(text, !m_verifyOnly);
}

void Controller::OnGo(bool automatic)
{
    switch (m_state) {
    case ControllerState::Idle:
        if (!ConfirmVerifyOnly(automatic))
            return;
        SetState(ControllerState::Scanning);
        SetStatusText("Processing", true);
        StartScan();
        break;
    case ControllerState::Scanning:
    case ControllerState::Processing:
        PauseProcessing();
        return;
    case ControllerState::Paused:
        if (m_countdownActive)
            StartTimer(); // the countdown resumes from its current count
        SetState(m_busy ? ControllerState::Processing : ControllerState::Scanning);
        m_services.paused = false;
        SetStatusText("Processing", true);
        break;
    case ControllerState::CountingDown:
        m_startHeld = false;
        SetState(ControllerState::Idle);
        m_services.paused = false;
        StopTimer();
        m_countdownActive = false;
        SetStatusText("Press Go to Process", false);
        break;
    }
    UpdateTrayGoItem();
}

void Controller::OnRescan(int row)
{
    if (row < 0 || row >= m_list.Count())
        return;
    // Passing true makes this a single run: OnDoneMessage then ends the pass and does not go on to
    // other pending rows.
    if (ConfirmVerifyOnly(false))
        ProcessNext(row, true);
}

void Controller::DeleteFilesOfRow(int row)
{
    if (row < 0 || row >= m_list.Count() || m_list.Set(row).inProgress)
        return;
    m_list.SetStatus(row, "Deleting..");
    WorkSet& set = m_list.Set(row);
    set.filesDeleted = true;
    TraceFormat("[%s] Deleting files from menu click..", set.name.c_str());
    set.worker.reset();
    // A copy, since the list is moved into the job while the row keeps its own. Archive rows add
    // the volume paths that HandleFoundSet collected.
    std::vector<std::string> files = set.companionFiles;
    if (ClassifyFile(set.name) == "RAR")
        files.insert(files.end(), set.memberFiles.begin(), set.memberFiles.end());
    m_services.jobs.StartDeleteRun(set.worker, set.name, set.directory, set.relativeDir, set.monitorDir, true,
                                   std::move(files));
}

void Controller::OnTimer()
{
    if (m_startHeld) {
        if (m_restartHold && m_restartHold())
            return;
        m_startHeld = false;
        StopTimer();
        SetState(ControllerState::Idle);
        OnGo(true);
        return;
    }
    ++m_countdownTicks;
    const std::string delay = m_services.settings.RestartDelay();
    if (delay.empty()) {
        m_countdownActive = false;
        StopTimer();
        SetState(ControllerState::Idle);
        SetStatusText("Press Go to Process", false);
    } else {
        const long long seconds = LeadingNumber(delay);
        if (seconds < m_countdownTicks && m_restartHold && m_restartHold()) {
            SetState(ControllerState::CountingDown);
            SetStatusText("Waiting for changes to settle", false);
        } else if (seconds < m_countdownTicks) {
            RestartPass();
        } else {
            SetState(ControllerState::CountingDown);
            SetStatusText("Restarting in " + std::to_string(seconds - m_countdownTicks) + " second(s)", false);
        }
    }
    UpdateTrayGoItem();
}

bool Controller::WaitingToRestart() const
{
    return m_countdownActive && m_state != ControllerState::Paused && !m_busy;
}

void Controller::RestartPass()
{
    m_verifyOnly = m_alwaysVerifyOnly; // a restarted pass otherwise repairs and extracts
    // Stops the timer before the scan starts; another tick would still find the delay exceeded and
    // start a second scan.
    EnterProcessingState();
    StartScan();
}

// ---- processing ----------------------------------------------------------------------------

bool Controller::HasEligibleRow() const
{
    for (int row = 0; row < m_list.Count(); ++row) {
        // The same test as in ProcessNext, so the two must change together. A verified row still
        // has work to do unless the pass is verify-only.
        const auto status = m_list.Set(row).status;
        if (status == StatusPending || (status == StatusVerified && !m_verifyOnly))
            return true;
    }
    return false;
}

void Controller::ProcessNext(int index, bool single)
{
    // One job at a time: a call during a job does nothing, and the done report moves the pass on
    // when the job ends.
    if (m_busy)
        return;
    int row = index;
    // A negative index means the first eligible row in list order. An explicit row skips that
    // test, so a finished one can be run again.
    if (row < 0) {
        for (int i = 0; i < m_list.Count(); ++i) {
            const auto status = m_list.Set(i).status;
            if (status == StatusPending || (status == StatusVerified && !m_verifyOnly)) {
                row = i;
                break;
            }
        }
        if (row < 0) {
            FinishPass();
            return;
        }
    }

    WorkSet& set = m_list.Set(row);
    // Marked finished so that the search does not pick the row again, which would recurse without
    // end. The search then starts from the top, even when one particular row was asked for.
    if (!PathExists(set.directory + set.name)) {
        set.status = StatusFinished;
        set.inProgress = false;
        m_list.SetStatus(row, "Missing");
        ProcessNext(-1, false);
        return;
    }

    EnterProcessingState();
    m_list.SetStatus(row, "Verifying");
    set.inProgress = true;
    // Set only once a job is sure to be requested, so a missing file does not leave the mark
    // behind.
    if (single)
        m_singleRun = true;
    m_busy = true;
    m_services.jobs.StartProcessRun(m_verifyOnly, set.worker, set.name, set.directory, set.relativeDir,
                                    set.monitorDir);
}

void Controller::FinishPass()
{
    const std::string action = m_services.settings.DoneScan();
    // A set may end before the scan has found the next one; closing the program or the machine
    // then would drop every set the scan is still to find.
    m_finishAfterScan = (action == "Close Quillet" || action == "Shutdown System") && m_services.jobs.ScanRunning();
    // The visible state stays as it is; ScanEnded resumes the pass and leads back here if no
    // eligible row has turned up.
    if (m_finishAfterScan)
        return;
    if (action == "Restart") {
        // An empty delay means no restart, and the pass ends idle as with the other actions.
        if (!m_services.settings.RestartDelay().empty()) {
            m_countdownTicks = 0;
            m_countdownActive = true;
            StartTimer(); // caption and status change on the first tick
            return;
        }
    } else if (action == "Beep") {
        Trace("Beep");
        m_services.system.Beep();
    } else if (action == "Shutdown System") {
        Trace("Shutting down the system");
        std::string why;
        if (!m_services.system.RequestShutdown(why))
            m_services.view.ShowMessageBox("Shutdown failed: " + why, kAppTitle);
    } else if (action == "Close Quillet") {
        m_services.view.CloseProgram();
    }
    EnterIdleState();
}

void Controller::ScanEnded()
{
    // The mark is cleared even while a job is out; the job's done report then carries the pass on
    // by itself.
    if (!std::exchange(m_finishAfterScan, false) || m_busy)
        return;
    ProcessNext(-1, false);
}

// ---- messages from background threads ------------------------------------------------------

void Controller::PumpMessages(MessageQueue& queue)
{
    // A modal box opened by a handler may run a nested event loop, from which the queue's wake-up
    // calls in here again. Handling the next report there would change the rows under the handler
    // that is still running; so the reports wait, and this loop takes them once the box has closed.
    if (m_dispatching)
        return;
    struct Dispatching {
        bool& flag;
        explicit Dispatching(bool& f)
            : flag(f)
        {
            flag = true;
        }
        // Done in a destructor, so an exception in a handler cannot leave the flag up and block
        // later reports.
        ~Dispatching() { flag = false; }
    } dispatching(m_dispatching);
    while (auto message = queue.TryTake())
        Dispatch(std::move(*message));
}

void Controller::Dispatch(Message message)
{
    switch (message.id) {
    case MessageId::ParStatus:
        OnStatusMessage(std::get<KeyTextReport>(message.payload));
        break;
    case MessageId::ParProgress:
        OnProgressMessage(std::get<KeyTextReport>(message.payload));
        break;
    case MessageId::ParAddDetails:
        OnDetailMessage(std::get<KeyTextReport>(message.payload));
        break;
    case MessageId::ParDone:
        OnDoneMessage(std::get<DoneReport>(message.payload));
        break;
    case MessageId::DoneError:
        OnErrorMessage(std::get<std::string>(message.payload));
        break;
    case MessageId::Remove:
        OnRemoveMessage(std::get<std::string>(message.payload));
        break;
    case MessageId::Pause:
        PauseProcessing();
        break;
    case MessageId::ParNoPars:
        m_lastError.clear();
        m_services.view.NoSetFound();
        FinishPass();
        break;
    case MessageId::FoundPar:
        OnFoundSetMessage(std::move(std::get<std::unique_ptr<WorkSet>>(message.payload)),
                          static_cast<int>(message.wParam));
        break;
    }
}

void Controller::ShowMissingRow(const char* what, const std::string& key)
{
    const std::string text = std::string("Can't find list item for ") + what + " Message: " + key;
    Trace(text);
    m_services.view.ShowMessageBox(text, kAppTitle);
}

void Controller::OnStatusMessage(const KeyTextReport& report)
{
    const int row = m_list.FindRow(report.key);
    if (row < 0)
        return ShowMissingRow("Status", report.key);
    m_list.SetStatus(row, report.text);
}

void Controller::OnProgressMessage(const KeyTextReport& report)
{
    const int row = m_list.FindRow(report.key);
    if (row < 0)
        return ShowMissingRow("Progress", report.key);
    m_list.SetProgress(row, report.text);
    if (m_services.settings.KeepWorkItemInFocus())
        m_services.view.ScrollRowIntoView(row);
}

void Controller::OnDetailMessage(const KeyTextReport& report)
{
    const int row = m_list.FindRow(report.key);
    if (row < 0)
        return ShowMissingRow("AddDetails", report.key);
    m_list.AddDetail(row, m_list.Key(row), report.text, false);
}

void Controller::OnDoneMessage(const DoneReport& report)
{
    const int row = m_list.FindRow(report.key);
    if (row < 0)
        return ShowMissingRow("Done", report.key);

    m_list.AddDetail(row, m_list.Key(row), report.text, true);
    m_list.SetProgress(row, "100");
    m_list.SetStatus(row, report.text);
    WorkSet& set = m_list.Set(row);
    // What the run left (a repaired file is rewritten) is what the row now knows as its own.
    RecordIdentities(set);
    set.status = report.status;
    set.inProgress = false;
    set.filesDeleted = report.deleteCompanions;
    if (report.deleteCompanions) {
        set.worker.reset(); // nothing of the set may stay open while its files go
        m_services.jobs.DeleteListedFiles(SetKey(set), set.monitorDir, set.companionFiles);
    }
    m_services.view.RowDone(row, report.text);
    if (m_doneHook)
        m_doneHook(row, report);

    m_busy = false;
    if (m_singleRun) {
        m_singleRun = false;
        FinishPass();
    } else {
        ProcessNext(-1, false);
    }
}

void Controller::OnErrorMessage(const std::string& text)
{
    // The same trouble pass after pass (a monitor directory that is away) is told once.
    if (text != m_lastError)
        m_services.view.ShowMessageBox(text, "Error");
    m_lastError = text;
    // A monitor directory gone for a moment must not end the passes for good: when passes restart,
    // the next one tries again, and in watch mode the watcher starts it once the directory is back.
    if (IsRunning(m_state) && m_services.settings.DoneScan() == "Restart" &&
        !m_services.settings.RestartDelay().empty()) {
        m_countdownTicks = 0;
        m_countdownActive = true;
        StartTimer();
        return;
    }
    m_services.view.EnableGoButton();
    SetState(ControllerState::Idle);
    SetStatusText("Press Go to Process", false);
    UpdateTrayGoItem();
}

void Controller::OnRemoveMessage(const std::string& key)
{
    const int row = m_list.FindRow(key);
    if (row < 0)
        return ShowMissingRow("Remove", key);
    m_list.Remove(row);
}

void Controller::OnFoundSetMessage(std::unique_ptr<WorkSet> set, int scannerThread)
{
    m_lastError.clear();
    HandleFoundSet(std::move(set));
    PostThreadMessage(scannerThread, kFoundSetAcknowledgement);
}

namespace {

// The row has run to its end, and what is under its describing file (or first volume) now is not
// the file it read: a download of the same name after it.
bool ReportsAnotherFile(const MainList& list, int row, const WorkSet& reported)
{
    const std::string& status = list.Status(row);
    const WorkSet& existing = list.Set(row);
    if ((status != "Done" && status != "Already Verified") || existing.inProgress)
        return false;
    const auto now = reported.identities.find(SetKey(reported));
    return now != reported.identities.end() && !SameFileAsSeen(existing, now->first, now->second);
}

} // namespace

void Controller::HandleFoundSet(std::unique_ptr<WorkSet> set)
{
    if (!m_onlyFile.empty() &&
        (set->directory != m_onlyDirectory ||
         (set->name != m_onlyFile && !set->memberFiles.contains(AsciiLowered(m_onlyDirectory + m_onlyFile)))))
        return;
    // Archive volumes are keyed by their first volume, so one archive gives one row.
    const std::string reportedPath = set->directory + set->name;
    const bool isArchive = ClassifyFile(set->name) == "RAR";
    bool laterVolume = false;
    if (isArchive) {
        const std::string first = m_passReports.FirstVolume(set->directory, set->name);
        if (first != set->name) {
            set->memberFiles.insert(reportedPath);
            laterVolume = true;
        }
        set->name = first;
        RecordIdentities(*set);
    }

    const bool firstReport = m_passReports.FirstReport(set->directory, set->name);
    int row = m_list.FindRow(SetKey(*set));
    if (row >= 0 && ReportsAnotherFile(m_list, row, *set)) {
        // A download of the same name that came after the row was done: a new set in its place.
        set->details = m_list.Set(row).details + kDetailsSeparator;
        m_list.Remove(row);
        row = -1;
    }
    if (row >= 0) {
        const std::string& status = m_list.Status(row);
        if (status != "Done" && status != "Already Verified") {
            WorkSet& existing = m_list.Set(row);
            if (isArchive)
                existing.memberFiles.insert(reportedPath);
            for (const auto& [path, identity] : set->identities)
                existing.identities[path] = identity;
            if (!laterVolume)
                m_list.AppendToDetails(row, kDetailsSeparator);
            // Reported again in the same pass (a later volume, a second report): the set has
            // been or is being tried, with all its volumes.
            if (firstReport) {
                existing.status = StatusPending;
                existing.filesDeleted = false;
            }
            // inProgress stays set while a worker runs on the row, until its done report.
        }
    } else if (!MergeIntoExistingSet(set, *this)) {
        set->status = StatusPending;
        set->inProgress = false;
        set->filesDeleted = false;
        m_list.Append(std::move(set));
    }

    ProcessNext(-1, false);
}

// ---- set grouping --------------------------------------------------------------------------

void Controller::StartDeleteRunFor(std::unique_ptr<WorkSet> set)
{
    // The worker thread shares the set's worker, so the record itself need not outlive this call.
    m_services.jobs.StartDeleteRun(set->worker, set->name, set->directory, set->relativeDir, set->monitorDir,
                                   false, {});
}

void Controller::HandleAsNewReport(std::unique_ptr<WorkSet> set)
{
    HandleFoundSet(std::move(set));
}

void Controller::ShowMessage(const std::string& text)
{
    Trace(text);
    m_services.view.ShowMessageBox(text, kAppTitle);
}

} // namespace quillet
