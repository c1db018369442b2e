#include "cli/consoleview.h"

#include "platform/paths.h"
#include "cli/terminalpassword.h"

namespace quillet {

ConsoleView::ConsoleView(std::FILE* out, std::FILE* err)
    : m_out(out)
    , m_err(err)
{
}

void ConsoleView::Line(const std::string& who, const std::string& text)
{
    // Names reach these lines as they are on disk; a control character in one must not forge a line.
    std::fprintf(m_out, "%s %s %s\n", MainList::DetailTimeStamp().c_str(), EscapeForDisplay(who).c_str(),
                 EscapeForDisplay(text).c_str());
    std::fflush(m_out);
}

void ConsoleView::SetGoState(ControllerState)
{
}

void ConsoleView::SetStatusText(const std::string& text, bool)
{
    // The countdown changes every second; one line when it begins is enough.
    const std::string countdown = "Restarting in ";
    const bool repeat = text.rfind(countdown, 0) == 0 && m_lastStatusText.rfind(countdown, 0) == 0;
    if (text != m_lastStatusText && !repeat)
        Line("Quillet:", text);
    m_lastStatusText = text;
}

void ConsoleView::ShowMessageBox(const std::string& text, const std::string& caption)
{
    if (caption == "Error")
        m_errorShown = true;
    std::fprintf(m_err, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(m_err);
}

AskAnswer ConsoleView::Ask(const AskRequest&)
{
    return AskAnswer{true, 2, false}; // the second answer: a full run
}

std::optional<std::string> ConsoleView::AskPassword(const std::string& prompt, int maxLength)
{
    return ReadPasswordFromTerminal(prompt, maxLength);
}

void ConsoleView::Beep()
{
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
    Line(m_list->Key(row), "done: " + text);
}

void ConsoleView::RowAboutToBeRemoved(int row)
{
    m_rowStatus.erase(m_list->Key(row));
}

void ConsoleView::StatusChanged(int row)
{
    std::string& last = m_rowStatus[m_list->Key(row)];
    if (last == m_list->Status(row))
        return;
    last = m_list->Status(row);
    Line(m_list->Key(row), "[" + last + "]");
}

void ConsoleView::DetailAdded(int row, const std::string& line)
{
    // The line starts with its own stamp; print the text after it.
    const auto space = line.find(' ', line.find(' ') + 1);
    Line(m_list->Key(row) + ":", space == std::string::npos ? line : line.substr(space + 1));
}

} // namespace quillet
