// SPDX-License-Identifier: GPL-3.0-or-later
// The quillet program itself, run as a user would run it.
#include "checksum/crc32.h"
#include "checksum/md5.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Runs the program in `workDir` with a private settings file; stderr joins stdout.
ProgramRun Quillet(const TempDir& workDir, const std::string& args)
{
    // The cd makes the work directory the place for Quillet.log, and `timeout` ends a program that
    // hangs. No q.conf is made here, so a test that needs settings writes them first and the
    // others start with none. `args` reaches the shell as it is.
    return RunProgram("cd '" + workDir.Path() + "' && QUILLET_CONFIG='" + workDir.File("q.conf") + "' timeout 60 "
                      + QUILLET_BINARY + " " + args + " 2>&1 </dev/null");
}

TEST(Headless, OnceOverAnEmptyDirectoryEndsAtOnce)
{
    TempDir work;
    const std::string monitor = work.File("incoming");
    WriteFile(work.File("placeholder"), "");
    std::filesystem::create_directory(monitor);
    const ProgramRun run = Quillet(work, "--headless --once -debug -m " + monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Quillet: Processing"), std::string::npos) << run.output;
    const std::string log = ReadFile(work.File("Quillet.log"));
    EXPECT_NE(log.find("Starting Quillet v" QUILLET_PROJECT_VERSION), std::string::npos) << log;
    EXPECT_NE(log.find("Scanning " + monitor + "/"), std::string::npos) << log;
    // The test wrote no q.conf, so the program made it and stored the directory given with -m.
    EXPECT_NE(ReadFile(work.File("q.conf")).find("MonitorDir=" + monitor), std::string::npos);
}

TEST(Headless, AMissingDirectoryIsAnError)
{
    TempDir work;
    const ProgramRun run = Quillet(work, "--headless --once -m " + work.File("nowhere"));
    EXPECT_EQ(run.status, 1) << run.output;
    // The run has to end with this message and status 1, and not wait for the directory to appear.
    EXPECT_NE(run.output.find("Error: Invalid directory."), std::string::npos) << run.output;
    EXPECT_FALSE(Exists(work.File("Quillet.log"))) << "no trace without -debug";
}

TEST(Headless, WithoutADisplayHelpIsPrintedAndAWindowRefused)
{
    TempDir work;
    // Unsetting these variables makes the result the same on a desktop and on a build machine.
    // They go directly before the program, which is why the two commands here are put together by
    // hand and not through Quillet().
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    const ProgramRun help = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' "
                                       + noDisplay + QUILLET_BINARY + " -? 2>&1 </dev/null");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("/debug = log to trace file\n\n/go = start verifying on load\n\n"
                               "/m \"Monitor Directory\" = monitor directory to start at"),
              std::string::npos)
        << help.output;

    const ProgramRun window = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' "
                                         + noDisplay + QUILLET_BINARY + " -m " + work.Path() + " 2>&1 </dev/null");
    // Status 2 sets this refusal apart from the 1 of a failed run. The whole output is compared,
    // so any further message would fail the test.
    EXPECT_EQ(window.status, 2) << window.output;
    EXPECT_EQ(window.output, "quillet: no display was found; --headless runs without one\n");
    EXPECT_FALSE(Exists(work.File("q.conf"))) << "nothing is stored before the refusal";
}

// A monitor tree of checksum sets: good, damaged and missing files, a subdirectory, a hidden one.
struct ChecksumTree {
    // Must stay before `monitor`, whose initializer uses it: members are set up in the order they
    // are declared.
    TempDir work;
    std::string monitor = work.File("dl");

    // In the last argument "gamma!" damages a file and "" leaves it out. The hidden set is made
    // wrong as well, so it would report a failure if it were ever entered.
    ChecksumTree()
    {
        Add("good.sfv", "", {{"a.bin", "alpha"}, {"b.bin", "beta"}}, {});
        Add("bad.sfv", "", {{"c.bin", "gamma"}}, {{"c.bin", "gamma!"}});
        Add("gone.md5", "sub/", {{"d.bin", "delta"}}, {{"d.bin", ""}});
        Add("fine.md5", "sub/deep/", {{"e.bin", "epsilon"}}, {});
        Add("secret.sfv", ".hidden/", {{"f.bin", "phi"}}, {{"f.bin", "wrong"}});
    }

    // Writes a list naming `files` (name, content), then the files as on disk (`disk` overrides a
    // file's content; an empty override leaves the file missing).
    void Add(const std::string& list, const std::string& sub, const std::vector<std::pair<std::string, std::string>>& files,
             const std::map<std::string, std::string>& disk)
    {
        // `sub` is either empty or ends in a slash, since names are appended to `dir` directly.
        const std::string dir = monitor + "/" + sub;
        std::filesystem::create_directories(dir);
        std::string text = list.ends_with(".sfv") ? "; made by the test\r\n" : "";
        for (const auto& [name, content] : files) {
            // snprintf cuts off a line that does not fit. An MD5 line needs 36 bytes besides the
            // name, which leaves 92 for the name; an SFV line needs 12.
            char line[128];
            // The two formats are reversed: SFV has the name and then the CRC, while MD5 lists
            // have the digest, two blanks and then the name. Both sums are taken from `content`,
            // never from the override, which is what makes an overridden file fail.
            if (list.ends_with(".sfv"))
                std::snprintf(line, sizeof line, "%s %08X\r\n", name.c_str(), Crc32(content.data(), content.size()));
            else
                std::snprintf(line, sizeof line, "%s  %s\n", Md5Hex(Md5Of(content.data(), content.size())).c_str(),
                              name.c_str());
            text += line;
            // Three cases: no override writes the listed content, a non-empty one writes other
            // bytes, and an empty one writes nothing.
            const auto over = disk.find(name);
            if (over == disk.end())
                WriteFile(dir + name, content);
            else if (!over->second.empty())
                WriteFile(dir + name, over->second);
        }
        WriteFile(dir + list, text);
    }
};

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

TEST(Headless, ChecksumSetsEndToEnd)
{
    ChecksumTree tree;
    const ProgramRun run = Quillet(tree.work, "--headless --once -m " + tree.monitor);
    EXPECT_EQ(run.status, 1) << "two sets failed";
    // Covers both list types with one good and one failing set each. A good set without archives
    // also says that it found no RAR file.
    for (const char* line : {"good.sfv done: Done", "bad.sfv done: Failed Verification",
                             "gone.md5 done: Failed Verification", "fine.md5 done: Done",
                             "good.sfv: Passed Verification", "good.sfv: No RAR file found to unRAR"})
        EXPECT_TRUE(Contains(run.output, line)) << line << "\n" << run.output;
    EXPECT_FALSE(Contains(run.output, "secret.sfv")) << "hidden directories are not entered";

    // Kept files and markers: the next pass does not read the good sets again.
    EXPECT_TRUE(Exists(tree.monitor + "/a.bin"));
    EXPECT_EQ(ReadFile(tree.monitor + "/good.qlt").size(), 9u);
    // A failed set gets no marker, so a later pass is free to check it again.
    EXPECT_FALSE(Exists(tree.monitor + "/bad.qlt"));
    // Runs over the same tree and settings, so the markers of the first pass are in place.
    const ProgramRun again = Quillet(tree.work, "--headless --once -m " + tree.monitor);
    EXPECT_TRUE(Contains(again.output, "good.sfv done: Already Verified")) << again.output;
    EXPECT_TRUE(Contains(again.output, "fine.md5 done: Already Verified")) << again.output;
    // The result line alone would not prove that the files were left unread; the missing "Passed
    // Verification" shows that no new check was made.
    EXPECT_FALSE(Contains(again.output, "good.sfv: Passed Verification")) << again.output;
}

TEST(Headless, VerifiedFilesMoveToTheNonRarDirectory)
{
    ChecksumTree tree;
    const std::string done = tree.work.File("done");
    // %s becomes the name of the list without its extension: files of good.sfv go to done/good/
    // and those of fine.md5 to done/fine/.
    WriteFile(tree.work.File("q.conf"), "[General]\nNonRarDir=" + done + "/%s\n");
    const ProgramRun run = Quillet(tree.work, "--headless --once -m " + tree.monitor);
    EXPECT_TRUE(Contains(run.output, "fine.md5 done: Done")) << run.output;
    EXPECT_EQ(ReadFile(done + "/good/a.bin"), "alpha");
    EXPECT_EQ(ReadFile(done + "/fine/e.bin"), "epsilon");
    EXPECT_FALSE(Exists(tree.monitor + "/good.sfv")) << "the list went to the trash";
    // sub/deep held only e.bin and fine.md5. Its parent still holds the failed list and so
    // remains.
    EXPECT_FALSE(Exists(tree.monitor + "/sub/deep")) << "the emptied directory is removed";
    EXPECT_TRUE(Exists(tree.monitor + "/sub/gone.md5")) << "a failed set stays";
    EXPECT_TRUE(Exists(tree.monitor));
}

// A monitor tree of archive sets, one per directory; `tag` starts every file name, so that tests
// sharing the trash never meet each other's files there.
struct ArchiveTree {
    // `work` must come before `monitor`, and `monitor` must be set before the constructor body
    // runs, as Dir() builds on it.
    TempDir work;
    std::string monitor = work.File("dl");
    std::string tag;
    // The sizes decide the number of volumes. 2600 and 2700 bytes at 1000 per volume need three,
    // and the album's 2800 bytes at 1500 need two.
    std::string movie = TestBytes(2600, 1);
    std::string show = TestBytes(2700, 2);
    std::string photoA = TestBytes(900, 3);
    std::string photoB = TestBytes(800, 4);
    std::string album = TestBytes(2800, 5);
    // Path and contents of every volume and list that a good set gives up, and of every file of
    // the sets that cannot be extracted.
    std::map<std::string, std::string> consumed;
    std::map<std::string, std::string> kept;

    explicit ArchiveTree(std::string name)
        : tag(std::move(name))
    {
        for (const char* dir : {"new", "old", "single", "sfv", "split", "damaged"})
            std::filesystem::create_directories(Dir(dir));
        RarOptions parts5;
        parts5.dataPerVolume = 1000;
        // WriteRar returns the paths it wrote, and Add() reads them back at once, while the files
        // are still there.
        Add(WriteRar(Dir("new"), tag + "movie", {{tag + "movie.mkv", movie}}, parts5), consumed);

        RarOptions old4;
        old4.format = RarFormat::Rar4;
        old4.dataPerVolume = 1000;
        old4.naming = RarNaming::OldStyle;
        Add(WriteRar(Dir("old"), tag + "show", {{tag + "show.avi", show}}, old4), consumed);

        // One archive with an explicit directory entry and two files in different subdirectories,
        // which tests that the paths inside are made again on extraction.
        Add(WriteRar(Dir("single"), tag + "pics",
                     {{tag + "pics", "", true}, {tag + "pics/2020/a.jpg", photoA}, {tag + "pics/2021/b.jpg", photoB}}),
            consumed);

        // Volumes protected by a checksum list that the test writes, with an extra file.
        RarOptions parts4;
        parts4.format = RarFormat::Rar4;
        parts4.dataPerVolume = 1500;
        std::string sfv = "; archive volumes\r\n";
        std::vector<std::pair<std::string, std::string>> listed;
        // Built in memory, because the bytes are needed both for the files and for their checksums
        // in the list.
        for (const RarVolume& volume : BuildRar(tag + "album", {{tag + "album.flac", album}}, parts4))
            listed.emplace_back(volume.name, volume.bytes);
        listed.emplace_back(tag + "album.nfo", "notes");
        for (const auto& [name, bytes] : listed) {
            WriteFile(Dir("sfv") + name, bytes);
            char crc[16];
            // A blank, eight digits, CR, LF and the closing zero take 12 of the 16 bytes.
            std::snprintf(crc, sizeof crc, " %08X\r\n", Crc32(bytes.data(), bytes.size()));
            sfv += name + crc;
            // The .nfo is not consumed: it is moved to the extraction directory or stays beside
            // the extracted files, and the tests check it themselves.
            if (!name.ends_with(".nfo"))
                consumed[Dir("sfv") + name] = bytes;
        }
        WriteFile(Dir("sfv") + tag + "album.sfv", sfv);
        consumed[Dir("sfv") + tag + "album.sfv"] = sfv;

        // Split pieces without a recovery set are never joined.
        WriteFile(Dir("split") + tag + "clip.avi.001", TestBytes(1000, 6));
        // Joined, the pieces give 1500 bytes, the first piece's data followed by this one's. Both
        // archive tests compare clip.avi with exactly that.
        WriteFile(Dir("split") + tag + "clip.avi.002", TestBytes(500, 7));
        // One file cut into pieces, not an archive: joined.
        Add({Dir("split") + tag + "clip.avi.001", Dir("split") + tag + "clip.avi.002"}, consumed);

        // A volume set with its middle volume missing.
        const auto broken = WriteRar(Dir("damaged"), tag + "broken", {{tag + "broken.bin", TestBytes(2900, 8)}}, parts5);
        // 2900 bytes make three volumes, so [1] is the middle one. It is removed before Add()
        // reads the other two, and is listed in neither map.
        std::filesystem::remove(broken[1]);
        Add({broken[0], broken[2]}, kept);
    }

    // The trailing slash lets callers append a file name directly.
    std::string Dir(const std::string& sub) const { return monitor + "/" + sub + "/"; }

    // Takes a snapshot of the files as they are now, so it must be called before the program runs.
    // A path given twice keeps the later bytes.
    static void Add(const std::vector<std::string>& paths, std::map<std::string, std::string>& to)
    {
        for (const auto& path : paths)
            to[path] = ReadFile(path);
    }

    // The result lines of every set, as the program prints them.
    std::vector<std::string> Lines() const
    {
        // These are fragments to search for, not whole lines, and their order is not checked. The
        // broken set has to give its file error, its set error and its result.
        return {tag + "movie.part1.rar done: Done",
                tag + "show.rar done: Done",
                tag + "pics.rar done: Done",
                tag + "album.sfv: Passed Verification",
                tag + "album.sfv done: Done",
                tag + "clip.avi.001: Assuming .001 means split file set.",
                tag + "clip.avi.001 done: Done",
                tag + "broken.part1.rar: Error extracting " + tag + "broken.bin",
                tag + "broken.part1.rar: Could not extract RAR set",
                tag + "broken.part1.rar done: Can not extract"};
    }

    // Good sets: their volumes and lists went to the trash. Failed sets: nothing of them changed.
    void ExpectConsumedAndKept() const
    {
        // The trash lies below XDG_DATA_HOME, which must be set in the environment of the test. A
        // failed ASSERT leaves only this method, and it needs the method to return void.
        const char* data = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(data, nullptr);
        for (const auto& [path, bytes] : consumed) {
            EXPECT_FALSE(Exists(path)) << path;
            // The trash is flat: only the file name is kept, not the directory it came from. That
            // is why every name in the tree has to be unique, across sets as well as tests.
            const std::string trashed =
                std::string(data) + "/Trash/files/" + std::filesystem::path(path).filename().string();
            EXPECT_TRUE(Exists(trashed)) << trashed;
            // Comparing the bytes shows that the file in the trash is the one from this set and
            // that it was moved whole.
            EXPECT_EQ(ReadFile(trashed), bytes) << trashed;
        }
        for (const auto& [path, bytes] : kept)
            EXPECT_EQ(ReadFile(path), bytes) << path;
    }
};

TEST(Headless, ArchiveSetsAreExtractedIntoTheExtractionDirectory)
{
    ArchiveTree tree("e-");
    const std::string out = tree.work.File("extracted");
    // One extraction directory serves all sets, so the results end up side by side and only the
    // paths inside the archives make subdirectories.
    WriteFile(tree.work.File("q.conf"), "[General]\nExtractDir=" + out + "\n");
    const ProgramRun run = Quillet(tree.work, "--headless --once -m " + tree.monitor);

    EXPECT_EQ(run.status, 1) << "one set cannot be extracted";
    for (const std::string& line : tree.Lines())
        EXPECT_TRUE(Contains(run.output, line)) << line << "\n" << run.output;
    // The listed file that is no archive volume follows the extracted files, and the move is
    // announced with both full paths.
    EXPECT_TRUE(Contains(run.output, "e-album.sfv: Moving extra file " + tree.Dir("sfv") + "e-album.nfo to " + out +
                                         "/e-album.nfo"))
        << run.output;

    EXPECT_EQ(ReadFile(out + "/e-movie.mkv"), tree.movie);
    EXPECT_EQ(ReadFile(out + "/e-show.avi"), tree.show);
    EXPECT_EQ(ReadFile(out + "/e-pics/2020/a.jpg"), tree.photoA);
    EXPECT_EQ(ReadFile(out + "/e-pics/2021/b.jpg"), tree.photoB);
    EXPECT_EQ(ReadFile(out + "/e-album.flac"), tree.album);
    EXPECT_EQ(ReadFile(out + "/e-album.nfo"), "notes");
    // Together with the check above it this shows a move and not a copy.
    EXPECT_FALSE(Exists(tree.Dir("sfv") + "e-album.nfo"));
    EXPECT_EQ(ReadFile(out + "/e-clip.avi"), TestBytes(1000, 6) + TestBytes(500, 7));
    EXPECT_FALSE(Exists(out + "/e-broken.bin"));
    tree.ExpectConsumedAndKept();
}

TEST(Headless, ArchiveSetsAreExtractedBesideThemWithoutAnExtractionDirectory)
{
    // No settings are written, so the program runs on its defaults and each set's files come out
    // in the directory of its volumes. The tag differs from the other test's, as both look in the
    // same trash.
    ArchiveTree tree("b-");
    const ProgramRun run = Quillet(tree.work, "--headless --once -m " + tree.monitor);

    EXPECT_EQ(run.status, 1) << "one set cannot be extracted";
    for (const std::string& line : tree.Lines())
        EXPECT_TRUE(Contains(run.output, line)) << line << "\n" << run.output;
    // The message has two blanks after "Extracting"; the text must match exactly.
    EXPECT_TRUE(Contains(run.output, "b-movie.part1.rar: Extracting  " + tree.Dir("new") + "b-movie.mkv")) << run.output;

    EXPECT_EQ(ReadFile(tree.Dir("new") + "b-movie.mkv"), tree.movie);
    EXPECT_EQ(ReadFile(tree.Dir("old") + "b-show.avi"), tree.show);
    EXPECT_EQ(ReadFile(tree.Dir("single") + "b-pics/2020/a.jpg"), tree.photoA);
    EXPECT_EQ(ReadFile(tree.Dir("single") + "b-pics/2021/b.jpg"), tree.photoB);
    EXPECT_EQ(ReadFile(tree.Dir("sfv") + "b-album.flac"), tree.album);
    EXPECT_EQ(ReadFile(tree.Dir("sfv") + "b-album.nfo"), "notes") << "already beside the extracted files";
    // The joined file lies where its pieces were, and those are checked as gone to the trash in
    // the last call.
    EXPECT_EQ(ReadFile(tree.Dir("split") + "b-clip.avi"), TestBytes(1000, 6) + TestBytes(500, 7));
    EXPECT_FALSE(Exists(tree.Dir("damaged") + "b-broken.bin")) << "the partial file is removed";
    tree.ExpectConsumedAndKept();
}

} // namespace
} // namespace quillet::test
