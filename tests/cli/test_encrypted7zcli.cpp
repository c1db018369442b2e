// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted 7z sets made by 7-Zip, through the quillet program: data-only and encrypted headers,
// solid and not, split into numbered pieces, passwords from the password file (after a wrong one)
// or from the archive's name; a set whose password is nowhere is left as it was.
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/sevenzipmaker.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Builds password-protected 7z sets with a real 7-Zip, runs quillet over them once and checks what
// was extracted, deleted, printed and logged. The test makes five sets that can be opened and one
// that cannot, notes the archive paths and the locked bytes, and only then writes the password
// file and the settings. All sets share one list of contents, so a single loop can check them.
// Contains() does the searching in both the output and the trace file.
bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

TEST(Encrypted7zCli, SetsMadeBy7ZipExtractWithThePasswordFile)
{
    // Without a 7-Zip program there is nothing to build the sets with, so the test is skipped and
    // does not fail.
    if (SevenZipProgram().empty())
        GTEST_SKIP() << kNoSevenZipText;
    TempDir work;
    const std::string monitor = work.File("dl");
    // The checks below use positions in this list: 0 is the movie and 2 is extras/info.txt. The
    // entry with `true` is a directory, and empty.txt covers a file without data.
    const std::vector<ArchiveFile> files = {
        {"movie.mkv", TestBytes(40000, 21)}, {"extras", "", true}, {"extras/info.txt", "info\n"}, {"empty.txt", ""}};
    struct Set {
        const char* folder;
        const char* name;
        SevenZipOptions options;
        const char* first; // the name its row goes by
    };
    // The order matters, because the options are set by index below. A split set is reported under
    // its first piece, hence s.7z.001.
    std::vector<Set> sets = {{"data", "d.7z", {}, "d.7z"},
                             {"headers", "h.7z", {}, "h.7z"},
                             {"nonsolid", "n.7z", {}, "n.7z"},
                             {"split", "s.7z", {}, "s.7z.001"},
                             {"named", "m{{Other-pw}}.7z", {}, "m{{Other-pw}}.7z"}};
    // Gives every set the password from the file first; the last set then gets its own.
    for (Set& set : sets)
        set.options.password = "SECRET";
    sets[1].options.encryptHeaders = true;
    sets[2].options.solid = false;
    sets[3].options.encryptHeaders = true;
    sets[3].options.solid = false;
    sets[3].options.volumeSize = 15000;
    // This password is not in passwords.txt, so the set can be opened only through the {{...}}
    // part of its archive name.
    sets[4].options.password = "Other-pw";
    std::vector<std::string> archives;
    for (const Set& set : sets) {
        std::filesystem::create_directories(monitor + "/" + set.folder);
        // A split set yields several paths. All are collected, so that the check after the run
        // covers each piece.
        for (const std::string& path : MakeSevenZip(monitor + "/" + set.folder + "/", set.name, files, set.options))
            archives.push_back(path);
    }
    std::filesystem::create_directories(monitor + "/locked");
    SevenZipOptions locked;
    locked.password = "not-in-the-file";
    locked.encryptHeaders = true;
    const std::string lockedPath = MakeSevenZip(monitor + "/locked/", "l.7z", files, locked).front();
    // Read before the run, to compare byte for byte afterwards.
    const std::string lockedBytes = ReadFile(lockedPath);

    // The wrong password comes first, so a set opens only if the program goes on to the next line
    // after a failure.
    WriteFile(work.File("passwords.txt"), "wrong\nSECRET\n");
    WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + work.File("passwords.txt") + "\n");
    // -debug makes the program write its trace file, which the search for passwords at the end
    // needs. The cd puts Quillet.log in the work directory.
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 60 " + QUILLET_BINARY + " --headless --once -debug -m " + monitor +
                                      " 2>&1 </dev/null");

    EXPECT_EQ(run.status, 1) << "one set cannot be extracted\n" << run.output;
    for (const Set& set : sets) {
        SCOPED_TRACE(set.folder);
        EXPECT_TRUE(Contains(run.output, std::string(set.first) + " done: Done")) << run.output;
        const std::string dir = monitor + "/" + set.folder + "/";
        EXPECT_EQ(ReadFile(dir + "movie.mkv"), files[0].data);
        EXPECT_EQ(ReadFile(dir + "extras/info.txt"), files[2].data);
        EXPECT_TRUE(Exists(dir + "empty.txt"));
    }
    for (const std::string& path : archives)
        EXPECT_FALSE(Exists(path)) << path;
    EXPECT_TRUE(Contains(run.output, "l.7z: The password is wrong")) << run.output;
    EXPECT_TRUE(Contains(run.output, "l.7z done: Can not extract")) << run.output;
    EXPECT_EQ(ReadFile(lockedPath), lockedBytes);
    EXPECT_FALSE(Exists(monitor + "/locked/movie.mkv"));

    const std::string log = ReadFile(work.File("Quillet.log"));
    // "Other-pw" is left out on purpose: it is part of an archive's name and so appears in the
    // result line.
    for (const char* secret : {"SECRET", "not-in-the-file"}) {
        EXPECT_FALSE(Contains(run.output, secret)) << secret;
        EXPECT_FALSE(Contains(log, secret)) << secret;
    }
}

} // namespace
} // namespace quillet::test
