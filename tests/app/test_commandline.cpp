// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Records what the switches asked for, in order, as short words.
struct Recorder : CommandLineActions {
    // One list takes all the calls, and the directory is joined to its word ("m=/data/in"), so a
    // single comparison checks which actions ran, their order and the argument passed.
    std::vector<std::string> seen;
    void EnableTrace() override { seen.push_back("debug"); }
    void RequestGoOnLoad() override { seen.push_back("go"); }
    void ShowHelp() override { seen.push_back("help"); }
    void SetMonitorDir(const std::string& dir) override { seen.push_back("m=" + dir); }
};

TEST(CommandLine, Switches)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> seen;
    };
    // Quotes in these rows are part of the argument itself: -m"/data/in coming" is one string, and
    // the parser has to strip the quotes and keep the inner space. The directory may follow -m as
    // the next argument, directly in quotes, or in quotes after a space.
    const Case cases[] = {
        {{"-debug", "-m", "/data/in", "-go"}, {"debug", "m=/data/in", "go"}},
        {{"/debug", "/m", "/data/in", "/go"}, {"debug", "m=/data/in", "go"}},
        {{"-m\"/data/in coming\""}, {"m=/data/in coming"}},
        {{"-m \"/data/in\""}, {"m=/data/in"}},
        {{"-?"}, {"help"}},
        {{"/?"}, {"help"}},
        {{"-h"}, {}},     // printed and ended by the program, see ConsoleOptions
        {{"--help"}, {}},
        {{"-m", "/home/me/x-good"}, {"m=/home/me/x-good"}}, // the directory is not read as switches
        {{"-m", "-go"}, {"m=-go"}},
        {{"-good"}, {"go"}},                   // begins with "go"
        {{"-debugging"}, {"debug"}},
    };
    // A fresh recorder for each row keeps calls from one line out of the next. The whole list is
    // compared, so an extra, missing or reordered call fails the row.
    for (const Case& c : cases) {
        Recorder recorder;
        const FrontEndOptions options = ParseCommandLine(c.args, recorder);
        EXPECT_EQ(recorder.seen, c.seen) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.error, "") << ::testing::PrintToString(c.args);
    }
}

// A typo must not run a pass that does more than was asked: the whole line is refused, naming
// the argument, and nothing it holds is acted on (not even the good switches before it).
TEST(CommandLine, UnknownOptionsAndMissingDirectoriesRefuseTheLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Several rows mark the edge of an accepted form: -good counts as -go but /good is refused,
    // and a directory may be attached to -m only in quotes, so -mdir is unknown. An empty
    // directory counts as a missing one, quoted or not.
    const Case cases[] = {
        {{"--headless", "-debug", "--verfy-only"}, "unknown option '--verfy-only'"},
        {{"-go", "--bogus"}, "unknown option '--bogus'"},
        {{"-GO"}, "unknown option '-GO'"}, // case-sensitive
        {{"-x"}, "unknown option '-x'"},
        {{"-"}, "unexpected argument '-'"},
        {{"-mdir"}, "unknown option '-mdir'"},
        {{"-debug", "/home/me/golang"}, "unexpected argument '/home/me/golang'"}, // a path is not a switch
        {{"/good"}, "unexpected argument '/good'"},
        {{"-m", "/in", "stray"}, "unexpected argument 'stray'"},
        {{"-debug", "-m"}, "option -m needs a directory"},
        {{"/m"}, "option /m needs a directory"},
        {{"-m", ""}, "option -m needs a directory"},
        {{"-m\"\""}, "option -m\"\" needs a directory"},
        {{"-m\"/unclosed"}, "option -m\"/unclosed needs a directory"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        const FrontEndOptions options = ParseCommandLine(c.args, recorder);
        EXPECT_EQ(options.error, c.error) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(recorder.seen.empty()) << ::testing::PrintToString(c.args);
        // The first row puts --headless before the typo, so this shows that the returned options
        // are withheld on an error too, as well as the actions.
        EXPECT_FALSE(options.headless) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, OptionsWithAValue)
{
    // Shared by all the calls below, so the one check at the end proves that none of them
    // triggered an action.
    Recorder recorder;
    EXPECT_EQ(ParseCommandLine({"--headless", "--web", "0.0.0.0:8642"}, recorder).web, "0.0.0.0:8642");
    EXPECT_EQ(ParseCommandLine({"--headless", "--web=8642"}, recorder).web, "8642");
    EXPECT_EQ(ParseCommandLine({"--verify", "/dl/a.sfv"}, recorder).verifyFile, "/dl/a.sfv");
    EXPECT_EQ(ParseCommandLine({"--headless", "--web"}, recorder).error, "option --web needs a value");
    EXPECT_EQ(ParseCommandLine({"--once=yes"}, recorder).error, "unknown option '--once=yes'") << "no value to take";
    EXPECT_TRUE(recorder.seen.empty());
}

// Walks the option table itself, so an option added there with a help text must also turn up in
// both the help and the usage line.
TEST(CommandLine, HelpAndUsageNameEveryConsoleOption)
{
    const std::string help = ConsoleOptionsHelp();
    const std::string usage = UsageLine();
    for (const ConsoleOption& option : kConsoleOptions) {
        // An entry with a null help text is exempt from both checks.
        if (!option.help)
            continue;
        const std::string value = option.valueName ? std::string(" ") + option.valueName : "";
        EXPECT_NE(help.find(option.name + value + " = " + option.help + "\n"), std::string::npos) << option.name;
        EXPECT_NE(usage.find(std::string("[") + option.name), std::string::npos) << option.name;
    }
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the line and leaves the rest free.
    EXPECT_EQ(usage.rfind("Usage: quillet [-debug] [-go] [-m DIR] [-?] [--headless]", 0), 0u) << usage;
}

TEST(CommandLine, ConsoleOptions)
{
    Recorder recorder;
    const FrontEndOptions options = ParseCommandLine({"--headless", "-go", "--once"}, recorder);
    EXPECT_TRUE(options.headless);
    EXPECT_TRUE(options.once);
    EXPECT_FALSE(options.watch);
    // Has to come before the -m call below, which adds "m=--headless" to the same recorder.
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"go"});
    EXPECT_TRUE(ParseCommandLine({"--headless", "--watch"}, recorder).watch);
    EXPECT_FALSE(ParseCommandLine({"-m", "--headless"}, recorder).headless) << "taken as the directory";

    struct Case {
        const char* arg;
        // A pointer to member lets one loop read whichever flag the row names.
        bool FrontEndOptions::*flag;
    };
    const Case cases[] = {{"--verify-only", &FrontEndOptions::verifyOnly}, {"--json", &FrontEndOptions::json},
                          {"--version", &FrontEndOptions::version},        {"--help", &FrontEndOptions::help},
                          {"-h", &FrontEndOptions::help}};
    for (const Case& c : cases) {
        Recorder quiet;
        const FrontEndOptions parsed = ParseCommandLine({c.arg}, quiet);
        EXPECT_TRUE(parsed.*c.flag) << c.arg;
        EXPECT_TRUE(quiet.seen.empty()) << c.arg << " is no designed switch";
        for (const Case& other : cases) {
            // Compares flags, not arguments, because --help and -h set the same one: for --help,
            // the -h row must be skipped or the check would fail.
            if (other.flag != c.flag) {
                EXPECT_FALSE(parsed.*other.flag) << c.arg << " sets only its own option";
            }
        }
    }
}

TEST(CommandLine, WebOptions)
{
    Recorder recorder;
    EXPECT_EQ(ParseCommandLine({"--headless", "--web", "127.0.0.1:8642", "-m", "/dl"}, recorder).web, "127.0.0.1:8642");
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"m=/dl"}) << "the address is no directory";
    EXPECT_EQ(ParseCommandLine({"--web=8642"}, recorder).web, "8642");
    EXPECT_TRUE(ParseCommandLine({"--web-url"}, recorder).webUrl);
    // Without --web the address stays empty, so an empty string means the option was not given.
    const FrontEndOptions none = ParseCommandLine({"--headless"}, recorder);
    EXPECT_TRUE(none.web.empty());
    EXPECT_FALSE(none.webUrl);
}

} // namespace
} // namespace quillet::test
