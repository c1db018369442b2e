// SPDX-License-Identifier: GPL-3.0-or-later
// Checksum-list names that lead out of the list's directory, and how names are shown.
#include "app/messages.h"
#include "app/reports.h"
#include "platform/paths.h"
#include "repair/sfv/sfvrepairer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::TempDir;
using test::WriteFile;

// Checks that checksum-list entries are judged by where their path really leads, and that text
// meant for display has control characters and invalid UTF-8 written as escapes. The first test
// feeds one list through both the parser and the engine's data-file listing and expects the two to
// agree entry by entry. The second runs a whole verification and reads its reports from a message
// queue, which has to be registered before the run and unregistered before it goes out of scope.
// The third touches no files and compares raw with shown strings.
TEST(ListContainment, NamesLeavingTheListDirectoryAreRefused)
{
    TempDir root;
    const std::string dir = root.File("set");
    const std::string outside = root.File("outside");
    std::filesystem::create_directories(dir + "/sub");
    std::filesystem::create_directories(outside);
    WriteFile(outside + "/x.bin", "x");
    // The links come in pairs, one leading out and one staying inside, so a check that refused
    // each link would fail here as surely as one that accepted them all.
    std::filesystem::create_directory_symlink(outside, dir + "/away");
    std::filesystem::create_directory_symlink(dir + "/sub", dir + "/near");
    std::filesystem::create_symlink(outside + "/x.bin", dir + "/file-away.bin");
    std::filesystem::create_symlink(dir + "/sub/y.bin", dir + "/file-near.bin");
    std::filesystem::create_symlink(outside + "/gone", dir + "/dangling");

    struct Case {
        std::string listed;
        bool refused;
    };
    const Case cases[] = {
        {"a.bin", false},
        {"sub/../a.bin", false},
        {"sub/deeper/not-yet/a.bin", false},
        {dir + "/a.bin", false},
        {"near/y.bin", false},
        {"file-near.bin", false},
        {"dangling", false}, // leads nowhere; only the link itself is in the set
        {"../outside/x.bin", true},
        {"sub/../../outside/x.bin", true},
        {outside + "/x.bin", true},
        {"/etc/passwd", true},
        {"away/x.bin", true},
        {"away/missing/x.bin", true},
        {"file-away.bin", true},
        {"..", true},
    };
    std::string list;
    // The test looks only at the status and path of an entry, so one checksum serves for all
    // lines.
    for (const Case& c : cases)
        list += c.listed + " 00000000\n";
    WriteFile(dir + "/set.sfv", list);

    const ChecksumList parsed = ParseSfvList(dir + "/set.sfv", std::nullopt);
    ASSERT_TRUE(parsed.success);
    // Refused entries must stay in the parsed list: the loop below pairs entry i with case i, and
    // a dropped entry would shift the rest.
    ASSERT_EQ(parsed.entries.size(), std::size(cases));
    SfvRepairer engine("set.sfv");
    const std::set<std::string> dataFiles = engine.ListDataFiles(dir + "/set.sfv");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ChecksumEntry& entry = parsed.entries[i];
        EXPECT_EQ(entry.status == EntryOutsideDirectory, cases[i].refused) << cases[i].listed;
        // An accepted path must be listed even when nothing exists there, as with
        // sub/deeper/not-yet/a.bin.
        EXPECT_EQ(dataFiles.count(entry.path) == 0, cases[i].refused) << cases[i].listed;
    }
}

TEST(ListContainment, RefusedEntriesFailTheSetAndAreNeitherProcessedNorData)
{
    MessageQueue queue;
    SetMainWindow(&queue);
    TempDir root;
    const std::string dir = root.File("set/");
    std::filesystem::create_directories(dir);
    WriteFile(dir + "a.bin", "");
    WriteFile(root.File("b.bin"), "");
    // Both files have the same content and the same listed hash, so only the location of ../b.bin
    // can tell the two entries apart.
    WriteFile(dir + "set.md5", "d41d8cd98f00b204e9800998ecf8427e  a.bin\n"
                               "d41d8cd98f00b204e9800998ecf8427e  ../b.bin\n");

    SfvRepairer engine("set.md5");
    std::vector<std::string> processed, backups, data, extra;
    EXPECT_FALSE(engine.VerifyAndRepair(dir, "set.md5", processed, backups, data, extra, true));
    EXPECT_EQ(processed, std::vector<std::string>{dir + "a.bin"});
    EXPECT_EQ(data, std::vector<std::string>{dir + "a.bin"});
    std::vector<std::string> details;
    // Empties the queue; messages with another payload or id are dropped.
    while (auto message = queue.TryTake())
        if (const auto* report = std::get_if<KeyTextReport>(&message->payload); report && message->id == MessageId::ParAddDetails)
            details.push_back(report->text);
    EXPECT_NE(std::find(details.begin(), details.end(),
                        "Target: \"" + root.File("b.bin") + "\" - outside the set's directory"),
              details.end());
    SetMainWindow(nullptr);
}

TEST(EscapeForDisplay, ControlCharactersAndForeignBytesBecomeEscapes)
{
    // The zero byte needs the explicit length 5, since a plain literal would end at it. "\xc2\x9b"
    // is split from "31m" because a hex escape would otherwise take in the digits 3 and 1.
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.rar", "plain name.rar"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xe9", "caf\\xE9"},                     // Latin-1, not UTF-8
        {"\xc2\x9b" "31m", "\\xC2\\x9B31m"},         // U+009B, a control character
        {"\xc0\xaf \xed\xa0\x80", "\\xC0\\xAF \\xED\\xA0\\x80"}, // overlong form, surrogate
        {"cut \xe2\x82", "cut \\xE2\\x82"},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(EscapeForDisplay(raw), shown) << shown;
}

} // namespace
} // namespace quillet
