// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/quilletapp.h"
#include "cli/checkcommand.h"
#include "cli/headless.h"
#include "platform/settingsfile.h"
#include "platform/system.h"
#ifndef QUILLET_CONSOLE_ONLY
#include "ui/windowmain.h"
#endif
#include "web/webservice.h"
#include "web/webtoken.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Built twice: `quillet`, with the window, and `quillet-console`, which never loads Qt Widgets or
// Gui. A console run of `quillet` becomes `quillet-console` (same process, same arguments), so a
// service holds none of the desktop's libraries.
#ifdef QUILLET_CONSOLE_ONLY
namespace quillet {
namespace {
bool DisplayAvailable()
{
    return false;
}
void ShowCommandLineHelpWindow(const std::string&) {}
int RunWindow(QuilletApp&, const std::string&)
{
    return 2;
}
std::unique_ptr<QCoreApplication> MakeWindowApplication(int& argc, char** argv)
{
    return std::make_unique<QCoreApplication>(argc, argv);
}
} // namespace
} // namespace quillet
#endif

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
#ifndef QUILLET_CONSOLE_ONLY
    if (quillet::IsCheckCommand(args))
        quillet::ExecSiblingProgram("quillet-console", argv);
#endif
    if (quillet::IsCheckCommand(args)) {
        const int status = quillet::RunCheck(args);
        std::fflush(stdout);
        std::_Exit(status);
    }

    // A line with a typo is refused before anything runs. Without a display only the console can
    // run: a help request is answered there, anything else is refused before any setting is touched.
    struct Probe : quillet::CommandLineActions {
        bool help = false;
        void EnableTrace() override {}
        void RequestGoOnLoad() override {}
        void ShowHelp() override { help = true; }
        void SetMonitorDir(const std::string&) override {}
    } probe;
    const quillet::FrontEndOptions asked = quillet::ParseCommandLine(args, probe);
    if (!asked.error.empty()) {
        std::fprintf(stderr, "quillet: %s\n%s", asked.error.c_str(), quillet::UsageLine().c_str());
        std::_Exit(2);
    }
    if (asked.headless && !asked.verifyFile.empty()) {
        std::fprintf(stderr, "quillet: --verify opens the window; --check FILE verifies a set without one\n%s",
                     quillet::UsageLine().c_str());
        std::_Exit(2);
    }
#ifndef QUILLET_CONSOLE_ONLY
    if (asked.headless)
        quillet::ExecSiblingProgram("quillet-console", argv);
#endif
    const bool headless = asked.headless;
    const bool window = !headless && !asked.webUrl && quillet::DisplayAvailable();
    if (!headless && !window && !probe.help && !asked.help && !asked.version && !asked.webUrl) {
#ifdef QUILLET_CONSOLE_ONLY
        std::fprintf(stderr, "quillet-console: the window is quillet's; --headless runs without one\n");
#else
        std::fprintf(stderr, "quillet: no display was found; --headless runs without one\n");
#endif
        std::_Exit(2);
    }

    std::unique_ptr<QCoreApplication> qtApp;
    if (window)
        qtApp = quillet::MakeWindowApplication(argc, argv);
    else
        qtApp = std::make_unique<QCoreApplication>(argc, argv);
    quillet::QuilletApp& app = quillet::TheApp();
    const quillet::FrontEndOptions options = app.InitInstance(args, [window](const std::string&) {
        if (window) {
            quillet::ShowCommandLineHelpWindow(quillet::QuilletApp::CommandLineHelp());
            return;
        }
        std::printf("%s", quillet::QuilletApp::CommandLineHelp().c_str());
        std::fflush(stdout);
    });
    if (options.help || options.version) {
        const std::string text = options.version ? quillet::QuilletApp::NameAndVersion() + "\n"
                                                 : quillet::QuilletApp::CommandLineHelp();
        std::fputs(text.c_str(), stdout);
        app.ExitInstance();
        std::fflush(stdout);
        std::_Exit(0);
    }

    if (options.webUrl) {
        // The address of the settings (or of --web) with the token, made now if there is none yet.
        std::string why;
        const std::string address = !options.web.empty()           ? options.web
                                    : !app.Settings().WebAddress().empty() ? app.Settings().WebAddress()
                                                                           : "8642";
        const auto url = quillet::WebUrlWithToken(address, quillet::WebTokenPath(app.Settings().Path()), why);
        if (url)
            std::printf("%s\n", url->c_str());
        else
            std::fprintf(stderr, "quillet: %s\n", why.c_str());
        app.ExitInstance();
        std::fflush(stdout);
        std::_Exit(url ? 0 : 2);
    }

    if (!options.web.empty() && !options.headless)
        std::fprintf(stderr, "quillet: --web serves the page only with --headless\n");

    // Settings that cannot be used give defaults; the console says once which file and why.
    if (options.headless)
        if (const std::string problem = quillet::SettingsFile(app.Settings().Path()).Problem(); !problem.empty())
            std::fprintf(stderr, "quillet: %s; the defaults are used\n", problem.c_str());

    int status = 0;
    if (options.headless)
        status = quillet::RunHeadless(app, options);
    else if (window)
        status = quillet::RunWindow(app, options.verifyFile);
    app.ExitInstance();
    std::fflush(stdout);
    // Background threads are not waited for; end without running destructors they may still use.
    std::_Exit(status);
}
