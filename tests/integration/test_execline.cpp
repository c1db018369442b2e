// SPDX-License-Identifier: GPL-3.0-or-later
// Command lines split by the desktop entry's Exec rules, and their placeholders.
#include "integration/execline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::test {
namespace {

using Args = std::vector<std::string>;

// An unquoted run of spaces or tabs separates arguments, and quotes may open in mid-word: pre"fix
// d"post is one argument. An empty pair of quotes still yields an argument, while a blank line is
// refused.
TEST(ExecLine, SplitsByTheExecQuotingRules)
{
    struct Case {
        std::string line;
        Args arguments; // empty: refused
    };
    // Within double quotes a backslash escapes the quote, the dollar sign, the backtick and
    // itself; before other characters it stays, so \n remains two characters. Outside quotes it
    // has no effect.
    const Case cases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"  prog  ", {"prog"}},
        {"prog \"two words\" x", {"prog", "two words", "x"}},
        {"prog \"a \\\"q\\\" \\$HOME \\`id\\` \\\\ \\n\"", {"prog", "a \"q\" $HOME `id` \\ \\n"}},
        {"prog pre\"fix d\"post", {"prog", "prefix dpost"}},
        {"prog \"\"", {"prog", ""}},
        {"prog $(id) 'single' a\\b", {"prog", "$(id)", "'single'", "a\\b"}}, // taken as they are
        {"prog \"open", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto split = SplitExecLine(c.line, why);
        if (c.arguments.empty()) {
            EXPECT_FALSE(split) << c.line;
            EXPECT_FALSE(why.empty()) << c.line;
        } else {
            ASSERT_TRUE(split) << c.line << ": " << why;
            EXPECT_EQ(*split, c.arguments) << c.line;
        }
    }
}

// Expansion works on arguments already split, so spaces, quotes or newlines in a value cannot
// create new arguments.
TEST(ExecLine, APlaceholderGoesIntoItsArgumentWhole)
{
    const std::map<char, std::string> values = {{'s', "a b \"c\" $(id)\n\xff"}, {'p', "/dir with space"}, {'c', "%s"}};
    struct Case {
        Args arguments;
        Args expanded; // empty: refused
    };
    // A doubled percent sign gives one and ends there: %%s becomes the text %s, not the value of
    // s. An unknown letter or a lone percent sign at the end refuses the whole command.
    const Case cases[] = {
        {{"prog", "%s"}, {"prog", "a b \"c\" $(id)\n\xff"}},
        {{"prog", "--dir=%p/x", "%c"}, {"prog", "--dir=/dir with space/x", "%s"}}, // a value is never read again
        {{"prog", "100%%", "%%s"}, {"prog", "100%", "%s"}},
        {{"prog", "%q"}, {}},
        {{"prog", "50%"}, {}},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto expanded = ExpandPlaceholders(c.arguments, values, why);
        if (c.expanded.empty()) {
            EXPECT_FALSE(expanded) << c.arguments.back();
            EXPECT_FALSE(why.empty());
        } else {
            ASSERT_TRUE(expanded) << why;
            EXPECT_EQ(*expanded, c.expanded);
        }
    }
}

} // namespace
} // namespace quillet::test
