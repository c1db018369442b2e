// SPDX-License-Identifier: GPL-3.0-or-later
// A PAR 2.0 protected volume set, finished by the program from start to end.
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

TEST(Par2EndToEnd, DamagedAndMissingVolumesAreRepairedExtractedAndDeleted)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directory(monitor);
    const std::string dir = monitor + "/";

    // Four volumes of a RAR 5.0 set, protected by a PAR 2.0 set over the volumes.
    const std::string movie = TestBytes(150000, 21);
    RarOptions parts;
    parts.dataPerVolume = 40000;
    const auto volumes = WriteRar(dir, "movie", {{"movie.mkv", movie}}, parts);
    ASSERT_EQ(volumes.size(), 4u);
    std::vector<Par2Input> inputs;
    for (const std::string& volume : volumes)
        inputs.push_back(InputFromFile(dir, std::filesystem::path(volume).filename().string()));
    Par2Options options;
    options.sliceSize = 4096;
    options.recoveryBlocks = 14;
    WritePar2Files(dir, BuildPar2Set("movie", inputs, options));

    // The second volume is damaged in two places, the third is gone.
    InvertBytes(volumes[1], 100, 10);
    InvertBytes(volumes[1], 20000, 3000);
    RemoveFile(volumes[2]);

    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 120 " + QUILLET_BINARY + " --headless --once -m " + monitor +
                                      " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("movie.par2 done: Done"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("movie.par2: Repair complete."), std::string::npos) << run.output;
    // The engine reports "Repairing" for every block it reads; the console prints the change once.
    std::size_t repairing = 0;
    for (auto at = run.output.find("[Repairing]"); at != std::string::npos; at = run.output.find("[Repairing]", at + 1))
        ++repairing;
    EXPECT_EQ(repairing, 1u) << run.output;
    EXPECT_EQ(ReadFile(dir + "movie.mkv"), movie);
    // Volumes, recovery files and the damaged original's backup are all consumed.
    for (const auto& entry : std::filesystem::directory_iterator(monitor))
        EXPECT_EQ(entry.path().filename().string(), "movie.mkv") << run.output;
}

} // namespace
} // namespace quillet::test
