// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a real, small file system that fills up while it writes: it pauses and says so,
// the user frees space and continues, and the pass ends with every file exact; an archive that
// cannot fit is not begun. Needs root to mount the file system; skipped otherwise.
#include "checksum/crc32.h"
#include "support/archivewriter.h"
#include "support/par1writer.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Files = std::map<std::string, std::string>;

// Less than each test has to write (the smallest result is 900 KiB), so the disk fills in the
// middle of the work, not before it begins.
constexpr std::uint64_t kLeftFree = 256 * 1024;

// A damage that has a PAR2 repair rebuild the file whole, needing far more than kLeftFree.
const auto kCutShort = [](const std::string& path) { TruncateFile(path, 1024 * 1024 - 1000); };
// Blocks spoilt where they lie: repaired in place, after a journal of their bytes that needs more
// than kLeftFree.
const auto kSpoiltInPlace = [](const std::string& path) {
    for (std::uint64_t block = 0; block < 20; ++block)
        InvertBytes(path, block * 3 * 16384 + 100, 10);
};

// A tmpfs of 4 MiB mounted on the monitor directory for one test, unmounted in teardown.
class SmallDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test's body, but TearDown still runs, which is why
        // m_mounted is set only once the mount has succeeded.
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root";
        fs::create_directory(m_monitor);
        if (::mount("tmpfs", m_monitor.c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        m_mounted = true;
        // The configuration lies in the work directory, outside the small file system, so filling
        // that one up cannot harm it.
        WriteFile(m_work.File("q.conf"), "[General]\nDeleteWhenDone=true\nUseRecycleBin=false\n");
    }
    void TearDown() override
    {
        // A lazy unmount detaches the directory at once even if a process still holds a file
        // there, so that m_work can be removed afterwards.
        if (m_mounted)
            ::umount2(m_monitor.c_str(), MNT_DETACH);
    }

    std::string Dir() const { return m_monitor + "/"; }

    // The pause waits for someone at a terminal, which a pseudo-terminal stands for; a system
    // without them (a chroot without /dev/pts) cannot run these cases.
    static bool TerminalAvailable()
    {
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0)
            return false;
        ::close(terminal);
        return true;
    }
    static constexpr const char* kNoTerminal = "no pseudo-terminal to stand for the user (is /dev/pts mounted?)";

    // Fills the file system up to kLeftFree bytes, runs one pass, waits for the disk-full pause,
    // frees the space and continues; returns the whole run.
    ProgramRun RunUntilPausedThenFree()
    {
        struct statvfs st {};
        EXPECT_EQ(::statvfs(m_monitor.c_str(), &st), 0);
        const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        const std::string filler = Dir() + "filler.dat";
        if (free > kLeftFree)
            WriteFile(filler, std::string(free - kLeftFree, 'f'));

        // Someone is there to free space: the program's input is a terminal.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(terminal, 0) << std::strerror(errno);
        EXPECT_TRUE(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
        const std::string input = terminal >= 0 ? ::ptsname(terminal) : "/dev/null";
        BackgroundProgram program("cd '" + m_work.Path() + "' && QUILLET_CONFIG='" + m_work.File("q.conf") +
                                      "' exec " + QUILLET_BINARY + " --headless --once -m " + m_monitor + " <" + input,
                                  m_work.File("output.txt"));
        const bool paused = program.WaitForOutput("Disk space low. Free up more space and unpause Quillet.", 60s);
        EXPECT_TRUE(paused) << program.Output();
        if (paused) {
            // The window shows the pause before the user answers it.
            EXPECT_TRUE(program.WaitForOutput("Quillet: Paused", 10s)) << program.Output();
            std::remove(filler.c_str());
            program.Signal(SIGUSR1);
        }
        ProgramRun run = program.Wait(60s);
        if (terminal >= 0)
            ::close(terminal);
        return run;
    }

    // Leaves only kLeftFree bytes free on the small disk.
    void Fill()
    {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(m_monitor.c_str(), &st), 0);
        const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        if (free > kLeftFree)
            WriteFile(Dir() + "filler.dat", std::string(free - kLeftFree, 'f'));
    }

    // A PAR2 set whose data file `damage` spoils; the files it ends with when repaired.
    Files DamagedPar2Set(const std::function<void(const std::string& path)>& damage)
    {
        const std::vector<Par2Input> inputs = {{"disk.bin", TestBytes(1024 * 1024, 51)},
                                               {"disk.nfo", TestBytes(500, 52)}};
        for (const Par2Input& input : inputs)
            WriteFile(Dir() + input.name, input.data);
        Par2Options options;
        options.sliceSize = 16384;
        options.recoveryBlocks = 24;
        WritePar2Files(Dir(), BuildPar2Set("disk", inputs, options));
        damage(Dir() + "disk.bin");
        return {{"disk.bin", inputs[0].data}, {"disk.nfo", inputs[1].data}};
    }

    // Two pieces listed in an SFV whose join needs more than kLeftFree; the joined file.
    Files SplitPieces()
    {
        const std::string first = TestBytes(700 * 1024, 56);
        const std::string second = TestBytes(500 * 1024, 57);
        std::string list = "; pieces\r\n";
        for (const auto& [name, bytes] : {std::pair{"clip.avi.001", &first}, std::pair{"clip.avi.002", &second}}) {
            WriteFile(Dir() + name, *bytes);
            char crc[16];
            std::snprintf(crc, sizeof crc, " %08X\r\n", Crc32(bytes->data(), bytes->size()));
            list += std::string(name) + crc;
        }
        WriteFile(Dir() + "clip.sfv", list);
        return {{"clip.avi", first + second}};
    }

    void ExpectFiles(const Files& expected) const
    {
        for (const auto& [name, bytes] : expected) {
            // ASSERT returns from this helper alone, so a missing file ends the comparison but the
            // calling test goes on.
            ASSERT_TRUE(Exists(Dir() + name)) << name;
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents, a megabyte
            // or more, on failure.
            EXPECT_TRUE(ReadFile(Dir() + name) == bytes) << name << " differs";
        }
    }

    void RepairPar2ThroughThePause(const std::function<void(const std::string& path)>& damage);

    TempDir m_work;
    // Initialised from m_work, which therefore has to be declared first.
    std::string m_monitor = m_work.File("dl");
    bool m_mounted = false;
};

// A PAR2 set whose data file `damage` spoils, repaired through a disk-full pause.
void SmallDiskTest::RepairPar2ThroughThePause(const std::function<void(const std::string& path)>& damage)
{
    if (!TerminalAvailable())
        GTEST_SKIP() << kNoTerminal;
    const Files repaired = DamagedPar2Set(damage);
    const ProgramRun run = RunUntilPausedThenFree();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(": Repair complete."), std::string::npos) << run.output;
    ExpectFiles(repaired);
    EXPECT_FALSE(Exists(Dir() + "disk.bin.1")) << "the backup is deleted after the repair";
    EXPECT_FALSE(Exists(Dir() + ".disk.quillet-repair")) << "the journal is gone";
}

// Damaged in place: the journal of the original bytes needs more than the space left.
TEST_F(SmallDiskTest, Par2RepairInPlacePausesAndEndsExact)
{
    RepairPar2ThroughThePause(kSpoiltInPlace);
}

// Cut short: the file is rebuilt whole beside its backup.
TEST_F(SmallDiskTest, Par2RepairPausesAndEndsExact)
{
    RepairPar2ThroughThePause(kCutShort);
}

TEST_F(SmallDiskTest, Par1RepairPausesAndEndsExact)
{
    if (!TerminalAvailable())
        GTEST_SKIP() << kNoTerminal;
    const std::vector<Par1Input> inputs = {{"disk.bin", TestBytes(900 * 1024, 53)}, {"disk.nfo", TestBytes(500, 54)}};
    for (const Par1Input& input : inputs)
        WriteFile(Dir() + input.name, input.data);
    Par1Options options;
    options.volumes = {1};
    WritePar1Files(Dir(), BuildPar1Set("disk", inputs, options));
    InvertBytes(Dir() + "disk.bin", 70000, 1);

    const ProgramRun run = RunUntilPausedThenFree();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(": Repair complete."), std::string::npos) << run.output;
    ExpectFiles({{"disk.bin", inputs[0].data}, {"disk.nfo", inputs[1].data}});
}

TEST_F(SmallDiskTest, JoiningPausesAndEndsExact)
{
    if (!TerminalAvailable())
        GTEST_SKIP() << kNoTerminal;
    const Files joined = SplitPieces();
    const ProgramRun run = RunUntilPausedThenFree();
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectFiles(joined);
}

// One pass and nobody at a terminal to free space, or the one-set check, which nobody can continue:
// a full disk fails the set in one line instead of pausing for good, and every file the set came
// with is still there.
TEST_F(SmallDiskTest, WithoutAnyoneToContinueAFullDiskFailsTheSet)
{
    const struct {
        const char* label;
        std::function<Files()> make;
        std::vector<std::string> kept;
        std::string arguments;
        int status;
    } cases[] = {
        {"PAR2 repair", [this] { return DamagedPar2Set(kCutShort); }, {"disk.par2", "disk.bin", "disk.nfo"},
         "--headless --once -m " + m_monitor, 1},
        {"PAR2 repair in place", [this] { return DamagedPar2Set(kSpoiltInPlace); },
         {"disk.par2", "disk.bin", "disk.nfo"}, "--headless --once -m " + m_monitor, 1},
        {"join", [this] { return SplitPieces(); }, {"clip.avi.001", "clip.avi.002", "clip.sfv"},
         "--headless --once -m " + m_monitor, 1},
        {"check", [this] { return DamagedPar2Set(kCutShort); }, {"disk.par2", "disk.bin", "disk.nfo"},
         "--check " + Dir() + "disk.par2", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& entry : fs::directory_iterator(m_monitor))
            fs::remove_all(entry.path());
        c.make();
        std::map<std::string, std::string> before;
        for (const std::string& name : c.kept)
            before[name] = ReadFile(Dir() + name);
        Fill();
        const ProgramRun run = RunProgram("cd '" + m_work.Path() + "' && QUILLET_CONFIG='" + m_work.File("q.conf") +
                                          "' timeout 60 " + QUILLET_BINARY + " " + c.arguments + " 2>&1 </dev/null");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Disk space low"), std::string::npos) << run.output;
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(ReadFile(Dir() + name) == bytes) << name;
    }
}

// An archive whose stated sizes cannot fit is not begun: in one line the set fails, the pass ends
// without waiting for space, and the archive stays. (The pause is for space that runs out anyway.)
TEST_F(SmallDiskTest, AnArchiveThatCannotFitFailsAtOnce)
{
    const std::string movie = TestBytes(1200 * 1024, 55);
    const std::string zeros(8 * 1024 * 1024, '\0');
    const struct {
        const char* label;
        const char* needs;
        bool fill; // leave only kLeftFree bytes free first
    } cases[] = {{"RAR volumes on a full disk", "need 1228800 bytes", true}, {"ZIP of zeros", "need 8388608 bytes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& entry : fs::directory_iterator(m_monitor))
            fs::remove_all(entry.path());
        std::vector<std::string> archive;
        if (c.fill) {
            RarOptions parts;
            parts.dataPerVolume = 500 * 1024;
            archive = WriteRar(Dir(), "movie", {{"movie.mkv", movie}}, parts);
            struct statvfs st {};
            ASSERT_EQ(::statvfs(m_monitor.c_str(), &st), 0);
            const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
            if (free > kLeftFree)
                WriteFile(Dir() + "filler.dat", std::string(free - kLeftFree, 'f'));
        } else {
            WriteFile(Dir() + "zeros.zip", BuildArchive({{"zeros.bin", zeros}}, ArchiveFormat::Zip));
            archive = {Dir() + "zeros.zip"};
        }
        std::vector<std::string> before;
        for (const auto& path : archive)
            before.push_back(ReadFile(path));
        const ProgramRun run = RunProgram("cd '" + m_work.Path() + "' && QUILLET_CONFIG='" + m_work.File("q.conf") +
                                          "' timeout 60 " + QUILLET_BINARY + " --headless --once -m " + m_monitor +
                                          " 2>&1 </dev/null");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("Not enough disk space: the archive's files ") + c.needs),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("Disk space low"), std::string::npos) << run.output;
        for (std::size_t i = 0; i < archive.size(); ++i)
            EXPECT_TRUE(ReadFile(archive[i]) == before[i]) << archive[i];
        EXPECT_FALSE(Exists(Dir() + "movie.mkv"));
        EXPECT_FALSE(Exists(Dir() + "zeros.bin"));
    }
}

} // namespace
} // namespace quillet::test
