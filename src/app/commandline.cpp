#include "app/commandline.h"

#include <optional>

namespace quillet {

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The switch text after its prefix, or nothing when the argument is not a switch.
std::optional<std::string> SwitchText(const std::string& arg)
{
    if (arg == "/debug" || arg == "/go" || arg == "/?" || arg == "/m")
        return arg.substr(1);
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
    return token.substr(open + 1, close - open - 1);
}

} // namespace

FrontEndOptions ParseCommandLine(const std::vector<std::string>& args, CommandLineActions& actions)
{
    FrontEndOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--headless") {
            options.headless = true;
            continue;
        }
        if (arg == "--once") {
            options.once = true;
            continue;
        }
        if (arg == "--verify-only") {
            options.verifyOnly = true;
            continue;
        }
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--watch") {
            options.watch = true;
            continue;
        }
        if (arg == "--web" && i + 1 < args.size()) {
            options.web = args[++i];
            continue;
        }
        if (arg.rfind("--web=", 0) == 0) {
            options.web = arg.substr(6);
            continue;
        }
        if (arg == "--web-url") {
            options.webUrl = true;
            continue;
        }
        const auto token = SwitchText(arg);
        if (!token)
            continue;

        // A token can match several tests, as designed.
        if (StartsWith(*token, "debug"))
            actions.EnableTrace();
        if (StartsWith(*token, "go"))
            actions.RequestGoOnLoad();
        if (StartsWith(*token, "?"))
            actions.ShowHelp();
        if (StartsWith(*token, "m")) {
            std::optional<std::string> dir = QuotedText(*token);
            if (!dir && *token == "m" && i + 1 < args.size())
                dir = args[++i]; // the shell has already removed the quotes
            if (dir && !dir->empty())
                actions.SetMonitorDir(*dir);
        }
    }
    return options;
}

} // namespace quillet
