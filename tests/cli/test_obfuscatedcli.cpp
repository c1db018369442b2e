// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads whose files arrive under random names, finished by the program from start to end.
#include "support/corpus.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Puts RAR volumes under meaningless names into a temporary directory, runs the real program over
// it through a shell, and judges the run by exit status, printed lines and the files left behind.
// The right names come from a PAR 2.0 set that lists them, or from the volume numbers in the RAR
// headers, which an encrypted set gives up only with a password. Where a test runs the program
// twice, the tree left by the first run is the input of the second, so the order of runs and file
// moves matters.
ProgramRun Quillet(const TempDir& work, const std::string& monitor, const std::string& options = "")
{
    // The options are pasted directly before "-m", so a non-empty value must end in a space. The
    // monitor path is not quoted and must hold nothing the shell would split. A hanging run is
    // ended by timeout and then shows up as a wrong status.
    return RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' timeout 120 " +
                      QUILLET_BINARY + " --headless --once " + options + "-m " + monitor + " 2>&1 </dev/null");
}

// Lists one level only, and a subdirectory would count as a name too. Directory iteration has no
// fixed order; the set sorts the names, so a comparison fails on a missing or an extra entry but
// not on order.
std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

TEST(ObfuscatedEndToEnd, RandomlyNamedVolumesOfARecoverySetAreRenamedRepairedExtractedAndDeleted)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directory(monitor);
    const std::string dir = monitor + "/";

    const std::string movie = TestBytes(150000, 31);
    RarOptions parts;
    parts.dataPerVolume = 40000;
    const auto volumes = WriteRar(dir, "movie", {{"movie.mkv", movie}}, parts);
    // 150000 bytes at 40000 per volume give three full volumes and one of 30000. The fixed count
    // matters below: four volumes and the .nfo make five inputs, one for each random name.
    ASSERT_EQ(volumes.size(), 4u);
    WriteFile(dir + "movie.nfo", "notes");
    // The inputs are read while the files still have their proper names, so these are the names
    // the PAR 2.0 set records. Renaming before this point would leave the program nothing to
    // restore.
    std::vector<Par2Input> inputs;
    for (const std::string& volume : volumes)
        inputs.push_back(InputFromFile(dir, std::filesystem::path(volume).filename().string()));
    inputs.push_back(InputFromFile(dir, "movie.nfo"));
    Par2Options options;
    options.sliceSize = 4096;
    // The lost volume carries 40000 bytes of data, which is at least 10 slices of 4096, so the
    // recovery blocks have to cover a whole volume and not just a damaged spot.
    options.recoveryBlocks = 12;
    WritePar2Files(dir, BuildPar2Set("movie", inputs, options));

    // Every data file under a random name, one volume lost, and a stranger of a volume's size.
    const std::vector<std::string> random = {"a7Gq2x", "0d9e8f7c", "kK3mZ", "Qw8e", "n0tes"};
    for (std::size_t i = 0; i < inputs.size(); ++i)
        RenameFile(dir + inputs[i].name, dir + random[i]);
    // Index 2 is the third volume, so the set has a gap in the middle that renaming alone cannot
    // close.
    RemoveFile(dir + random[2]);
    // The size equals the first volume's and only the bytes differ, so a match made by size alone
    // would wrongly claim this file.
    const std::string stranger = TestBytes(inputs[0].data.size(), 77);
    WriteFile(dir + "f00dfeed", stranger);

    const ProgramRun run = Quillet(work, monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    // The first volume is found by its content under its random name and tied to the name the set
    // lists.
    EXPECT_TRUE(Contains(run.output, "movie.par2: File: \"a7Gq2x\" - is a match for \"movie.part1.rar\".")) << run.output;
    EXPECT_TRUE(Contains(run.output, "movie.par2: Repair complete.")) << run.output;
    EXPECT_TRUE(Contains(run.output, "movie.par2 done: Done")) << run.output;
    EXPECT_TRUE(ReadFile(dir + "movie.mkv") == movie);
    EXPECT_EQ(ReadFile(dir + "movie.nfo"), "notes");
    EXPECT_TRUE(ReadFile(dir + "f00dfeed") == stranger) << "not the set's: left alone";
    // Volumes and recovery files are consumed under their own names; nothing random is left.
    EXPECT_EQ(Names(monitor), (std::set<std::string>{"movie.mkv", "movie.nfo", "f00dfeed"})) << run.output;
}

TEST(ObfuscatedEndToEnd, SignatureOnlyVolumeSetsAreNamedExtractedAndDeleted)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    for (const char* sub : {"five", "four", "short"})
        std::filesystem::create_directories(monitor + "/" + sub);
    // Writes volume i under names[i], so the position in the list is the true volume number and
    // the names must be at least as many as the volumes.
    const auto place = [&](const std::string& sub, const std::vector<RarVolume>& volumes,
                           const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < volumes.size(); ++i)
            WriteFile(monitor + "/" + sub + "/" + names[i], volumes[i].bytes);
    };

    const std::string clip = TestBytes(2600, 41);
    RarOptions five;
    five.dataPerVolume = 1000;
    // 2600 bytes make three volumes. Sorted by name, b8c1 would come first, but h2o9 is volume
    // one; only the numbers in the headers give the right order.
    place("five", BuildRar("x", {{"clip.mkv", clip}}, five), {"h2o9", "b8c1", "zz01"});

    const std::string show = TestBytes(2700, 42);
    RarOptions four;
    four.format = RarFormat::Rar4;
    four.naming = RarNaming::OldStyle;
    four.dataPerVolume = 1000;
    // Here volume two is q3 and volume three is q2, so an alphabetical join would swap them.
    place("four", BuildRar("x", {{"show.avi", show}}, four), {"q1", "q3", "q2"});

    // A set with its middle volume missing is not a set yet: nothing of it is touched.
    auto cut = BuildRar("x", {{"cut.bin", TestBytes(2900, 43)}}, five);
    // Volumes one and three of three remain, and the gap shows only from their numbers.
    cut.erase(cut.begin() + 1);
    place("short", cut, {"r1", "r3"});

    // A pass that only verifies renames nothing.
    const ProgramRun verify = Quillet(work, monitor, "--verify-only ");
    EXPECT_EQ(Names(monitor + "/five"), (std::set<std::string>{"h2o9", "b8c1", "zz01"})) << verify.output;

    const ProgramRun run = Quillet(work, monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    // The set takes its new name from the random name of its first volume. The old-style RAR4 set
    // gets the .part1.rar form as well.
    EXPECT_TRUE(Contains(run.output, "h2o9.part1.rar done: Done")) << run.output;
    EXPECT_TRUE(Contains(run.output, "q1.part1.rar done: Done")) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/five/clip.mkv"), clip);
    EXPECT_EQ(ReadFile(monitor + "/four/show.avi"), show);
    EXPECT_EQ(Names(monitor + "/five"), std::set<std::string>{"clip.mkv"}) << run.output;
    EXPECT_EQ(Names(monitor + "/four"), std::set<std::string>{"show.avi"}) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/short/r1"), cut[0].bytes);
    EXPECT_EQ(ReadFile(monitor + "/short/r3"), cut[1].bytes);
    EXPECT_EQ(Names(monitor + "/short"), (std::set<std::string>{"r1", "r3"}));
}

// Encrypted headers (-hp) hide the volume numbers: the password file's passwords open them.
TEST(ObfuscatedEndToEnd, EncryptedVolumesUnderRandomNamesAreOrderedByTheirDecryptedNumbers)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor + "/open");
    std::filesystem::create_directories(monitor + "/shut");
    const std::string clip = TestBytes(3500, 44);
    RarOptions sealed;
    sealed.dataPerVolume = 1000;
    sealed.password = "sesame";
    sealed.encryptHeaders = true;
    sealed.kdfLog2 = 10;
    const std::vector<RarVolume> volumes = BuildRar("x", {{"clip.mkv", clip}}, sealed);
    ASSERT_EQ(volumes.size(), 4u);
    // The true order is k2, a9, zz, m0, while sorting would start with a9. The line for
    // k2.part1.rar expected below therefore shows that the decrypted numbers were used.
    const std::vector<std::string> names = {"k2", "a9", "zz", "m0"};
    for (const char* sub : {"/open/", "/shut/"})
        for (std::size_t i = 0; i < volumes.size(); ++i)
            WriteFile(monitor + sub + names[i], volumes[i].bytes);
    // One archive made by the archiver with -hp, under a random name.
    const bool corpus = HaveCorpus("rar");
    // The corpus is optional: without it this archive and its checks are skipped, and the rest of
    // the test still runs.
    if (corpus) {
        std::filesystem::create_directories(monitor + "/real");
        std::filesystem::copy_file(CorpusDir("rar") + "/test_read_format_rar5_encrypted_filenames.rar",
                                   monitor + "/real/q7");
    }
    // A wrong password stands first, so a failed try must lead on to the next line of the list.
    WriteFile(work.File("passwords.txt"), "wrong\nsesame\npassword\n");
    WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + work.File("passwords.txt") + "\n");
    // Without the password in the list the shut set stays as it is.
    std::filesystem::rename(monitor + "/shut", work.File("shut"));

    const ProgramRun run = Quillet(work, monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "k2.part1.rar done: Done")) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/open/clip.mkv"), clip);
    EXPECT_EQ(Names(monitor + "/open"), std::set<std::string>{"clip.mkv"}) << run.output;
    if (corpus) {
        // A single archive has no part number, so it becomes q7.rar and not q7.part1.rar.
        EXPECT_TRUE(Contains(run.output, "q7.rar done: Done")) << run.output;
        EXPECT_EQ(ReadFile(monitor + "/real/d.txt"), "This is from d.txt");
    }

    // The configuration still points at this file, so rewriting it is enough to take the password
    // away. The shut set comes back only afterwards; with the old list it would be opened like its
    // twin.
    WriteFile(work.File("passwords.txt"), "wrong\n");
    std::filesystem::rename(work.File("shut"), monitor + "/shut");
    const ProgramRun again = Quillet(work, monitor);
    EXPECT_EQ(Names(monitor + "/shut"), (std::set<std::string>{"k2", "a9", "zz", "m0"})) << again.output;
}

} // namespace
} // namespace quillet::test
