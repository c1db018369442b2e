// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted archive sets through the quillet program: passwords come from the password file, and
// a set whose password is not there is left alone (stdin is no terminal, so nobody can be asked).
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Runs quillet once over three password-protected RAR sets, two whose password is in the password
// file and one whose password is not. The volumes are written first and the locked ones read into
// memory, then the password file and settings are written and the program is started. Afterwards
// the two opened sets must have given way to their contents, the locked set must be unchanged, and
// no password may show up in the output, the trace or the settings.
bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

TEST(EncryptedCli, PasswordFileOpensEncryptedSetsAndOthersAreKept)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    for (const char* dir : {"five", "four", "locked"})
        std::filesystem::create_directories(monitor + "/" + dir);
    const std::string movie = TestBytes(2600, 1);
    const std::string show = TestBytes(2700, 2);

    RarOptions five;
    five.dataPerVolume = 1000;
    // The non-ASCII letter makes the result depend on how the password's characters are encoded,
    // here for the default format and below for RAR 4.
    five.password = "sesame-Öffne";
    const auto fiveVolumes = WriteRar(monitor + "/five/", "x-movie", {{"x-movie.mkv", movie}}, five);

    RarOptions four;
    four.format = RarFormat::Rar4;
    four.dataPerVolume = 1000;
    four.password = "sesame-Öffne";
    // With encrypted headers even the file names inside cannot be read before the right password
    // is found.
    four.encryptHeaders = true;
    const auto fourVolumes = WriteRar(monitor + "/four/", "x-show", {{"x-show.avi", show}}, four);

    // Copies the volume size and format of the first set, so the password is the only difference.
    // Header encryption is not switched on, and the error line expected below can therefore name
    // x-safe.bin.
    RarOptions locked = five;
    locked.password = "not-in-the-file";
    const auto lockedVolumes = WriteRar(monitor + "/locked/", "x-safe", {{"x-safe.bin", TestBytes(2100, 3)}}, locked);
    // Keyed by path and filled before the run, so that each volume can be compared with its
    // earlier bytes.
    std::map<std::string, std::string> lockedBytes;
    for (const auto& path : lockedVolumes)
        lockedBytes[path] = ReadFile(path);

    // One line ends in CRLF and the other in LF, and the right password is the second. Both sets
    // open only if the first line's failure does not end the search.
    WriteFile(work.File("passwords.txt"), "first\r\nsesame-Öffne\n");
    WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + work.File("passwords.txt") + "\n");
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 60 " + QUILLET_BINARY + " --headless --once -debug -m " + monitor +
                                      " 2>&1 </dev/null");

    EXPECT_EQ(run.status, 1) << "one set cannot be extracted\n" << run.output;
    // The locked set must give both the error for its file and a final result, not just go
    // unmentioned.
    for (const char* line : {"x-movie.part1.rar done: Done", "x-show.part1.rar done: Done",
                             "x-safe.part1.rar: Error extracting x-safe.bin", "x-safe.part1.rar done: Can not extract"})
        EXPECT_TRUE(Contains(run.output, line)) << line << "\n" << run.output;
    EXPECT_EQ(ReadFile(monitor + "/five/x-movie.mkv"), movie);
    EXPECT_EQ(ReadFile(monitor + "/four/x-show.avi"), show);
    for (const auto& path : fiveVolumes)
        EXPECT_FALSE(Exists(path)) << path;
    for (const auto& path : fourVolumes)
        EXPECT_FALSE(Exists(path)) << path;
    for (const auto& [path, bytes] : lockedBytes)
        EXPECT_EQ(ReadFile(path), bytes) << path;
    EXPECT_FALSE(Exists(monitor + "/locked/x-safe.bin"));

    // Passwords are never printed or traced.
    const std::string log = ReadFile(work.File("Quillet.log"));
    // Searching for the ASCII start "sesame" finds the password however its "Ö" was written out.
    for (const char* secret : {"sesame", "not-in-the-file"}) {
        EXPECT_FALSE(Contains(run.output, secret)) << secret;
        EXPECT_FALSE(Contains(log, secret)) << secret;
    }
    // The program may store its settings, so q.conf is read again after the run.
    EXPECT_FALSE(Contains(ReadFile(work.File("q.conf")), "sesame"));
}

} // namespace
} // namespace quillet::test
