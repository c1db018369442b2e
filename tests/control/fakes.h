// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/controller.h"
#include "app/quilletapp.h"
#include "support/tempdir.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

struct FakeView : FrontEnd {
    std::string caption;
    std::string statusText;
    bool animate = false;
    int trayUpdates = 0;
    std::vector<std::string> boxes; // "caption|text"
    std::vector<AskRequest> questions;
    // By default a question is accepted with button 2 (No) and the tick box clear, so Go starts a
    // full run and keeps asking.
    AskAnswer answer{true, 2, false};
    std::vector<int> scrolled;
    int closed = 0;
    int versionChecks = 0;
    int goEnabled = 0;
    // Separate from FakeSystem's counter, which is the one the Beep action at the end of a pass
    // raises.
    int beeps = 0;
    // Runs inside ShowMessageBox, as a modal box's event loop would run queued calls.
    std::function<void()> whileBoxShows;

    // Stores the button text for the state, so tests can compare captions such as "&Pause".
    void SetGoState(ControllerState state) override { caption = GoCaption(state); }
    void EnableGoButton() override { ++goEnabled; }
    void UpdateTrayGoItem(const std::string&) override { ++trayUpdates; }
    void SetStatusText(const std::string& t, bool a) override { statusText = t; animate = a; }
    void ShowMessageBox(const std::string& text, const std::string& c) override
    {
        // Recorded before the hook runs, so a hook that pumps messages already finds this box in
        // the list.
        boxes.push_back(c + "|" + text);
        if (whileBoxShows)
            whileBoxShows();
    }
    std::optional<std::string> AskPassword(const std::string&, int) override { return std::nullopt; }
    void Beep() override { ++beeps; }
    AskAnswer Ask(const AskRequest& r) override
    {
        questions.push_back(r);
        return answer;
    }
    void ScrollRowIntoView(int row) override { scrolled.push_back(row); }
    void CloseProgram() override { ++closed; }
    void RunScheduledVersionCheck() override { ++versionChecks; }
};

// Records each request and returns at once. A started set therefore stays in progress until the
// test delivers its Done message.
struct FakeJobs : Jobs {
    std::vector<std::string> scans;
    std::vector<std::string> processRuns; // names
    std::vector<bool> processVerifyOnly;
    std::vector<std::string> deleteRuns;
    std::vector<std::vector<std::string>> deleteRunLists;
    std::vector<bool> deleteRunRemovesRow;
    std::vector<std::vector<std::string>> deletedLists;

    std::vector<bool> scanNamesVolumes;
    // Set by the test alone; StartScan leaves it false, so by default a pass sees its scan as
    // already over.
    bool scanRunning = false;

    void StartScan(const std::string& dir, bool nameVolumes) override
    {
        scans.push_back(dir);
        scanNamesVolumes.push_back(nameVolumes);
    }
    bool ScanRunning() const override { return scanRunning; }
    // The worker reference is left as it came, so whatever the set's worker holds after the call
    // is the controller's doing.
    void StartProcessRun(bool verifyOnly, std::shared_ptr<SetWorker>&, const std::string& name, const std::string&,
                         const std::string&, const std::string&) override
    {
        processRuns.push_back(name);
        processVerifyOnly.push_back(verifyOnly);
    }
    void StartDeleteRun(std::shared_ptr<SetWorker>&, const std::string& name, const std::string&, const std::string&,
                        const std::string&, bool removeRow, std::vector<std::string> files) override
    {
        deleteRuns.push_back(name);
        // Lists are kept in the order given, at the same index as the names and flags of the same
        // run.
        deleteRunLists.push_back(std::move(files));
        deleteRunRemovesRow.push_back(removeRow);
    }
    void DeleteListedFiles(const std::string&, const std::string&, const std::vector<std::string>& files) override
    {
        deletedLists.push_back(files);
    }
};

// Holds only whether the countdown would be ticking; time passes when a test calls the
// controller's OnTimer.
struct FakeTimer : CountdownTimer {
    bool running = false;
    void Start() override { running = true; }
    void Stop() override { running = false; }
};

struct FakeSystem : SystemActions {
    int beeps = 0;
    int shutdowns = 0;
    bool shutdownWorks = true;
    std::string shutdownFailure = "execv: No such file or directory";
    void Beep() override { ++beeps; }
    bool RequestShutdown(std::string& why) override
    {
        ++shutdowns;
        // The reason is filled in only on failure, so a caller must not read it after a success.
        if (!shutdownWorks)
            why = shutdownFailure;
        return shutdownWorks;
    }
};

// A controller with fakes around it, its own settings file and a monitor directory on disk.
struct ControllerFixture {
    TempDir dir;
    SettingsStore settings{dir.File("Quillet.conf")};
    FakeView view;
    FakeJobs jobs;
    FakeTimer timer;
    FakeSystem system;
    std::atomic<bool> paused{false};
    // Has to stay below the members it is given: they are built in declaration order and destroyed
    // in reverse, so the controller goes first.
    Controller controller{{settings, view, jobs, timer, system, paused}};

    ControllerFixture();

    // Adds a row as a found-set report would, with its describing file created on disk.
    int AddSet(const std::string& name, WorkStatus status = StatusPending);
    // Plain joining, which relies on the directory path ending in a slash.
    std::string Path(const std::string& name) const { return dir.Path() + name; }

    // The key of reports about the set `name` of the fixture's directory (a full path stays).
    std::string Key(const std::string& name) const;
    // Hands a message about the set `name` to the controller as the window's queue would.
    void Deliver(MessageId id, const std::string& name, const std::string& text);
    void DeliverDone(const std::string& name, const std::string& text, bool deleteCompanions, int status);
    void DeliverFound(const std::string& name, std::set<std::string> members = {},
                      std::vector<std::string> companions = {});
};

} // namespace quillet::test
