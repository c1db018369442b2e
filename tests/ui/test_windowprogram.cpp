// SPDX-License-Identifier: GPL-3.0-or-later
// The program with its window, started as a user would start it, finishing a small tree.
#include "checksum/crc32.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

TEST(WindowProgram, GoOnATreeFinishesEverySetAndCloses)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    for (const char* sub : {"/par", "/rar", "/sfv"})
        std::filesystem::create_directories(monitor + sub);

    // A recovery set whose data file was damaged.
    const std::string clip = TestBytes(60000, 7);
    Par2Options options;
    options.sliceSize = 2048;
    options.recoveryBlocks = 4;
    WritePar2Files(monitor + "/par/", BuildPar2Set("clip", {{"clip.avi", clip}}, options));
    WriteFile(monitor + "/par/clip.avi", clip);
    InvertBytes(monitor + "/par/clip.avi", 5000, 100);

    // An archive in three volumes.
    const std::string show = TestBytes(2500, 8);
    RarOptions parts;
    parts.dataPerVolume = 1000;
    WriteRar(monitor + "/rar/", "show", {{"show.mkv", show}}, parts);

    // A checksum list whose file is right.
    WriteFile(monitor + "/sfv/notes.txt", "notes");
    char line[64];
    std::snprintf(line, sizeof line, "notes.txt %08X\r\n", Crc32("notes", 5));
    WriteFile(monitor + "/sfv/notes.sfv", line);

    WriteFile(work.File("q.conf"), "[General]\nDoneScan=Close Quillet\nAskVerifyOnly=false\n");
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QT_QPA_PLATFORM=offscreen QUILLET_CONFIG='"
                                      + work.File("q.conf") + "' timeout 120 " + QUILLET_BINARY + " -debug -go -m "
                                      + monitor + " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string log = ReadFile(work.File("Quillet.log"));
    // Every row ended "Done"; the recovery set's row is named after whichever of its files the
    // scan met first.
    std::vector<std::string> done;
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        if (text.ends_with('\r'))
            text.pop_back();
        const auto at = text.rfind(" [");
        if (text.ends_with("] Done") && at != std::string::npos)
            done.push_back(text.substr(at + 2, text.size() - at - 8));
    }
    std::sort(done.begin(), done.end());
    ASSERT_EQ(done.size(), 3u) << log;
    EXPECT_TRUE(done[0].starts_with("clip.") && done[0].ends_with(".par2")) << done[0];
    EXPECT_EQ(done[1], "notes.sfv");
    EXPECT_EQ(done[2], "show.part1.rar");
    EXPECT_EQ(ReadFile(monitor + "/par/clip.avi"), clip);
    EXPECT_EQ(ReadFile(monitor + "/rar/show.mkv"), show);
    EXPECT_EQ(ReadFile(monitor + "/sfv/notes.txt"), "notes");
}

// "Verify with Quillet" from a file manager: the window opens on the file's folder and verifies
// that set alone; nothing is repaired, moved or deleted.
TEST(WindowProgram, VerifyAFileVerifiesItsSetAlone)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor + "/sub");
    char line[64];
    for (const char* name : {"/a", "/b", "/sub/c"}) {
        WriteFile(monitor + name + ".txt", "notes");
        std::snprintf(line, sizeof line, "%s.txt %08X\r\n", std::strrchr(name, '/') + 1, Crc32("notes", 5));
        WriteFile(monitor + name + ".sfv", line);
    }
    WriteFile(work.File("q.conf"), "[General]\nDoneScan=Close Quillet\n");
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QT_QPA_PLATFORM=offscreen QUILLET_CONFIG='"
                                      + work.File("q.conf") + "' timeout 60 " + QUILLET_BINARY
                                      + " -debug --verify dl/a.sfv 2>&1 </dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string log = ReadFile(work.File("Quillet.log"));
    EXPECT_NE(log.find("[a.sfv] Verified"), std::string::npos) << log;
    EXPECT_EQ(log.find("[b.sfv]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[c.sfv]"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(monitor + "/a.sfv")) << "verify only: nothing deleted";
    EXPECT_NE(ReadFile(work.File("q.conf")).find("MonitorDir=" + monitor), std::string::npos);
}

} // namespace
} // namespace quillet::test
