// SPDX-License-Identifier: GPL-3.0-or-later
// ZIP, 7z and tar sets through the quillet program: found by the scan as archive sets, extracted
// (a ZIP's password from the password file), their archives deleted; a split 7z read from its
// pieces, a ZIP inside a RAR set extracted once more, and an encrypted 7z that no CRC can confirm a
// password for left alone with a line that says why.
#include "support/archivewriter.h"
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

// Runs the program once over a monitor directory holding one set per folder, then judges it by
// exit status, output and the files left on disk. Most sets pack the same two files, so one loop
// can check their contents whatever the format. Paths of archives that should vanish are gathered
// while the sets are written; the sealed 7z stays out of that list because it must survive.
bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

TEST(ArchiveKindsCli, EveryKindIsExtractedAndCleanedUpAndAnUnconfirmable7zIsExplained)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    const std::vector<ArchiveFile> files = {{"movie.mkv", TestBytes(3000, 51)}, {"extras/info.txt", "info\n"}};
    const struct {
        const char* folder;
        const char* fileName; // the set's first volume
        std::string bytes;
        // Zero keeps the archive in one file; otherwise this is the number of pieces wanted.
        std::size_t pieces;
    } sets[] = {
        {"plain", "p.zip", BuildArchive(files, ArchiveFormat::Zip), 0},
        {"locked", "l.zip", BuildArchive(files, ArchiveFormat::Zip, "sesame", ZipEncryption::Traditional), 0},
        {"aes", "a.zip", BuildArchive(files, ArchiveFormat::Zip, "sesame", ZipEncryption::Aes256), 0},
        {"seven", "s.7z", BuildArchive(files, ArchiveFormat::SevenZip), 0},
        {"tgz", "t.tar.gz", BuildArchive(files, ArchiveFormat::TarGz), 0},
        {"split", "v.7z", BuildArchive(files, ArchiveFormat::SevenZip), 3},
    };
    std::vector<std::string> archives;
    for (const auto& set : sets) {
        std::filesystem::create_directories(monitor + "/" + set.folder);
        // Rounds up so that no extra piece appears: 3100 bytes in 3 pieces gives 1034, 1034 and
        // 1032, where rounding down to 1033 would leave a fourth piece of one byte.
        const std::size_t pieceSize = set.pieces ? (set.bytes.size() + set.pieces - 1) / set.pieces : 0;
        for (const auto& path : WritePieces(monitor + "/" + set.folder + "/", set.fileName, set.bytes, pieceSize))
            archives.push_back(path);
    }
    std::filesystem::create_directories(monitor + "/nested");
    RarOptions volumes;
    volumes.dataPerVolume = 1000; // the last volume under 512 bytes
    for (const auto& path : WriteRar(monitor + "/nested/", "n",
                                     {{"inner.zip", BuildArchive(files, ArchiveFormat::Zip)}, {"readme.txt", "r"}},
                                     volumes))
        archives.push_back(path);
    std::filesystem::create_directories(monitor + "/sealed");
    // Kept in memory so the file on disk can be compared with it byte for byte after the run.
    const std::string sealed = BuildEncrypted7z("secret.mkv", 500);
    WriteFile(monitor + "/sealed/e.7z", sealed);

    WriteFile(work.File("passwords.txt"), "sesame\n");
    WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + work.File("passwords.txt") + "\n");
    // Input comes from /dev/null so nothing can wait for an answer, and timeout ends a hung run
    // with a status other than the one expected. Error output is merged in, so the line checks see
    // both streams.
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 60 " + QUILLET_BINARY + " --headless --once -debug -m " + monitor +
                                      " 2>&1 </dev/null");

    EXPECT_EQ(run.status, 1) << "one set cannot be extracted\n" << run.output;
    // Sets in several files are reported under their first one, hence v.7z.001 and n.part1.rar.
    for (const char* line : {"p.zip done: Done", "l.zip done: Done", "a.zip done: Done", "s.7z done: Done",
                             "t.tar.gz done: Done", "v.7z.001 done: Done", "n.part1.rar done: Done",
                             "e.7z: The archive holds no checksum to confirm the password", "e.7z done: Can not extract"})
        EXPECT_TRUE(Contains(run.output, line)) << line << "\n" << run.output;
    // For the nested folder these files can only come from the ZIP inside the RAR set, which
    // proves the second extraction; sealed is left out because it yields nothing.
    for (const char* folder : {"plain", "locked", "aes", "seven", "tgz", "split", "nested"}) {
        SCOPED_TRACE(folder);
        const std::string dir = monitor + "/" + folder + "/";
        EXPECT_EQ(ReadFile(dir + "movie.mkv"), files[0].data);
        EXPECT_EQ(ReadFile(dir + "extras/info.txt"), files[1].data);
    }
    EXPECT_EQ(ReadFile(monitor + "/nested/readme.txt"), "r");
    // The inner ZIP is only an intermediate result and must be gone once its own files are out.
    EXPECT_FALSE(Exists(monitor + "/nested/inner.zip"));
    for (const auto& path : archives)
        EXPECT_FALSE(Exists(path)) << path;
    // A set that fails must keep its archive unchanged and leave no output file behind.
    EXPECT_EQ(ReadFile(monitor + "/sealed/e.7z"), sealed);
    EXPECT_FALSE(Exists(monitor + "/sealed/secret.mkv"));
    // The password opened two of the sets, yet it must not show up in the log, even with -debug
    // given.
    EXPECT_FALSE(Contains(ReadFile(work.File("Quillet.log")), "sesame"));
}

} // namespace
} // namespace quillet::test
