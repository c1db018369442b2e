// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/commandline.h"
#include "app/settingsstore.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace quillet {

// The application object: owns the settings, the pause flag and the trace log, and reads the
// command line at start-up.
class QuilletApp : private CommandLineActions {
public:
    explicit QuilletApp(std::string settingsPath = SettingsFile::DefaultPath());

    SettingsStore& Settings() { return m_settings; }
    std::atomic<bool>& Paused();

    // Start-up before the main window: process priority, trace path, command line. `showHelp`
    // shows the command-line help at once when asked for.
    FrontEndOptions InitInstance(const std::vector<std::string>& args,
                                 std::function<void(const std::string&)> showHelp);
    // After the main window has ended.
    void ExitInstance();

    const std::string& TraceFilePath() const { return m_traceFilePath; }
    static std::string HelpText();
    // Every option, the designed switches and the console's: what --help prints and what a help
    // dialog may show.
    static std::string CommandLineHelp();
    // "Quillet " and the version, as --version prints it.
    static std::string NameAndVersion();

private:
    void EnableTrace() override;
    void RequestGoOnLoad() override;
    void ShowHelp() override;
    void SetMonitorDir(const std::string& dir) override;

    SettingsStore m_settings;
    std::string m_traceFilePath = "Quillet.log";
    std::function<void(const std::string&)> m_showHelp;
};

// The process-wide application object (settings read at the moment of use from every thread).
QuilletApp& TheApp();

} // namespace quillet
