/*
 * Picks one of three ways through the program: the check command, which runs without a Qt
 * application object; help or version text; or a headless run. Each path flushes standard output
 * before it leaves through _Exit, which need not flush stdio itself.
 */
#include "app/quilletapp.h"
#include "cli/checkcommand.h"
#include "cli/headless.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Copied before QCoreApplication gets argc and argv, as it may remove options it recognizes.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (quillet::IsCheckCommand(args)) {
        const int status = quillet::RunCheck(args);
        std::fflush(stdout);
        std::_Exit(status);
    }

    QCoreApplication qtApp(argc, argv);
    quillet::QuilletApp& app = quillet::TheApp();
    const quillet::FrontEndOptions options = app.InitInstance(args, [](const std::string&) {
        std::printf("%s", quillet::QuilletApp::CommandLineHelp().c_str());
        std::fflush(stdout);
    });
    // The version text wins when both are asked for.
    if (options.help || options.version) {
        const std::string text = options.version ? quillet::QuilletApp::NameAndVersion() + "\n"
                                                 : quillet::QuilletApp::CommandLineHelp();
        std::fputs(text.c_str(), stdout);
        app.ExitInstance();
        std::fflush(stdout);
        std::_Exit(0);
    }

    // Stays 2 when no headless run was asked for.
    int status = 2;
    if (options.headless) {
        status = quillet::RunHeadless(app, options);
    } else {
        std::fprintf(stderr, "quillet: this build has no window yet; run it with --headless\n");
    }
    app.ExitInstance();
    std::fflush(stdout);
    // Background threads are not waited for; end without running destructors they may still use.
    std::_Exit(status);
}
