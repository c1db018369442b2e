// SPDX-License-Identifier: GPL-3.0-or-later
// `quillet --check`: one set, no window, an exit status per verdict.
#include "cli/checkcommand.h"
#include "checksum/crc32.h"
#include "repair/enginefactory.h"
#include "repair/parrepairer.h"
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <new>

namespace quillet::test {
namespace {

// The args go to a shell as text, so spaces split them and an empty string adds no argument at
// all, which is how the usage case below is made. Stderr joins stdout, so a test finds its line
// whichever stream it was written to, and the empty stdin leaves nothing to wait for.
ProgramRun Check(const std::string& args)
{
    return RunProgram(std::string(QUILLET_BINARY) + " --check " + args + " 2>&1 </dev/null");
}

// The checksum comes from the content passed in, not from a file on disk. A list can thus be made
// wrong on purpose: "other" against a file holding "alpha". The buffer leaves room for a name of
// 245 characters; a longer one would be cut and lose its checksum and line end.
std::string SfvLine(const std::string& name, const std::string& content)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s %08X\n", name.c_str(), Crc32(content.data(), content.size()));
    return line;
}

TEST(CheckCommand, ExitStatusPerVerdict)
{
    TempDir dir;
    WriteFile(dir.File("a.bin"), "alpha");
    WriteFile(dir.File("good.sfv"), SfvLine("a.bin", "alpha"));
    WriteFile(dir.File("bad.sfv"), SfvLine("a.bin", "other"));
    WriteFile(dir.File("notes.txt"), "");
    // A directory with a set's extension, so the name alone must not be enough to be taken for a
    // set.
    std::filesystem::create_directory(dir.File("dir.sfv"));

    struct Case {
        std::string args;
        int status;
        const char* line;
    };
    // Status 0 is a verified set and 2 a set that failed. Status 3 is for runs that reach no
    // verdict: a directory, an absent file, an unknown type or a wrong command line.
    const Case cases[] = {
        {dir.File("good.sfv"), 0, "Passed Verification"},
        {"--verify-only " + dir.File("good.sfv"), 0, "Result: Success"},
        {dir.File("bad.sfv"), 2, "Result: Failed Verification"},
        {dir.File("dir.sfv"), 3, "dir.sfv is a directory, not a file"},
        {dir.File("missing.md5"), 3, "no such file"},
        {dir.File("notes.txt"), 3, "is not a PAR 2.0, PAR 1.0, SFV or MD5 file"},
        {"", 3, "usage:"},
        {dir.File("good.sfv") + " extra", 3, "usage:"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Check(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        // Five of the cases share status 3, so the text is what tells their reasons apart.
        EXPECT_NE(run.output.find(c.line), std::string::npos) << c.args << "\n" << run.output;
    }
    EXPECT_FALSE(Exists(dir.File("good.qlt"))) << "no marker files";
}

TEST(CheckCommand, Par2FixturesVerifyOnly)
{
    struct Case {
        Par2Scenario scenario;
        int status;
        const char* result;
    };
    // Status 1 separates damage that could be repaired from a set that is fine. With --verify-only
    // a repairable set stays at 1, since nothing is mended.
    const Case cases[] = {
        {Par2Scenario::Intact, 0, "All files are correct, repair is not required."},
        {Par2Scenario::DamagedMiddle, 1, "Result: Repair Possible"},
        {Par2Scenario::Missing, 1, "Result: Repair Possible"},
        {Par2Scenario::Truncated, 1, "Result: Repair Possible"},
        {Par2Scenario::InsertedNearStart, 1, "Result: Repair Possible"},
        {Par2Scenario::Misnamed, 1, "Result: Repair Possible"},
        {Par2Scenario::SplitPieces, 1, "Result: Repair Possible"},
        {Par2Scenario::IdenticalBlocks, 0, "Result: Success"},
        {Par2Scenario::DamagedPacket, 0, "Result: Success"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Par2Fixture fixture = MakePar2Fixture(dir, c.scenario);
        const ProgramRun run = Check("--verify-only " + dir.File(fixture.baseName + ".par2"));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.result), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("Checking PAR2 file "), std::string::npos) << run.output;
    }
}

// With slices of 1024 bytes the removed b.bin takes 4096 / 1024 = 4 blocks with it. One recovery
// block exists, so 4 - 1 = 3 are lacking, the number in the result line. The run is made without
// --verify-only and must still end with 2.
TEST(CheckCommand, TooFewRecoveryBlocksIsNotRepairable)
{
    TempDir dir;
    std::vector<Par2Input> inputs{{"a.bin", TestBytes(8192, 1)}, {"b.bin", TestBytes(4096, 2)}};
    Par2Options options;
    options.sliceSize = 1024;
    options.recoveryBlocks = 1;
    MakeIntactSet(dir, "few", inputs, options);
    RemoveFile(dir.File("b.bin"));
    const ProgramRun run = Check(dir.File("few.par2"));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("Result: Missing 3 Recovery Block(s)"), std::string::npos) << run.output;
}

TEST(CheckCommand, ResultCodes)
{
    // The last row has a bare number instead of a named result: a code outside the named ones must
    // count as an error and not pass for success.
    const std::pair<int, int> cases[] = {
        {ResultSuccess, 0},          {ResultRepairPossible, 1},           {ResultRepairNotPossible, 2},
        {ResultRepairFailed, 2},     {ResultInsufficientCriticalData, 3}, {ResultFileIOError, 3},
        {ResultMemoryError, 3},      {99, 3},
    };
    for (const auto& [code, status] : cases)
        EXPECT_EQ(CheckExitStatus(code), status) << code;
}

// An engine that runs out of memory in the middle of its work.
class OutOfMemoryEngine : public IParRepairer {
public:
    using IParRepairer::IParRepairer;
    std::set<std::string> ListDataFiles(const std::string&) override { return {}; }
    std::vector<std::string> ListRecoveryVolumes(const std::string&) override { return {}; }
    bool VerifyAndRepair(const std::string&, const std::string&, std::vector<std::string>&,
                         std::vector<std::string>&, std::vector<std::string>&, std::vector<std::string>&, bool) override
    {
        // The test below expects the words "out of memory", so they cannot simply be what() of
        // this exception, whose text is left to the standard library.
        throw std::bad_alloc();
    }
};

// RunCheck is called in this process instead of through Check, because the replaced engine factory
// would not exist in a separate program. Stdout is captured for the same reason.
TEST(CheckCommand, AnExceptionInTheEngineIsAnErrorWithItsReason)
{
    TempDir dir;
    // The file must exist, or the run would end with "no such file" before it reached the engine.
    WriteFile(dir.File("set.sfv"), "");
    SetEngineFactoryForTesting([](const std::string&, const std::string& key) {
        return std::make_unique<OutOfMemoryEngine>(key);
    });
    ::testing::internal::CaptureStdout();
    const int status = RunCheck({"--check", dir.File("set.sfv")});
    const std::string output = ::testing::internal::GetCapturedStdout();
    // The factory is shared by the whole test process, so it is reset here; later tests would
    // otherwise get the failing engine.
    SetEngineFactoryForTesting({});
    EXPECT_EQ(status, 3);
    EXPECT_EQ(output, "Processing stopped: out of memory\nResult: Error\n");
}

} // namespace
} // namespace quillet::test
