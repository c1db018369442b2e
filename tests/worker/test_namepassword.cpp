// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/namepassword.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Checks how passwords are taken from double braces in names. PasswordInName reads a single name
// and accepts an extension after the braces only when told to; PasswordsFromNames applies the rule
// to a path and lists the candidates in the order to try them.
TEST(NamePassword, PasswordIsTheBytesBetweenTheLastBracesAtTheNamesEnd)
{
    struct Case {
        std::string name;
        bool allowExtensions;
        std::optional<std::string> password;
    };
    // The last "{{" opens and the final "}}" closes, so "{{braces}}}" yields "braces}". Empty or
    // unpaired braces give no password, and bytes outside ASCII pass unchanged.
    const std::vector<Case> cases = {
        {"Movie {{secret}}", false, "secret"},
        {"Movie {{secret}}", true, "secret"},
        {"movie{{secret}}.part01.rar", true, "secret"},
        {"movie{{secret}}.part01.rar", false, std::nullopt}, // a folder's braces end its name
        {"movie{{secret}}x.rar", true, std::nullopt},
        {"{{a}} Movie {{b c}}", false, "b c"},
        {"pw with {{braces}}}", false, "braces}"},
        {"Film {{p\xff\x01w}}", false, "p\xff\x01w"},
        {"Movie {{}}", false, std::nullopt},
        {"Movie }}", false, std::nullopt},
        {"}}", false, std::nullopt},
        {"Movie {{secret", false, std::nullopt},
        {"movie.rar", true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordInName(c.name, c.allowExtensions), c.password) << c.name;
}

TEST(NamePassword, FileNameComesBeforeItsFolderAndOnlyTheSetsFolderCounts)
{
    struct Case {
        std::string path;
        std::vector<std::string> passwords;
    };
    // A password shared by file and folder is listed once, and braces on a folder further up are
    // ignored.
    const std::vector<Case> cases = {
        {"/dl/Movie {{f}}/movie{{n}}.rar", {"n", "f"}},
        {"/dl/Movie {{same}}/movie{{same}}.rar", {"same"}},
        {"/dl/Movie {{f}}/movie.part1.rar", {"f"}},
        {"/dl/{{outer}}/Movie/movie.rar", {}},
        {"movie{{n}}.rar", {"n"}},
        {"/movie.rar", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordsFromNames(c.path), c.passwords) << c.path;
}

} // namespace
} // namespace quillet::test
