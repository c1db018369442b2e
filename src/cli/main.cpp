#include "app/quilletapp.h"
#include "cli/checkcommand.h"
#include "cli/headless.h"

#include <QCoreApplication>

#include <cstdio>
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

    QCoreApplication qtApp(argc, argv);
    quillet::QuilletApp& app = quillet::TheApp();
    const quillet::FrontEndOptions options = app.InitInstance(args, [](const std::string& help) {
        std::printf("Quillet Command Line Options\n\n%s\n\n"
                    "Console:\n"
                    "--headless = run without a window, printing every status and detail line\n"
                    "--once = with --headless, exit when the first pass has ended\n"
                    "--watch = start the next pass once the monitor directory has changed and settled\n"
                    "--check [--verify-only] FILE = verify (and repair) the one set FILE describes\n",
                    help.c_str());
        std::fflush(stdout);
    });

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
