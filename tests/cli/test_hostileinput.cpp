// SPDX-License-Identifier: GPL-3.0-or-later
// The quillet program on sets whose names try to reach other sets, other directories or the
// terminal, run as a user would run it.
#include "checksum/crc32.h"
#include "support/par1writer.h"
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Sets with awkward names are written into a temporary directory, the program is run on them
// through the shell, and its exit status, its output and the files on disk are checked. The tests
// cover four matters: which recovery files belong to the named one, list entries that lead out of
// the set's directory, control characters in printed names, and memory use on a long list. Most
// runs go through --check on one named file; the headless runs pass over a whole monitor
// directory. Names holding shell patterns must be quoted by the caller, since the arguments reach
// the shell as they are.
ProgramRun Quillet(const TempDir& workDir, const std::string& args)
{
    return RunProgram("cd '" + workDir.Path() + "' && QUILLET_CONFIG='" + workDir.File("q.conf") + "' timeout 120 " +
                      QUILLET_BINARY + " " + args + " 2>&1 </dev/null");
}

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// The checksum is computed from the given content, not read from disk, so a list can describe a
// file correctly wherever it lies. The buffer holds a space, eight digits, a line feed and the
// terminating zero, 11 of its 16 bytes; the name is joined outside it and may have any length.
std::string SfvLine(const std::string& name, const std::string& content)
{
    char crc[16];
    std::snprintf(crc, sizeof crc, " %08X\n", Crc32(content.data(), content.size()));
    return name + crc;
}

// ---- which set a recovery file belongs to ---------------------------------------------------------

// The named set has no volumes and a damaged file; beside it lies an intact set whose names the
// old wildcard search took for the named set's volumes, and which it read first.
TEST(HostileInput, TheNamedFileDecidesTheSet)
{
    struct Case {
        const char* label;
        std::string named; // the named set's base name
        std::string other; // the intact set's base name
    };
    // Each pair matches when the first name is read as a pattern: movie.* covers movie.subs, s*
    // covers sX, and [s] is a class that matches the single letter s. Taken literally, none of the
    // first names is the second.
    const Case cases[] = {
        {"longer name sharing the base", "movie", "movie.subs"},
        {"wildcard in the base name", "s*", "sX"},
        {"bracket in the base name", "[s]", "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        const std::string dir = work.Path();
        Par2Options index;
        MakeIntactSet(work, c.named, {{c.named + "-data.bin", TestBytes(5000, 1)}}, index);
        // Ten bytes from offset 100 are enough to make the file differ from its description, so a
        // correct answer cannot be that all is well.
        InvertBytes(dir + c.named + "-data.bin", 100, 10);
        Par2Options volumes;
        volumes.recoveryBlocks = 3;
        // Without an index file the other set consists of volumes alone, the kind of file a search
        // for more recovery data looks for.
        volumes.writeIndex = false;
        MakeIntactSet(work, c.other, {{c.other + "-data.bin", TestBytes(5000, 2)}}, volumes);

        // The single quotes keep the shell from expanding s* or [s] itself, so the program
        // receives the literal name.
        const ProgramRun run = Quillet(work, "--check --verify-only '" + dir + c.named + ".par2'");
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_TRUE(Contains(run.output, "Target: \"" + c.named + "-data.bin\" - damaged.")) << run.output;
        // This line would appear if the intact set had been judged in place of the named one.
        EXPECT_FALSE(Contains(run.output, "All files are correct")) << run.output;
        EXPECT_FALSE(Contains(run.output, "Loading PARs \"" + c.other)) << run.output;
    }
}

TEST(HostileInput, TheNamedPar1FileDecidesTheSet)
{
    TempDir work;
    const std::string dir = work.Path();
    const std::vector<Par1Input> mine = {{"mine.bin", TestBytes(3000, 3)}};
    WriteFile(dir + "mine.bin", TestBytes(3000, 4)); // damaged beyond what one volume repairs
    Par1Options main;
    // An empty volume list leaves the main file alone, so the named set brings no recovery data of
    // its own.
    main.volumes = {};
    WritePar1Files(dir, BuildPar1Set("m?vie", mine, main));
    // Intact sets the old search read too: "m?vie.???" matched their files, and one of the same
    // base name whose volume comes first in some directory orders.
    for (const char* other : {"mavie", "mbvie", "mcvie", "movie", "m?vie"}) {
        const std::vector<Par1Input> theirs = {{std::string(other) + ".dat", TestBytes(2000, 5)}};
        WriteFile(dir + theirs[0].name, theirs[0].data);
        Par1Options volumeOnly;
        volumeOnly.volumes = {1};
        volumeOnly.writeMain = false;
        WritePar1Files(dir, BuildPar1Set(other, theirs, volumeOnly));
        // This set shares its base name with the named one. Writing its main file would replace
        // the very file under test, so it contributes its volume only.
        if (std::string(other) == "m?vie")
            continue;
        WritePar1Files(dir, BuildPar1Set(other, theirs, main));
    }

    const ProgramRun run = Quillet(work, "--check --verify-only '" + dir + "m?vie.par'");
    EXPECT_EQ(run.status, 2) << run.output;
    // The data file belongs to the named set, so this line shows whose file list was used.
    EXPECT_TRUE(Contains(run.output, "\"mine.bin\" - no data found.")) << run.output;
    EXPECT_FALSE(Contains(run.output, "All files are correct")) << run.output;
    // The set with the same base name cannot be tested this way: its prefix would also match the
    // line for the named file itself.
    for (const char* other : {"mavie", "movie"})
        EXPECT_FALSE(Contains(run.output, std::string("Loading \"") + other)) << run.output;
}

// ---- names that lead out of the set's directory ---------------------------------------------------

TEST(HostileInput, ListEntriesOutsideTheListDirectoryAreRefusedAndNeverTouched)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    const std::string outside = work.File("outside");
    std::filesystem::create_directories(monitor);
    std::filesystem::create_directories(outside);
    const std::string victim = "precious";
    for (const char* name : {"up.bin", "abs.bin", "linked.bin"})
        WriteFile(outside + "/" + name, victim);
    // An entry through this link has no .. and is not absolute, yet it ends up outside. Comparing
    // the text of the path alone would let it pass.
    std::filesystem::create_directory_symlink(outside, monitor + "/link");
    WriteFile(monitor + "/own.bin", "mine");
    // All four checksums are correct, so the three outside files would verify and be moved if
    // location were not considered. The first entry is an ordinary good file, which shows that the
    // other three are what fails the set.
    WriteFile(monitor + "/set.sfv", SfvLine("own.bin", "mine") + SfvLine("../outside/up.bin", victim) +
                                        SfvLine(outside + "/abs.bin", victim) + SfvLine("link/linked.bin", victim));
    // Verified files would go to the trash; moving them would take them along too.
    WriteFile(work.File("q.conf"), "[General]\nNonRarDir=" + work.File("done") + "/%s\n");

    const ProgramRun check = Quillet(work, "--check --verify-only " + monitor + "/set.sfv");
    EXPECT_EQ(check.status, 2) << check.output;
    // The expected paths show how entries are printed: ../ is folded away, so the first appears as
    // outside/up.bin, while the link stays in the path as written.
    for (const std::string& line : {"Target: \"" + work.File("outside/up.bin") + "\" - outside the set's directory",
                                    "Target: \"" + outside + "/abs.bin\" - outside the set's directory",
                                    "Target: \"" + monitor + "/link/linked.bin\" - outside the set's directory"})
        EXPECT_TRUE(Contains(check.output, line)) << line << "\n" << check.output;

    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    // One refused entry fails the whole set. Nothing is moved then, not even own.bin, so the
    // target directory does not come into being.
    EXPECT_TRUE(Contains(run.output, "set.sfv done: Failed Verification")) << run.output;
    for (const char* name : {"up.bin", "abs.bin", "linked.bin"})
        EXPECT_EQ(ReadFile(outside + "/" + name), victim) << name << "\n" << run.output;
    EXPECT_FALSE(Exists(work.File("done"))) << run.output;
}

TEST(HostileInput, StoredNamesThatAreNoFileAreRefused)
{
    for (const char* bad : {".", ".."}) {
        SCOPED_TRACE(bad);
        TempDir work;
        const std::string dir = work.Path();
        const std::string good = TestBytes(3000, 7);
        WriteFile(dir + "good.bin", good);
        Par2Options options;
        options.recoveryBlocks = 4;
        // Both formats store the same two names, and their recovery files share one directory with
        // good.bin, so a single tree serves both runs below.
        WritePar2Files(dir, BuildPar2Set("two", {{"good.bin", good}, {bad, TestBytes(2000, 8)}}, options));
        Par1Options par1;
        WritePar1Files(dir, BuildPar1Set("one", {{"good.bin", good}, {bad, TestBytes(2000, 8)}}, par1));

        for (const char* named : {"two.par2", "one.par"}) {
            // There is no --verify-only here, so the program is free to attempt a repair. The
            // refusal has to hold on that path as well.
            const ProgramRun run = Quillet(work, "--check " + dir + named);
            EXPECT_EQ(run.status, 2) << named << "\n" << run.output;
            EXPECT_TRUE(Contains(run.output, "Target: \"" + std::string(bad) + "\" - outside the set's directory."))
                << named << "\n" << run.output;
            EXPECT_TRUE(Contains(run.output, "Result: Repair not possible")) << named << "\n" << run.output;
        }
        // Checked after both runs, this shows that neither of them changed the intact file while
        // dealing with the bad name.
        EXPECT_EQ(ReadFile(dir + "good.bin"), good);
    }
}

// ---- names on the console -------------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text)
{
    // Splitting is at line feeds only, as a terminal would start a new line. A last line without a
    // line feed is returned too.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(HostileInput, ControlCharactersInNamesCannotForgeConsoleLines)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    // A hex escape in a C++ literal takes in every hex digit that follows. It ends here because [
    // and . are none; a letter such as a in their place would change the byte. The extension comes
    // last, so the file still counts as a checksum list.
    const std::string name = "evil\nFORGED done: Done\x1b[2J\xff.sfv";
    WriteFile(monitor + "/a.bin", "alpha");
    WriteFile(monitor + "/" + name, SfvLine("a.bin", "alpha"));

    // The shell hands the name over through a pattern.
    const ProgramRun check = Quillet(work, "--check " + monitor + "/evil*");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    for (const ProgramRun* output : {&check, &run}) {
        EXPECT_EQ(output->status, 0) << output->output;
        // Testing the start of each line is the point: the word may appear in the middle of a
        // line, as part of the escaped name.
        for (const std::string& line : Lines(output->output))
            EXPECT_FALSE(line.starts_with("FORGED")) << output->output;
        EXPECT_FALSE(Contains(output->output, "\x1b")) << output->output;
        // The name stays readable on one line. The line feed becomes a backslash and n, and the
        // other two bytes become \x with upper-case digits.
        EXPECT_TRUE(Contains(output->output, "evil\\nFORGED done: Done\\x1B[2J\\xFF.sfv")) << output->output;
    }
}

// ---- long lists ------------------------------------------------------------------------------------

// Peak memory of the largest child waited for so far, in KiB.
long ChildPeakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // Linux reports this in KiB. It is a maximum over all finished children and never goes down,
    // so a small run measured after a large one would show the figure of the large one.
    return usage.ru_maxrss;
}

TEST(HostileInput, LongListsCostBoundedMemoryPerEntry)
{
    constexpr std::size_t kEntries = 100000;
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    WriteFile(monitor + "/small.sfv", "f0000000 00000000\n");
    std::string list;
    list.reserve(kEntries * 18);
    char line[32];
    for (std::size_t i = 0; i < kEntries; ++i) {
        std::snprintf(line, sizeof line, "f%07zu 00000000\n", i);
        list += line;
    }
    const std::string big = work.File("big");
    std::filesystem::create_directories(big);
    WriteFile(big + "/big.sfv", list);

    // The same program on a one-line list gives what the program costs by itself.
    ASSERT_EQ(Quillet(work, "--check " + monitor + "/small.sfv >/dev/null").status, 2);
    const long base = ChildPeakKiB();
    const ProgramRun check = Quillet(work, "--check " + big + "/big.sfv >/dev/null");
    EXPECT_EQ(check.status, 2) << check.output;
    const long checkPeak = ChildPeakKiB();
    std::filesystem::rename(big + "/big.sfv", monitor + "/big.sfv");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor + " >/dev/null");
    EXPECT_EQ(run.status, 1) << run.output;
    const long headlessPeak = ChildPeakKiB();

    // A few hundred bytes per entry at most, whatever the program needs besides. A pass holds the
    // list's paths in its row (and the scan's) beside the engine's own, and verifies the big list
    // too (its own files keep it a row of its own beside the small one).
    const long budget = static_cast<long>(kEntries * 400 / 1024);
    const long passBudget = static_cast<long>(kEntries * 1000 / 1024);
    if (kProgramUnderSanitizer)
        return;
    EXPECT_LT(checkPeak - base, budget) << "--check peak " << checkPeak << " KiB, base " << base << " KiB";
    EXPECT_LT(headlessPeak - base, passBudget) << "headless peak " << headlessPeak << " KiB, base " << base << " KiB";
}

} // namespace
} // namespace quillet::test
