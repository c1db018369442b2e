// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webfrontend.h"

#include "app/jsonline.h"

#include <QEventLoop>

#include <algorithm>

namespace quillet {

namespace {

// Stands between the program and its console front end: status calls and row changes pass on to
// the console and also go out to browsers as JSON events. m_ids runs parallel to the list's rows
// and gives each a lasting id, under which row changes are gathered until a timer sends them. A
// question for the page is stored in m_prompts, announced, and waited for in a nested event loop;
// AnswerPrompt, called while that loop runs, records the answer and ends it. Such a question needs
// OpenPrompt, WaitForAnswer and ClosePrompt in that order.
constexpr std::size_t kMaxOpenMessages = 20;
constexpr int kFlushMilliseconds = 100;

// Passwords are wiped from memory as soon as they have been handed on.
void Wipe(std::string& text)
{
    // Writes through a volatile pointer count as visible effects, so the compiler cannot drop them
    // as stores to memory nobody reads again.
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
    text.clear();
}

} // namespace

WebFrontEnd::WebFrontEnd(FrontEnd& console, MainListObserver* consoleRows, WebFrontEndOptions options)
    : m_console(console)
    , m_consoleRows(consoleRows)
    , m_options(std::move(options))
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMilliseconds);
    QObject::connect(&m_flush, &QTimer::timeout, [this] { Flush(); });
}

WebFrontEnd::~WebFrontEnd()
{
    for (auto& [id, prompt] : m_prompts)
        if (prompt.loop)
            prompt.loop->quit();
}

void WebFrontEnd::SetPublisher(std::function<void(const std::string&)> publish, std::function<int()> browsers)
{
    m_publish = std::move(publish);
    m_browsers = std::move(browsers);
}

void WebFrontEnd::Publish(const std::string& json)
{
    if (m_publish)
        m_publish(json);
}

void WebFrontEnd::PublishState()
{
    // Built only for someone to hear it: a long list makes a state cost something.
    if (m_state && Browsers() > 0)
        Publish(JsonLine().Text("event", "state").Raw("state", m_state()).Finish());
}

// 0 stands for no such row; MarkDirty and RowAboutToBeRemoved test for it, and RowOf refuses it.
std::uint64_t WebFrontEnd::RowId(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_ids.size()))
        return 0;
    return m_ids[static_cast<std::size_t>(row)];
}

int WebFrontEnd::RowOf(std::uint64_t id) const
{
    const auto it = std::find(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end() || id == 0)
        return -1;
    return static_cast<int>(it - m_ids.begin());
}

std::string WebFrontEnd::RowJson(int row) const
{
    const WorkSet& set = m_list->Set(row);
    return JsonLine()
        .Integer("id", static_cast<long long>(RowId(row)))
        .Text("name", m_list->Key(row))
        .Text("directory", set.directory)
        .Text("status", m_list->Status(row))
        .Text("progress", m_list->Progress(row))
        .Number("percent", m_list->ProgressPercent(row))
        .Bool("done", set.status != StatusPending && !set.inProgress)
        .Bool("inProgress", set.inProgress)
        .Finish();
}

// Changes are kept by id, since rows can shift before the flush, and merged: fifty progress steps
// and a status change leave one entry with two bits set. The timer is started only when idle;
// restarting it for each change would put the flush off for as long as changes kept coming.
void WebFrontEnd::MarkDirty(int row, Change change)
{
    const std::uint64_t id = RowId(row);
    if (id == 0)
        return;
    m_dirty[id] |= change;
    if (!m_flush.isActive())
        m_flush.start();
}

void WebFrontEnd::Flush()
{
    // With nobody listening the changes can go: a browser that connects later is first sent every
    // row by HelloJson.
    if (Browsers() == 0) {
        m_dirty.clear();
        return;
    }
    // Progress comes many times a second; a row's changes go out at most ten times a second, each
    // event with the whole row.
    for (const auto& [id, change] : m_dirty) {
        const int row = RowOf(id);
        if (row < 0)
            continue;
        const std::string json = RowJson(row);
        if (change & kStatus)
            Publish(JsonLine().Text("event", "status").Raw("row", json).Finish());
        if (change & kProgress)
            Publish(JsonLine().Text("event", "progress").Raw("row", json).Finish());
    }
    m_dirty.clear();
}

// FrontEnd

void WebFrontEnd::SetGoState(ControllerState state)
{
    m_console.SetGoState(state);
    PublishState();
}

void WebFrontEnd::SetStatusText(const std::string& text, bool animate)
{
    m_console.SetStatusText(text, animate);
    PublishState();
}

void WebFrontEnd::MonitorBoxChanged()
{
    m_console.MonitorBoxChanged();
    PublishState();
}

void WebFrontEnd::ShowMessageBox(const std::string& text, const std::string& caption)
{
    m_console.ShowMessageBox(text, caption);
    if (Browsers() == 0)
        return;
    // A box in the page waits for its OK there, but holds nothing up: the console has shown it too.
    std::size_t open = 0;
    for (const auto& [id, prompt] : m_prompts)
        open += prompt.kind == "message";
    if (open >= kMaxOpenMessages) {
        for (auto& [id, prompt] : m_prompts)
            if (prompt.kind == "message") {
                // ClosePrompt erases the entry this loop stands on, so the loop must end here.
                // With 20 boxes open, one goes and the new one makes 20 again.
                ClosePrompt(id);
                break;
            }
    }
    Prompt prompt;
    prompt.kind = "message";
    prompt.text = text;
    prompt.caption = caption;
    OpenPrompt(std::move(prompt));
}

void WebFrontEnd::DiskSpaceLow(const std::string& text, const std::string& caption)
{
    ShowMessageBox(text, caption);
}

// Blocks the caller while requests are still handled, because the nested loop goes on delivering
// events until AnswerPrompt or the timer quits it. The id must come from OpenPrompt: m_prompts[id]
// would otherwise create an empty entry. False means that no answer came in time or the prompt was
// closed.
bool WebFrontEnd::WaitForAnswer(std::uint64_t id)
{
    QEventLoop loop;
    m_prompts[id].loop = &loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(std::max(1, m_options.promptTimeoutSeconds()) * 1000);
    loop.exec();
    // Looked up again because events handled in the loop may have erased the prompt. The pointer
    // is cleared below since the loop is a local and dies on return.
    const auto it = m_prompts.find(id);
    if (it == m_prompts.end())
        return false;
    it->second.loop = nullptr;
    return it->second.answered;
}

// A question put to the page has three outcomes: the text given, an empty string when time runs
// out, std::nullopt when the user cancels.
std::optional<std::string> WebFrontEnd::AskPassword(const std::string& text, int maxLength)
{
    if (Browsers() == 0 && m_options.terminal)
        return m_console.AskPassword(text, maxLength);
    // In the page; with nobody there yet, a browser that connects meanwhile finds the question.
    Prompt prompt;
    prompt.kind = "password";
    prompt.text = text;
    prompt.maxLength = maxLength;
    const std::uint64_t id = OpenPrompt(std::move(prompt));
    std::optional<std::string> answer = std::string(); // no answer in time: as if none was given
    if (WaitForAnswer(id)) {
        std::optional<std::string>& given = m_prompts[id].password;
        answer = given ? std::optional<std::string>(std::move(*given)) : std::nullopt;
    }
    ClosePrompt(id);
    return answer;
}

AskAnswer WebFrontEnd::Ask(const AskRequest& request)
{
    // Only a browser asks; the console answers as it always has.
    if (Browsers() == 0)
        return m_console.Ask(request);
    Prompt prompt;
    prompt.kind = "ask";
    prompt.text = request.question;
    prompt.caption = request.title;
    prompt.firstButton = request.firstButton;
    prompt.secondButton = request.secondButton;
    const std::uint64_t id = OpenPrompt(std::move(prompt));
    AskAnswer answer; // no answer in time: Cancel
    if (WaitForAnswer(id)) {
        const PromptAnswer& choice = m_prompts[id].choice;
        if (!choice.cancel)
            answer = AskAnswer{true, choice.button, choice.dontAskAgain};
    }
    ClosePrompt(id);
    return answer;
}

void WebFrontEnd::NoSetFound()
{
    m_console.NoSetFound();
    PublishState();
}

void WebFrontEnd::RowDone(int row, const std::string& text)
{
    m_console.RowDone(row, text);
    MarkDirty(row, kStatus);
    // Goes out at once, while the status change marked above waits for the flush, so a page can
    // hear "done" first.
    Publish(JsonLine().Text("event", "done").Integer("id", static_cast<long long>(RowId(row))).Text("text", text).Finish());
    PublishState();
}

// Prompts

std::uint64_t WebFrontEnd::OpenPrompt(Prompt prompt)
{
    const std::uint64_t id = m_nextPrompt++;
    const auto& stored = m_prompts.emplace(id, std::move(prompt)).first->second;
    Publish(JsonLine().Text("event", "prompt").Raw("prompt", PromptJson(id, stored)).Finish());
    return id;
}

// Closing an id that is already gone does nothing and sends no event.
void WebFrontEnd::ClosePrompt(std::uint64_t id)
{
    const auto it = m_prompts.find(id);
    if (it == m_prompts.end())
        return;
    if (it->second.password)
        Wipe(*it->second.password);
    m_prompts.erase(it);
    Publish(JsonLine().Text("event", "promptClosed").Integer("id", static_cast<long long>(id)).Finish());
}

std::string WebFrontEnd::PromptJson(std::uint64_t id, const Prompt& prompt) const
{
    JsonLine line;
    line.Integer("id", static_cast<long long>(id)).Text("kind", prompt.kind).Text("text", prompt.text);
    if (prompt.kind == "password")
        line.Integer("maxLength", prompt.maxLength);
    else
        line.Text("caption", prompt.caption);
    if (prompt.kind == "ask")
        line.Text("firstButton", prompt.firstButton).Text("secondButton", prompt.secondButton);
    return line.Finish();
}

std::string WebFrontEnd::PromptsJson() const
{
    std::string json = "[";
    for (const auto& [id, prompt] : m_prompts) {
        // An answered prompt stays in the map until the waiting call has fetched its answer; a
        // page that connects meanwhile must not be offered it again.
        if (prompt.answered)
            continue;
        if (json.size() > 1)
            json += ',';
        json += PromptJson(id, prompt);
    }
    return json + "]";
}

WebFrontEnd::Answer WebFrontEnd::AnswerPrompt(std::uint64_t id, const PromptAnswer& answer)
{
    const auto it = m_prompts.find(id);
    if (it == m_prompts.end() || it->second.answered)
        return Answer::Unknown;
    Prompt& prompt = it->second;
    if (prompt.kind == "message") {
        // No call waits for a message box, so it is closed right here. That erases the entry the
        // prompt reference points into, hence the immediate return.
        ClosePrompt(id);
        return Answer::Taken;
    }
    // A refused answer leaves the prompt open for another try. The length is counted in bytes, so
    // an "é" in UTF-8 counts as two.
    if (prompt.kind == "password" && !answer.cancel && static_cast<int>(answer.password.size()) > prompt.maxLength)
        return Answer::Invalid;
    if (prompt.kind == "ask" && !answer.cancel && answer.button != 1 && answer.button != 2)
        return Answer::Invalid;
    prompt.answered = true;
    if (prompt.kind == "password" && !answer.cancel)
        prompt.password = answer.password;
    if (prompt.kind == "ask") {
        prompt.choice.cancel = answer.cancel;
        prompt.choice.button = answer.button;
        prompt.choice.dontAskAgain = answer.dontAskAgain;
    }
    // quit() only marks the loop to end; WaitForAnswer goes on once control has returned to that
    // loop, and finds the answer stored above.
    if (prompt.loop)
        prompt.loop->quit();
    Publish(JsonLine().Text("event", "promptClosed").Integer("id", static_cast<long long>(id)).Finish());
    return Answer::Taken;
}

// MainListObserver

void WebFrontEnd::RowAboutToBeInserted(int row)
{
    if (m_consoleRows)
        m_consoleRows->RowAboutToBeInserted(row);
}

void WebFrontEnd::RowInserted(int row)
{
    // The id goes in before MarkDirty, which looks it up by row. Inserting at row 0 into ids 1, 2
    // with 3 as the next id gives 3, 1, 2.
    m_ids.insert(m_ids.begin() + std::clamp(row, 0, static_cast<int>(m_ids.size())), m_nextId++);
    if (m_consoleRows)
        m_consoleRows->RowInserted(row);
    MarkDirty(row, kStatus);
}

void WebFrontEnd::RowAboutToBeRemoved(int row)
{
    if (m_consoleRows)
        m_consoleRows->RowAboutToBeRemoved(row);
    // m_ids holds the row until RowRemoved, so its id has to be read now. Its pending changes are
    // dropped too, which leaves Flush nothing to send for it after "removed".
    const std::uint64_t id = RowId(row);
    m_dirty.erase(id);
    if (id != 0)
        Publish(JsonLine().Text("event", "removed").Integer("id", static_cast<long long>(id)).Finish());
}

void WebFrontEnd::RowRemoved(int row)
{
    if (row >= 0 && row < static_cast<int>(m_ids.size()))
        m_ids.erase(m_ids.begin() + row);
    if (m_consoleRows)
        m_consoleRows->RowRemoved(row);
}

void WebFrontEnd::StatusChanged(int row)
{
    if (m_consoleRows)
        m_consoleRows->StatusChanged(row);
    MarkDirty(row, kStatus);
}

void WebFrontEnd::ProgressChanged(int row)
{
    if (m_consoleRows)
        m_consoleRows->ProgressChanged(row);
    MarkDirty(row, kProgress);
}

// Nothing goes to the browsers here: a page can fetch the full text with the details call, and
// added lines reach it through DetailAdded.
void WebFrontEnd::DetailsChanged(int row)
{
    if (m_consoleRows)
        m_consoleRows->DetailsChanged(row);
}

void WebFrontEnd::DetailAdded(int row, const std::string& line)
{
    if (m_consoleRows)
        m_consoleRows->DetailAdded(row, line);
    if (Browsers() > 0)
        Publish(JsonLine().Text("event", "detail").Integer("id", static_cast<long long>(RowId(row))).Text("text", line).Finish());
}

} // namespace quillet
