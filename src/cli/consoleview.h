// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/mainlist.h"
#include "cli/progresspacer.h"
#include "control/frontend.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace quillet {

struct ConsoleOptions {
    // Standard output is a terminal: progress and the countdown update one line in place.
    bool terminal = false;
    // Every event as one JSON object per line instead of text.
    bool json = false;
    // The verify-only question is answered yes.
    bool verifyOnly = false;
    // Someone may free space when the disk is full and continue the run.
    bool waitsForDiskSpace = true;
};

// The front-end on a console: one time-stamped line per status change, detail line and done
// report, progress lines paced as ProgressPacer says (or one line kept up to date on a terminal),
// message boxes on standard error. It never asks the verify-only question; a password is asked on
// the terminal without echo when there is one, else the answer is empty.
class ConsoleView : public FrontEnd, public MainListObserver {
public:
    using Clock = std::chrono::steady_clock;

    ConsoleView(std::FILE* out, std::FILE* err, ConsoleOptions options = {},
                std::function<Clock::time_point()> now = Clock::now);

    // The list whose rows the lines name; set before any row exists.
    void Attach(const MainList& list) { m_list = &list; }
    // The monitor directory that lines about a whole pass name.
    void SetMonitorDirSource(std::function<std::string()> source) { m_monitorDir = std::move(source); }

    void SetCloseHook(std::function<void()> hook) { m_close = std::move(hook); }
    bool ErrorShown() const { return m_errorShown; }
    // Ends a progress line left open, so a shell prompt after an interrupt starts on its own line.
    void EndOpenLine();
    // A line about the user's pipeline that belongs to no set (a webhook that failed, say).
    void Notice(const std::string& text) { Emit({"message", -1, text, "Quillet:"}); }

    // FrontEnd
    void SetGoState(ControllerState state) override;
    void SetStatusText(const std::string& text, bool animate) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    AskAnswer Ask(const AskRequest& request) override;
    std::optional<std::string> AskPassword(const std::string& prompt, int maxLength) override;
    bool WaitsForDiskSpace() override { return m_options.waitsForDiskSpace; }
    void NoSetFound() override;
    void RowDone(int row, const std::string& text) override;
    void Beep() override;
    void CloseProgram() override;

    // MainListObserver
    void RowAboutToBeRemoved(int row) override;
    void StatusChanged(int row) override;
    void ProgressChanged(int row) override;
    void DetailAdded(int row, const std::string& line) override;

private:
    struct Event {
        Event(const char* k, int r, std::string t, std::string w = {}, std::string s = {})
            : kind(k), row(r), text(std::move(t)), who(std::move(w)), said(std::move(s))
        {
        }
        const char* kind;  // "status", "detail", "progress", "done" or "message"
        int row = -1;      // -1: about the whole program
        std::string text;
        std::string who;   // text form: what starts the line
        std::string said;  // text form: what follows; the text when empty
        double percent = -1;
        std::string caption;
    };
    void Emit(const Event& event);
    void Line(const std::string& who, const std::string& text);
    void JsonEvent(const Event& event);
    // The line a terminal keeps up to date; replaced by the next one, cleared before other lines.
    void UpdateLine(const std::string& text);
    std::string MonitorDir() const { return m_monitorDir ? m_monitorDir() : std::string(); }

    const MainList* m_list = nullptr;
    std::FILE* m_out;
    std::FILE* m_err;
    ConsoleOptions m_options;
    std::function<Clock::time_point()> m_now;
    std::function<std::string()> m_monitorDir;
    std::string m_lastStatusText;
    Clock::time_point m_lastCountdownLine;
    bool m_lineOpen = false;
    Clock::time_point m_lastUpdate;
    // Engines repeat a status for every block they work on; a row's status is printed on change.
    std::map<std::string, std::string> m_rowStatus;
    ProgressPacer m_pacer;
    std::map<std::string, ProgressRate> m_rates;
    bool m_errorShown = false;
    std::function<void()> m_close;
};

} // namespace quillet
