#include "app/quilletapp.h"
#include "cli/checkcommand.h"
#include "cli/headless.h"
#include "ui/windowmain.h"
#include "web/webservice.h"
#include "web/webtoken.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (quillet::IsCheckCommand(args)) {
        const int status = quillet::RunCheck(args);
        std::fflush(stdout);
        std::_Exit(status);
    }

    // Without a display only the console can run: a help request is answered there, anything
    // else is refused before any setting is touched.
    struct Probe : quillet::CommandLineActions {
        bool help = false;
        void EnableTrace() override {}
        void RequestGoOnLoad() override {}
        void ShowHelp() override { help = true; }
        void SetMonitorDir(const std::string&) override {}
    } probe;
    const quillet::FrontEndOptions asked = quillet::ParseCommandLine(args, probe);
    const bool headless = asked.headless;
    const bool window = !headless && !asked.webUrl && quillet::DisplayAvailable();
    if (!headless && !window && !probe.help && !asked.help && !asked.version && !asked.webUrl) {
        std::fprintf(stderr, "quillet: no display was found; --headless runs without one\n");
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

    int status = 0;
    if (options.headless)
        status = quillet::RunHeadless(app, options);
    else if (window)
        status = quillet::RunWindow(app);
    app.ExitInstance();
    std::fflush(stdout);
    // Background threads are not waited for; end without running destructors they may still use.
    std::_Exit(status);
}
