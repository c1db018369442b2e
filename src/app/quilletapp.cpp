// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/quilletapp.h"

#include "app/processutils.h"
#include "app/reports.h"
#include "app/tracelog.h"
#include "platform/paths.h"

namespace quillet {

// Prepares the process and answers the command line. InitInstance applies the priority, fixes the
// trace path and stores the help callback before it parses, because the parser is handed this
// object and its actions use both. Settings changes go to the store, and the pause flag and trace
// log are reached through process-wide functions.
QuilletApp::QuilletApp(std::string settingsPath)
    : m_settings(std::move(settingsPath))
{
}

std::atomic<bool>& QuilletApp::Paused()
{
    return PausedFlag();
}

std::string QuilletApp::HelpText()
{
    return "/debug = log to trace file\n\n"
           "/go = start verifying on load\n\n"
           "/m \"Monitor Directory\" = monitor directory to start at";
}

std::string QuilletApp::CommandLineHelp()
{
    return "Quillet Command Line Options\n\n" + HelpText() +
           "\n\n"
           "Console:\n" +
           ConsoleOptionsHelp() + "--check [--verify-only] FILE = verify (and repair) the one set FILE describes\n";
}

std::string QuilletApp::NameAndVersion()
{
    return "Quillet " + VersionText();
}

FrontEndOptions QuilletApp::InitInstance(const std::vector<std::string>& args,
                                         std::function<void(const std::string&)> showHelp)
{
    SetProcessPriority(m_settings);
    const std::string current = CurrentDirectory();
    // The directory is fixed at start-up, so a later change of directory does not move the log.
    // Without a known directory the bare file name is used.
    m_traceFilePath = current.empty() ? "Quillet.log" : WithTrailingSeparator(current) + "Quillet.log";
    m_showHelp = std::move(showHelp);
    return ParseCommandLine(args, *this);
}

void QuilletApp::ExitInstance()
{
    TheTraceLog().Close();
}

void QuilletApp::EnableTrace()
{
    TheTraceLog().Open(m_traceFilePath);
    Trace("Starting Quillet v" + VersionText());
}

void QuilletApp::RequestGoOnLoad()
{
    m_settings.SetGoOnLoad();
}

void QuilletApp::ShowHelp()
{
    // Calling an empty std::function throws, so without a callback the request does nothing.
    if (m_showHelp)
        m_showHelp(HelpText());
}

void QuilletApp::SetMonitorDir(const std::string& dir)
{
    if (IsDirectory(dir))
        m_settings.SetMonitorDir(dir);
    else
        m_settings.SetRunMonitorDir(dir); // the pass says it is invalid; the next run keeps the stored one
}

QuilletApp& TheApp()
{
    // Built on the first call; C++ makes threads that arrive together wait for that one
    // construction.
    static QuilletApp* app = new QuilletApp; // never destroyed: background threads may outlive main
    return *app;
}

} // namespace quillet
