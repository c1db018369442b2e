// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/execline.h"

#include <utility>

namespace quillet {

// Turns a command line into an argument list in two steps: SplitExecLine cuts it at blanks outside
// quotes, then ExpandPlaceholders fills in the % codes of each argument. Splitting must come
// first, so that a value with spaces or quotes stays inside its one argument. Both return nothing
// and set `why` when they fail. While splitting, inArgument is kept apart from the text collected,
// so a pair of quotes with nothing between them still makes an argument.
std::optional<std::vector<std::string>> SplitExecLine(const std::string& line, std::string& why)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size()
                       && (line[i + 1] == '"' || line[i + 1] == '`' || line[i + 1] == '$' || line[i + 1] == '\\')) {
                // The backslash is dropped here: "a\$b" in quotes gives a$b, while "a\nb" keeps
                // its backslash.
                current += line[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument)
                arguments.push_back(std::exchange(current, {}));
            inArgument = false;
        } else if (c == '"') {
            // Quotes do not start a new argument, so a"b c"d becomes the single argument ab cd.
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) {
        why = "a quote is not closed";
        return std::nullopt;
    }
    if (inArgument)
        arguments.push_back(current);
    if (arguments.empty()) {
        why = "no program is named";
        return std::nullopt;
    }
    return arguments;
}

std::optional<std::vector<std::string>> ExpandPlaceholders(const std::vector<std::string>& arguments,
                                                           const std::map<char, std::string>& values,
                                                           std::string& why)
{
    std::vector<std::string> expanded;
    expanded.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        std::string out;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            if (argument[i] != '%') {
                out += argument[i];
                continue;
            }
            if (i + 1 == argument.size()) {
                why = "a lone % ends an argument (%% gives a percent sign)";
                return std::nullopt;
            }
            // Steps past the code as well, so "%%s" gives "%s": the second sign is not taken for
            // the start of another placeholder.
            const char code = argument[++i];
            if (code == '%') {
                out += '%';
                continue;
            }
            const auto value = values.find(code);
            if (value == values.end()) {
                why = std::string("the placeholder %") + code + " is not known";
                return std::nullopt;
            }
            out += value->second;
        }
        expanded.push_back(std::move(out));
    }
    return expanded;
}

} // namespace quillet
