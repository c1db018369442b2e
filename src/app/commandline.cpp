// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"

#include <functional>
#include <optional>

namespace quillet {

namespace {

// Turns the program's arguments into a FrontEndOptions value and a list of deferred calls on
// CommandLineActions. Each argument is tried against the kConsoleOptions table first, then as
// "--name=value", then as a switch recognised by its prefix. The queued calls run only after the
// loop has accepted every argument, so a refusal leaves the actions untouched. The help and usage
// texts are built from the same table.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The switch text after its prefix, or nothing when the argument is not a switch.
std::optional<std::string> SwitchText(const std::string& arg)
{
    if (arg == "/debug" || arg == "/go" || arg == "/?" || arg == "/m")
        return arg.substr(1);
    // A lone "-" is not a switch, so the caller refuses it as an unexpected argument.
    if (StartsWith(arg, "-") && arg.size() > 1)
        return arg.substr(1);
    return std::nullopt;
}

// The text between the first double quote and the next one, if both exist.
std::optional<std::string> QuotedText(const std::string& token)
{
    const auto open = token.find('"');
    if (open == std::string::npos)
        return std::nullopt;
    const auto close = token.find('"', open + 1);
    if (close == std::string::npos)
        return std::nullopt;
    // An empty pair of quotes gives an empty string rather than nothing, so the caller has to test
    // for both.
    return token.substr(open + 1, close - open - 1);
}

const ConsoleOption* FindConsoleOption(const std::string& arg)
{
    for (const ConsoleOption& option : kConsoleOptions) {
        if (arg == option.name)
            return &option;
    }
    return nullptr;
}

} // namespace

FrontEndOptions ParseCommandLine(const std::vector<std::string>& args, CommandLineActions& actions)
{
    FrontEndOptions options;
    // Nothing is acted on until the whole line is known to be good.
    std::vector<std::function<void()>> asked;
    const auto refuse = [&options](std::string why) {
        // Drops whatever earlier arguments had set, so a refused line carries only its error.
        options = FrontEndOptions{};
        options.error = std::move(why);
        return options;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // This must come before the switch test: "-h" and the "--" names also begin with "-" and
        // would be refused there as unknown.
        if (const ConsoleOption* option = FindConsoleOption(arg)) {
            if (option->flag)
                options.*option->flag = true;
            if (option->value) {
                if (i + 1 >= args.size())
                    return refuse("option " + arg + " needs a value");
                // The next argument is taken as it stands, even if it looks like an option: "--web
                // --json" stores "--json".
                options.*option->value = args[++i];
            }
            continue;
        }
        // "--name=value" for an option that takes a value.
        if (const auto equals = arg.find('='); StartsWith(arg, "--") && equals != std::string::npos) {
            const ConsoleOption* option = FindConsoleOption(arg.substr(0, equals));
            // A flag given a value, such as "--json=1", falls through and is refused below as
            // unknown.
            if (option && option->value) {
                options.*option->value = arg.substr(equals + 1);
                continue;
            }
        }
        const auto token = SwitchText(arg);
        if (!token)
            return refuse("unexpected argument '" + arg + "'");

        // Designed switches are known by how they begin, as they always were.
        if (StartsWith(*token, "debug")) {
            asked.emplace_back([&actions] { actions.EnableTrace(); });
        } else if (StartsWith(*token, "go")) {
            asked.emplace_back([&actions] { actions.RequestGoOnLoad(); });
        } else if (StartsWith(*token, "?")) {
            asked.emplace_back([&actions] { actions.ShowHelp(); });
        } else if (StartsWith(*token, "m")) {
            // Three forms arrive here: -m"DIR" with its quotes intact, a bare -m whose directory
            // is the next argument, and words such as "-monitor", which are refused as unknown.
            std::optional<std::string> dir = QuotedText(*token);
            if (!dir && *token == "m" && i + 1 < args.size())
                dir = args[++i]; // the shell has already removed the quotes
            else if (!dir && token->find('"') == std::string::npos && *token != "m")
                return refuse("unknown option '" + arg + "'");
            if (!dir || dir->empty())
                return refuse("option " + arg + " needs a directory");
            // The directory is captured by value because the local is gone by the time the action
            // runs.
            asked.emplace_back([&actions, dir = *dir] { actions.SetMonitorDir(dir); });
        } else {
            return refuse("unknown option '" + arg + "'");
        }
    }
    for (const auto& action : asked)
        action();
    return options;
}

std::string ConsoleOptionsHelp()
{
    std::string text;
    for (const ConsoleOption& option : kConsoleOptions) {
        // Skips aliases such as "-h", which have no help text.
        if (!option.help)
            continue;
        text += option.name;
        if (option.valueName)
            text += std::string(" ") + option.valueName;
        text += std::string(" = ") + option.help + "\n";
    }
    return text;
}

std::string UsageLine()
{
    // These switches are not in the table, so they are spelled out here.
    std::string text = "Usage: quillet [-debug] [-go] [-m DIR] [-?]";
    for (const ConsoleOption& option : kConsoleOptions) {
        if (!option.help)
            continue;
        text += std::string(" [") + option.name;
        if (option.valueName)
            text += std::string(" ") + option.valueName;
        text += "]";
    }
    return text + "\n       quillet --check [--verify-only] FILE\n";
}

} // namespace quillet
