// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2repairer.h"

#include "app/messages.h"
#include "app/processutils.h"
#include "app/reports.h"
#include "io/diskfile.h"
#include "io/diskspace.h"
#include "support/enginerun.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::MakePar2Fixture;
using test::Par2Scenario;
using test::TempDir;
using Outcome = test::EngineOutcome;

// Every file in the directory with its contents.
std::map<std::string, std::string> Contents(const TempDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = test::ReadFile(entry.path().string());
    return files;
}

class Par2RepairTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override
    {
        SetMainWindow(nullptr);
        SetMemoryLimitOverride(std::nullopt);
        DiskFile::SetWriteFunctionForTesting({});
        DiskFile::SetReadFunctionForTesting({});
    }

    Outcome Repair(const TempDir& dir, const std::string& fileName = "set.par2")
    {
        Par2Repairer engine(fileName);
        return test::RunEngine(engine, m_queue, dir.Path(), fileName, false);
    }

    static void ExpectOriginals(const TempDir& dir, const std::vector<test::Par2Input>& inputs)
    {
        // Compared as a flag: a failure should name the file, not print megabytes.
        for (const test::Par2Input& input : inputs) {
            const std::string bytes = test::ReadFile(dir.File(input.name));
            EXPECT_TRUE(bytes == input.data) << input.name << ": " << bytes.size() << " bytes, expected "
                                             << input.data.size();
        }
    }

    MessageQueue m_queue;
};

// ---- each situation of the writer, repaired to the original bytes --------------------------------

struct RepairCase {
    const char* label;
    Par2Scenario scenario;
    std::vector<std::string> backups; // damaged originals kept aside
    const char* status;               // what the slices report
    const char* word;                 // "repaired" or "joined"
};

const RepairCase kRepairCases[] = {
    {"DamagedMiddle", Par2Scenario::DamagedMiddle, {"alpha.bin.1"}, "Repairing", "repaired"},
    {"Missing", Par2Scenario::Missing, {}, "Repairing", "repaired"},
    {"Truncated", Par2Scenario::Truncated, {"alpha.bin.1"}, "Repairing", "repaired"},
    {"InsertedNearStart", Par2Scenario::InsertedNearStart, {"alpha.bin.1"}, "Repairing", "repaired"},
    // Misnamed: the renamed copy is moved into place without a repair (test_par2namesearch.cpp).
    // Every block lies in the pieces: the file is assembled by copying.
    {"SplitPieces", Par2Scenario::SplitPieces, {}, "Processing", "joined"},
};

TEST_F(Par2RepairTest, EachSituationIsRepairedToTheOriginalBytes)
{
    for (const RepairCase& c : kRepairCases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto fixture = MakePar2Fixture(dir, c.scenario);
        const auto before = Contents(dir);
        const Outcome run = Repair(dir);

        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.result, ResultSuccess);
        EXPECT_FALSE(run.otherKeys);
        EXPECT_TRUE(run.done.empty());
        ExpectOriginals(dir, fixture.inputs);

        const std::string word = c.word;
        const std::vector<std::string> tail = {
            "Verifying " + word + " files:",
            "Target: \"alpha.bin\" - found.",
            "Repair complete.",
        };
        EXPECT_EQ(run.DetailsFrom(tail.front()), tail);
        EXPECT_GT(run.CountStatus(c.status), 0u);
        EXPECT_EQ(run.CountStatus("Verifying " + word + " files (1/1)"), 1u);
        EXPECT_EQ(run.progress.back(), "100");

        // Backups hold exactly what was there before, and the worker learns their names.
        std::vector<std::string> backups;
        for (const std::string& name : c.backups) {
            backups.push_back(dir.File(name));
            EXPECT_EQ(test::ReadFile(dir.File(name)), before.at("alpha.bin"));
        }
        EXPECT_EQ(run.backups, backups);
        for (const std::string& backup : backups)
            EXPECT_NE(std::find(run.processed.begin(), run.processed.end(), backup), run.processed.end());

        // Files other than the repaired one are untouched, the recovery files included.
        for (const auto& [name, bytes] : before) {
            if (name != "alpha.bin") {
                EXPECT_EQ(test::ReadFile(dir.File(name)), bytes) << name;
            }
        }
        if (c.scenario == Par2Scenario::SplitPieces) {
            EXPECT_FALSE(run.extra.empty());
        } else {
            EXPECT_TRUE(run.extra.empty());
        }
    }
}

// What a repair killed at some point leaves behind: the damaged original under its backup name and
// perhaps a new file of full size, written up to some block. The next run finishes the job.
TEST_F(Par2RepairTest, AnInterruptedRepairIsFinishedFromTheBackup)
{
    struct Case {
        const char* label;
        std::size_t writtenBlocks; // of the new movie.mkv; npos: it was never created
        std::vector<std::string> backups;
    };
    constexpr std::size_t kNone = std::string::npos;
    const Case cases[] = {
        {"killed after moving the original aside", kNone, {"movie.mkv.1"}},
        {"killed after creating the new file", 0, {"movie.mkv.1", "movie.mkv.2"}},
        {"killed while writing", 9, {"movie.mkv.1", "movie.mkv.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // Twenty blocks and three recovery blocks: without the backup the file is beyond repair.
        const std::vector<test::Par2Input> inputs = {{"movie.mkv", test::TestBytes(20 * 1024 + 300, 7)},
                                                     {"movie.nfo", test::TestBytes(500, 8)}};
        test::Par2Options options;
        options.recoveryBlocks = 3;
        test::MakeIntactSet(dir, "movie", inputs, options);
        test::InvertBytes(dir.File("movie.mkv"), 5000, 10);
        const std::string damaged = test::ReadFile(dir.File("movie.mkv"));
        test::RenameFile(dir.File("movie.mkv"), dir.File("movie.mkv.1"));
        std::string partial;
        if (c.writtenBlocks != kNone) {
            partial = inputs[0].data.substr(0, c.writtenBlocks * 1024);
            partial.resize(inputs[0].data.size(), '\0');
            test::WriteFile(dir.File("movie.mkv"), partial);
        }

        const Outcome run = Repair(dir, "movie.par2");
        EXPECT_EQ(run.result, ResultSuccess);
        ExpectOriginals(dir, inputs);
        EXPECT_TRUE(run.HasDetail("Repair complete."));
        std::vector<std::string> backups;
        for (const std::string& name : c.backups)
            backups.push_back(dir.File(name));
        EXPECT_EQ(run.backups, backups);
        EXPECT_EQ(test::ReadFile(dir.File("movie.mkv.1")), damaged);
        if (c.writtenBlocks != kNone) {
            EXPECT_TRUE(test::ReadFile(dir.File("movie.mkv.2")) == partial);
        }
    }
}

TEST_F(Par2RepairTest, ABackupHoldingNothingOfTheSetIsLeftAlone)
{
    TempDir dir;
    const auto fixture = MakePar2Fixture(dir, Par2Scenario::DamagedMiddle);
    test::WriteFile(dir.File("alpha.bin.1"), "the user's own notes");
    const Outcome run = Repair(dir);
    EXPECT_TRUE(run.ok);
    ExpectOriginals(dir, fixture.inputs);
    EXPECT_EQ(test::ReadFile(dir.File("alpha.bin.1")), "the user's own notes");
    EXPECT_EQ(run.backups, std::vector<std::string>{dir.File("alpha.bin.2")});
    EXPECT_EQ(std::count(run.processed.begin(), run.processed.end(), dir.File("alpha.bin.1")), 0);
}

TEST_F(Par2RepairTest, DamagedBlockEqualToAnotherBlockIsRebuilt)
{
    TempDir dir;
    const auto fixture = MakePar2Fixture(dir, Par2Scenario::IdenticalBlocks);
    // Block 1 of beta.bin equals block 0 of alpha.bin, which is intact.
    test::InvertBytes(dir.File("beta.bin"), 1500, 8);
    const Outcome run = Repair(dir);
    EXPECT_TRUE(run.ok);
    ExpectOriginals(dir, fixture.inputs);
    EXPECT_TRUE(run.HasDetail("Verifying repaired files:"));
    EXPECT_EQ(run.backups, std::vector<std::string>{dir.File("beta.bin.1")});
}

TEST_F(Par2RepairTest, CompleteCopyUnderAnotherTargetsNameIsMovedNotRewritten)
{
    TempDir dir;
    const auto fixture = MakePar2Fixture(dir, Par2Scenario::Intact);
    // beta.bin's data now sits under alpha.bin's name; alpha.bin itself is gone.
    test::RemoveFile(dir.File("alpha.bin"));
    test::RenameFile(dir.File("beta.bin"), dir.File("alpha.bin"));
    const std::uint64_t inodeBefore = [&] {
        struct stat st {};
        ::stat(dir.File("alpha.bin").c_str(), &st);
        return static_cast<std::uint64_t>(st.st_ino);
    }();

    const Outcome run = Repair(dir);
    EXPECT_TRUE(run.ok);
    ExpectOriginals(dir, fixture.inputs);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("beta.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_ino), inodeBefore);
    // The file moved aside went on to become beta.bin: no backup is left to delete.
    EXPECT_TRUE(run.backups.empty());
    EXPECT_FALSE(test::Exists(dir.File("alpha.bin.1")));
}

TEST_F(Par2RepairTest, DamageSpreadOverManyFilesUsesExactlyTheRecoveryBlocks)
{
    // 20 inputs (11 found blocks, 9 recovery blocks) of 4096 bytes, read in groups of 8 (8, 8, 4)
    // without a limit, else in groups of half as many as the limit leaves room for beside 9 outputs
    // (one group is read while the products of the other are added).
    struct Case {
        const char* label;
        std::uint64_t memoryLimit; // 0: none
    };
    for (const Case c : {Case{"groups of 8", 0}, Case{"one at a time", 4096 * 10}, Case{"groups of 3", 4096 * 15}}) {
        SCOPED_TRACE(c.label);
        SetMemoryLimitOverride(c.memoryLimit ? std::optional<std::uint64_t>(c.memoryLimit) : std::nullopt);
        TempDir dir;
        std::vector<test::Par2Input> inputs;
        for (std::uint32_t i = 0; i < 5; ++i)
            inputs.push_back({"file" + std::to_string(i) + ".bin", test::TestBytes(4096 * 3 + 100 * i, 40 + i)});
        test::Par2Options options;
        options.sliceSize = 4096;
        options.recoveryBlocks = 9;
        test::MakeIntactSet(dir, "spread", inputs, options);
        // Nine blocks in three files: two single blocks, the tail of a truncated file, a whole file.
        test::InvertBytes(dir.File("file0.bin"), 10, 4);
        test::InvertBytes(dir.File("file0.bin"), 4096 * 2 + 5, 4);
        test::TruncateFile(dir.File("file1.bin"), 4096);
        test::RemoveFile(dir.File("file3.bin"));
        const Outcome run = Repair(dir, "spread.par2");
        EXPECT_TRUE(run.HasDetail("9 recovery blocks will be used to repair."));
        EXPECT_TRUE(run.ok);
        ExpectOriginals(dir, inputs);
        EXPECT_EQ(run.backups.size(), 2u);
        EXPECT_EQ(run.CountDetail("Writing recovered data"), 1u);
    }
}

TEST_F(Par2RepairTest, OneRecoveryBlockTooFewWritesNothing)
{
    TempDir dir;
    MakePar2Fixture(dir, Par2Scenario::Missing);
    test::RemoveFile(dir.File("set.vol03+01.par2"));
    const auto before = Contents(dir);
    const Outcome run = Repair(dir);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.result, ResultRepairNotPossible);
    ASSERT_EQ(run.done.size(), 1u);
    EXPECT_EQ(run.done[0].text, "Missing 1 Recovery Block(s)");
    EXPECT_EQ(Contents(dir), before);
}

TEST_F(Par2RepairTest, MemoryLimitBelowOneSliceGivesTheSameFilesInSeveralSlices)
{
    // Four missing blocks of 1024 bytes with room for 1000 bytes: chunks of 248 bytes, five slices.
    TempDir dir;
    const auto fixture = MakePar2Fixture(dir, Par2Scenario::Missing);
    SetMemoryLimitOverride(1000);
    const Outcome run = Repair(dir);
    EXPECT_TRUE(run.ok);
    ExpectOriginals(dir, fixture.inputs);
    std::size_t wroteLines = 0;
    std::uint64_t wroteBytes = 0;
    for (const std::string& line : run.details) {
        if (line.rfind("Wrote ", 0) == 0 && line.ends_with(" bytes to disk")) {
            ++wroteLines;
            wroteBytes += std::stoull(line.substr(6));
        }
    }
    EXPECT_EQ(wroteLines, 5u);
    EXPECT_EQ(run.CountDetail("Writing recovered data"), 5u);
    // The slices together wrote the rebuilt file once.
    EXPECT_EQ(wroteBytes, fixture.inputs[0].data.size());
}

TEST_F(Par2RepairTest, TargetThatCannotBeCreatedFailsAndKeepsWhatWasCreatedBefore)
{
    struct Case {
        const char* label;
        bool readOnlyDirectory; // else a dangling link occupies the name
    };
    for (const Case c : {Case{"dangling link", false}, Case{"read-only directory", true}}) {
        SCOPED_TRACE(c.label);
        if (c.readOnlyDirectory && ::geteuid() == 0)
            continue; // the superuser writes anywhere
        TempDir dir;
        const auto fixture = MakePar2Fixture(dir, Par2Scenario::Missing);
        if (c.readOnlyDirectory)
            fs::permissions(dir.Path(), fs::perms::owner_write, fs::perm_options::remove);
        else
            fs::create_symlink(dir.File("nowhere"), dir.File("alpha.bin"));
        const Outcome run = Repair(dir);
        if (c.readOnlyDirectory)
            fs::permissions(dir.Path(), fs::perms::owner_write, fs::perm_options::add);

        EXPECT_FALSE(run.ok);
        // A name a link holds is no disk failure: the set cannot be repaired there, and the line
        // says what holds the name.
        EXPECT_EQ(run.result, c.readOnlyDirectory ? ResultFileIOError : ResultRepairNotPossible);
        const std::string said = c.readOnlyDirectory ? "Could not create \"" + dir.File("alpha.bin") + "\": "
                                                     : dir.File("alpha.bin") + " is taken by a symbolic link";
        EXPECT_TRUE(std::any_of(run.details.begin(), run.details.end(),
                                [&](const std::string& line) { return line.rfind(said, 0) == 0; }));
        if (c.readOnlyDirectory) {
            EXPECT_TRUE(run.HasDetail("Error verifying PAR2 file: " + std::string(ResultText(ResultFileIOError))));
        }
        ExpectOriginals(dir, {fixture.inputs[1], fixture.inputs[2]});
    }
}

TEST_F(Par2RepairTest, ARefusedBackupNameEndsTheRepairWithTheSystemsReason)
{
    // 254 bytes fit in a name; the backup name needs two more than the file system allows.
    TempDir dir;
    const std::string name(254, 'n');
    const std::vector<test::Par2Input> inputs = {{name, test::TestBytes(3000, 9)}};
    test::Par2Options options;
    options.recoveryBlocks = 2;
    test::MakeIntactSet(dir, "long", inputs, options);
    test::InvertBytes(dir.File(name), 10, 1);
    const auto before = Contents(dir);
    const Outcome run = Repair(dir, "long.par2");
    EXPECT_EQ(run.result, ResultFileIOError);
    EXPECT_TRUE(run.HasDetail(dir.File(name) + " cannot be renamed: " + ErrorText(ENAMETOOLONG)));
    EXPECT_EQ(Contents(dir), before);
}

TEST_F(Par2RepairTest, FailedWriteDeletesWhatTheRepairCreatedAndGivesTheOriginalItsNameBack)
{
    TempDir dir;
    MakePar2Fixture(dir, Par2Scenario::DamagedMiddle);
    const auto before = Contents(dir);
    // Reserving the new file's size still works; the first write of block data fails.
    DiskFile::SetWriteFunctionForTesting([](int, const void*, std::size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    const Outcome run = Repair(dir);
    DiskFile::SetWriteFunctionForTesting({});

    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.result, ResultFileIOError);
    // The half-built file is gone and the damaged original is back under its name.
    EXPECT_EQ(Contents(dir), before);
    EXPECT_TRUE(run.HasDetail(dir.File("alpha.bin.1") + " renamed back to " + dir.File("alpha.bin")));
    EXPECT_TRUE(run.backups.empty());
}

TEST_F(Par2RepairTest, ReadFailuresEndTheRunAsFileErrorsAndKeepEveryOriginal)
{
    const auto failed = [](const Outcome& run, const std::string& name) {
        return std::any_of(run.details.begin(), run.details.end(), [&](const std::string& line) {
            return line.rfind("Could not read ", 0) == 0 && line.find(name + "\" at offset ") != std::string::npos;
        });
    };
    {
        SCOPED_TRACE("while verifying");
        TempDir dir;
        MakePar2Fixture(dir, Par2Scenario::DamagedMiddle);
        const auto before = Contents(dir);
        test::FailReadsOf("beta.bin");
        const Outcome run = Repair(dir);
        DiskFile::SetReadFunctionForTesting({});
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.result, ResultFileIOError);
        EXPECT_TRUE(failed(run, "beta.bin"));
        EXPECT_EQ(Contents(dir), before);
    }
    {
        // Verified first, so the full run reads nothing but the recovery data before it fails.
        SCOPED_TRACE("while repairing");
        TempDir dir;
        MakePar2Fixture(dir, Par2Scenario::DamagedMiddle);
        const auto before = Contents(dir);
        Par2Repairer engine("set.par2");
        EXPECT_EQ(test::RunEngine(engine, m_queue, dir.Path(), "set.par2", true).result, ResultRepairPossible);
        test::FailReadsOf(".vol");
        const Outcome run = test::RunEngine(engine, m_queue, dir.Path(), "set.par2", false);
        DiskFile::SetReadFunctionForTesting({});
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.result, ResultFileIOError);
        EXPECT_TRUE(failed(run, ".par2"));
        // The half-built file is gone; the damaged original has its name back.
        EXPECT_EQ(Contents(dir), before);
    }
}

TEST_F(Par2RepairTest, VerifyOnlyRunThenFullRunRepairsWithWhatWasFound)
{
    TempDir dir;
    const auto fixture = MakePar2Fixture(dir, Par2Scenario::DamagedMiddle);
    Par2Repairer engine("set.par2");
    const Outcome first = test::RunEngine(engine, m_queue, dir.Path(), "set.par2", true);
    EXPECT_EQ(first.result, ResultRepairPossible);
    const Outcome second = test::RunEngine(engine, m_queue, dir.Path(), "set.par2", false);
    EXPECT_TRUE(second.HasDetail("Target: \"alpha.bin\" - already verified. File is not complete."));
    EXPECT_TRUE(second.ok);
    ExpectOriginals(dir, fixture.inputs);
}

// A set whose folder below the monitor directory is a link to a folder elsewhere (swapped in after
// the scan): the repair reaches its changes from the monitor directory, so nothing in that folder
// is moved aside, made or removed.
TEST_F(Par2RepairTest, ASetsFolderThatIsALinkGetsNoChangeThroughIt)
{
    for (const auto& [scenario, inPlace] : {std::pair{Par2Scenario::DamagedMiddle, false},
                                             std::pair{Par2Scenario::DamagedMiddle, true},
                                             std::pair{Par2Scenario::Missing, false}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(scenario)) + (inPlace ? " in place" : ""));
        TempDir monitor;
        TempDir outside;
        MakePar2Fixture(outside, scenario);
        const auto before = Contents(outside);
        ASSERT_EQ(::symlink(outside.Path().c_str(), monitor.File("set").c_str()), 0);
        Par2Repairer engine("set.par2");
        engine.SetRootDirectory(monitor.Path());
        engine.SetRepairInPlace(inPlace);
        const Outcome run = test::RunEngine(engine, m_queue, monitor.File("set/"), "set.par2", false);
        EXPECT_FALSE(run.ok);
        // Compared as a flag, naming what is there: the contents are kilobytes.
        const auto after = Contents(outside);
        std::string names;
        for (const auto& [name, bytes] : after)
            names += name + " ";
        EXPECT_TRUE(after == before) << names;
    }
}

} // namespace
} // namespace quillet
