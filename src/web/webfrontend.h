// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/mainlist.h"
#include "control/frontend.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;

namespace quillet {

struct WebFrontEndOptions {
    // Standard input is a terminal: with no browser connected a password is asked there.
    bool terminal = false;
    // Seconds a question waits for its answer in the page ("WebPromptTimeoutSeconds").
    std::function<int()> promptTimeoutSeconds = [] { return 600; };
};

// The browser's front-end. It stands in front of the console's (which keeps printing every line for
// the journal) and passes every call on to it; besides, it gives each row an id of its own, tells
// connected browsers what changes, and puts the password questions and message boxes into the page
// while a browser is connected. UI thread only.
class WebFrontEnd : public FrontEnd, public MainListObserver {
public:
    WebFrontEnd(FrontEnd& console, MainListObserver* consoleRows, WebFrontEndOptions options = {});
    ~WebFrontEnd() override;

    void Attach(const MainList& list) { m_list = &list; }
    // Where the events go (one JSON object each) and how many browsers hear them.
    void SetPublisher(std::function<void(const std::string& json)> publish, std::function<int()> browsers);
    // The controller's state as a JSON object, sent whenever it changes.
    void SetStateSource(std::function<std::string()> state) { m_state = std::move(state); }

    // The row's id, stable while the row lives and never used again; 0 for no row.
    std::uint64_t RowId(int row) const;
    // The row of an id, -1 when it has gone.
    int RowOf(std::uint64_t id) const;
    // One row as a JSON object; "done" once its run has ended (finished, failed or verified).
    std::string RowJson(int row) const;

    // Browsers connected to the event stream.
    int Browsers() const { return m_browsers ? m_browsers() : 0; }

    // The open questions as a JSON array.
    std::string PromptsJson() const;
    struct PromptAnswer {
        std::string password;      // a password question
        bool cancel = false;       // Cancel, Escape or the close box
        int button = 0;            // a two-answer question: 1 or 2
        bool dontAskAgain = false; // its "Do not ask me this again"
    };
    enum class Answer { Taken, Unknown, Invalid };
    // Answers question `id`; a message box takes any answer as its OK.
    Answer AnswerPrompt(std::uint64_t id, const PromptAnswer& answer);

    // FrontEnd
    void SetGoState(ControllerState state) override;
    void EnableGoButton() override { m_console.EnableGoButton(); }
    void UpdateTrayGoItem(const std::string& caption) override { m_console.UpdateTrayGoItem(caption); }
    void ScrollRowIntoView(int row) override { m_console.ScrollRowIntoView(row); }
    void RunScheduledVersionCheck() override { m_console.RunScheduledVersionCheck(); }
    void SetStatusText(const std::string& text, bool animate) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    AskAnswer Ask(const AskRequest& request) override;
    std::optional<std::string> AskPassword(const std::string& prompt, int maxLength) override;
    void DiskSpaceLow(const std::string& text, const std::string& caption) override;
    void MonitorBoxChanged() override;
    void NoSetFound() override;
    void RowDone(int row, const std::string& text) override;
    void Beep() override { m_console.Beep(); }
    void CloseProgram() override { m_console.CloseProgram(); }

    // MainListObserver
    void RowAboutToBeInserted(int row) override;
    void RowInserted(int row) override;
    void RowAboutToBeRemoved(int row) override;
    void RowRemoved(int row) override;
    void StatusChanged(int row) override;
    void ProgressChanged(int row) override;
    void DetailsChanged(int row) override;
    void DetailAdded(int row, const std::string& line) override;

private:
    struct Prompt {
        std::string kind; // "password", "ask" or "message"
        std::string text;
        std::string caption;
        int maxLength = 0;
        std::string firstButton;
        std::string secondButton;
        bool answered = false;
        std::optional<std::string> password;
        PromptAnswer choice;
        QEventLoop* loop = nullptr;
    };
    // Waits in a nested event loop until question `id` is answered or its time is up; false then.
    bool WaitForAnswer(std::uint64_t id);
    void Publish(const std::string& json);
    void PublishState();
    // What changed in a row since its last event: its status (or the whole row) or its progress.
    enum Change : unsigned { kProgress = 1, kStatus = 2 };
    void MarkDirty(int row, Change change);
    void Flush();
    std::uint64_t OpenPrompt(Prompt prompt);
    void ClosePrompt(std::uint64_t id);
    std::string PromptJson(std::uint64_t id, const Prompt& prompt) const;
    FrontEnd& m_console;
    MainListObserver* m_consoleRows;
    WebFrontEndOptions m_options;
    const MainList* m_list = nullptr;
    std::function<void(const std::string&)> m_publish;
    std::function<int()> m_browsers;
    std::function<std::string()> m_state;

    std::vector<std::uint64_t> m_ids; // by row
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, unsigned> m_dirty;
    QTimer m_flush;

    std::map<std::uint64_t, Prompt> m_prompts;
    std::uint64_t m_nextPrompt = 1;
};

} // namespace quillet
