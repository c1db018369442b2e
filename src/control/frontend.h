// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/controllerstate.h"

#include <optional>
#include <string>

namespace quillet {

struct AskRequest {
    std::string title;
    std::string question;
    std::string firstButton;
    std::string secondButton;
};

struct AskAnswer {
    bool ok = false;       // false: Cancel, Escape or the close box
    int chosenButton = 0; // 1 or 2 after an answer button
    bool dontAskAgain = false;
};

// The one interface a front-end (the window, the console, a test) implements. Every call comes on
// the UI thread. The front-end reads the rows from Session::List() and observes them there.
//
// Modal calls (ShowMessageBox, Ask, AskPassword, DiskSpaceLow) may run a nested event loop. While
// one is open because the controller is handling a report, further reports wait in the queue and are
// handled, in order, when it has closed: the controller's dispatch is never re-entered. User
// commands (Go, Rescan) and questions from background threads may still arrive meanwhile.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // The Go/Pause button; its caption is GoCaption(state).
    virtual void SetGoState(ControllerState state) = 0;
    virtual void EnableGoButton() {}
    // The tray menu's Go item, which mirrors the button's caption.
    virtual void UpdateTrayGoItem(const std::string& /*caption*/) {}
    // Status bar and tray tooltip; `animate` runs the tray animation.
    virtual void SetStatusText(const std::string& text, bool animate) = 0;

    // Every message box of the program, the controller's and those of background threads.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption) = 0;
    virtual AskAnswer Ask(const AskRequest& request) = 0;
    // The entered password, or nothing on Cancel.
    virtual std::optional<std::string> AskPassword(const std::string& prompt, int maxLength) = 0;
    // A write met a full disk; processing is paused until the user continues. Returns when the user
    // has seen it.
    virtual void DiskSpaceLow(const std::string& text, const std::string& caption) { ShowMessageBox(text, caption); }
    // False when nobody is there to free space and continue (one pass, no terminal): a full disk
    // then fails the set instead of pausing.
    virtual bool WaitsForDiskSpace() { return true; }

    // The monitor-directory box changed: its text or its history list (Session::MonitorBox()).
    virtual void MonitorBoxChanged() {}
    virtual void ScrollRowIntoView(int /*row*/) {}
    // A scan of the monitor directory found no set at all.
    virtual void NoSetFound() {}
    // A done report has been applied to the row.
    virtual void RowDone(int /*row*/, const std::string& /*text*/) {}

    // The "When done scanning" actions a front-end carries out.
    virtual void Beep() = 0;
    // Ends the program as the main window's Cancel would, without closing to the tray.
    virtual void CloseProgram() = 0;
    virtual void RunScheduledVersionCheck() {}
};

// The one-second restart timer. The controller's OnTimer() is called at each tick.
class CountdownTimer {
public:
    virtual ~CountdownTimer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

// Machine-wide actions of the "When done scanning" setting; tests replace them.
class SystemActions {
public:
    virtual ~SystemActions() = default;
    virtual void Beep() = 0;
    // False when the shutdown could not be requested, with the reason in `why`.
    virtual bool RequestShutdown(std::string& why) = 0;
};

} // namespace quillet
