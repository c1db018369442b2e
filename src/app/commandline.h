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
    std::string web;    // "[ADDRESS:]PORT" of the web page, from --web
    bool webUrl = false; // print the web page's address with its token and exit
};

// Reads the arguments after the program name. An argument is a switch when it begins with "-" or
// is exactly "/debug", "/go", "/?" or "/m"; paths such as /home/me/golang are not switches.
// Unknown arguments are ignored.
FrontEndOptions ParseCommandLine(const std::vector<std::string>& args, CommandLineActions& actions);

} // namespace quillet
