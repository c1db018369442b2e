// SPDX-License-Identifier: GPL-3.0-or-later
// Repairs allowed to write in place: a file whose length is right and whose good blocks sit where
// they belong gets only its bad blocks written, in the file itself; any other damage is rebuilt
// whole beside a backup; a write that fails puts the original bytes back.
#include "repair/par2/par2repairer.h"
#include "repair/repairjournal.h"

#include "app/messages.h"
#include "app/reports.h"
#include "io/diskfile.h"
#include "support/enginerun.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::Par2Scenario;
using test::TempDir;

std::uint64_t InodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class InPlaceRepairTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override
    {
        SetMainWindow(nullptr);
        DiskFile::SetWriteFunctionForTesting({});
    }

    test::EngineOutcome Repair(const TempDir& dir)
    {
        Par2Repairer engine("set.par2");
        engine.SetRepairInPlace(true);
        return test::RunEngine(engine, m_queue, dir.Path(), "set.par2", false);
    }

    MessageQueue m_queue;
};

TEST_F(InPlaceRepairTest, OnlyAFileDamagedWhereItLiesIsWrittenInPlace)
{
    struct Case {
        const char* label;
        Par2Scenario scenario;
        std::function<void(const std::string& alpha)> damage; // after the scenario's own
        bool inPlace;
    };
    const Case cases[] = {
        {"damaged in the middle", Par2Scenario::DamagedMiddle, nullptr, true},
        {"cut short", Par2Scenario::Truncated, nullptr, false},
        {"one byte inserted", Par2Scenario::InsertedNearStart, nullptr, false},
        // Its length is right again, but its blocks sit one byte further on.
        {"shifted by one byte", Par2Scenario::InsertedNearStart,
         [](const std::string& alpha) { test::TruncateFile(alpha, fs::file_size(alpha) - 1); }, false},
        {"missing", Par2Scenario::Missing, nullptr, false},
        // Writing into it would change the other name's file too, which may lie anywhere.
        {"with a second name", Par2Scenario::DamagedMiddle,
         [](const std::string& alpha) { fs::create_hard_link(alpha, alpha + ".link"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto fixture = test::MakePar2Fixture(dir, c.scenario);
        const std::string alpha = dir.File("alpha.bin");
        if (c.damage)
            c.damage(alpha);
        const std::uint64_t inode = InodeOf(alpha);

        const test::EngineOutcome run = Repair(dir);
        EXPECT_EQ(run.result, ResultSuccess);
        EXPECT_TRUE(test::ReadFile(alpha) == fixture.inputs[0].data);
        EXPECT_FALSE(test::Exists(dir.File(".set.quillet-repair")));
        const bool rewritten = run.HasDetail("Repairing " + alpha + " in place: 1 of 4 blocks rewritten.");
        EXPECT_EQ(rewritten, c.inPlace);
        if (c.inPlace) {
            EXPECT_EQ(InodeOf(alpha), inode) << "the same file";
            EXPECT_TRUE(run.backups.empty());
            EXPECT_FALSE(test::Exists(alpha + ".1"));
            EXPECT_TRUE(run.HasDetail("Wrote 1024 bytes to disk")) << "the one damaged block alone";
        } else if (c.scenario != Par2Scenario::Missing) {
            EXPECT_EQ(run.backups, std::vector<std::string>{alpha + ".1"});
        }
    }
}

TEST_F(InPlaceRepairTest, SomethingElseUnderTheJournalsNameIsLeftAloneAndTheFileRebuiltWhole)
{
    struct Case {
        const char* label;
        std::function<void(const std::string& path)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a directory", [](const std::string& path) { fs::create_directory(path); }},
        {"a link", [](const std::string& path) { fs::create_symlink("alpha.bin", path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto fixture = test::MakePar2Fixture(dir, Par2Scenario::DamagedMiddle);
        const std::string journal = dir.File(".set.quillet-repair");
        c.make(journal);
        const test::EngineOutcome run = Repair(dir);
        EXPECT_EQ(run.result, ResultSuccess);
        EXPECT_TRUE(test::ReadFile(dir.File("alpha.bin")) == fixture.inputs[0].data);
        EXPECT_TRUE(run.HasDetail(journal + " is not a repair journal: left alone."));
        EXPECT_EQ(run.backups, std::vector<std::string>{dir.File("alpha.bin.1")});
        EXPECT_TRUE(fs::symlink_status(journal).type() != fs::file_type::not_found);
    }
}

TEST_F(InPlaceRepairTest, ASetWhoseJournalNameIsTooLongIsRebuiltWhole)
{
    // The volumes' names still fit; the journal's would not.
    const std::string base(240, 'n');
    TempDir dir;
    test::Par2Options options;
    options.recoveryBlocks = 2;
    const std::vector<test::Par2Input> inputs = {{"alpha.bin", test::TestBytes(4 * 1024 - 200, 8)}};
    test::MakeIntactSet(dir, base, inputs, options);
    test::InvertBytes(dir.File("alpha.bin"), 100, 8);
    Par2Repairer engine(base + ".par2");
    engine.SetRepairInPlace(true);
    const test::EngineOutcome run = test::RunEngine(engine, m_queue, dir.Path(), base + ".par2", false);
    EXPECT_EQ(run.result, ResultSuccess);
    EXPECT_TRUE(test::ReadFile(dir.File("alpha.bin")) == inputs[0].data);
    EXPECT_EQ(run.backups, std::vector<std::string>{dir.File("alpha.bin.1")});
}

TEST_F(InPlaceRepairTest, AFailedWritePutsTheOriginalBytesBack)
{
    // In the set's own folder and in a folder below it.
    for (const std::string name : {"alpha.bin", "CD1/alpha.bin"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        test::Par2Options options;
        options.recoveryBlocks = 3;
        test::MakeIntactSet(dir, "set", {{name, test::TestBytes(4 * 1024 - 200, 5)}, {"beta.bin", test::TestBytes(900, 6)}},
                            options);
        const std::string alpha = dir.File(name);
        test::InvertBytes(alpha, 100, 8);
        test::InvertBytes(alpha, 2 * 1024 + 100, 8);
        const std::string damaged = test::ReadFile(alpha);
        // The first block goes in; the second write into the file fails.
        int writes = 0;
        DiskFile::SetWriteFunctionForTesting([&](int fd, const void* buffer, std::size_t count, off_t offset) -> ssize_t {
            std::error_code error;
            const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
            if (path.filename() == "alpha.bin" && ++writes == 2) {
                errno = EIO;
                return -1;
            }
            return ::pwrite(fd, buffer, count, offset);
        });
        const test::EngineOutcome run = Repair(dir);
        DiskFile::SetWriteFunctionForTesting({});

        EXPECT_EQ(run.result, ResultFileIOError);
        EXPECT_TRUE(test::ReadFile(alpha) == damaged) << "the original bytes are back";
        EXPECT_TRUE(run.HasDetail("Put back 2048 bytes of " + alpha + " as they were before its repair began."));
        EXPECT_FALSE(test::Exists(dir.File(".set.quillet-repair")));
        EXPECT_FALSE(test::Exists(alpha + ".1"));
    }
}

// The journal is written, read and removed from the monitor directory down: the set's folder
// swapped for a link to an outside folder gets no journal there, and a journal found through such
// a link writes nothing back.
TEST_F(InPlaceRepairTest, TheJournalIsNotReachedThroughALinkBelowTheMonitorDirectory)
{
    TempDir monitor;
    TempDir outside;
    test::WriteFile(outside.File("a.bin"), std::string(4096, 'a'));
    ASSERT_EQ(::symlink(outside.Path().c_str(), monitor.File("set").c_str()), 0);
    const std::string journal = RepairJournalPath(monitor.File("set/"), "set");
    const std::vector<JournalTarget> targets = {{"a.bin", {}, {{0, 100}}}};
    const ReadOriginal read = [](std::size_t, std::uint64_t, void* buffer, std::size_t length) {
        std::memset(buffer, 'b', length);
        return true;
    };
    EXPECT_FALSE(WriteRepairJournal("set.par2", journal, targets, read, monitor.Path()));
    EXPECT_FALSE(test::Exists(outside.File(".set.quillet-repair"))) << "no journal made through the link";

    // A whole journal in the outside folder, found through the link.
    ASSERT_TRUE(WriteRepairJournal("set.par2", outside.File(".set.quillet-repair"), targets, read, outside.Path()));
    EXPECT_NE(RollBackRepairJournal("set.par2", monitor.File("set/"), journal, monitor.Path()), RollbackResult::RolledBack);
    EXPECT_EQ(test::ReadFile(outside.File("a.bin")), std::string(4096, 'a')) << "nothing written back through the link";
    EXPECT_TRUE(test::Exists(outside.File(".set.quillet-repair"))) << "nor removed through it";
}


// Sets or clears the append-only flag of a directory: even root cannot remove a name from it then.
bool SetAppendOnly(const std::string& directory, bool on)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// The repair succeeded but its journal could not be removed: the next pass must not take the
// journal for a killed repair and put the damaged bytes back over the repaired file.
TEST_F(InPlaceRepairTest, AJournalThatCannotBeRemovedAfterASuccessPutsNothingBack)
{
    TempDir dir;
    if (!SetAppendOnly(dir.Path(), true) || !SetAppendOnly(dir.Path(), false))
        GTEST_SKIP() << "the file system or user cannot make a directory append-only";
    const auto fixture = test::MakePar2Fixture(dir, Par2Scenario::DamagedMiddle);
    const std::string alpha = dir.File("alpha.bin");
    // Once the journal is written, the folder keeps every name it holds.
    bool locked = false;
    DiskFile::SetWriteFunctionForTesting([&](int fd, const void* buffer, std::size_t count, off_t offset) -> ssize_t {
        std::error_code error;
        const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        if (path.filename() == "alpha.bin" && !locked)
            locked = SetAppendOnly(dir.Path(), true);
        return ::pwrite(fd, buffer, count, offset);
    });
    const test::EngineOutcome run = Repair(dir);
    DiskFile::SetWriteFunctionForTesting({});
    SetAppendOnly(dir.Path(), false);
    ASSERT_TRUE(locked);
    EXPECT_EQ(run.result, ResultSuccess);
    EXPECT_TRUE(test::ReadFile(alpha) == fixture.inputs[0].data);

    const std::string journal = dir.File(".set.quillet-repair");
    EXPECT_NE(RollBackRepairJournal("set.par2", dir.Path(), journal, dir.Path()), RollbackResult::RolledBack);
    EXPECT_TRUE(test::ReadFile(alpha) == fixture.inputs[0].data) << "the repaired bytes stay";
    EXPECT_FALSE(test::Exists(journal));
}

// Another process's pass over the same folder (a check of one set, a second program on a folder
// above) finds the journal while the repair that wrote it still runs: it is not a killed repair's,
// so nothing is put back or removed under the running repair.
TEST_F(InPlaceRepairTest, TheJournalOfARepairStillRunningIsNotRolledBack)
{
    TempDir dir;
    const auto fixture = test::MakePar2Fixture(dir, Par2Scenario::DamagedMiddle);
    const std::string alpha = dir.File("alpha.bin");
    const std::string journal = dir.File(".set.quillet-repair");
    std::optional<RollbackResult> other;
    bool journalKept = false;
    bool called = false;
    DiskFile::SetWriteFunctionForTesting([&](int fd, const void* buffer, std::size_t count, off_t offset) -> ssize_t {
        std::error_code error;
        const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        if (path.filename() == "alpha.bin" && !called) {
            called = true;
            other = RollBackRepairJournal("set.par2", dir.Path(), journal, dir.Path());
            journalKept = test::Exists(journal);
        }
        return ::pwrite(fd, buffer, count, offset);
    });
    const test::EngineOutcome run = Repair(dir);
    DiskFile::SetWriteFunctionForTesting({});
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, RollbackResult::Failed);
    EXPECT_TRUE(journalKept);
    EXPECT_EQ(run.result, ResultSuccess);
    EXPECT_TRUE(test::ReadFile(alpha) == fixture.inputs[0].data);
    EXPECT_FALSE(test::Exists(journal));
    EXPECT_FALSE(run.HasDetail("Put back 1024 bytes of " + alpha + " as they were before its repair began."));
}

} // namespace
} // namespace quillet
