// SPDX-License-Identifier: GPL-3.0-or-later
// A PAR 2.0 set whose files sit in its directory under other names.
#include "repair/par2/par2repairer.h"

#include "app/messages.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "support/enginerun.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::Par2Input;
using test::TempDir;
using Outcome = test::EngineOutcome;

// Runs the PAR2 engine on directories where data files sit under other names, and checks which are
// renamed, which merely lend blocks and which are not looked at. A test writes an intact set, then
// renames, removes or plants files, and Run starts a new engine and collects its result and
// messages. Bytes, names and inode numbers are compared afterwards; InodeOf gives 0 when stat
// fails. The message queue and the scan limit are global to the process, so the fixture puts both
// back after a test.
std::uint64_t InodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

class Par2NameSearchTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override
    {
        SetMainWindow(nullptr);
        // The scan-limit test lowers this application-wide setting, which would otherwise carry
        // over into later tests.
        TheApp().Settings().SetObfuscatedScanLimitMB("20480");
    }

    // Two data files and `recovery` blocks of 1024 bytes.
    std::vector<Par2Input> MakeSet(const TempDir& dir, std::uint32_t recovery)
    {
        // With 1024-byte blocks the first file has 5 blocks (four full ones and 904 bytes) and the
        // second has 3 (two full ones and 952 bytes).
        std::vector<Par2Input> inputs = {{"movie.part1.rar", test::TestBytes(5000, 1)},
                                         {"movie.part2.rar", test::TestBytes(3000, 2)}};
        test::Par2Options options;
        options.recoveryBlocks = recovery;
        test::MakeIntactSet(dir, "movie", inputs, options);
        return inputs;
    }

    // Creates a new engine for the run, so no state is carried over when a test calls this in a
    // loop.
    Outcome Run(const TempDir& dir, bool verifyOnly = false, const std::string& fileName = "movie.par2")
    {
        Par2Repairer engine(fileName);
        return test::RunEngine(engine, m_queue, dir.Path(), fileName, verifyOnly);
    }

    MessageQueue m_queue;
};

// Files that are not the set's own stay exactly as they were, under their names.
void ExpectUntouched(const TempDir& dir, const std::string& name, const std::string& bytes, const Outcome& run)
{
    EXPECT_TRUE(test::ReadFile(dir.File(name)) == bytes) << name; // a flag: never print megabytes
    // The file must not be listed as processed either, even if some of its blocks were used.
    EXPECT_EQ(std::count(run.processed.begin(), run.processed.end(), dir.File(name)), 0) << name;
}

TEST_F(Par2NameSearchTest, WholeFilesUnderRandomNamesAreRenamedNotCopied)
{
    TempDir dir;
    // No recovery blocks at all: the run can succeed only by finding the two renamed files.
    const auto inputs = MakeSet(dir, 0);
    test::RenameFile(dir.File("movie.part1.rar"), dir.File("a8f3c1d2e0"));
    test::RenameFile(dir.File("movie.part2.rar"), dir.File("Zq93kLm"));
    // Taken before the run, because a rename keeps the inode number while a copy made beside the
    // original would get a new one.
    const std::uint64_t inode = InodeOf(dir.File("a8f3c1d2e0"));

    const Outcome run = Run(dir);
    EXPECT_EQ(run.result, ResultSuccess);
    EXPECT_TRUE(run.HasDetail("File: \"a8f3c1d2e0\" - is a match for \"movie.part1.rar\"."));
    EXPECT_TRUE(run.HasDetail("File: \"Zq93kLm\" - is a match for \"movie.part2.rar\"."));
    EXPECT_TRUE(run.HasDetail("2 file(s) have the wrong name."));
    EXPECT_TRUE(run.HasDetail("Repair complete."));
    for (const Par2Input& input : inputs)
        EXPECT_TRUE(test::ReadFile(dir.File(input.name)) == input.data) << input.name;
    EXPECT_EQ(InodeOf(dir.File("movie.part1.rar")), inode) << "moved, never copied";
    EXPECT_FALSE(test::Exists(dir.File("a8f3c1d2e0")));
    EXPECT_FALSE(test::Exists(dir.File("Zq93kLm")));
    // The worker goes on from the set's own names.
    EXPECT_EQ(run.data, (std::vector<std::string>{dir.File("movie.part1.rar"), dir.File("movie.part2.rar")}));
    EXPECT_TRUE(run.backups.empty());
}

TEST_F(Par2NameSearchTest, TheWritersMisnamedCopyIsMovedIntoPlace)
{
    TempDir dir;
    const auto fixture = test::MakePar2Fixture(dir, test::Par2Scenario::Misnamed);
    const Outcome run = Run(dir, false, "set.par2");
    EXPECT_EQ(run.result, ResultSuccess);
    EXPECT_TRUE(run.HasDetail("Repair complete."));
    EXPECT_FALSE(run.HasDetail("Verifying repaired files:")) << "nothing was rebuilt";
    for (const Par2Input& input : fixture.inputs)
        EXPECT_TRUE(test::ReadFile(dir.File(input.name)) == input.data) << input.name;
    EXPECT_FALSE(test::Exists(dir.File("alpha.renamed")));
}

// Other files of the directory that must be left alone, whatever the search finds in them.
TEST_F(Par2NameSearchTest, FilesNotProvenToBeTheSetsAreLeftAlone)
{
    // A row plants one file in a set that has lost movie.part1.rar and states the line the search
    // should report about it.
    struct Case {
        const char* label;
        // Puts the other file in place (movie.part1.rar is already gone); returns its name.
        std::function<std::string(const TempDir&, const std::vector<Par2Input>&, const TempDir& outside)> place;
        const char* detail; // what the search says about the file; empty: it is not looked at
    };
    const Case cases[] = {
        {"a decoy of the right size",
         [](const TempDir& dir, const std::vector<Par2Input>&, const TempDir&) {
             // Same length as the missing file but bytes from another seed, so the size alone
             // suggests a match and the content refutes it.
             test::WriteFile(dir.File("b77e01"), test::TestBytes(5000, 99));
             return std::string("b77e01");
         },
         "File: \"b77e01\" - no data found."},
        {"a damaged copy lends its blocks",
         [](const TempDir& dir, const std::vector<Par2Input>& inputs, const TempDir&) {
             std::string bytes = inputs[0].data;
             // Byte 2100 lies in the third block (2048 to 3071), so one of the five blocks is bad
             // and four can be used.
             bytes[2100] ^= 0x55;
             test::WriteFile(dir.File("c0ffee"), bytes);
             return std::string("c0ffee");
         },
         "File: \"c0ffee\" - found 4 of 5 data blocks from \"movie.part1.rar\"."},
        {"a link to a copy is not followed",
         [](const TempDir& dir, const std::vector<Par2Input>& inputs, const TempDir& outside) {
             // The target is a perfect copy outside the set's directory, so just the fact that the
             // entry is a link keeps it out of the search.
             test::WriteFile(outside.File("copy"), inputs[0].data);
             EXPECT_EQ(::symlink(outside.File("copy").c_str(), dir.File("d1e2f3").c_str()), 0);
             return std::string("d1e2f3");
         },
         ""},
        {"a copy that another set names",
         [](const TempDir& dir, const std::vector<Par2Input>& inputs, const TempDir&) {
             test::Par2Options options;
             // A second recovery set describes other.bin, so the file has an owner even though its
             // content equals the missing file's.
             test::WritePar2Files(dir.Path(), test::BuildPar2Set("other", {{"other.bin", inputs[0].data}}, options));
             test::WriteFile(dir.File("other.bin"), inputs[0].data);
             return std::string("other.bin");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir setDir, outside;
        // Five recovery blocks are enough to rebuild the five blocks of movie.part1.rar when the
        // planted file contributes nothing.
        const auto inputs = MakeSet(setDir, 5);
        test::RemoveFile(setDir.File("movie.part1.rar"));
        const std::string name = c.place(setDir, inputs, outside);
        // Read after placing and before the run; for the link this reads the bytes of its target.
        const std::string before = test::ReadFile(setDir.File(name));

        const Outcome run = Run(setDir);
        EXPECT_EQ(run.result, ResultSuccess);
        for (const Par2Input& input : inputs)
            EXPECT_TRUE(test::ReadFile(setDir.File(input.name)) == input.data) << input.name;
        if (*c.detail) {
            EXPECT_TRUE(run.HasDetail(c.detail));
        } else {
            // No detail line may mention the quoted name, which shows that the file was left out
            // of the search and not just rejected.
            EXPECT_FALSE(std::any_of(run.details.begin(), run.details.end(), [&](const std::string& line) {
                return line.find("\"" + name + "\"") != std::string::npos;
            }));
        }
        ExpectUntouched(setDir, name, before, run);
    }
}

TEST_F(Par2NameSearchTest, TheScanLimitBoundsWhatIsRead)
{
    struct Case {
        const char* limit;
        bool found;
    };
    // The renamed file is 1.5 MB.
    const Case cases[] = {{"0", false}, {"1", false}, {"2", true}, {"2junk", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // The limit is text and is read up to its first non-digit, so "2junk" acts as 2. The file
        // of 1,572,864 bytes is over a limit of 1 MB and under one of 2 MB; 0 lets nothing be
        // searched.
        TheApp().Settings().SetObfuscatedScanLimitMB(c.limit);
        TempDir dir;
        test::Par2Options options;
        options.sliceSize = 64 * 1024;
        test::MakeIntactSet(dir, "movie", {{"movie.mkv", test::TestBytes(1536 * 1024, 3)}}, options);
        test::RenameFile(dir.File("movie.mkv"), dir.File("x81kd0"));

        // Verify-only, so a file that is found gives the result that a repair is possible and
        // keeps its wrong name on disk.
        const Outcome run = Run(dir, true);
        if (c.found) {
            EXPECT_EQ(run.result, ResultRepairPossible);
            EXPECT_TRUE(run.HasDetail("1 file(s) have the wrong name."));
        } else {
            EXPECT_EQ(run.result, ResultRepairNotPossible);
            // The message repeats the limit and counts the skipped files, so the user can see why
            // a file is reported missing.
            EXPECT_TRUE(run.HasDetail("Files under other names are searched up to " + std::string(c.limit) +
                                      " MB; 1 file(s) not searched."));
            EXPECT_TRUE(run.HasDetail("1 file(s) are missing."));
        }
        EXPECT_TRUE(test::Exists(dir.File("x81kd0"))) << "verifying renames nothing";
    }
}

} // namespace
} // namespace quillet
