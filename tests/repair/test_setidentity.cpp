// SPDX-License-Identifier: GPL-3.0-or-later
// Which recovery files make a set, and which of their names the engines accept as files.
#include "app/messages.h"
#include "app/reports.h"
#include "app/workset.h"
#include "repair/par1/par1repairer.h"
#include "repair/par2/par2repairer.h"
#include "support/enginerun.h"
#include "support/par1writer.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::TempDir;

// Fixture shared by these tests: each one writes recovery files into m_dir, asks an engine which
// files belong to a set, and compares bare names. The queue is registered as main window before
// the test body and unregistered in TearDown, while m_queue still exists, so no pointer to a
// destroyed queue stays behind.
class SetIdentityTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override { SetMainWindow(nullptr); }

    test::EngineOutcome Run(IParRepairer& engine, const std::string& fileName)
    {
        return test::RunEngine(engine, m_queue, m_dir.Path(), fileName, true);
    }

    // Works on its own copy of the paths. It cuts as many characters as the directory path has,
    // without checking that the prefix matches, then sorts, so expected lists must be written in
    // byte order.
    std::vector<std::string> Names(std::vector<std::string> paths) const
    {
        for (std::string& path : paths)
            path.erase(0, m_dir.Path().size());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    MessageQueue m_queue;
    TempDir m_dir;
};

TEST_F(SetIdentityTest, Par2VolumesAreFoundByTheirExactBaseName)
{
    // Near misses sit beside the real volumes: a longer base (moviex), a dotted one (movie.subs)
    // and a trailing .txt. The names with * and ? are literal; read as a pattern, "s*" would also
    // pick up sX and s.
    for (const char* name : {"movie.par2", "movie.vol00+01.par2", "movie.vol01+02.PAR2", "movie.subs.par2",
                             "movie.subs.vol00+01.par2", "movie.foo.par2", "movie.vol00+01.par2.txt", "moviex.vol00+01.par2",
                             "s*.vol00+01.par2", "sX.vol00+01.par2", "s.vol00+01.par2", "s?.vol00+01.par2"})
        test::WriteFile(m_dir.File(name), "");
    struct Case {
        std::string base;
        std::vector<std::string> volumes;
    };
    // The index file movie.par2 is in no list, as only the volumes count here.
    const Case cases[] = {
        {"movie", {"movie.vol00+01.par2", "movie.vol01+02.PAR2"}},
        {"movie.subs", {"movie.subs.vol00+01.par2"}},
        {"s*", {"s*.vol00+01.par2"}},
        {"s?", {"s?.vol00+01.par2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Names(Par2Repairer::FindVolumeFiles(m_dir.Path(), c.base)), c.volumes) << c.base;
        // The scanner's view is the same: upper-case volumes are volumes of the set too.
        Par2Repairer engine(c.base + ".par2");
        EXPECT_EQ(Names(engine.ListRecoveryVolumes(m_dir.File(c.base + ".par2"))), c.volumes) << c.base;
    }
}

TEST_F(SetIdentityTest, Par1VolumesAreFoundByTheirLiteralBaseName)
{
    for (const char* name : {"m?vie.par", "m?vie.p01", "movie.par", "movie.p01", "mavie.P02", "m[o]vie.p03"})
        test::WriteFile(m_dir.File(name), "");
    struct Case {
        std::string named;
        std::vector<std::string> files;
    };
    // Unlike the PAR2 lists, these include the named main file if it exists. "p01" sorts before
    // "par" because '0' is below 'a'. There is no m[o]vie.par on disk, yet its volume must be
    // found, and as a pattern "m[o]vie" would match movie instead.
    const Case cases[] = {
        {"m?vie.par", {"m?vie.p01", "m?vie.par"}},
        {"movie.par", {"movie.p01", "movie.par"}},
        {"m[o]vie.par", {"m[o]vie.p03"}},
    };
    for (const Case& c : cases) {
        Par1Repairer engine(c.named);
        EXPECT_EQ(Names(engine.ListRecoveryVolumes(m_dir.File(c.named))), c.files) << c.named;
    }
}

// Two sets of one base name: the volumes of the other set must not decide, whichever is read first.
TEST_F(SetIdentityTest, Par2SetIdOfTheNamedFileDecides)
{
    test::Par2Options indexOnly;
    test::MakeIntactSet(m_dir, "set", {{"mine.bin", test::TestBytes(4000, 1)}}, indexOnly);
    // Damage comes after the set is built, so the recorded checksums no longer match mine.bin,
    // while theirs.bin stays intact.
    test::InvertBytes(m_dir.File("mine.bin"), 10, 5);
    test::Par2Options volumes;
    volumes.recoveryBlocks = 3;
    // Without an index of its own, the second set leaves the first set's set.par2 in place.
    volumes.writeIndex = false;
    // Same base name, other set: "set.vol00+01.par2" and "set.vol01+02.par2".
    test::MakeIntactSet(m_dir, "set", {{"theirs.bin", test::TestBytes(4000, 2)}}, volumes);

    Par2Repairer engine("set.par2");
    const auto run = Run(engine, "set.par2");
    EXPECT_EQ(Names(run.data), std::vector<std::string>{"mine.bin"});
    // Three recovery blocks lie in the directory, but they belong to the other set and cannot
    // repair mine.bin.
    EXPECT_EQ(run.result, ResultRepairNotPossible);
    EXPECT_FALSE(run.HasDetail("All files are correct, repair is not required."));
}

TEST_F(SetIdentityTest, Par1FileListOfTheNamedFileDecides)
{
    const std::vector<test::Par1Input> mine = {{"mine.bin", test::TestBytes(3000, 3)}};
    const std::vector<test::Par1Input> theirs = {{"theirs.bin", test::TestBytes(3000, 4)}};
    // Same length as the recorded file but other content, so size alone cannot reveal the damage.
    test::WriteFile(m_dir.File("mine.bin"), test::TestBytes(3000, 5));
    test::WriteFile(m_dir.File("theirs.bin"), theirs[0].data);
    test::Par1Options mainOnly;
    mainOnly.volumes = {};
    test::WritePar1Files(m_dir.Path(), test::BuildPar1Set("set", mine, mainOnly));
    test::Par1Options volumesOnly;
    volumesOnly.volumes = {1, 2, 3};
    // Keeps the set.par written above, which lists mine.bin.
    volumesOnly.writeMain = false;
    test::WritePar1Files(m_dir.Path(), test::BuildPar1Set("set", theirs, volumesOnly));

    Par1Repairer engine("set.par");
    const auto run = Run(engine, "set.par");
    EXPECT_EQ(Names(run.data), std::vector<std::string>{"mine.bin"});
    // In PAR1 one matching volume can restore one file, so this result shows that none of the
    // three foreign volumes was used.
    EXPECT_EQ(run.result, ResultRepairNotPossible);
    EXPECT_EQ(run.CountDetail("No new recovery volumes found"), 4u);
}

TEST_F(SetIdentityTest, StoredNamesThatNameNoFileAreRefused)
{
    const std::string good = test::TestBytes(3000, 6);
    test::WriteFile(m_dir.File("good.bin"), good);
    test::Par2Options options;
    options.recoveryBlocks = 4;
    // The PAR2 set stores both ".." and ".", the PAR1 set only "..", so the loop below checks the
    // message for the name they share.
    test::WritePar2Files(m_dir.Path(),
                         test::BuildPar2Set("two", {{"good.bin", good}, {"..", "x"}, {".", "y"}}, options));
    test::WritePar1Files(m_dir.Path(), test::BuildPar1Set("one", {{"good.bin", good}, {"..", "x"}}, {}));

    Par2Repairer par2("two.par2");
    Par1Repairer par1("one.par");
    // The list type is spelled out because the two addresses have different pointer types, from
    // which no common element type could be deduced.
    for (IParRepairer* engine : std::initializer_list<IParRepairer*>{&par2, &par1}) {
        const std::string named = engine == &par2 ? "two.par2" : "one.par";
        SCOPED_TRACE(named);
        const std::set<std::string> listed = engine->ListDataFiles(m_dir.File(named));
        EXPECT_EQ(Names({listed.begin(), listed.end()}), std::vector<std::string>{"good.bin"});
        const auto run = Run(*engine, named);
        EXPECT_TRUE(run.HasDetail("Target: \"..\" - outside the set's directory.")) << named;
        EXPECT_EQ(Names(run.data), std::vector<std::string>{"good.bin"});
        // good.bin is intact, but a set with a refused target must not count as complete.
        EXPECT_EQ(run.result, ResultRepairNotPossible);
        EXPECT_FALSE(run.ok);
    }
}

} // namespace
} // namespace quillet
