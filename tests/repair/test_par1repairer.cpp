// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par1/par1repairer.h"

#include "app/messages.h"
#include "app/reports.h"
#include "app/workset.h"
#include "io/diskfile.h"
#include "io/diskspace.h"
#include "support/enginerun.h"
#include "support/par1writer.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <map>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::Par1Input;
using test::Par1Options;
using test::ReadFile;
using test::TempDir;
using test::TestBytes;
using test::WriteFile;

using Outcome = test::EngineOutcome;

// A small set: two files of equal length (so one can stand for the other), one longer than the
// 16 KiB head and one short text.
std::vector<Par1Input> StandardInputs()
{
    // Tests depend on this order as well as on the sizes: index 1 is b.bin and index 3 is d.txt.
    // With 20000 bytes c.dat is the longest, so it sets the length of the recovery data.
    return {{"a.bin", TestBytes(3000, 1)},
            {"b.bin", TestBytes(3000, 2)},
            {"c.dat", TestBytes(20000, 3)},
            {"d.txt", TestBytes(100, 4)}};
}

class Par1RepairerTest : public ::testing::Test {
protected:
    // The engine's reports arrive through the registered queue, so it must be in place before an
    // engine runs.
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override
    {
        // The queue is a member of the fixture and dies with it, so it must be unregistered first.
        SetMainWindow(nullptr);
        // The override outlives a test: the last repair case sets a limit of 1000 and would
        // otherwise pass it on to whatever test runs next.
        SetMemoryLimitOverride(std::nullopt);
    }

    // Writes the data files and the PAR files of a set into the test directory.
    test::Par1Set WriteSet(const std::vector<Par1Input>& inputs, const Par1Options& options = {})
    {
        // Writes all inputs, those outside the parity set too. A test that wants a file missing or
        // damaged changes it afterwards.
        for (const Par1Input& input : inputs)
            WriteFile(m_dir->File(input.name), input.data);
        // The base name "a" yields a.par and volumes such as a.p01. With default options there is
        // one volume, so exactly one file can be rebuilt.
        const test::Par1Set set = test::BuildPar1Set("a", inputs, options);
        test::WritePar1Files(m_dir->Path(), set);
        return set;
    }

    // Takes the engine from the caller, so that a test can run the same one twice or set it up
    // first.
    Outcome Run(Par1Repairer& engine, bool verifyOnly, const std::string& fileName = "a.par")
    {
        return test::RunEngine(engine, m_queue, m_dir->Path(), fileName, verifyOnly);
    }
    Outcome Run(bool verifyOnly)
    {
        // A fresh engine for each run, so nothing learned in an earlier run can help this one.
        Par1Repairer engine("a.par");
        return Run(engine, verifyOnly);
    }

    void ExpectIntact(const std::vector<Par1Input>& inputs) const
    {
        // A failed ASSERT leaves only this helper, not the calling test, so the caller's later
        // checks still run. The contents are compared inside EXPECT_TRUE, so a mismatch prints the
        // name and not thousands of bytes.
        for (const Par1Input& input : inputs) {
            ASSERT_TRUE(test::Exists(m_dir->File(input.name))) << input.name;
            EXPECT_TRUE(ReadFile(m_dir->File(input.name)) == input.data) << input.name << " differs";
        }
    }

    std::vector<std::string> Paths(const std::vector<std::string>& names) const
    {
        // Keeps the order of the names, so comparing the result with a vector from a run checks
        // the order as well.
        std::vector<std::string> paths;
        for (const std::string& name : names)
            paths.push_back(m_dir->File(name));
        return paths;
    }

    MessageQueue m_queue;
    // Held by pointer so that loops over cases can put a new, empty directory in its place. Paths
    // taken from the old one must not be used after that.
    std::unique_ptr<TempDir> m_dir = std::make_unique<TempDir>();
};

TEST_F(Par1RepairerTest, MissingFileIsRebuiltFromTheFirstVolume)
{
    const auto inputs = StandardInputs();
    WriteSet(inputs);
    test::RemoveFile(m_dir->File("c.dat"));

    const Outcome run = Run(false);
    EXPECT_FALSE(run.otherKeys);
    EXPECT_EQ(run.details.front(), "Checking PAR1 file " + m_dir->Path() + "a.par");
    // a.par and a.p01 are both found by the name search; the handed-in file is then known.
    const std::vector<std::string> loading(run.statuses.begin(), run.statuses.begin() + 3);
    EXPECT_EQ(loading, (std::vector<std::string>{"Loading PARs (1/3)", "Loading PARs (2/3)", "Loading PARs (3/3)"}));
    EXPECT_TRUE(run.HasDetail("Loading \"a.par\"."));
    EXPECT_TRUE(run.HasDetail("Loading \"a.p01\"."));
    EXPECT_EQ(run.CountDetail("No new recovery volumes found"), 1u);
    // Volumes are counted from 0 in the reports, so a.p01 appears as volume 0; a.par itself brings
    // only the file list.
    EXPECT_EQ(run.CountDetail("Loaded recovery volume 0"), 1u);

    const std::vector<std::string> verdict = {
        "Verifying source files:",
        "Target: \"a.bin\" - found.",
        "Target: \"b.bin\" - found.",
        "Target: \"c.dat\" - missing.",
        "Target: \"d.txt\" - found.",
        "Scanning extra files:",
        "Repair is required.",
        "1 file(s) are missing.",
        "3 file(s) are ok.",
        "Repair is possible.",
        "1 recovery files will be used to repair.",
        "Computing Reed Solomon matrix.",
    };
    // The details are compared in two parts: twelve lines from here, then everything from the
    // write onwards. Lines sent between the matrix and the write may change without breaking the
    // test.
    const std::vector<std::string> head = run.DetailsFrom("Verifying source files:");
    ASSERT_GE(head.size(), verdict.size());
    EXPECT_EQ(std::vector<std::string>(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(verdict.size())),
              verdict);
    // Only the rebuilt file is written and checked again: 20000 bytes is the whole of c.dat, and
    // the second check counts 1 of 1.
    const std::vector<std::string> tail = {"Writing recovered data", "Wrote 20000 bytes to disk",
                                           "Verifying repaired files:", "Target: \"c.dat\" - found.",
                                           "Repair complete."};
    EXPECT_EQ(run.DetailsFrom("Writing recovered data"), tail);
    EXPECT_NE(std::find(run.statuses.begin(), run.statuses.end(), "Verifying repaired files (1/1)"),
              run.statuses.end());

    EXPECT_EQ(run.result, ResultSuccess);
    EXPECT_TRUE(run.ok);
    // A successful repair sends no finishing report, while the failing runs below that look at
    // this list expect exactly one.
    EXPECT_TRUE(run.done.empty());
    ExpectIntact(inputs);
    EXPECT_EQ(run.data, Paths({"a.bin", "b.bin", "c.dat", "d.txt"}));
    EXPECT_EQ(run.processed, Paths({"a.bin", "a.p01", "a.par", "b.bin", "c.dat", "d.txt"}));
    EXPECT_TRUE(run.backups.empty());
    EXPECT_TRUE(run.extra.empty());
}

// Repairs that must give back every file byte for byte.
struct RepairCase {
    const char* label;
    std::vector<std::uint32_t> volumes;
    std::function<void(const TempDir&)> damage;
    // The expected backup names, compared in full and in order. An empty list therefore means that
    // no backup may be made.
    std::vector<std::string> backups;
    std::vector<std::string> lines; // detail lines the run must send
    std::uint64_t memoryLimit = 0;  // 0: the machine's
    // How many times "Writing recovered data" must be sent. In the low-memory case 40 passes over
    // 20000 bytes make 500 bytes each, which for the two files being rebuilt adds up to the limit
    // of 1000.
    std::size_t slices = 1;
};

// A set whose folder below the monitor directory is a link to a folder elsewhere: the repair
// reaches its changes from the monitor directory, so nothing there is moved aside or made.
TEST_F(Par1RepairerTest, ASetsFolderThatIsALinkGetsNoChangeThroughIt)
{
    // Both kinds of loss are needed: a missing file would have to be created through the link, a
    // damaged one would have to be moved aside first.
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "damaged");
        m_dir = std::make_unique<TempDir>();
        WriteSet(StandardInputs());
        if (missing)
            test::RemoveFile(m_dir->File("a.bin"));
        else
            test::InvertBytes(m_dir->File("a.bin"), 10, 3);
        // Names and contents are recorded after the damage is done, so a file added, removed,
        // renamed or rewritten by the run shows up as a difference between the two maps.
        std::map<std::string, std::string> before;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir->Path()))
            before[entry.path().filename().string()] = ReadFile(entry.path().string());
        TempDir monitor;
        ASSERT_EQ(::symlink(m_dir->Path().c_str(), monitor.File("set").c_str()), 0);
        Par1Repairer engine("a.par");
        // The root is the real monitor directory while the set is handed in as monitor/set/, so
        // the link lies on the way from the root to the set.
        engine.SetRootDirectory(monitor.Path());
        EXPECT_FALSE(test::RunEngine(engine, m_queue, monitor.File("set/"), "a.par", false).ok);
        std::map<std::string, std::string> after;
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir->Path())) {
            after[entry.path().filename().string()] = ReadFile(entry.path().string());
            names += entry.path().filename().string() + " ";
        }
        EXPECT_TRUE(after == before) << names;
    }
}

TEST_F(Par1RepairerTest, RepairsGiveBackTheOriginalFiles)
{
    // A missing or damaged file costs one volume, but a file whose data lies under another name
    // costs none. That is why the case where a.bin holds b.bin's data gets by with volume 1 alone:
    // b.bin only has to be moved, and just a.bin is computed.
    const std::vector<RepairCase> cases = {
        {"two damaged files, two volumes",
         {1, 2},
         [](const TempDir& dir) {
             test::InvertBytes(dir.File("a.bin"), 10, 3);
             // One byte short of 20000, so the first 16 KiB are still right and a check of the
             // head alone would not notice.
             test::TruncateFile(dir.File("c.dat"), 19999);
         },
         {"a.bin.1", "c.dat.1"},
         {"2 file(s) exist but are damaged.", "2 recovery files will be used to repair."}},
        {"a later volume alone (its powers are not all 1)",
         {3},
         [](const TempDir& dir) { test::RemoveFile(dir.File("d.txt")); },
         {},
         {"Loaded recovery volume 2", "1 recovery files will be used to repair."}},
        {"one missing, one damaged, volumes 2 and 5 of 5",
         {2, 5},
         [](const TempDir& dir) {
             test::RemoveFile(dir.File("a.bin"));
             // Offset 99 is the last byte of the 100-byte d.txt.
             test::InvertBytes(dir.File("d.txt"), 99, 1);
         },
         {"d.txt.1"},
         {"1 file(s) are missing.", "1 file(s) exist but are damaged."}},
        {"excess volumes",
         {1, 2, 3},
         [](const TempDir& dir) { test::RemoveFile(dir.File("b.bin")); },
         {},
         {"You have an excess of 2 recovery files."}},
        {"the file a.bin holds b.bin's data",
         {1},
         [](const TempDir& dir) {
             // Afterwards a.bin is counted twice in the verdict, once as a wrong name for b.bin
             // and once as a damaged a.bin. It has to be set aside as a.bin.1 before the real
             // a.bin can be written.
             test::RemoveFile(dir.File("a.bin"));
             test::RenameFile(dir.File("b.bin"), dir.File("a.bin"));
         },
         {"a.bin.1"},
         {"Target: \"a.bin\" - is a match for \"b.bin\".", "Target: \"b.bin\" - missing.",
          "1 file(s) have the wrong name.", "1 file(s) exist but are damaged.",
          "Target: \"a.bin\" - found."}},
        {"memory for a few hundred bytes: many slices",
         {1, 2},
         [](const TempDir& dir) {
             test::RemoveFile(dir.File("c.dat"));
             test::RemoveFile(dir.File("b.bin"));
         },
         {},
         {},
         1000,
         40},
    };
    for (const RepairCase& c : cases) {
        SCOPED_TRACE(c.label);
        m_dir = std::make_unique<TempDir>();
        const auto inputs = StandardInputs();
        Par1Options options;
        options.volumes = c.volumes;
        WriteSet(inputs, options);
        c.damage(*m_dir);
        // Set on each pass, with 0 turned into no override, so that the limit of one case cannot
        // reach the next.
        SetMemoryLimitOverride(c.memoryLimit ? std::optional<std::uint64_t>(c.memoryLimit) : std::nullopt);

        const Outcome run = Run(false);
        EXPECT_EQ(run.result, ResultSuccess);
        EXPECT_TRUE(run.ok);
        ExpectIntact(inputs);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(run.HasDetail(line)) << line;
        EXPECT_EQ(run.backups, Paths(c.backups));
        EXPECT_EQ(run.CountDetail("Writing recovered data"), c.slices);
        EXPECT_TRUE(run.HasDetail("Repair complete."));
        EXPECT_TRUE(run.done.empty());
    }
}

// a.bin and b.bin are the same; c.bin holds that data too. It must stand in for the missing b.bin,
// not take a.bin's place, which a.bin fills already.
TEST_F(Par1RepairerTest, AMisnamedCopyGoesToTheTwinThatIsMissing)
{
    const std::string twin = TestBytes(3000, 1);
    const std::vector<Par1Input> inputs = {{"a.bin", twin}, {"b.bin", twin}, {"c.bin", TestBytes(3000, 2)}};
    WriteSet(inputs);
    test::RemoveFile(m_dir->File("b.bin"));
    // One volume can rebuild one file. If this copy were matched to a.bin, both b.bin and c.bin
    // would have to be computed and the repair would fail; matched to b.bin, it leaves only c.bin
    // to compute.
    WriteFile(m_dir->File("c.bin"), twin);

    const Outcome run = Run(false);
    EXPECT_TRUE(run.HasDetail("Target: \"a.bin\" - found."));
    EXPECT_TRUE(run.HasDetail("Target: \"c.bin\" - is a match for \"b.bin\"."));
    EXPECT_EQ(run.result, ResultSuccess);
    ExpectIntact(inputs);
    // The copy had to leave the name c.bin before the real c.bin could be written there.
    EXPECT_EQ(run.backups, Paths({"c.bin.1"}));
}

TEST_F(Par1RepairerTest, AFailedWriteRemovesTheNewFilesAndGivesTheOriginalItsNameBack)
{
    const auto inputs = StandardInputs();
    Par1Options options;
    // Two files need rebuilding, so with fewer than two volumes the run would stop before it ever
    // tried to write.
    options.volumes = {1, 2};
    WriteSet(inputs, options);
    // The two losses test the two halves of the clean-up: a.bin is moved to a backup that must be
    // undone, and c.dat is a new file that must be removed.
    test::InvertBytes(m_dir->File("a.bin"), 0, 1);
    const std::string damaged = ReadFile(m_dir->File("a.bin"));
    test::RemoveFile(m_dir->File("c.dat"));
    // Fails the way the system call does, with -1 and errno set, so each write through DiskFile
    // ends in an I/O error.
    DiskFile::SetWriteFunctionForTesting([](int, const void*, std::size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    const Outcome run = Run(false);
    // The write function is shared by all of DiskFile. It is put back before the checks because a
    // failed ASSERT would leave the test and let later tests inherit the failing one.
    DiskFile::SetWriteFunctionForTesting({});

    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.result, ResultFileIOError);
    EXPECT_TRUE(run.HasDetail("Error verifying PAR file: File I/O Error"));
    ASSERT_EQ(run.done.size(), 1u);
    EXPECT_EQ(run.done[0].text, "Error");
    EXPECT_EQ(run.done[0].status, StatusFinished);
    EXPECT_FALSE(test::Exists(m_dir->File("c.dat")));
    // The copy was taken after the damage: undoing the run must give back the damaged bytes, not a
    // half-written repair.
    EXPECT_EQ(ReadFile(m_dir->File("a.bin")), damaged);
    EXPECT_FALSE(test::Exists(m_dir->File("a.bin.1")));
    EXPECT_TRUE(run.HasDetail(m_dir->File("a.bin.1") + " renamed back to " + m_dir->File("a.bin")));
    // A backup that got its old name back no longer exists, so it must not be reported either.
    EXPECT_TRUE(run.backups.empty());
}

// A repair killed between moving a.bin (which held b.bin's data) aside and moving it on to b.bin
// leaves a.bin.1: the next run finds b.bin there instead of asking for a second volume.
TEST_F(Par1RepairerTest, ABackupLeftByAnInterruptedRepairIsFound)
{
    const auto inputs = StandardInputs();
    WriteSet(inputs);
    test::RemoveFile(m_dir->File("a.bin"));
    // Now neither a.bin nor b.bin exists under its own name, and the single volume can make up for
    // only one of them.
    test::RenameFile(m_dir->File("b.bin"), m_dir->File("a.bin.1"));
    // A backup holding nothing of the set is neither used nor listed.
    WriteFile(m_dir->File("c.dat.1"), "unrelated");

    const Outcome run = Run(false);
    EXPECT_TRUE(run.HasDetail("File: \"a.bin.1\" - is a match for \"b.bin\"."));
    EXPECT_EQ(run.result, ResultSuccess);
    ExpectIntact(inputs);
    EXPECT_EQ(ReadFile(m_dir->File("c.dat.1")), "unrelated");
    EXPECT_EQ(std::count(run.processed.begin(), run.processed.end(), m_dir->File("c.dat.1")), 0);
}

TEST_F(Par1RepairerTest, AReadFailureWhileVerifyingIsAFileErrorAndTouchesNothing)
{
    const auto inputs = StandardInputs();
    Par1Options options;
    options.volumes = {1, 2};
    WriteSet(inputs, options);
    // With c.dat gone and two volumes at hand, a repair would be possible if the unreadable a.bin
    // were merely counted as damaged. The run must stop instead, because a failed read says
    // nothing about the data.
    test::RemoveFile(m_dir->File("c.dat"));
    // Read before the failure is set up; the second read comes after the normal read function is
    // back.
    const std::string before = ReadFile(m_dir->File("a.bin"));
    test::FailReadsOf("a.bin");
    const Outcome run = Run(false);
    DiskFile::SetReadFunctionForTesting({});

    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.result, ResultFileIOError);
    EXPECT_TRUE(std::any_of(run.details.begin(), run.details.end(),
                            [](const std::string& line) { return line.rfind("Could not read ", 0) == 0; }));
    EXPECT_EQ(ReadFile(m_dir->File("a.bin")), before);
    EXPECT_FALSE(test::Exists(m_dir->File("c.dat")));
    EXPECT_TRUE(run.backups.empty());
}

TEST_F(Par1RepairerTest, UnrepairedRunsReportTheVerdictAndTouchNothing)
{
    struct Case {
        const char* label;
        std::vector<std::uint32_t> volumes;
        std::string status;
        int result;
        std::vector<std::string> lines;
    };
    // The damage below leaves two files to compute, a.bin and d.txt, while b.bin's data is still
    // there under a.bin. Two volumes are therefore enough, one leaves 1 missing and none leaves 2
    // missing.
    const std::vector<Case> cases = {
        {"enough volumes", {1, 2}, "Repair Possible", ResultRepairPossible, {"Repair is possible."}},
        {"one volume short",
         {1},
         "Missing 1 Recovery File(s)",
         ResultRepairNotPossible,
         {"Repair is not possible.\nYou need 1 more recovery files to be able to repair."}},
        {"no volume", {}, "Missing 2 Recovery File(s)", ResultRepairNotPossible, {}},
    };
    for (const bool verifyOnly : {true, false}) {
        for (const Case& c : cases) {
            // With enough volumes and a repair wanted, the run would change the files, which the
            // checks below forbid.
            if (!verifyOnly && c.result == ResultRepairPossible)
                continue;
            SCOPED_TRACE(std::string(c.label) + (verifyOnly ? ", verify only" : ", repair wanted"));
            m_dir = std::make_unique<TempDir>();
            auto inputs = StandardInputs();
            Par1Options options;
            options.volumes = c.volumes;
            WriteSet(inputs, options);
            test::RemoveFile(m_dir->File("a.bin"));
            test::RenameFile(m_dir->File("b.bin"), m_dir->File("a.bin"));
            test::InvertBytes(m_dir->File("d.txt"), 5, 1);
            const std::string before = ReadFile(m_dir->File("d.txt"));

            const Outcome run = Run(verifyOnly);
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.result, c.result);
            ASSERT_EQ(run.done.size(), 1u);
            EXPECT_EQ(run.done[0].text, c.status);
            EXPECT_FALSE(run.done[0].deleteCompanions);
            // The same verdict ends differently: a run asked only to verify is reported as
            // verified, one that wanted a repair as finished.
            EXPECT_EQ(run.done[0].status, verifyOnly ? StatusVerified : StatusFinished);
            for (const std::string& line : c.lines)
                EXPECT_TRUE(run.HasDetail(line)) << line;
            // b.bin's data stays under a.bin; nothing was moved or made.
            EXPECT_TRUE(ReadFile(m_dir->File("a.bin")) == inputs[1].data);
            EXPECT_FALSE(test::Exists(m_dir->File("b.bin")));
            EXPECT_FALSE(test::Exists(m_dir->File("a.bin.1")));
            EXPECT_EQ(ReadFile(m_dir->File("d.txt")), before);
            EXPECT_TRUE(run.backups.empty());
        }
    }
}

// A second volume that must not count: with it two files could be rebuilt, without it one.
TEST_F(Par1RepairerTest, VolumesThatDoNotFitTheSetAreIgnored)
{
    const auto inputs = StandardInputs();
    auto otherList = inputs;
    // Flipping one bit keeps name and length, so the hash alone can show that this list belongs to
    // another set.
    otherList[3].data[0] ^= 1; // same names and lengths, one hash differs
    // Number, file list and data are passed separately so that they can contradict each other, as
    // in the case that pairs number 256 with the data of volume 2.
    const auto volumeOf = [](const std::vector<Par1Input>& list, std::uint32_t number, std::string data,
                             std::uint32_t creator = 0x00010900) {
        test::Par1Layout layout;
        layout.volumeNumber = number;
        layout.creator = creator;
        layout.fileCount = list.size();
        layout.fileList = test::Par1FileList(list);
        layout.data = std::move(data);
        return test::BuildPar1File(layout);
    };
    std::string damagedControl = volumeOf(inputs, 2, test::Par1RecoveryData(inputs, 2));
    // Changed once the file is built, so the control hash stored in it no longer fits.
    damagedControl[200] ^= 1;

    struct Case {
        const char* label;
        std::string volume; // written as a.p02
        bool counts;
    };
    // Each refused volume is wrong in its own way. In the second case substr(1) drops the first
    // byte and leaves 19999, where the longest file, c.dat, calls for 20000.
    const std::vector<Case> cases = {
        {"a matching volume", volumeOf(inputs, 2, test::Par1RecoveryData(inputs, 2)), true},
        {"recovery data one byte short", volumeOf(inputs, 2, test::Par1RecoveryData(inputs, 2).substr(1)), false},
        {"another file list", volumeOf(otherList, 2, test::Par1RecoveryData(otherList, 2)), false},
        {"the volume number of a.p01 again", volumeOf(inputs, 1, test::Par1RecoveryData(inputs, 1)), false},
        {"a control hash that does not match", damagedControl, false},
        {"volume number 256", volumeOf(inputs, 256, test::Par1RecoveryData(inputs, 2)), false},
        {"not a PAR file", std::string(500, 'x'), false},
        {"shorter than a header", "PAR", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_dir = std::make_unique<TempDir>();
        WriteSet(inputs);
        WriteFile(m_dir->File("a.p02"), c.volume);
        // Two files are removed and a.p01 accounts for one, so the outcome hangs on a.p02 alone.
        test::RemoveFile(m_dir->File("a.bin"));
        test::RemoveFile(m_dir->File("d.txt"));

        const Outcome run = Run(false);
        EXPECT_TRUE(run.HasDetail("Loading \"a.p02\"."));
        // One such line comes with this set in any case, as the first test shows; a refused a.p02
        // adds the second. The "Loading" line is sent either way.
        EXPECT_EQ(run.CountDetail("No new recovery volumes found"), c.counts ? 1u : 2u);
        if (c.counts) {
            EXPECT_EQ(run.result, ResultSuccess);
            ExpectIntact(inputs);
        } else {
            EXPECT_EQ(run.result, ResultRepairNotPossible);
            ASSERT_EQ(run.done.size(), 1u);
            EXPECT_EQ(run.done[0].text, "Missing 1 Recovery File(s)");
            EXPECT_EQ(run.done[0].status, StatusFinished);
            EXPECT_FALSE(test::Exists(m_dir->File("a.bin")));
        }
    }
}

TEST_F(Par1RepairerTest, OneCreatorsFilesAreMatchedWithoutTheHeadHash)
{
    struct Case {
        std::uint32_t creator;
        bool found;
    };
    // The two creators differ only in the last byte, so the exception must go by the exact value
    // and not by the leading bytes.
    for (const Case& c : {Case{0x03000101, true}, Case{0x03000102, false}}) {
        SCOPED_TRACE(c.creator);
        m_dir = std::make_unique<TempDir>();
        const auto inputs = StandardInputs();
        Par1Options options;
        options.creator = c.creator;
        // Only the stored head hashes are wrong; the files on disk stay as they were written.
        options.wrong16kHashes = true;
        WriteSet(inputs, options);

        const Outcome run = Run(true);
        if (c.found) {
            EXPECT_EQ(run.result, ResultSuccess);
            EXPECT_EQ(run.CountDetail("Target: \"c.dat\" - found."), 1u);
            EXPECT_TRUE(run.HasDetail("All files are correct, repair is not required."));
        } else {
            // All four intact files now count as damaged, and one volume cannot replace four.
            EXPECT_EQ(run.result, ResultRepairNotPossible);
            EXPECT_EQ(run.CountDetail("File: \"c.dat\" - no data found."), 1u);
            EXPECT_TRUE(run.HasDetail("4 file(s) exist but are damaged."));
        }
    }
}

TEST_F(Par1RepairerTest, StoredNamesAreDecodedAndMadeSafe)
{
    struct Case {
        const char* label;
        // Its last member, where given, is the stored name as UTF-16 units. A lone surrogate can
        // be given only that way, since valid UTF-8 has no form for it.
        Par1Input input;
        std::string onDisk;
    };
    // Valid names come out as UTF-8. A lone surrogate becomes U+FFFD, the bytes EF BF BD.
    // Separators and control characters become two hex digits each: in "../up\" followed by byte
    // 1, the slash turns into 2F, the backslash into 5C and the last byte into 01, giving
    // "..2Fup5C01", which can no longer lead to another directory.
    const std::vector<Case> cases = {
        {"Latin-1 range", {"caf\xC3\xA9.bin", TestBytes(50, 5)}, "caf\xC3\xA9.bin"},
        {"above 255", {"\xE6\x97\xA5\xE6\x9C\xAC.txt", TestBytes(60, 6)}, "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {"surrogate pair", {"\xF0\x9F\x98\x80.dat", TestBytes(70, 7)}, "\xF0\x9F\x98\x80.dat"},
        {"lone surrogate", {"", TestBytes(80, 8), true, std::u16string{u'x', char16_t(0xD800), u'y'}}, "x\xEF\xBF\xBDy"},
        {"separators and control bytes", {"", TestBytes(90, 9), true, u"../up\\\x01"}, "..2Fup5C01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_dir = std::make_unique<TempDir>();
        std::vector<Par1Input> inputs = {{"plain.bin", TestBytes(40, 1)}, c.input};
        // ExpectIntact looks for the data under this name, while the set below is built from the
        // untouched c.input, so the PAR files carry the stored name.
        inputs[1].name = c.onDisk; // where WriteSet puts the data
        test::Par1Set set = test::BuildPar1Set("a", {inputs[0], c.input}, {});
        test::WritePar1Files(m_dir->Path(), set);
        WriteFile(m_dir->File("plain.bin"), inputs[0].data);

        // The listing must decode names just as the repair does, or callers would be told of files
        // that the repair never makes.
        Par1Repairer lister("a.par");
        EXPECT_EQ(lister.ListDataFiles(m_dir->File("a.par")),
                  (std::set<std::string>{m_dir->File("plain.bin"), m_dir->File(c.onDisk)}));

        // Missing under its decoded name: rebuilt there.
        const Outcome run = Run(false);
        EXPECT_EQ(run.result, ResultSuccess);
        ExpectIntact(inputs);
        EXPECT_TRUE(run.HasDetail("Target: \"" + c.onDisk + "\" - missing."));
    }
}

TEST_F(Par1RepairerTest, FilesOutsideTheParitySetAreNeitherListedNorChecked)
{
    // The outside file is the longest, so it sets the length of the recovery data.
    std::vector<Par1Input> inputs = StandardInputs();
    // The false marks the file as outside the parity set. Inserted second, it moves b.bin to index
    // 2, which the content check below relies on.
    inputs.insert(inputs.begin() + 1, Par1Input{"outside.nfo", TestBytes(30000, 9), false});
    WriteSet(inputs);
    // Two files are now missing but there is one volume: the repair can succeed only if the
    // outside file is not counted.
    test::RemoveFile(m_dir->File("outside.nfo"));
    test::RemoveFile(m_dir->File("b.bin"));

    const std::vector<std::string> listed = Paths({"a.bin", "b.bin", "c.dat", "d.txt"});
    Par1Repairer lister("a.par");
    EXPECT_EQ(lister.ListDataFiles(m_dir->File("a.par")), std::set<std::string>(listed.begin(), listed.end()));
    const Outcome run = Run(false);
    EXPECT_EQ(run.result, ResultSuccess);
    // The length written is b.bin's own 3000 bytes, not the 30000 of the longer recovery data.
    EXPECT_TRUE(run.HasDetail("Wrote 3000 bytes to disk"));
    EXPECT_EQ(ReadFile(m_dir->File("b.bin")), inputs[2].data);
    EXPECT_FALSE(test::Exists(m_dir->File("outside.nfo")));
    EXPECT_EQ(run.data, listed);
}

TEST_F(Par1RepairerTest, EmptyFilesAreFoundAndRebuilt)
{
    const std::vector<Par1Input> inputs = {{"empty", ""}, {"full.bin", TestBytes(500, 1)}};
    Par1Options options;
    options.volumes = {1};
    WriteSet(inputs, options);
    // Checks first that an empty file which is present counts as found and not as missing.
    const Outcome intact = Run(true);
    EXPECT_EQ(intact.result, ResultSuccess);
    EXPECT_TRUE(intact.HasDetail("Target: \"empty\" - found."));

    test::RemoveFile(m_dir->File("empty"));
    const Outcome rebuilt = Run(false);
    EXPECT_EQ(rebuilt.result, ResultSuccess);
    // For the empty file the existence check in ExpectIntact is the one that matters, as there are
    // no bytes to compare.
    ExpectIntact(inputs);
}

TEST_F(Par1RepairerTest, WithoutAUsableFileThereIsNothingToExtract)
{
    WriteFile(m_dir->File("a.par"), std::string(200, 'z'));
    const Outcome run = Run(false);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.result, ResultRepairNotPossible);
    // Without a file list there are no targets to find fault with, so the line about correct files
    // is sent even here. The failure shows in the result and in the closing line.
    const std::vector<std::string> tail = {"Verifying source files:",
                                           "All files are correct, repair is not required.",
                                           "No files to extract"};
    EXPECT_EQ(run.DetailsFrom("Verifying source files:"), tail);
    ASSERT_EQ(run.done.size(), 1u);
    EXPECT_EQ(run.done[0].text, "Error");
    EXPECT_EQ(run.done[0].status, StatusFinished);
    // The unusable file is still listed as processed, although nothing could be loaded from it.
    EXPECT_EQ(run.processed, Paths({"a.par"}));
}

TEST_F(Par1RepairerTest, VolumeSearchTakesParAndTwoDigitExtensions)
{
    // Case is ignored, but the extension must be "par" or "p" with exactly two digits, and the
    // name before it must be just "a". So a.pAr and a.P99 match, while a.p1, a.p0x, a.par2 and
    // a.b.p01 do not. Names that differ only in case need a file system that keeps them apart.
    for (const char* name : {"a.par", "a.PAR", "a.p07", "a.P99", "a.PA1", "a.p0x", "a.p1", "a.par2", "b.p01",
                             "a.b.p01", "a.pAr"})
        WriteFile(m_dir->File(name), "");
    // Its name would match, but a directory is not a volume and must be left out.
    std::filesystem::create_directory(m_dir->File("a.p02"));
    Par1Repairer engine("a.par");
    std::vector<std::string> volumes = engine.ListRecoveryVolumes(m_dir->File("a.par"));
    // Sorted so that the test does not depend on the order of the search; capitals come before
    // small letters, which puts a.P99 first.
    std::sort(volumes.begin(), volumes.end());
    EXPECT_EQ(volumes, Paths({"a.P99", "a.PAR", "a.p07", "a.pAr", "a.par"}));
    // An empty PAR file and one that does not exist both give an empty set rather than an error.
    EXPECT_TRUE(engine.ListDataFiles(m_dir->File("a.par")).empty());
    EXPECT_TRUE(engine.ListDataFiles(m_dir->File("missing.par")).empty());
}

TEST_F(Par1RepairerTest, ARepeatedRunRepairsWhatTheVerifyOnlyRunFound)
{
    const auto inputs = StandardInputs();
    WriteSet(inputs);
    // Offset 17000 lies beyond the first 16384 bytes, so the head is still right and only a check
    // of the whole file finds the damage.
    test::InvertBytes(m_dir->File("c.dat"), 17000, 2);
    // One engine serves both runs, so what it gathered in the first must neither be counted again
    // nor get in the way of the second.
    Par1Repairer engine("a.par");
    const Outcome first = Run(engine, true);
    EXPECT_EQ(first.result, ResultRepairPossible);
    const Outcome second = Run(engine, false);
    EXPECT_EQ(second.result, ResultSuccess);
    EXPECT_TRUE(second.ok);
    ExpectIntact(inputs);
    // The single backup also shows that the first run moved nothing: an earlier c.dat.1 would
    // already have taken that name.
    EXPECT_EQ(second.backups, Paths({"c.dat.1"}));
}

} // namespace
} // namespace quillet
