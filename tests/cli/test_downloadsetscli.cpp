// SPDX-License-Identifier: GPL-3.0-or-later
// Sets as real downloads bring them, through the quillet program: an incomplete volume set is
// tried once per pass, and sets named as other software names them end without false failures.
#include "support/archivewriter.h"
#include "support/corpus.h"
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

namespace fs = std::filesystem;

// Runs the quillet program once over directories that the tests build, and judges it by exit
// status, printed lines and the files left on disk. Each test fills a temporary directory with
// sets, damages or leaves out part of them, and then calls Quillet(), which returns the status
// with stdout and stderr joined. Settings must be in q.conf before that call, because Quillet()
// writes a bare one only when none is there. The monitor path goes into the shell command
// unquoted, so it must hold no blanks or shell characters.
ProgramRun Quillet(const TempDir& work, const std::string& monitor)
{
    if (!Exists(work.File("q.conf")))
        WriteFile(work.File("q.conf"), "[General]\n");
    return RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' timeout 60 " +
                      QUILLET_BINARY + " --headless --once -m " + monitor + " 2>&1 </dev/null");
}

// Matches do not overlap, since each search starts behind the last hit: "aa" is found twice in
// "aaaa". `what` must not be empty, or the search would find the same place for ever.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// Every name below `dir` that carries a " (n)" copy number.
std::vector<std::string> NumberedCopies(const std::string& dir)
{
    std::vector<std::string> copies;
    // The walk covers subdirectories, and a missing `dir` makes the iterator throw. The test is
    // for the first copy number, " (1)", and looks at the last path component alone, so a numbered
    // directory is reported too.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (Contains(entry.path().filename().string(), " (1)"))
            copies.push_back(entry.path().string());
    return copies;
}

// `toDir` must end in a slash, as the name is simply appended. An empty `as` keeps the corpus
// name. copy_file throws when the target is already there.
void CopyCorpus(const std::string& name, const std::string& toDir, const std::string& as = "")
{
    fs::copy_file(CorpusDir("rar") + "/" + name, toDir + (as.empty() ? name : as));
    // The copy takes over the mode of its source, so a read-only corpus would give read-only
    // volumes; owner read and write are added to what is there.
    fs::permissions(toDir + (as.empty() ? name : as), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
}

TEST(DownloadSetsCli, AnIncompleteVolumeSetIsTriedOnceInAPass)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    const std::vector<ArchiveFile> files = {{"movie.mkv", TestBytes(6000, 7)}};

    // Old-style RAR volumes with .r03 missing.
    fs::create_directories(monitor + "/old");
    RarOptions old;
    old.naming = RarNaming::OldStyle;
    old.dataPerVolume = 1000;
    const auto oldVolumes = WriteRar(monitor + "/old/", "show", {{"show.mkv", TestBytes(5500, 3)}}, old);
    // 5500 bytes at 1000 per volume need at least six volumes, show.rar and .r00 to .r04. That
    // puts .r03 inside the set with a volume behind it, so the gap is a real one and not just an
    // early end.
    ASSERT_GE(oldVolumes.size(), 6u);
    fs::remove(monitor + "/old/show.r03");

    // A split 7z whose last piece is missing.
    fs::create_directories(monitor + "/seven");
    const std::string seven = BuildArchive({{"movie.mkv", TestBytes(20000, 9)}}, ArchiveFormat::SevenZip);
    // The + 1 rounds the piece size up so that there are never more than five pieces. For 20003
    // bytes it gives 4001, four full pieces and one of 3999; plain division would give 4000 and a
    // sixth piece of 3 bytes.
    const auto pieces = WritePieces(monitor + "/seven/", "movie.7z", seven, seven.size() / 5 + 1);
    fs::remove(pieces.back());

    // A RAR 5 set made by the reference archiver, volume 4 of 8 missing.
    const bool corpus = HaveCorpus("rar");
    // The prefix ends in the padding zero, so adding 1 to 8 gives part01 to part08. The same
    // prefix with "1.rar" is later the key of the set.
    const std::string rar5 = "test_read_format_rar5_multiarchive.part0";
    // The corpus is optional: without it this set is neither built nor expected, and the other two
    // are still tested.
    if (corpus) {
        fs::create_directories(monitor + "/rar5");
        for (int i = 1; i <= 8; ++i)
            if (i != 4)
                CopyCorpus(rar5 + std::to_string(i) + ".rar", monitor + "/rar5/");
    }

    const ProgramRun run = Quillet(work, monitor);
    EXPECT_EQ(run.status, 1) << run.output;
    std::vector<std::string> keys = {"show.rar", "movie.7z.001"};
    if (corpus)
        keys.push_back(rar5 + "1.rar");
    // A set is reported under its first volume. One result line and one [Verifying] state for each
    // key show that the remaining volumes did not start the same set again.
    for (const std::string& key : keys) {
        EXPECT_EQ(Count(run.output, key + " done: "), 1) << key << "\n" << run.output;
        EXPECT_EQ(Count(run.output, key + " [Verifying]"), 1) << key;
    }
    EXPECT_EQ(NumberedCopies(monitor), std::vector<std::string>{});
    // Nothing of the incomplete sets is deleted.
    for (const std::string& path : oldVolumes)
        EXPECT_TRUE(Contains(path, ".r03") || Exists(path)) << path;
}

TEST(DownloadSetsCli, SetsNamedAsOtherSoftwareNamesThemEndWithoutFalseFailures)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    // Written before Quillet() runs, which would otherwise put a bare file here. With deletion on
    // and the recycle bin off, a finished set should leave nothing but its contents.
    WriteFile(work.File("q.conf"), "[General]\nDeleteWhenDone=true\nUseRecycleBin=false\n");

    // Recovery files named .PAR2, protecting a RAR set of which one volume is damaged.
    const std::string upper = monitor + "/upper/";
    fs::create_directories(upper);
    const std::string movie = TestBytes(9000, 21);
    RarOptions parts;
    parts.dataPerVolume = 3000;
    std::vector<Par2Input> inputs;
    // The volumes are read back from disk while still intact, so the recovery set describes the
    // good bytes. The damage further down has to come after this loop.
    for (const std::string& volume : WriteRar(upper, "movie", {{"movie.mkv", movie}}, parts))
        inputs.push_back(InputFromFile(upper, fs::path(volume).filename().string()));
    Par2Options options;
    options.sliceSize = 1024;
    options.recoveryBlocks = 6;
    Par2Set set = BuildPar2Set("movie", inputs, options);
    // Swaps the last four characters only, so "movie.par2" becomes "movie.PAR2" and any volume
    // part before the extension stays as it was. It must happen before the files are written.
    for (Par2File& file : set.outputs)
        file.name = file.name.substr(0, file.name.size() - 4) + "PAR2";
    WritePar2Files(upper, set);
    // The inverted bytes all lie in the first 1024-byte slice of the volume, so one of the six
    // recovery blocks is enough for the repair.
    InvertBytes(upper + "movie.part2.rar", 100, 10);

    // RAR volumes numbered without zero padding, .part1 ... .part10, made by the archiver.
    const bool corpus = HaveCorpus("rar");
    const std::string unpadded = monitor + "/unpadded/";
    if (corpus) {
        fs::create_directories(unpadded);
        // The corpus pads its numbers and the copies do not: part01 is copied as u.part1.rar and
        // part10 as u.part10.rar. By plain text order u.part10 would come before u.part2.
        for (int i = 1; i <= 10; ++i)
            CopyCorpus("test_rar_multivolume_uncompressed_files.part" + std::string(i < 10 ? "0" : "") +
                           std::to_string(i) + ".rar",
                       unpadded, "u.part" + std::to_string(i) + ".rar");
    }

    const ProgramRun run = Quillet(work, monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(Contains(run.output, "[Missing]")) << run.output;
    // The recovery set and the RAR volumes it protects count as one set with one result line. The
    // unpadded set adds the second.
    EXPECT_EQ(Count(run.output, " done: "), corpus ? 2 : 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "movie.PAR2 done: Done")) << run.output;
    EXPECT_TRUE(ReadFile(upper + "movie.mkv") == movie);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(upper))
        left.push_back(entry.path().filename().string());
    // Comparing the whole directory listing, rather than single names, also catches a leftover
    // volume, recovery file or backup.
    EXPECT_EQ(left, std::vector<std::string>{"movie.mkv"});
    if (corpus) {
        EXPECT_TRUE(Contains(run.output, "u.part1.rar done: Done")) << run.output;
        EXPECT_EQ(fs::file_size(unpadded + "testdir/testsubdir/LibarchiveAddingTest2.html"), 20111u);
        EXPECT_FALSE(Exists(unpadded + "u.part10.rar"));
    }
}

TEST(DownloadSetsCli, PiecesOfAPlainFileAreJoinedWithoutAChecksumList)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    WriteFile(work.File("q.conf"), "[General]\nDeleteWhenDone=true\nUseRecycleBin=false\n");
    const std::string movie = TestBytes(250000, 5);
    fs::create_directories(monitor + "/whole");
    fs::create_directories(monitor + "/gap");
    const auto pieces = WritePieces(monitor + "/whole/", "movie.mkv", movie, 100000);
    // 250000 bytes cut at 100000 give pieces of 100000, 100000 and 50000 bytes. The clip is cut
    // the same way, which is what makes cut[1] its middle piece and cut[2] its last.
    ASSERT_EQ(pieces.size(), 3u);
    // Pieces after a gap: joining what comes before it would make a wrong file.
    const auto cut = WritePieces(monitor + "/gap/", "clip.mkv", TestBytes(250000, 6), 100000);
    fs::remove(cut[1]);

    const ProgramRun run = Quillet(work, monitor);
    // The gap set alone accounts for the failure status; the whole set is checked by its own
    // result line and its joined contents.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "movie.mkv.001 done: Done")) << run.output;
    EXPECT_TRUE(ReadFile(monitor + "/whole/movie.mkv") == movie);
    for (const std::string& piece : pieces)
        EXPECT_FALSE(Exists(piece)) << piece;
    EXPECT_TRUE(Contains(run.output, "clip.mkv.001: Piece " + monitor + "/gap/clip.mkv.002 is missing"))
        << run.output;
    EXPECT_TRUE(Contains(run.output, "clip.mkv.001 done: Can not extract")) << run.output;
    EXPECT_FALSE(Exists(monitor + "/gap/clip.mkv"));
    // Deletion is switched on, yet the pieces of a set that failed have to stay.
    EXPECT_TRUE(Exists(cut[0]) && Exists(cut[2]));
}

// A name that is not valid UTF-8.
bool NotUtf8(const std::string& name)
{
    // Each turn handles one character: the lead byte tells how many bytes must follow, and `i`
    // then jumps behind them. An empty name is valid.
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Lead bytes below 0x80 stand alone, and 110x, 1110 and 11110 patterns ask for one, two or
        // three more bytes. The 9 marks a byte that cannot start a character, such as a stray
        // continuation byte.
        const std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        // True when the sequence would run past the end. In "Caf\xe9" the byte at index 3 asks for
        // two more, and 3 + 2 >= 4 ends the check before anything beyond the name is read. For a
        // single byte the added 1 keeps the condition false.
        if (extra == 9 || i + extra >= name.size() + (extra ? 0 : 1))
            return true;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80)
                return true;
        i += extra + 1;
    }
    return false;
}

TEST(DownloadSetsCli, NamesStoredInAWindowsCodePageAreTheFilesNamedInUtf8)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor);
    const std::string dir = monitor + "/";
    struct File {
        std::string stored;  // as the set stores it
        std::string unicode; // the Unicode name packet, when the creator wrote one
        std::string onDisk;  // UTF-8
        bool damaged;
        bool missing;
    };
    // The first literal is split because a hex escape takes in every hex digit after it, so the
    // "e" would otherwise become part of \xdf. The plain "?" name can be resolved only through its
    // Unicode packet.
    const File files[] = {
        {"Gr\xf6\xdf" "e.bin", "", "Größe.bin", false, false},         // Latin-1, intact
        {"Caf\xe9 \x80.mkv", "", "Café €.mkv", true, false},       // CP1252, damaged
        {"Ni\xf1o.txt", "", "Niño.txt", false, true},               // missing: made under UTF-8
        {"??.nfo", "日本.nfo", "日本.nfo", true, false},              // the Unicode packet's name
    };
    std::vector<Par2Input> inputs;
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        // Size and seed both change with the index, giving 5000, 6000, 7000 and 8000 bytes of
        // different data, so that no file can pass for another.
        contents.push_back(TestBytes(5000 + 1000 * i, static_cast<std::uint32_t>(60 + i)));
        inputs.push_back({files[i].stored, contents.back(), true, files[i].unicode});
    }
    Par2Options options;
    options.sliceSize = 1024;
    // The missing 7000-byte file takes 7 slices of 1024. Bytes 1500 to 2199 touch 2 slices in each
    // of the two damaged files, so 11 of the 16 blocks are needed.
    options.recoveryBlocks = 16;
    // The set is built from memory and under the stored names, while the files below are written
    // under their UTF-8 names. Matching the two is left to the program.
    WritePar2Files(dir, BuildPar2Set("names", inputs, options));
    for (std::size_t i = 0; i < std::size(files); ++i) {
        if (files[i].missing)
            continue;
        WriteFile(dir + files[i].onDisk, contents[i]);
        if (files[i].damaged)
            InvertBytes(dir + files[i].onDisk, 1500, 700);
    }

    const ProgramRun run = Quillet(work, monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, " done: Done"), 1) << run.output;
    // Together with the count above this says that there is exactly one result and that it is
    // Done.
    EXPECT_EQ(Count(run.output, " done: "), 1) << run.output;
    // Includes the file that was never written, which must now exist under its UTF-8 name.
    for (std::size_t i = 0; i < std::size(files); ++i)
        EXPECT_TRUE(ReadFile(dir + files[i].onDisk) == contents[i]) << files[i].onDisk;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(NotUtf8(name)) << name;
        EXPECT_FALSE(name.ends_with(".1")) << "no backup is left: " << name;
    }
}

} // namespace
} // namespace quillet::test
