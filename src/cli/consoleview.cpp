// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/consoleview.h"

#include "app/jsonline.h"
#include "cli/terminalpassword.h"
#include "platform/paths.h"

#include <ctime>

namespace quillet {

namespace {

// Turns list changes and controller messages into console output. The row handlers build an Event
// and hand it to Emit, which prints a JSON object or a text line depending on the options. On a
// terminal in text mode, progress and the countdown go around Emit and redraw a single unfinished
// line. m_lineOpen records that such a line is on screen, so whatever prints next on the text path
// erases or ends it first. Attach has to come before any row event, because m_list starts out
// null.
constexpr const char* kCountdown = "Restarting in ";
constexpr std::chrono::milliseconds kTerminalRedraw{200};

bool IsCountdown(const std::string& text)
{
    return text.rfind(kCountdown, 0) == 0;
}

std::string PercentText(double percent)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}

} // namespace

ConsoleView::ConsoleView(std::FILE* out, std::FILE* err, ConsoleOptions options,
                         std::function<Clock::time_point()> now)
    : m_out(out)
    , m_err(err)
    , m_options(options)
    , m_now(std::move(now))
{
}

void ConsoleView::Line(const std::string& who, const std::string& text)
{
    // Erases the unfinished line before writing over it; a shorter text would otherwise leave the
    // old tail visible.
    if (m_lineOpen)
        std::fputs("\r\x1b[K", m_out);
    m_lineOpen = false;
    // Names reach these lines as they are on disk; a control character in one must not forge a line.
    std::fprintf(m_out, "%s %s %s\n", MainList::DetailTimeStamp().c_str(), EscapeForDisplay(who).c_str(),
                 EscapeForDisplay(text).c_str());
    std::fflush(m_out);
}

void ConsoleView::EndOpenLine()
{
    if (!m_lineOpen)
        return;
    std::fputs("\n", m_out);
    std::fflush(m_out);
    m_lineOpen = false;
}

void ConsoleView::UpdateLine(const std::string& text)
{
    std::fprintf(m_out, "\r\x1b[K%s", EscapeForDisplay(text).c_str());
    std::fflush(m_out);
    m_lineOpen = true;
    // Countdown redraws set this time too, so it limits the next progress redraw as well.
    m_lastUpdate = m_now();
}

void ConsoleView::JsonEvent(const Event& event)
{
    JsonLine line;
    line.Text("time", UtcTimeStamp()).Text("event", event.kind);
    // Row -1 has no key to look up, so such an event names the monitored directory instead.
    if (event.row >= 0) {
        line.Text("set", m_list->Key(event.row)).Text("directory", m_list->Set(event.row).directory);
        if (event.percent >= 0)
            line.Number("percent", event.percent).Text("status", m_list->Status(event.row));
    } else {
        line.Text("directory", MonitorDir());
    }
    if (!event.caption.empty())
        line.Text("caption", event.caption);
    line.Text("text", event.text);
    std::fprintf(m_out, "%s\n", line.Finish().c_str());
    std::fflush(m_out);
}

void ConsoleView::Emit(const Event& event)
{
    if (m_options.json)
        JsonEvent(event);
    else
        Line(event.who, event.said.empty() ? event.text : event.said);
}

void ConsoleView::SetGoState(ControllerState)
{
}

void ConsoleView::SetStatusText(const std::string& designed, bool)
{
    // Nothing on a console has a Go button to press.
    const std::string text = designed == "Press Go to Process" ? "Idle" : designed;
    const bool countdown = IsCountdown(text);
    // Has to be worked out before m_lastStatusText is overwritten, since it asks whether the
    // previous text was a countdown too.
    const bool repeat = countdown && IsCountdown(m_lastStatusText);
    const bool changed = text != m_lastStatusText;
    m_lastStatusText = text;
    if (!changed)
        return;
    if (countdown && m_options.terminal && !m_options.json)
        return UpdateLine("Quillet: " + text);
    // The countdown changes every second; elsewhere a line when it begins and every ten seconds.
    if (repeat && m_now() - m_lastCountdownLine < ProgressPacer::kInterval)
        return;
    // With a countdown from 30 s, the line for 30 prints at once, 29 to 21 stay silent, and the
    // next prints once ten seconds have passed.
    if (countdown)
        m_lastCountdownLine = m_now();
    Emit({"message", -1, text, "Quillet:"});
}

void ConsoleView::ShowMessageBox(const std::string& text, const std::string& caption)
{
    // Stays set for the rest of the run; a headless run reads it through ErrorShown and then exits
    // with 1.
    if (caption == "Error")
        m_errorShown = true;
    if (m_options.json) {
        Event event("message", -1, text);
        event.caption = caption;
        return JsonEvent(event);
    }
    const std::string& shown = text;
    if (m_lineOpen)
        std::fputs("\n", m_out);
    m_lineOpen = false;
    // Flushed before the error stream is written, so the two keep their order when both reach the
    // same terminal.
    std::fflush(m_out);
    std::fprintf(m_err, "%s: %s\n", caption.c_str(), shown.c_str());
    std::fflush(m_err);
}

AskAnswer ConsoleView::Ask(const AskRequest&)
{
    // The first answer verifies only; the second is a full run.
    return AskAnswer{true, m_options.verifyOnly ? 1 : 2, false};
}

std::optional<std::string> ConsoleView::AskPassword(const std::string& prompt, int maxLength)
{
    return ReadPasswordFromTerminal(prompt, maxLength);
}

void ConsoleView::NoSetFound()
{
    if (m_options.json)
        return JsonEvent({"message", -1, "No set found"});
    Line("Quillet:", "No set found in " + MonitorDir());
}

void ConsoleView::Beep()
{
    // The bell goes to standard error so that piped text or JSON on standard output stays free of
    // it.
    std::fputc('\a', m_err);
    std::fflush(m_err);
}

void ConsoleView::CloseProgram()
{
    if (m_close)
        m_close();
}

void ConsoleView::RowDone(int row, const std::string& text)
{
    Emit({"done", row, text, m_list->Key(row), "done: " + text});
}

// Needs the row to be still in the list, because the key is read from it. Without the erasures, a
// set added again under the same key would have its first status swallowed if it equals the old
// one.
void ConsoleView::RowAboutToBeRemoved(int row)
{
    const std::string& key = m_list->Key(row);
    m_rowStatus.erase(key);
    m_pacer.Forget(key);
    m_rates.erase(key);
}

void ConsoleView::StatusChanged(int row)
{
    std::string& last = m_rowStatus[m_list->Key(row)];
    if (last == m_list->Status(row))
        return;
    last = m_list->Status(row);
    Emit({"status", row, last, m_list->Key(row), "[" + last + "]"});
}

void ConsoleView::ProgressChanged(int row)
{
    const std::string& key = m_list->Key(row);
    const double percent = m_list->ProgressValue(row);
    const auto now = m_now();
    ProgressRate& rate = m_rates[key];
    // Fed with every report, including those that are not shown, so the rate does not depend on
    // how often lines are printed.
    rate.Add(m_list->Status(row), percent, now);
    std::string text = PercentText(percent) + " " + m_list->Status(row);
    if (rate.PercentPerSecond() >= 0)
        text += ", " + PercentText(rate.PercentPerSecond()) + "/s";

    if (m_options.terminal && !m_options.json) {
        // Draws at most about five times a second: of reports at 0, 50 and 210 ms, the second is
        // skipped. A report of 100 percent is drawn regardless, and so is one that finds no open
        // line.
        if (!m_lineOpen || now - m_lastUpdate >= kTerminalRedraw || percent >= 100)
            UpdateLine(key + " " + text);
        return;
    }
    if (m_pacer.Due(key, percent, now)) {
        Event event("progress", row, text, key, "progress " + text);
        event.percent = percent;
        Emit(event);
    }
}

void ConsoleView::DetailAdded(int row, const std::string& line)
{
    // The line starts with its own stamp; print the text after it.
    const auto space = line.find(' ', line.find(' ') + 1);
    // Cuts after the second space, so "A B copied ok" gives "copied ok". With no space at all,
    // npos + 1 wraps to 0, the second search fails too and the whole line is printed.
    const std::string text = space == std::string::npos ? line : line.substr(space + 1);
    Emit({"detail", row, text, m_list->Key(row) + ":"});
}

} // namespace quillet
