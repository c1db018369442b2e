#pragma once

#include "app/mainlist.h"
#include "control/frontend.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace quillet {

// The front-end on a terminal: one time-stamped line per status change, detail line and done
// report, message boxes on standard error. It never asks the verify-only question; a password is
// asked on the terminal without echo when there is one, else the answer is empty.
class ConsoleView : public FrontEnd, public MainListObserver {
public:
    ConsoleView(std::FILE* out, std::FILE* err);

    // The list whose rows the lines name; set before any row exists.
    void Attach(const MainList& list) { m_list = &list; }

    void SetCloseHook(std::function<void()> hook) { m_close = std::move(hook); }
    bool ErrorShown() const { return m_errorShown; }

    // FrontEnd
    void SetGoState(ControllerState state) override;
    void SetStatusText(const std::string& text, bool animate) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    AskAnswer Ask(const AskRequest& request) override;
    std::optional<std::string> AskPassword(const std::string& prompt, int maxLength) override;
    void RowDone(int row, const std::string& text) override;
    void Beep() override;
    void CloseProgram() override;

    // MainListObserver
    void RowAboutToBeRemoved(int row) override;
    void StatusChanged(int row) override;
    void DetailAdded(int row, const std::string& line) override;

private:
    void Line(const std::string& who, const std::string& text);

    const MainList* m_list = nullptr;
    std::FILE* m_out;
    std::FILE* m_err;
    std::string m_lastStatusText;
    // Engines repeat a status for every block they work on; a row's status is printed on change.
    std::map<std::string, std::string> m_rowStatus;
    bool m_errorShown = false;
    std::function<void()> m_close;
};

} // namespace quillet
