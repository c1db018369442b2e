// Sets whose outcome the console reports: rows, their final statuses and the exit status.
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillet::test {
namespace {

ProgramRun Quillet(const TempDir& workDir, const std::string& args)
{
    return RunProgram("cd '" + workDir.Path() + "' && QUILLET_CONFIG='" + workDir.File("q.conf") + "' timeout 60 " +
                      QUILLET_BINARY + " " + args + " 2>&1 </dev/null");
}

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// A data file that exists only as numbered pieces is rebuilt by its PAR2 set, which then owns the
// pieces: they form no row of their own and the pass ends well.
TEST(ConsoleSets, SplitPiecesBelongToTheSetThatRebuiltThem)
{
    struct Case {
        const char* settings;
        bool piecesKept;
    };
    for (const Case& c : {Case{"DeleteWhenDone=false\n", true}, Case{"", false}}) {
        TempDir work;
        std::filesystem::create_directory(work.File("dl"));
        TempDir fixtureDir;
        const Par2Fixture fixture = MakePar2Fixture(fixtureDir, Par2Scenario::SplitPieces);
        for (const auto& entry : std::filesystem::directory_iterator(fixtureDir.Path()))
            std::filesystem::copy_file(entry.path(), work.File("dl/" + entry.path().filename().string()));
        const std::string pieces[] = {work.File("dl/alpha.bin.001"), work.File("dl/alpha.bin.002")};
        const std::string firstPiece = ReadFile(pieces[0]);
        WriteFile(work.File("q.conf"), std::string("[General]\n") + c.settings);

        const ProgramRun run = Quillet(work, "--headless --once -m " + work.File("dl"));
        EXPECT_EQ(run.status, 0) << c.settings << run.output;
        EXPECT_TRUE(Contains(run.output, "set.par2 done: Done")) << run.output;
        EXPECT_FALSE(Contains(run.output, "alpha.bin.001 ")) << "the pieces form no row\n" << run.output;
        EXPECT_FALSE(Contains(run.output, "Missing")) << run.output;
        EXPECT_EQ(ReadFile(work.File("dl/alpha.bin")), fixture.inputs[0].data);
        EXPECT_EQ(Exists(pieces[0]), c.piecesKept) << c.settings << run.output;
        EXPECT_EQ(Exists(pieces[1]), c.piecesKept) << c.settings << run.output;
        if (c.piecesKept) {
            EXPECT_EQ(ReadFile(pieces[0]), firstPiece);
        }
    }
}

} // namespace
} // namespace quillet::test
