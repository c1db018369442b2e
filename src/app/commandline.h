// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

// What the switches of the command line ask for, in the order they appear.
class CommandLineActions {
public:
    virtual ~CommandLineActions() = default;
    virtual void EnableTrace() = 0;
    virtual void RequestGoOnLoad() = 0;
    virtual void ShowHelp() = 0;
    virtual void SetMonitorDir(const std::string& dir) = 0;
};

// Options of the console front-ends, which the designed switches do not cover.
struct FrontEndOptions {
    bool headless = false;
    bool once = false;
    bool verifyOnly = false; // every pass only verifies
    bool json = false;       // events as JSON lines instead of text
    bool version = false;    // print the version and exit
    bool help = false;       // print every option and exit
    bool watch = false; // watch mode for this run
    std::string verifyFile; // the window verifies the set this file describes, that set alone
    std::string web;    // "[ADDRESS:]PORT" of the web page, from --web
    bool webUrl = false; // print the web page's address with its access token and exit
    // Why the command line was refused (an unknown option, a missing value); empty when it was not.
    std::string error;
};

// One option of the console front-ends. A new option is one row of kConsoleOptions.
struct ConsoleOption {
    const char* name;
    bool FrontEndOptions::*flag = nullptr;         // set by the option, or
    std::string FrontEndOptions::*value = nullptr; // the argument after it is stored here
    const char* valueName = nullptr;               // how --help names that argument
    const char* help = nullptr;                    // its --help line; none for an alias
};

inline constexpr ConsoleOption kConsoleOptions[] = {
    {"--headless", &FrontEndOptions::headless, nullptr, nullptr,
     "run without a window, printing every status and detail line"},
    {"--once", &FrontEndOptions::once, nullptr, nullptr, "with --headless, exit when the first pass has ended"},
    {"--verify-only", &FrontEndOptions::verifyOnly, nullptr, nullptr,
     "with --headless, every pass only verifies (no repair, extraction or deletion)"},
    {"--json", &FrontEndOptions::json, nullptr, nullptr, "with --headless, print every event as one JSON object per line"},
    {"--watch", &FrontEndOptions::watch, nullptr, nullptr,
     "start the next pass once the monitor directory has changed and settled"},
    {"--web", nullptr, &FrontEndOptions::web, "[ADDRESS:]PORT",
     "with --headless, serve the web page there (127.0.0.1 unless named)"},
    {"--web-url", &FrontEndOptions::webUrl, nullptr, nullptr, "print the web page's address with its access token and exit"},
    {"--verify", nullptr, &FrontEndOptions::verifyFile, "FILE",
     "open the window on the folder of FILE and verify the set FILE describes, that set alone"},
    {"--version", &FrontEndOptions::version, nullptr, nullptr, "print the name and version and exit"},
    {"--help", &FrontEndOptions::help, nullptr, nullptr, "print these options and exit (-h is the same)"},
    {"-h", &FrontEndOptions::help},
};

// Reads the arguments after the program name. An argument is a switch when it begins with "-" or
// is exactly "/debug", "/go", "/?" or "/m"; paths such as /home/me/golang are not switches.
// An unknown option, a stray argument or -m without a directory refuses the whole line: `error`
// says why and no action is taken.
FrontEndOptions ParseCommandLine(const std::vector<std::string>& args, CommandLineActions& actions);

// The "--name = what it does" lines of the console options, one per option.
std::string ConsoleOptionsHelp();
// One line naming every option, as shown after a refused command line.
std::string UsageLine();

} // namespace quillet
