// SPDX-License-Identifier: GPL-3.0-or-later
// PAR 2.0 sets that cover folders: stored names with separators are paths below the set's
// directory, found, verified and rebuilt there; names that would lead out of it are refused.
#include "repair/par2/par2repairer.h"

#include "app/messages.h"
#include "app/reports.h"
#include "io/setpaths.h"
#include "support/enginerun.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Outcome = test::EngineOutcome;

// Both separators split a stored name, and empty or "." parts drop out: "a/b\\c.bin" gives
// "a/b/c.bin". A ".." refuses the whole name even where it would cancel out, as in "a/../x". So do
// a leading separator, a drive letter and a last part that is no file name. The control byte in
// "ctl\x01.bin" comes back as its two hex digits, "ctl01.bin".
TEST(SetPaths, StoredNamesBecomePathsBelowTheSetOrAreRefused)
{
    struct Case {
        std::string stored;
        std::optional<std::string> relative; // none: refused
    };
    const Case cases[] = {
        {"plain.bin", "plain.bin"},
        {"CD1/track01.bin", "CD1/track01.bin"},
        {"CD1\\track01.bin", "CD1/track01.bin"},
        {"a/b\\c.bin", "a/b/c.bin"},
        {"a//b.bin", "a/b.bin"},
        {"./a/./b.bin", "a/b.bin"},
        {"dir/ctl\x01.bin", "dir/ctl01.bin"},
        {"../x", std::nullopt},
        {"..\\x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/../x", std::nullopt},
        {"/abs", std::nullopt},
        {"\\abs", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"c:x", std::nullopt},
        {"dir/", std::nullopt},
        {"dir/.", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RelativePathBelowSet(c.stored), c.relative) << c.stored;
}

TEST(SetPaths, DirectoriesAreMadeOneByOneAndNeverThroughALink)
{
    // The link sits inside the set and points to a sibling of the set, so anything made through it
    // would appear in "outside".
    TempDir root;
    fs::create_directories(root.File("set"));
    fs::create_directories(root.File("outside"));
    fs::create_directory_symlink(root.File("outside"), root.File("set/link"));
    const std::string set = root.File("set/");

    // The last part is the file's own name, so only a and a/b are made. The repeated call finds
    // both there and must still return 0, since several files of a set can share a directory.
    EXPECT_EQ(MakeDirectoriesBelow(set, "a/b/c.bin"), 0);
    EXPECT_TRUE(fs::is_directory(set + "a/b"));
    EXPECT_FALSE(fs::exists(set + "a/b/c.bin"));
    EXPECT_EQ(MakeDirectoriesBelow(set, "a/b/c.bin"), 0);
    // The return value is an errno. Systems report a link that is not followed with either of
    // these two, so both pass; what counts is that nothing appeared behind the link.
    const int error = MakeDirectoriesBelow(set, "link/new/c.bin");
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
    EXPECT_FALSE(fs::exists(root.File("outside/new")));

    EXPECT_EQ(PathBelowSet(set, "a\\b/c.bin"), set + "a/b/c.bin");
    EXPECT_EQ(PathBelowSet(set, "missing/deeper/c.bin"), set + "missing/deeper/c.bin");
    // Parts that do not exist yet are accepted, but an existing link is not. "a/link2" was never
    // created, so it is just another absent name.
    EXPECT_EQ(PathBelowSet(set, "link/c.bin"), std::nullopt);
    EXPECT_EQ(PathBelowSet(set, "a/link2/c.bin"), set + "a/link2/c.bin");
}

class Par2SubdirTest : public ::testing::Test {
protected:
    // The engine's messages go to the registered queue. The pointer has to be cleared in TearDown
    // because the queue dies with the fixture.
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override { SetMainWindow(nullptr); }

    Outcome Run(const std::string& directory, const std::string& fileName = "set.par2")
    {
        Par2Repairer engine(fileName);
        return test::RunEngine(engine, m_queue, directory, fileName, false);
    }

    // Two files share the name track01.bin, so a lookup that dropped the directory would mix them
    // up. At 1024 bytes a block the files take 3 + 3 + 1 blocks.
    static std::vector<test::Par2Input> Inputs()
    {
        return {{"CD1/track01.bin", test::TestBytes(3000, 1)},
                {"CD2/track01.bin", test::TestBytes(2500, 2)},
                {"info.nfo", test::TestBytes(700, 3)}};
    }

    static void ExpectOriginals(const TempDir& dir, const std::vector<test::Par2Input>& inputs)
    {
        for (const test::Par2Input& input : inputs)
            EXPECT_TRUE(test::ReadFile(dir.File(input.name)) == input.data) << input.name;
    }

    MessageQueue m_queue;
};

TEST_F(Par2SubdirTest, FilesInSubdirectoriesAreFoundVerifiedAndRebuiltInPlace)
{
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> damage;
        std::vector<std::string> backups;
        const char* line; // what the verification says of the file in CD2
    };
    // Four recovery blocks cover each case. Losing CD2 costs the three blocks of its 2500-byte
    // file; the bytes inverted from 1200 on lie in the second block (1024 to 2047), which costs
    // one.
    const Case cases[] = {
        {"intact", [](const TempDir&) {}, {}, "Target: \"CD2/track01.bin\" - found."},
        {"missing with its directory", [](const TempDir& dir) { fs::remove_all(dir.File("CD2")); }, {},
         "Target: \"CD2/track01.bin\" - missing."},
        {"damaged", [](const TempDir& dir) { test::InvertBytes(dir.File("CD2/track01.bin"), 1200, 8); },
         {"CD2/track01.bin.1"}, "Target: \"CD2/track01.bin\" - damaged. Found 2 of 3 data blocks."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        test::Par2Options options;
        options.recoveryBlocks = 4;
        const auto inputs = Inputs();
        test::MakeIntactSet(dir, "set", inputs, options);
        c.damage(dir);

        // Listing comes after the damage and must still name the file whose directory was removed:
        // the names are taken from the packets, not from the disk.
        Par2Repairer lister("set.par2");
        EXPECT_EQ(lister.ListDataFiles(dir.File("set.par2")),
                  (std::set<std::string>{dir.File("CD1/track01.bin"), dir.File("CD2/track01.bin"), dir.File("info.nfo")}));
        const Outcome run = Run(dir.Path());
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.result, ResultSuccess);
        EXPECT_TRUE(run.HasDetail("Target: \"CD1/track01.bin\" - found."));
        EXPECT_TRUE(run.HasDetail(c.line));
        ExpectOriginals(dir, inputs);
        std::vector<std::string> backups;
        for (const std::string& name : c.backups)
            backups.push_back(dir.File(name));
        EXPECT_EQ(run.backups, backups);
        EXPECT_EQ(std::set<std::string>(run.data.begin(), run.data.end()),
                  (std::set<std::string>{dir.File("CD1/track01.bin"), dir.File("CD2/track01.bin"), dir.File("info.nfo")}));
    }
}

TEST_F(Par2SubdirTest, NamesLeadingOutOfTheSetAreRefusedAndNothingOutsideIsWritten)
{
    // "link/x" looks harmless as text and is refused only because link is a symbolic link on the
    // disk. The other names are refused for their spelling.
    for (const char* bad : {"../x", "/abs", "C:\\x", "a/../../x", "link/x"}) {
        SCOPED_TRACE(bad);
        TempDir root;
        const std::string set = root.File("set/");
        fs::create_directories(set);
        fs::create_directories(root.File("outside"));
        fs::create_directory_symlink(root.File("outside"), set + "link");
        const std::string good = test::TestBytes(3000, 4);
        test::WriteFile(set + "good.bin", good);
        test::Par2Options options;
        // Eight recovery blocks are plenty for the two blocks of the 2000-byte file, so it is the
        // name alone that makes the repair impossible.
        options.recoveryBlocks = 8;
        test::WritePar2Files(set, test::BuildPar2Set("set", {{"good.bin", good}, {bad, test::TestBytes(2000, 5)}}, options));

        Par2Repairer lister("set.par2");
        EXPECT_EQ(lister.ListDataFiles(set + "set.par2"), std::set<std::string>{set + "good.bin"});
        const Outcome run = Run(set);
        EXPECT_TRUE(run.HasDetail("Target: \"" + std::string(bad) + "\" - outside the set's directory."));
        EXPECT_EQ(run.result, ResultRepairNotPossible);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.data, std::vector<std::string>{set + "good.bin"});
        EXPECT_EQ(test::ReadFile(set + "good.bin"), good);
        EXPECT_TRUE(fs::is_empty(root.File("outside")));
        // A file written for "../x" or "a/../../x" would land directly in root and show up here as
        // a third entry.
        std::set<std::string> top;
        for (const auto& entry : fs::directory_iterator(root.Path()))
            top.insert(entry.path().filename().string());
        EXPECT_EQ(top, (std::set<std::string>{"set", "outside"}));
    }
}

} // namespace
} // namespace quillet
