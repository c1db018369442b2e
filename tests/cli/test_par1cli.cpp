// SPDX-License-Identifier: GPL-3.0-or-later
// The quillet program on PAR 1.0 sets, run as a user would run it.
#include "support/par1writer.h"
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Runs the program on a small PAR 1.0 set of three files and two recovery volumes, once as a
// headless pass over a directory and then through the check command. Each test writes the set,
// spoils some files, and compares the result with the original bytes that the set's writer
// returned. Exit status and printed lines are checked along with the files.
ProgramRun Quillet(const TempDir& workDir, const std::string& args)
{
    return RunProgram("cd '" + workDir.Path() + "' && QUILLET_CONFIG='" + workDir.File("q.conf") + "' timeout 60 " +
                      QUILLET_BINARY + " " + args + " 2>&1 </dev/null");
}

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// movie.par, movie.p01 and movie.p02 protecting three files in `dir`.
std::vector<Par1Input> WriteMovieSet(const std::string& dir)
{
    const std::vector<Par1Input> inputs = {{"movie.mkv", TestBytes(40000, 1)},
                                           {"movie.nfo", TestBytes(300, 2)},
                                           {"sample.mkv", TestBytes(9000, 3)}};
    // Names are appended straight to the directory, so it must end in a slash.
    for (const Par1Input& input : inputs)
        WriteFile(dir + input.name, input.data);
    Par1Options options;
    // A PAR 1.0 volume can stand in for one whole file, so two volumes restore at most two of the
    // three.
    options.volumes = {1, 2};
    WritePar1Files(dir, BuildPar1Set("movie", inputs, options));
    return inputs;
}

TEST(Par1Program, HeadlessPassRepairsAMissingFile)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directory(monitor);
    const std::vector<Par1Input> inputs = WriteMovieSet(monitor + "/");
    RemoveFile(monitor + "/sample.mkv");

    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"movie.par: Target: \"sample.mkv\" - missing.", "movie.par: Repair complete.",
                             "movie.par done: Done"})
        EXPECT_TRUE(Contains(run.output, line)) << line << "\n" << run.output;
    // The volumes belong to the set: no row of their own.
    EXPECT_FALSE(Contains(run.output, "movie.p01 done")) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/sample.mkv"), inputs[2].data);
    EXPECT_EQ(ReadFile(monitor + "/movie.mkv"), inputs[0].data);
    EXPECT_TRUE(Exists(monitor + "/movie.qlt")) << "the set is remembered as verified";
}

TEST(Par1Program, CheckCommandExitStatusPerVerdict)
{
    TempDir dir;
    const std::vector<Par1Input> inputs = WriteMovieSet(dir.Path());
    // One inverted byte spoils a file as a whole in PAR 1.0. Two spoilt files against two volumes
    // is the most this set can repair.
    InvertBytes(dir.File("movie.mkv"), 100, 1);
    InvertBytes(dir.File("movie.nfo"), 1, 1);

    struct Case {
        std::string args;
        int status;
        const char* line;
    };
    // The order counts: verify-only must come first, while the damage is there, and has to leave
    // it for the second case to repair. The third shows that a recovery volume is refused as the
    // file to check.
    const Case cases[] = {
        {"--verify-only " + dir.File("movie.par"), 1, "Result: Repair Possible"},
        {dir.File("movie.par"), 0, "Result: Success"},
        {"--verify-only " + dir.File("movie.p01"), 3, "is not a PAR 2.0, PAR 1.0, SFV or MD5 file"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunProgram(std::string(QUILLET_BINARY) + " --check " + c.args + " 2>&1 </dev/null");
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, c.line)) << c.args << "\n" << run.output;
    }
    // Compared after the loop, these bytes show that the second case really restored both files,
    // beyond reporting success.
    EXPECT_EQ(ReadFile(dir.File("movie.mkv")), inputs[0].data);
    EXPECT_EQ(ReadFile(dir.File("movie.nfo")), inputs[1].data);
}

} // namespace
} // namespace quillet::test
