// SPDX-License-Identifier: GPL-3.0-or-later
// What the next run does with the journal of a repair in place that was killed half-way: puts the
// original bytes back when the journal is whole and the file is still the one it names; writes
// nothing back from a journal that is not whole, nor into a file changed since; and removes it.
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// A PAR2 set whose file has three spoilt blocks, and a pass over it killed after the first of them
// was written back into the file.
struct HalfRepaired {
    TempDir work;
    std::string monitor = work.File("dl");
    std::string data = monitor + "/movie.mkv";
    std::string journal = monitor + "/.movie.quillet-repair";
    std::string intact;
    std::string damaged;
    std::string killed; // the file as the kill left it

    HalfRepaired()
    {
        fs::create_directory(monitor);
        WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\nDeleteWhenDone=true\n");
        const std::vector<Par2Input> inputs = {{"movie.mkv", TestBytes(32 * 4096, 21)}};
        intact = inputs[0].data;
        Par2Options options;
        options.sliceSize = 4096;
        options.recoveryBlocks = 4;
        const Par2Set set = BuildPar2Set("movie", inputs, options);
        // Each attempt starts again from the damaged set, killed one write later.
        for (int kill = 1; kill < 20; ++kill) {
            for (const auto& entry : fs::directory_iterator(monitor))
                fs::remove(entry.path());
            WriteFile(data, intact);
            WritePar2Files(monitor + "/", set);
            for (const std::uint64_t block : {2, 9, 30})
                InvertBytes(data, block * 4096 + 7, 30);
            damaged = ReadFile(data);
            RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                       "' QUILLET_TEST_KILL_AFTER_WRITES=" + std::to_string(kill) + " timeout 60 " + QUILLET_BINARY +
                       " --headless --once -m " + monitor + " >/dev/null 2>&1 </dev/null");
            killed = ReadFile(data);
            if (Exists(journal) && killed != damaged && killed != intact)
                return;
        }
        ADD_FAILURE() << "no kill left the file half repaired beside its journal";
    }

    ProgramRun VerifyOnly() const
    {
        return RunProgram(std::string(QUILLET_BINARY) + " --check --verify-only " + monitor + "/movie.par2 2>&1 </dev/null");
    }
};

TEST(RepairJournal, AKilledRepairIsRolledBackBeforeTheSetIsRead)
{
    HalfRepaired tree;
    const ProgramRun run = tree.VerifyOnly();
    EXPECT_TRUE(ReadFile(tree.data) == tree.damaged) << "the file is its damaged original again";
    EXPECT_FALSE(Exists(tree.journal));
    EXPECT_NE(run.output.find("Put back 12288 bytes of " + tree.data), std::string::npos) << run.output;
    // Rolled back first: the verification sees the three spoilt blocks.
    EXPECT_NE(run.output.find("Found 29 of 32 data blocks"), std::string::npos) << run.output;
}

TEST(RepairJournal, NothingIsWrittenBackFromATornJournalOrIntoAFileChangedSince)
{
    struct Case {
        const char* name;
        std::function<void(const HalfRepaired&)> change;
        const char* line;
    };
    const Case cases[] = {
        {"journal cut short", [](const HalfRepaired& t) { TruncateFile(t.journal, fs::file_size(t.journal) - 1); },
         "The journal is incomplete"},
        {"journal byte changed", [](const HalfRepaired& t) { InvertBytes(t.journal, fs::file_size(t.journal) / 2, 1); },
         "The journal is incomplete"},
        {"journal of no length", [](const HalfRepaired& t) { TruncateFile(t.journal, 0); }, "The journal is incomplete"},
        {"file grown", [](const HalfRepaired& t) { WriteFile(t.data, ReadFile(t.data) + "x"); },
         "has changed since its repair began: left alone."},
        {"file replaced",
         [](const HalfRepaired& t) {
             // Made while the old one still exists, so it cannot get its inode.
             WriteFile(t.data + ".new", ReadFile(t.data));
             fs::rename(t.data + ".new", t.data);
         },
         "has changed since its repair began: left alone."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalfRepaired tree;
        c.change(tree);
        const std::string before = ReadFile(tree.data);
        const ProgramRun run = tree.VerifyOnly();
        EXPECT_TRUE(ReadFile(tree.data) == before) << "nothing is written back";
        EXPECT_FALSE(Exists(tree.journal));
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Put back"), std::string::npos) << run.output;
    }
}

// A journal is taken only where a repair wrote it: it names its own file, so one that came with a
// download, or a copy, cannot have bytes written into the set's files, nor is it removed.
TEST(RepairJournal, AJournalNotWrittenHereIsLeftAlone)
{
    struct Case {
        const char* name;
        std::function<void(const HalfRepaired&)> change;
    };
    const Case cases[] = {
        {"a copy of the journal",
         [](const HalfRepaired& t) {
             WriteFile(t.journal + ".new", ReadFile(t.journal));
             fs::rename(t.journal + ".new", t.journal);
         }},
        {"not a journal at all", [](const HalfRepaired& t) { WriteFile(t.journal, TestBytes(5000, 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalfRepaired tree;
        c.change(tree);
        const std::string journal = ReadFile(tree.journal);
        const std::string before = ReadFile(tree.data);
        const ProgramRun run = tree.VerifyOnly();
        EXPECT_TRUE(ReadFile(tree.data) == before) << "nothing is written back";
        EXPECT_TRUE(Exists(tree.journal) && ReadFile(tree.journal) == journal) << "the file is kept as it was";
        EXPECT_NE(run.output.find("is not the journal of a repair made here: left alone."), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("Put back"), std::string::npos) << run.output;
    }
}

} // namespace
} // namespace quillet::test
