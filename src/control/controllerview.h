#pragma once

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

// What the controller needs from a window (or from the console front-end).
class ControllerView {
public:
    virtual ~ControllerView() = default;

    virtual void SetGoCaption(const std::string& caption) = 0;
    virtual void EnableGoButton() {}
    virtual void UpdateTrayGoItem(const std::string& /*caption*/) {}
    virtual void SetStatusText(const std::string& text, bool animate) = 0;
    virtual void ShowMessageBox(const std::string& text, const std::string& caption) = 0;
    virtual AskAnswer Ask(const AskRequest& request) = 0;
    virtual void ScrollRowIntoView(int /*row*/) {}
    // Ends the program as the main window's Cancel would, without closing to the tray.
    virtual void CloseProgram() = 0;
    virtual void RunScheduledVersionCheck() {}
    // A done report has been applied to the row.
    virtual void RowDone(int /*row*/, const std::string& /*text*/) {}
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
    // False when the shutdown could not be requested.
    virtual bool RequestShutdown() = 0;
};

} // namespace quillet
