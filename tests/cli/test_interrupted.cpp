// SPDX-License-Identifier: GPL-3.0-or-later
// The program killed in the middle of a repair, then run again: whatever point the kill hit,
// nothing of the user's is missing in between and the second pass ends with every file exact.
#include "support/par1writer.h"
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

Files Contents(const std::string& dir)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

bool Holds(const Files& files, const std::string& bytes)
{
    for (const auto& [name, content] : files)
        if (content == bytes)
            return true;
    return false;
}

std::string Names(const Files& files)
{
    std::string names;
    for (const auto& [name, content] : files)
        names += " " + name + " (" + std::to_string(content.size()) + ")";
    return names;
}

// One pass over `monitor`; killAfter > 0 makes the process die at that write.
ProgramRun Pass(const TempDir& work, const std::string& monitor, int killAfter)
{
    const std::string kill = killAfter > 0 ? "QUILLET_TEST_KILL_AFTER_WRITES=" + std::to_string(killAfter) + " " : "";
    return RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' " + kill +
                      "timeout 60 " + QUILLET_BINARY + " --headless --once -m " + monitor + " 2>&1 </dev/null");
}

struct KillCase {
    const char* set;       // the file the pass finds
    const char* settings;  // the lines of the configuration
    const char* repaired;  // the data file the repair rebuilds
    std::vector<int> killPoints;
    // Writes the set into the directory (ending with a separator); returns the original files and
    // damages the repaired one afterwards.
    std::function<Files(const std::string&)> make;
};

Files MakePar2Set(const std::string& dir)
{
    // Forty blocks, two of them damaged: 1 creation, 38 copied blocks and 2 rebuilt ones are
    // written, one call each.
    const std::vector<Par2Input> inputs = {{"movie.mkv", TestBytes(40 * 4096 - 700, 31)},
                                           {"movie.nfo", TestBytes(900, 32)}};
    for (const Par2Input& input : inputs)
        WriteFile(dir + input.name, input.data);
    Par2Options options;
    options.sliceSize = 4096;
    options.recoveryBlocks = 4;
    WritePar2Files(dir, BuildPar2Set("movie", inputs, options));
    Files originals = Contents(dir);
    InvertBytes(dir + "movie.mkv", 5000, 20);
    InvertBytes(dir + "movie.mkv", 30 * 4096 + 17, 3);
    return originals;
}

Files MakePar1Set(const std::string& dir)
{
    // One rebuilt file: 1 creation and 1 write of its whole length.
    const std::vector<Par1Input> inputs = {{"movie.mkv", TestBytes(60000, 41)}, {"movie.nfo", TestBytes(700, 42)}};
    for (const Par1Input& input : inputs)
        WriteFile(dir + input.name, input.data);
    Par1Options options;
    options.volumes = {1};
    WritePar1Files(dir, BuildPar1Set("movie", inputs, options));
    Files originals = Contents(dir);
    InvertBytes(dir + "movie.mkv", 100, 1);
    return originals;
}

TEST(InterruptedRepair, EveryKillPointLeavesTheDataAndTheNextPassFinishesExactly)
{
    const KillCase cases[] = {
        // Keeping the damaged original rebuilds the file whole beside it (with deleting, the repair
        // writes in place: the kill-point test covers that).
        {"movie.par2", "DeleteWhenDone=false\n", "movie.mkv", {1, 2, 20, 40, 41}, MakePar2Set},
        {"movie.par", "DeleteWhenDone=true\n", "movie.mkv", {1, 2}, MakePar1Set},
    };
    for (const KillCase& c : cases) {
        for (const int killAfter : c.killPoints) {
            SCOPED_TRACE(std::string(c.set) + ", killed at write " + std::to_string(killAfter));
            TempDir work;
            const std::string monitor = work.File("dl");
            fs::create_directory(monitor);
            WriteFile(work.File("q.conf"), std::string("[General]\nUseRecycleBin=false\n") + c.settings);
            const Files originals = c.make(monitor + "/");
            const std::string damaged = ReadFile(monitor + "/" + c.repaired);

            const ProgramRun killed = Pass(work, monitor, killAfter);
            EXPECT_NE(killed.status, 0) << killed.output;
            EXPECT_EQ(killed.output.find("Repair complete."), std::string::npos) << killed.output;
            const Files left = Contents(monitor);
            std::cout << c.set << ", killed at write " << killAfter << " left:" << Names(left) << "\n";
            // The damaged original is somewhere, byte for byte; every other file is untouched.
            EXPECT_TRUE(Holds(left, damaged)) << Names(left);
            for (const auto& [name, bytes] : originals)
                if (name != c.repaired) {
                    EXPECT_TRUE(left.count(name) && left.at(name) == bytes) << name;
                }

            const ProgramRun again = Pass(work, monitor, 0);
            EXPECT_EQ(again.status, 0) << again.output;
            EXPECT_NE(again.output.find(std::string(c.set) + " done: Done"), std::string::npos) << again.output;
            Files after = Contents(monitor);
            std::cout << "  and the next pass left:" << Names(after) << "\n";
            EXPECT_EQ(after.erase("movie.qlt"), 1u) << "the set is remembered as verified";
            // Every file as it was before the damage. Backups the repair did not read (the file was
            // complete by then, or a damaged PAR 1.0 file has nothing to give) stay.
            for (const auto& [name, bytes] : originals)
                EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
            for (const auto& [name, bytes] : after)
                if (!originals.count(name)) {
                    EXPECT_EQ(name.rfind(std::string(c.repaired) + ".", 0), 0u) << name;
                }
        }
    }
}

} // namespace
} // namespace quillet::test
