// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2repairer.h"

#include "app/messages.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/workset.h"
#include "gf/multiplyadd.h"
#include "repair/enginefactory.h"
#include "support/enginerun.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::MakePar2Fixture;
using test::Par2Scenario;
using test::TempDir;

using Outcome = test::EngineOutcome;

// Each test gets a fresh queue and directory. Tests that loop over cases make a TempDir per case
// instead, so that no file of one case is picked up as an extra file of the next.
class Par2VerifierTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override { SetMainWindow(nullptr); }

    // The engine is passed in rather than made here because it keeps packets and verdicts between
    // runs, which the tests of repeated runs depend on. Runs only verify unless a test asks for
    // more, so the files stay as the fixture left them.
    Outcome Run(Par2Repairer& engine, const std::string& fileName, bool verifyOnly = true)
    {
        return Run(engine, m_dir, fileName, verifyOnly);
    }
    Outcome Run(Par2Repairer& engine, const TempDir& dir, const std::string& fileName, bool verifyOnly = true)
    {
        return test::RunEngine(engine, m_queue, dir.Path(), fileName, verifyOnly);
    }

    // Paths in the test directory, for comparing the lists the engine fills.
    std::vector<std::string> Paths(const std::vector<std::string>& names) const { return Paths(m_dir, names); }
    static std::vector<std::string> Paths(const TempDir& dir, const std::vector<std::string>& names)
    {
        std::vector<std::string> paths;
        for (const std::string& name : names)
            paths.push_back(dir.File(name));
        return paths;
    }

    // For lists whose order a test does not want to fix. The copy is sorted, so the outcome itself
    // can still be checked in its original order.
    static std::vector<std::string> Sorted(std::vector<std::string> values)
    {
        std::sort(values.begin(), values.end());
        return values;
    }

    MessageQueue m_queue;
    TempDir m_dir;
};

// ---- the verdict for each writer situation --------------------------------------------------------

const std::vector<std::string> kIntactTail = {
    "Verifying source files:",
    "Target: \"alpha.bin\" - found.",
    "Target: \"beta.bin\" - found.",
    "Target: \"gamma.txt\" - found.",
    "All files are correct, repair is not required.",
};

// One block of alpha.bin is unusable; the others are found where they are.
const std::vector<std::string> kOneBlockBadTail = {
    "Verifying source files:",
    "Target: \"alpha.bin\" - damaged. Found 3 of 4 data blocks.",
    "Target: \"beta.bin\" - found.",
    "Target: \"gamma.txt\" - found.",
    "Scanning extra files:",
    "Repair is required.",
    "1 file(s) exist but are damaged.",
    "2 file(s) are ok.",
    "You have 6 out of 7 data blocks available.",
    "You have 4 recovery blocks available.",
    "Repair is possible.",
    "You have an excess of 3 recovery blocks.",
    "1 recovery blocks will be used to repair.",
};

// alpha.bin is not under its own name: all four recovery blocks are needed.
const std::vector<std::string> kAlphaMissingTail = {
    "Verifying source files:",
    "Target: \"alpha.bin\" - missing.",
    "Target: \"beta.bin\" - found.",
    "Target: \"gamma.txt\" - found.",
    "Scanning extra files:",
    "Repair is required.",
    "1 file(s) are missing.",
    "2 file(s) are ok.",
    "You have 3 out of 7 data blocks available.",
    "You have 4 recovery blocks available.",
    "Repair is possible.",
    "4 recovery blocks will be used to repair.",
};

// The result and the tail are checked separately: a wrong count in a detail line fails even when
// the verdict is right.
struct ScenarioCase {
    const char* label;
    Par2Scenario scenario;
    int result;
    std::vector<std::string> tail; // the detail lines from "Verifying source files:" on
};

// The set has 7 data blocks, 4 of them in alpha.bin, and 4 recovery blocks. One bad block leaves 6
// of 7, uses 1 recovery block and gives an excess of 3; with alpha.bin gone, 7 - 3 = 4 are used
// and no excess line appears. The shared tails must stay defined above this table: it copies them
// during static initialization, which runs in order of definition within a source file, so a tail
// defined below would be copied before it was filled.
const ScenarioCase kScenarios[] = {
    {"Intact", Par2Scenario::Intact, ResultSuccess, kIntactTail},
    {"DamagedMiddle", Par2Scenario::DamagedMiddle, ResultRepairPossible, kOneBlockBadTail},
    {"Missing", Par2Scenario::Missing, ResultRepairPossible, kAlphaMissingTail},
    {"Truncated", Par2Scenario::Truncated, ResultRepairPossible, kOneBlockBadTail},
    {"InsertedNearStart", Par2Scenario::InsertedNearStart, ResultRepairPossible, kOneBlockBadTail},
    // The other files of the directory are searched: the copy under another name is found whole.
    {"Misnamed", Par2Scenario::Misnamed, ResultRepairPossible,
     {
         "Verifying source files:",
         "Target: \"alpha.bin\" - missing.",
         "Target: \"beta.bin\" - found.",
         "Target: \"gamma.txt\" - found.",
         "Scanning extra files:",
         "File: \"alpha.renamed\" - is a match for \"alpha.bin\".",
         "Repair is required.",
         "1 file(s) have the wrong name.",
         "2 file(s) are ok.",
         "You have 7 out of 7 data blocks available.",
         "You have 4 recovery blocks available.",
         "Repair is possible.",
         "You have an excess of 4 recovery blocks.",
         "None of the recovery blocks will be used for the repair.",
     }},
    {"SplitPieces", Par2Scenario::SplitPieces, ResultRepairPossible,
     {
         "Verifying source files:",
         "Target: \"alpha.bin\" - missing.",
         "Target: \"alpha.bin.001\" - damaged. Found 2 of 4 data blocks from \"alpha.bin\".",
         "Target: \"alpha.bin.002\" - damaged. Found 2 of 4 data blocks from \"alpha.bin\".",
         "Target: \"beta.bin\" - found.",
         "Target: \"gamma.txt\" - found.",
         "Scanning extra files:",
         "Repair is required.",
         "1 file(s) are missing.",
         "2 file(s) are ok.",
         "You have 7 out of 7 data blocks available.",
         "You have 4 recovery blocks available.",
         "Repair is possible.",
         "You have an excess of 4 recovery blocks.",
         "None of the recovery blocks will be used for the repair.",
     }},
    {"IdenticalBlocks", Par2Scenario::IdenticalBlocks, ResultSuccess, kIntactTail},
    // Sound copies of the damaged packets exist in the other files.
    {"DamagedPacket", Par2Scenario::DamagedPacket, ResultSuccess, kIntactTail},
};

TEST_F(Par2VerifierTest, EachSituationGivesItsDetailsAndVerdict)
{
    // A new directory and a new engine for each case. An engine that had already seen a set would
    // report its targets as already verified and the expected tails would not match.
    for (const ScenarioCase& c : kScenarios) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto fixture = MakePar2Fixture(dir, c.scenario);
        Par2Repairer engine("set.par2");
        const Outcome run = Run(engine, dir, "set.par2");

        EXPECT_FALSE(run.otherKeys);
        // Fatal, because front() on an empty list is undefined.
        ASSERT_FALSE(run.details.empty());
        EXPECT_EQ(run.details.front(), "Checking PAR2 file " + dir.Path() + "set.par2");
        // Compares everything from that line to the end of the log, so an extra line after the
        // verdict fails as well as one left out.
        EXPECT_EQ(run.DetailsFrom("Verifying source files:"), c.tail);
        EXPECT_EQ(run.result, c.result);
        // A set that can be repaired is still not ok in a run that only verifies: just complete
        // sets count as success. SplitPieces is such a case, with 7 of 7 blocks found but no
        // alpha.bin.
        EXPECT_EQ(run.ok, c.result == ResultSuccess);
        // A complete set posts no done message here. Otherwise there is exactly one, and it has to
        // keep the companion files, since nothing has been repaired yet.
        if (c.result == ResultSuccess) {
            EXPECT_TRUE(run.done.empty());
        } else {
            ASSERT_EQ(run.done.size(), 1u);
            EXPECT_EQ(run.done[0].text, "Repair Possible");
            EXPECT_FALSE(run.done[0].deleteCompanions);
            EXPECT_EQ(run.done[0].status, StatusVerified);
        }

        // The data files in main-packet order, then any pieces.
        std::vector<std::string> mainFiles;
        for (const auto& file : fixture.set.files)
            mainFiles.push_back(dir.File(file.name));
        // The list must be at least this long before an iterator is advanced past the main files;
        // a shorter one would send it beyond the end.
        ASSERT_GE(run.data.size(), mainFiles.size());
        const auto firstPiece = run.data.begin() + static_cast<std::ptrdiff_t>(mainFiles.size());
        EXPECT_EQ(std::vector<std::string>(run.data.begin(), firstPiece), mainFiles);
        const std::vector<std::string> pieces(firstPiece, run.data.end());
        EXPECT_TRUE(run.backups.empty());
        // The pieces are sorted because their order is not part of the contract tested here, while
        // the extra list has to match the main files in order. Every other situation must leave
        // both empty.
        if (c.scenario == Par2Scenario::SplitPieces) {
            EXPECT_EQ(Sorted(pieces), Paths(dir, {"alpha.bin.001", "alpha.bin.002"}));
            EXPECT_EQ(run.extra, mainFiles);
        } else {
            EXPECT_TRUE(pieces.empty());
            EXPECT_TRUE(run.extra.empty());
        }

        // Every file opened and kept, in path order: the volumes yielded packets, the index file
        // came last and had nothing new.
        std::vector<std::string> kept = {"set.vol00+01.par2", "set.vol01+02.par2", "set.vol03+01.par2"};
        // Candidates from all situations, filtered by what this one left on the disk: SplitPieces
        // has the two numbered pieces and no alpha.bin, Misnamed has alpha.renamed. The index file
        // is left out on purpose, as the volumes had already supplied all it holds.
        for (const char* name :
             {"alpha.bin", "alpha.bin.001", "alpha.bin.002", "alpha.renamed", "beta.bin", "gamma.txt"}) {
            if (test::Exists(dir.File(name)))
                kept.push_back(name);
        }
        EXPECT_EQ(run.processed, Sorted(Paths(dir, kept)));
    }
}

// The counter's total grows during the run. It starts at the three described files, and once
// alpha.bin.001 and alpha.bin.002 are known it becomes 3 + 2 = 5 and the count begins again at
// one. The four loads are three volumes and the index file.
TEST_F(Par2VerifierTest, StatusTextsCountLoadsAndTargets)
{
    MakePar2Fixture(m_dir, Par2Scenario::SplitPieces);
    Par2Repairer engine("set.par2");
    const Outcome run = Run(engine, "set.par2");
    // The first pass stops at the missing file once its pieces turn up and starts again.
    const std::vector<std::string> expected = {
        "Loading PARs (1/4)", "Loading PARs (2/4)", "Loading PARs (3/4)", "Loading PARs (4/4)",
        "Verifying (1/3)",    "Verifying (1/5)",    "Verifying (2/5)",    "Verifying (3/5)",
        "Verifying (4/5)",    "Verifying (5/5)",
    };
    EXPECT_EQ(run.statuses, expected);
}

TEST_F(Par2VerifierTest, PieceSearchCountsDirectoriesAndEndsAfterOneRestart)
{
    MakePar2Fixture(m_dir, Par2Scenario::Missing);
    // The name starts like a piece of alpha.bin, so the search takes it up, but a directory yields
    // no bytes to scan. It therefore raises the number of targets from 3 to 4 and leaves the block
    // count at 3 of 7.
    std::filesystem::create_directory(m_dir.File("alpha.bin.0dir"));
    Par2Repairer engine("set.par2");
    const Outcome run = Run(engine, "set.par2");
    // The directory becomes a piece record that cannot be opened; the pass that finds nothing new
    // reports the file missing instead of starting again.
    EXPECT_EQ(run.CountDetail("Target: \"alpha.bin\" - missing."), 1u);
    // Once each, although the pass is restarted: a target reported in the pass that was given up
    // must not be reported twice. A search that counted the same directory as new on every pass
    // would never end.
    EXPECT_EQ(run.CountDetail("Target: \"alpha.bin.0dir\" - missing."), 1u);
    EXPECT_EQ(run.statuses.back(), "Verifying (4/4)");
    EXPECT_EQ(run.data.back(), m_dir.File("alpha.bin.0dir"));
    EXPECT_EQ(run.extra.size(), 3u);
    EXPECT_TRUE(run.HasDetail("You have 3 out of 7 data blocks available."));
    EXPECT_EQ(run.result, ResultRepairPossible);
}

TEST_F(Par2VerifierTest, AFifoUnderATargetNameIsNotWaitedOn)
{
    // Opening a FIFO for reading waits for a writer; the run must go on as for a missing file
    // and leave the FIFO where it is.
    MakePar2Fixture(m_dir, Par2Scenario::Missing);
    // No process ever opens the other end, so an open that blocks would hang the whole test
    // program here instead of failing an expectation.
    ASSERT_EQ(::mkfifo(m_dir.File("alpha.bin").c_str(), 0600), 0);
    Par2Repairer engine("set.par2");
    const Outcome run = Run(engine, "set.par2");
    EXPECT_TRUE(run.HasDetail("Target: \"alpha.bin\" - missing.")) << testing::PrintToString(run.details);
    EXPECT_TRUE(run.HasDetail("You have 3 out of 7 data blocks available."));
    EXPECT_EQ(run.result, ResultRepairPossible);
    struct stat st {};
    // Checked on the name itself: the run must neither have removed the FIFO nor replaced it with
    // a regular file.
    ASSERT_EQ(::lstat(m_dir.File("alpha.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Par2VerifierTest, DamagedRecoveryPacketIsNotCounted)
{
    MakePar2Fixture(m_dir, Par2Scenario::DamagedPacket);
    // The fixture alone is complete, so no recovery blocks would be counted up in the log. Bytes
    // 1500 to 1503 lie in the second block of alpha.bin (1024 to 2047), which makes one block bad.
    // Of the 4 recovery blocks the one in the damaged packet is left out: 3 are available, 1 is
    // needed and 2 remain.
    test::InvertBytes(m_dir.File("alpha.bin"), 1500, 4);
    Par2Repairer engine("set.par2");
    const Outcome run = Run(engine, "set.par2");
    EXPECT_TRUE(run.HasDetail("You have 3 recovery blocks available."));
    EXPECT_TRUE(run.HasDetail("You have an excess of 2 recovery blocks."));
    EXPECT_EQ(run.result, ResultRepairPossible);
}

TEST_F(Par2VerifierTest, TooFewRecoveryBlocksNamesTheShortfall)
{
    MakePar2Fixture(m_dir, Par2Scenario::Missing);
    // This volume carries two of the four recovery blocks. alpha.bin needs 4 and 4 - 2 = 2 are
    // left, so the shortfall is 4 - 2 = 2, the number both the detail line and the done message
    // must give.
    test::RemoveFile(m_dir.File("set.vol01+02.par2"));
    Par2Repairer engine("set.par2");
    const Outcome run = Run(engine, "set.par2");
    const std::vector<std::string> tail = {
        "You have 3 out of 7 data blocks available.",
        "You have 2 recovery blocks available.",
        "Repair is not possible. You need 2 more recovery blocks to be able to repair.",
    };
    EXPECT_EQ(run.DetailsFrom(tail.front()), tail);
    EXPECT_EQ(run.result, ResultRepairNotPossible);
    EXPECT_FALSE(run.ok);
    ASSERT_EQ(run.done.size(), 1u);
    EXPECT_EQ(run.done[0].text, "Missing 2 Recovery Block(s)");
    // The run only verified, so even a hopeless set ends as verified, not as finished.
    EXPECT_EQ(run.done[0].status, StatusVerified);
}

TEST_F(Par2VerifierTest, ListsAreAppendedTo)
{
    MakePar2Fixture(m_dir, Par2Scenario::SplitPieces);
    Par2Repairer engine("set.par2");
    // The engine is called directly because the lists need an entry before the run starts. All
    // four are vectors of strings passed by reference, so swapping two of them would compile; the
    // order is processed, backups, data, extra.
    std::vector<std::string> processed{"kept"}, backups{"kept"}, data{"kept"}, extra{"kept"};
    engine.VerifyAndRepair(m_dir.Path(), "set.par2", processed, backups, data, extra, true);
    // Processed gains 7 entries: three volumes, two pieces, beta.bin and gamma.txt. Data gains 5,
    // the three described files and the two pieces, and extra gains 3. Backups gains none because
    // nothing is moved aside. The old first entry must survive in each list.
    EXPECT_EQ(processed.size(), 1u + 7u);
    EXPECT_EQ(data.size(), 1u + 5u);
    EXPECT_EQ(extra.size(), 1u + 3u);
    EXPECT_EQ(backups, std::vector<std::string>{"kept"});
    for (const auto* list : {&processed, &data, &extra})
        EXPECT_EQ(list->front(), "kept");
}

TEST_F(Par2VerifierTest, NoMainPacketIsInsufficientCriticalData)
{
    test::Par2Options options;
    options.recoveryBlocks = 2;
    // The main packet names the block size and the files of the set. Without it the descriptions
    // that are still there cannot be put to use, which is why the data list stays empty below.
    options.omit = {test::Par2Packet::Main};
    test::MakeIntactSet(m_dir, "set", {{"a.bin", test::TestBytes(3000, 7)}}, options);

    // Both modes fail in the same way and differ only in the status of the done message: verified
    // for a run that only checks, finished for a full one. Each pass needs its own engine so that
    // the second one starts without the packets of the first.
    for (const bool verifyOnly : {false, true}) {
        SCOPED_TRACE(verifyOnly);
        Par2Repairer engine("set.par2");
        const Outcome run = Run(engine, "set.par2", verifyOnly);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.result, ResultInsufficientCriticalData);
        const std::vector<std::string> tail = {"Main packet not found.",
                                               "Error verifying PAR2 file: Insufficient Critical Data"};
        EXPECT_EQ(run.DetailsFrom(tail.front()), tail);
        ASSERT_EQ(run.done.size(), 1u);
        EXPECT_EQ(run.done[0].text, "Error");
        EXPECT_EQ(run.done[0].status, verifyOnly ? StatusVerified : StatusFinished);
        EXPECT_TRUE(run.data.empty());
    }
}

// Sets whose packets cannot tell whether every file is whole are never called complete.
TEST_F(Par2VerifierTest, LyingCriticalPacketsAreInsufficientCriticalData)
{
    const std::string undescribed = "File description packets missing for 1 of the 2 files.";
    const test::Par2Input data{"data.bin", test::TestBytes(10240, 3)};
    // Each case writes its own set through make. The line is what the engine gives as its reason,
    // and it has to be followed directly by the closing error line.
    const struct {
        const char* name;
        std::function<void(const TempDir&)> make;
        std::string line;
    } cases[] = {
        {"every copy of a description damaged",
         [&](const TempDir& dir) {
             test::Par2Options options;
             options.recoveryBlocks = 2;
             const test::Par2Set set = test::MakeIntactSet(dir, "set", {{"a.bin", test::TestBytes(3000, 7)},
                                                                       {"b.bin", test::TestBytes(3000, 8)}},
                                                          options);
             // All outputs have to be hit, since each file repeats the critical packets and one
             // sound copy would be enough to complete the set. The lambda returns nothing because
             // a fatal gtest assertion needs a void function; when it fails it leaves only the
             // lambda, not the test.
             for (const test::Par2File& file : set.outputs)
                 ASSERT_TRUE(test::DamagePacket(dir.File(file.name), test::Par2Packet::FileDesc, 0));
             // One data file is really broken, so an engine that judged the set only by the files
             // it has descriptions for could call a damaged set complete.
             test::InvertBytes(dir.File(set.files[0].name), 10, 1);
         },
         undescribed},
        {"main lists a file no description names",
         [&](const TempDir& dir) {
             // The main packet still lists the file's ID, but nothing describes it. The data file
             // itself is whole; that does not help, because no packet ties its name to the set.
             test::Par2Claims claims;
             claims.describe = false;
             test::WriteFile(dir.File("set.par2"), test::Par2IndexWithClaims(data, claims));
             test::WriteFile(dir.File("data.bin"), data.data);
         },
         "File description packets missing for 1 of the 1 files."},
        {"checksums that do not fit the file",
         [&](const TempDir& dir) {
             // 10240 bytes in blocks of 1024 make ten blocks. With nine checksums the last block
             // could not be checked, so the whole packet is thrown away and the file counts as
             // undecided rather than as found.
             test::Par2Claims claims;
             claims.checksums = 9; // 10 needed
             test::WriteFile(dir.File("set.par2"), test::Par2IndexWithClaims(data, claims));
             test::WriteFile(dir.File("data.bin"), data.data);
         },
         "Incorrectly sized verification packet for \"data.bin\" discarded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        Par2Repairer engine("set.par2");
        // A full run, not just a verification: with critical data lacking, the engine has to stop
        // before it gets as far as changing a file.
        const Outcome run = Run(engine, dir, "set.par2", false);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.result, ResultInsufficientCriticalData);
        EXPECT_EQ(run.DetailsFrom(c.line),
                  (std::vector<std::string>{c.line, "Error verifying PAR2 file: Insufficient Critical Data"}));
        ASSERT_EQ(run.done.size(), 1u);
        EXPECT_EQ(run.done[0].text, "Error");
    }
}

// A main packet may claim any multiple of 4 as its block size. What a run holds is bounded by the
// data there is; a size too large to hash ends the run with a detail line instead.
TEST_F(Par2VerifierTest, ClaimedBlockSizesCostOnlyTheDataPresent)
{
    const test::Par2Input data{"data.bin", test::TestBytes(10240, 5)};
    // The limit is inclusive: 1 << 32 is still worked with, and the sizes above it end as a memory
    // error with a line that names them. The two largest are there for the arithmetic, as doubling
    // 1 << 63 wraps to 0 in 64 bits and could slip past a careless comparison. The two accepted
    // sizes dwarf the 10240 bytes of data, so buffers must be sized by the file and not by the
    // claim.
    const struct {
        std::uint64_t sliceSize;
        int result;
        std::string line;
    } cases[] = {
        {std::uint64_t{1} << 40, ResultMemoryError,
         "The block size of 1099511627776 bytes is too large to work with (at most 4294967296 bytes)."},
        {std::uint64_t{1} << 62, ResultMemoryError,
         "The block size of 4611686018427387904 bytes is too large to work with (at most 4294967296 bytes)."},
        {std::uint64_t{1} << 63, ResultMemoryError,
         "The block size of 9223372036854775808 bytes is too large to work with (at most 4294967296 bytes)."},
        {std::uint64_t{1} << 32, ResultRepairNotPossible, "File: \"data.bin\" - no data found."},
        {std::uint64_t{1} << 31, ResultRepairNotPossible, "File: \"data.bin\" - no data found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sliceSize);
        TempDir dir;
        test::Par2Claims claims;
        claims.sliceSize = c.sliceSize;
        test::WriteFile(dir.File("set.par2"), test::Par2IndexWithClaims(data, claims));
        test::WriteFile(dir.File("data.bin"), data.data);
        Par2Repairer engine("set.par2");
        const Outcome run = Run(engine, dir, "set.par2", false);
        EXPECT_EQ(run.result, c.result);
        EXPECT_TRUE(run.HasDetail(c.line)) << testing::PrintToString(run.details);
    }
    // A window one block long would have taken gigabytes.
    rusage usage{};
    // ru_maxrss counts kilobytes on Linux, so the bound is 256 MB. It is the peak of the whole
    // process, so whatever ran earlier in the same program counts towards it too. Even the
    // smallest accepted block, 2 GB, would exceed it if it were held in memory.
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "kilobytes at the peak";
}

// ---- which recovery files a run reads --------------------------------------------------------------

TEST_F(Par2VerifierTest, HandedInVolumeLoadsItsSetOnceAndNotTheIndexFile)
{
    // The volume handed in also turns up when the directory is searched for the base name, and
    // must not be read a second time. The three volumes supply all packets, so the index file is
    // not loaded at all, yet the status counter still runs to 4 of 4.
    MakePar2Fixture(m_dir, Par2Scenario::Intact);
    Par2Repairer engine("set.vol03+01.par2");
    const Outcome run = Run(engine, "set.vol03+01.par2");
    EXPECT_EQ(run.result, ResultSuccess);
    EXPECT_EQ(run.CountDetail("Loading PARs \"set.vol03+01.par2\"."), 1u);
    EXPECT_EQ(run.CountDetail("Loading PARs \"set.vol00+01.par2\"."), 1u);
    EXPECT_EQ(run.CountDetail("Loading PARs \"set.vol01+02.par2\"."), 1u);
    EXPECT_FALSE(run.HasDetail("Loading PARs \"set.par2\"."));
    // at() throws if fewer than four statuses came, which fails the test instead of reading past
    // the end.
    EXPECT_EQ(run.statuses.at(3), "Loading PARs (4/4)");
}

TEST_F(Par2VerifierTest, UpperCaseVolumeNamesAreLoadedToo)
{
    MakePar2Fixture(m_dir, Par2Scenario::Missing);
    // The renamed volume holds one of the four recovery blocks and alpha.bin needs all of them.
    // Were the extension compared with its case, 3 blocks would be found and the verdict would be
    // that no repair is possible.
    test::RenameFile(m_dir.File("set.vol03+01.par2"), m_dir.File("set.vol03+01.PAR2"));
    Par2Repairer engine("set.par2");
    const Outcome run = Run(engine, "set.par2");
    EXPECT_TRUE(run.HasDetail("Loading PARs \"set.vol03+01.PAR2\"."));
    EXPECT_TRUE(run.HasDetail("You have 4 recovery blocks available."));
    EXPECT_EQ(run.result, ResultRepairPossible);
}

TEST_F(Par2VerifierTest, OtherSetSharingTheBaseNameContributesNothing)
{
    const auto fixture = MakePar2Fixture(m_dir, Par2Scenario::SecondSetSameBase);
    Par2Repairer engine("set.par2");
    const Outcome run = Run(engine, "set.par2");
    // The handed-in file decides the set, whichever file directory order gives first.
    EXPECT_EQ(run.result, ResultSuccess);
    // The data list must hold the files of the first set and nothing else, in main-packet order.
    // The three files without new packets are the two volumes of the other set, whose packets are
    // not taken over, and the first set's own index file.
    std::vector<std::string> mainFiles;
    for (const auto& file : fixture.set.files)
        mainFiles.push_back(m_dir.File(file.name));
    EXPECT_EQ(run.data, mainFiles);
    EXPECT_EQ(run.CountDetail("No new packets found"), 3u);
}

// ---- repeated runs on one engine ----------------------------------------------------------------

TEST_F(Par2VerifierTest, RepeatedRunReportsEarlierTargetsAsAlreadyVerified)
{
    // The engine remembers what it found for each target, so the second run does not scan the
    // files again but reaches the same counts: 6 of 7 blocks, 1 needed, 3 to spare.
    MakePar2Fixture(m_dir, Par2Scenario::DamagedMiddle);
    Par2Repairer engine("set.par2");
    const Outcome first = Run(engine, "set.par2");
    ASSERT_EQ(first.result, ResultRepairPossible);

    const Outcome second = Run(engine, "set.par2");
    const std::vector<std::string> tail = {
        "There are 3 recoverable files and 0 other files.",
        "The block size used was 1024 bytes.",
        "Target: \"alpha.bin\" - already verified. File is not complete.",
        "Target: \"beta.bin\" - already verified.",
        "Target: \"gamma.txt\" - already verified.",
        "Scanning extra files:",
        "Repair is required.",
        "1 file(s) exist but are damaged.",
        "2 file(s) are ok.",
        "You have 6 out of 7 data blocks available.",
        "You have 4 recovery blocks available.",
        "Repair is possible.",
        "You have an excess of 3 recovery blocks.",
        "1 recovery blocks will be used to repair.",
    };
    // The comparison starts after the loading lines, as those differ between the runs. It also
    // shows that the "Verifying source files:" heading is not repeated.
    EXPECT_EQ(second.DetailsFrom(tail.front()), tail);
    // Only the index file, which gave nothing before, is read again.
    EXPECT_FALSE(second.HasDetail("Loading PARs \"set.vol00+01.par2\"."));
    // Volumes that gave packets are remembered as loaded and skipped. A file that gave none is
    // not, so it gets another chance in case it has changed since.
    EXPECT_TRUE(second.HasDetail("Loading PARs \"set.par2\"."));
    EXPECT_EQ(second.result, ResultRepairPossible);
    ASSERT_EQ(second.done.size(), 1u);
    EXPECT_EQ(second.done[0].status, StatusVerified);
}

TEST_F(Par2VerifierTest, RepeatedRunCountsNewVolumesAndLooksForMissingTargetsAgain)
{
    const auto fixture = MakePar2Fixture(m_dir, Par2Scenario::Missing);
    // Under this name the volume is not recognised as part of the set. Its one block is lacking,
    // so 3 of the 4 needed are there and the run falls short by 1.
    test::RenameFile(m_dir.File("set.vol03+01.par2"), m_dir.File("held.back"));
    Par2Repairer engine("set.par2");
    const Outcome first = Run(engine, "set.par2");
    EXPECT_EQ(first.result, ResultRepairNotPossible);
    ASSERT_EQ(first.done.size(), 1u);
    EXPECT_EQ(first.done[0].text, "Missing 1 Recovery Block(s)");

    // Now the same engine meets the volume for the first time and adds its block to the three it
    // kept: 3 + 1 = 4, just enough. Targets that were missing are looked up again, unlike those
    // already verified.
    test::RenameFile(m_dir.File("held.back"), m_dir.File("set.vol03+01.par2"));
    const Outcome second = Run(engine, "set.par2");
    EXPECT_TRUE(second.HasDetail("Loading PARs \"set.vol03+01.par2\"."));
    EXPECT_TRUE(second.HasDetail("Target: \"alpha.bin\" - missing."));
    EXPECT_TRUE(second.HasDetail("You have 4 recovery blocks available."));
    EXPECT_EQ(second.result, ResultRepairPossible);

    // The file turns up: it is scanned now and the set is complete.
    test::WriteFile(m_dir.File("alpha.bin"), fixture.inputs[0].data);
    const Outcome third = Run(engine, "set.par2");
    // The heading belongs to the first run; this one only catches up on the target that had been
    // missing and keeps the verdicts on the other two.
    EXPECT_FALSE(third.HasDetail("Verifying source files:"));
    EXPECT_TRUE(third.HasDetail("Target: \"alpha.bin\" - found."));
    EXPECT_TRUE(third.HasDetail("All files are correct, repair is not required."));
    EXPECT_TRUE(third.ok);
}

// ---- unusual sets ---------------------------------------------------------------------------------

TEST_F(Par2VerifierTest, StoredNamesWithSeparatorsStayInTheDirectory)
{
    test::Par2Options options;
    options.recoveryBlocks = 1;
    // BuildPar2Set and WritePar2Files produce only the recovery files, so the data file is written
    // by hand. Equal arguments to TestBytes give equal bytes, which is what lets the file match
    // the stored checksums.
    const auto set = test::BuildPar2Set("set", {{"sub/x.bin", test::TestBytes(1500, 9)}}, options);
    test::WritePar2Files(m_dir.Path(), set);
    std::filesystem::create_directories(m_dir.File("sub"));
    test::WriteFile(m_dir.File("sub/x.bin"), test::TestBytes(1500, 9));

    Par2Repairer engine("set.par2");
    EXPECT_EQ(engine.ListDataFiles(m_dir.File("set.par2")), std::set<std::string>{m_dir.File("sub/x.bin")});
    const Outcome run = Run(engine, "set.par2");
    EXPECT_TRUE(run.HasDetail("Target: \"sub/x.bin\" - found."));
    EXPECT_EQ(run.result, ResultSuccess);
}

TEST_F(Par2VerifierTest, FilesOutsideTheRecoverableOnesAreCheckedButNotCounted)
{
    test::Par2Options options;
    options.recoveryBlocks = 2;
    const std::string extra = test::TestBytes(2500, 11);
    // The false marks n.bin as a file outside the recoverable ones. Its 2500 bytes would make
    // three more blocks, but the total stays at the 3 blocks of a.bin.
    test::MakeIntactSet(m_dir, "set", {{"a.bin", test::TestBytes(3000, 10)}, {"n.bin", extra, false}}, options);

    Par2Repairer engine("set.par2");
    Outcome run = Run(engine, "set.par2");
    EXPECT_TRUE(run.HasDetail("There are 1 recoverable files and 1 other files."));
    EXPECT_TRUE(run.HasDetail("There are a total of 3 data blocks."));
    EXPECT_TRUE(run.HasDetail("Target: \"n.bin\" - found."));
    EXPECT_EQ(run.result, ResultSuccess);

    // Damaged, it needs repair, yet the set's block counts stay those of the recoverable file.
    TempDir other;
    test::MakeIntactSet(other, "set", {{"a.bin", test::TestBytes(3000, 10)}, {"n.bin", extra, false}}, options);
    // The damage shows up in the number of damaged files but not in the block count, which remains
    // 3 of 3. A separate directory and engine are used because the first engine already holds
    // n.bin as found.
    test::InvertBytes(other.File("n.bin"), 100, 4);
    Par2Repairer second("set.par2");
    run = Run(second, other, "set.par2");
    EXPECT_TRUE(run.HasDetail("1 file(s) exist but are damaged."));
    EXPECT_TRUE(run.HasDetail("You have 3 out of 3 data blocks available."));
}

TEST_F(Par2VerifierTest, FilesWithoutBlockChecksumsDropOutOfTheSet)
{
    // Empty files have no block checksums: one among the recoverable files, one outside them.
    test::Par2Options options;
    options.recoveryBlocks = 1;
    // a.bin takes 2 blocks and b.bin 1, so the empty files add nothing to the total of 3. They are
    // dropped after the first count was printed, which is why that line still speaks of 3
    // recoverable files and 1 other.
    test::MakeIntactSet(m_dir, "set",
                        {{"a.bin", test::TestBytes(2000, 12)},
                         {"b.bin", test::TestBytes(1000, 13)},
                         {"empty.bin", ""},
                         {"none.bin", "", false}},
                        options);
    Par2Repairer engine("set.par2");
    const Outcome run = Run(engine, "set.par2");
    EXPECT_TRUE(run.HasDetail("There are 3 recoverable files and 1 other files."));
    EXPECT_TRUE(run.HasDetail("There are a total of 3 data blocks."));
    EXPECT_FALSE(run.HasDetail("Target: \"empty.bin\" - found."));
    EXPECT_EQ(Sorted(run.data), Paths({"a.bin", "b.bin"}));
    EXPECT_EQ(run.result, ResultSuccess);

    // A second run keeps the lowered count and prepares nothing again.
    const Outcome second = Run(engine, "set.par2");
    // empty.bin no longer counts as recoverable. The number of other files is what remains of the
    // four: 4 - 2 = 2.
    EXPECT_TRUE(second.HasDetail("There are 2 recoverable files and 2 other files."));
    EXPECT_EQ(second.result, ResultSuccess);
}

// ---- listing ---------------------------------------------------------------------------------------

TEST_F(Par2VerifierTest, ListDataFilesNamesTheDescribedFiles)
{
    MakePar2Fixture(m_dir, Par2Scenario::Intact);
    const std::set<std::string> all = {m_dir.File("alpha.bin"), m_dir.File("beta.bin"), m_dir.File("gamma.txt")};
    // Every recovery file repeats the file descriptions, so the index file and a volume must give
    // the same list.
    for (const char* name : {"set.par2", "set.vol01+02.par2"}) {
        Par2Repairer engine(name);
        EXPECT_EQ(engine.ListDataFiles(m_dir.File(name)), all) << name;
    }
    // The path passed in decides what is read, whatever name the engine was made with. A file that
    // does not exist and one that holds no packets both give an empty list rather than an error.
    Par2Repairer engine("x.par2");
    EXPECT_TRUE(engine.ListDataFiles(m_dir.File("absent.par2")).empty());
    EXPECT_TRUE(engine.ListDataFiles(m_dir.File("alpha.bin")).empty());
}

TEST_F(Par2VerifierTest, ListingFirstDoesNotReadTheFileAgain)
{
    MakePar2Fixture(m_dir, Par2Scenario::Intact);
    Par2Repairer engine("set.vol00+01.par2");
    // Listing already takes in the packets of this volume, and the engine keeps them. The run that
    // follows must recognise the file as loaded and still have everything it needs for a verdict.
    ASSERT_EQ(engine.ListDataFiles(m_dir.File("set.vol00+01.par2")).size(), 3u);
    const Outcome run = Run(engine, "set.vol00+01.par2");
    EXPECT_FALSE(run.HasDetail("Loading PARs \"set.vol00+01.par2\"."));
    EXPECT_EQ(run.result, ResultSuccess);
}

TEST_F(Par2VerifierTest, ListRecoveryVolumesFindsTheVolumesByBaseName)
{
    MakePar2Fixture(m_dir, Par2Scenario::SecondSetSameBase);
    // The match goes by name alone: the last two volumes belong to the other set and are listed
    // all the same. The index file is not a volume and stays out, while a volume handed in is part
    // of its own result.
    const auto volumes = Paths({"set.vol00+01.par2", "set.vol01+02.par2", "set.vol03+01.par2", "set.vol10+01.par2",
                                "set.vol11+01.par2"});
    for (const char* name : {"set.par2", "set.vol01+02.par2"}) {
        Par2Repairer engine(name);
        EXPECT_EQ(Sorted(engine.ListRecoveryVolumes(m_dir.File(name))), volumes) << name;
    }
}

TEST_F(Par2VerifierTest, ListRecoveryVolumesWithoutBaseNameComparesDataFiles)
{
    test::Par2Options options;
    options.recoveryBlocks = 2;
    const auto mine = test::BuildPar2Set("x", {{"m.bin", test::TestBytes(2000, 5)}}, options);
    const auto theirs = test::BuildPar2Set("x", {{"t.bin", test::TestBytes(2000, 6)}}, options);
    // Volumes named without a base: ".vol00+01.par2" and so on.
    test::WriteFile(m_dir.File(".vol00+01.par2"), mine.Output("x.vol00+01.par2").bytes);
    test::WriteFile(m_dir.File(".vol01+01.par2"), mine.Output("x.vol01+01.par2").bytes);
    test::WriteFile(m_dir.File(".vol05+01.par2"), theirs.Output("x.vol00+01.par2").bytes);

    Par2Repairer engine(".vol00+01.par2");
    EXPECT_EQ(Sorted(engine.ListRecoveryVolumes(m_dir.File(".vol00+01.par2"))),
              Paths({".vol00+01.par2", ".vol01+01.par2"}));
}

TEST(Par2BaseName, StripsPar2AndVolumeExtensions)
{
    // Two rules fit the table. A name ending in .par2, in any case, loses that and then a last
    // part made of "vol", optional digits, and an optional plus or minus with optional digits;
    // anything else in that part, as in "vol03+04x" or "volume", keeps it. A name with another
    // ending is cut at its first dot, so "a.b.c" gives "a" and "name.par2.bak" gives "name".
    const std::pair<const char*, const char*> cases[] = {
        {"name.par2", "name"},
        {"name.PAR2", "name"},
        {"name.vol03+04.par2", "name"},
        {"name.Vol03-05.Par2", "name"},
        {"name.vol.par2", "name"},
        {"name.vol7.par2", "name"},
        {"name.vol7+.par2", "name"},
        {"name.par2.bak", "name"},
        {"movie.part1.rar.par2", "movie.part1.rar"},
        {"name.volume.par2", "name.volume"},
        {"name.vol03+04x.par2", "name.vol03+04x"},
        {"name.vo1.par2", "name.vo1"},
        {"a.b.c", "a"},
        {"plain", "plain"},
        {".par2", ""},
        {".vol00+01.par2", ""},
    };
    for (const auto& [name, base] : cases)
        EXPECT_EQ(Par2Repairer::BaseNameOf(name), base) << name;
}

TEST(Par2EngineFactory, Par2ExtensionGivesTheVerifier)
{
    const auto engine = MakeEngine("PAR2", "set.par2");
    // Fatal, since the engine is dereferenced below. The cast is the real check of the type; the
    // key must be the file name exactly as handed in.
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(dynamic_cast<Par2Repairer*>(engine.get()), nullptr);
    EXPECT_EQ(engine->SetKey(), "set.par2");
}

// Each new PAR engine repairs with the kernel the setting names at the time it is made.
TEST(Par2EngineFactory, EachParEngineTakesTheKernelTheSettingNames)
{
    // The list of kernels is expected to end with the fastest one. Its content depends on the
    // processor, so the test takes the last entry instead of naming a kernel.
    const GfKernel best = AvailableGfKernels().back();
    struct Case {
        const char* extension;
        const char* setting;
        GfKernel kernel;
    };
    // An empty setting and one that names no kernel both mean the best one. Each of these follows
    // a "scalar" case, so the engine has to switch back actively; leaving the kernel alone would
    // fail.
    for (const Case& c : {Case{"PAR2", "scalar", GfKernel::Portable}, Case{"PAR2", "", best},
                          Case{"PAR", "scalar", GfKernel::Portable}, Case{"PAR", "unknown", best}}) {
        TheApp().Settings().SetForceKernel(c.setting);
        // The engine is dropped at once. The kernel is chosen while it is made and applies to the
        // whole process, so it can still be read afterwards; the setting therefore has to be in
        // place before this call.
        ASSERT_NE(MakeEngine(c.extension, "set"), nullptr);
        EXPECT_EQ(ActiveGfKernel(), c.kernel) << c.extension << " " << c.setting;
    }
    // Both the setting and the chosen kernel outlive the test and would otherwise decide which
    // kernel later tests in the same program run with.
    TheApp().Settings().SetForceKernel("");
    ForceGfKernelForTesting(std::nullopt);
}

} // namespace
} // namespace quillet
