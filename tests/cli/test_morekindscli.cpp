// SPDX-License-Identifier: GPL-3.0-or-later
// Archive kinds other software writes and the library reads, through the quillet program: each
// ends "Done" with its files, or with a line saying what was left out.
#include "support/archivewriter.h"
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

ProgramRun Quillet(const TempDir& work, const std::string& monitor, const std::string& config)
{
    WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\n" + config);
    return RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' timeout 60 " +
                      QUILLET_BINARY + " --headless --once -m " + monitor + " 2>&1 </dev/null");
}

TEST(MoreKindsCli, ZipxTarLz4PaddedZipAndEmptyArchivesEndDone)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    const std::vector<ArchiveFile> files = {{"movie.mkv", TestBytes(3000, 81)}, {"extras/info.txt", "info\n"}};
    struct Set {
        const char* folder;
        const char* name;
        std::string bytes;
        bool empty;
    };
    const Set sets[] = {
        {"zipx", "a.zipx", BuildArchive(files, ArchiveFormat::Zip), false},
        {"lz4", "a.tar.lz4", BuildArchive(files, ArchiveFormat::TarLz4), false},
        // A ZIP behind leading bytes, as self-extracting archives and some joiners leave them.
        {"padded", "p.zip", std::string(1000, 'J') + BuildArchive(files, ArchiveFormat::Zip), false},
        {"emptyzip", "e.zip", BuildArchive({}, ArchiveFormat::Zip), true},
        {"empty7z", "e.7z", BuildArchive({}, ArchiveFormat::SevenZip), true},
    };
    for (const Set& set : sets) {
        fs::create_directories(monitor + "/" + set.folder);
        WriteFile(monitor + "/" + set.folder + "/" + set.name, set.bytes);
    }

    const ProgramRun run = Quillet(work, monitor, "DeleteWhenDone=true\n");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        const std::string dir = monitor + "/" + set.folder + "/";
        EXPECT_TRUE(Contains(run.output, std::string(set.name) + " done: Done")) << run.output;
        EXPECT_FALSE(Exists(dir + set.name));
        if (set.empty) {
            EXPECT_TRUE(Contains(run.output, std::string(set.name) + ": The archive holds no files")) << run.output;
        } else {
            EXPECT_EQ(ReadFile(dir + "movie.mkv"), files[0].data);
            EXPECT_EQ(ReadFile(dir + "extras/info.txt"), files[1].data);
        }
    }
}

// A file with holes, one of them at its end, archived by GNU tar --sparse.
TEST(MoreKindsCli, AGnuSparseTarGivesTheFileWithItsHoles)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor);
    fs::create_directories(work.File("src"));
    const ProgramRun made = RunProgram("cd '" + work.File("src") + "' && printf head > f && truncate -s 300000 f && " +
                                       "printf tail >> f && truncate -s 600000 f && tar --sparse -cf '" + monitor +
                                       "/s.tar' f 2>&1");
    if (made.status != 0)
        GTEST_SKIP() << "no GNU tar: " << made.output;
    const ProgramRun run = Quillet(work, monitor, "");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "s.tar done: Done")) << run.output;
    EXPECT_TRUE(ReadFile(monitor + "/f") == ReadFile(work.File("src/f")));
}

// 7-Zip encrypts a link's target like a file's data: the link is left out with a line, the
// files are extracted, and the zip, the one place that link still exists, is kept.
TEST(MoreKindsCli, AnEncryptedZipWithALinkGivesItsFilesAndIsKept)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor);
    // As 7-Zip writes it: the target is the entry's (encrypted) data, the mode says link.
    const std::vector<ArchiveFile> files = {{"a.txt", "alpha"}, {"link", "a.txt"}, {"b.txt", "bravo"}};
    std::string zip = BuildArchive(files, ArchiveFormat::Zip, "sesame", ZipEncryption::Aes256);
    const auto central = zip.find(std::string("PK\x01\x02", 4) + "", zip.find("PK\x01\x02") + 1);
    ASSERT_NE(central, std::string::npos);
    ASSERT_EQ(zip.substr(central + 46, 4), "link");
    const std::uint32_t linkMode = 0120777u << 16;
    for (int i = 0; i < 4; ++i)
        zip[central + 38 + i] = static_cast<char>((linkMode >> (8 * i)) & 0xFF);
    WriteFile(monitor + "/z.zip", zip);
    WriteFile(work.File("passwords.txt"), "sesame\n");
    const ProgramRun run = Quillet(work, monitor, "PasswordFile=" + work.File("passwords.txt") + "\n");
    EXPECT_FALSE(Contains(run.output, "z.zip done: Done")) << run.output;
    EXPECT_TRUE(Contains(run.output, "z.zip: Not extracted (link or special file): link")) << run.output;
    EXPECT_TRUE(Contains(run.output, "z.zip: The archive is kept: an entry of it was not extracted")) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(monitor + "/b.txt"), "bravo");
    EXPECT_FALSE(fs::is_symlink(monitor + "/link"));
    EXPECT_EQ(ReadFile(monitor + "/z.zip"), zip);
}

// Info-ZIP's split archive: name.z01, name.z02, ..., name.zip, read in that order.
TEST(MoreKindsCli, ASpannedZipIsReadFromItsPiecesInOrder)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor);
    fs::create_directories(work.File("src"));
    const std::string movie = TestBytes(200000, 91);
    WriteFile(work.File("src/movie.mkv"), movie);
    WriteFile(work.File("src/info.txt"), "notes");
    const ProgramRun made = RunProgram("cd '" + work.File("src") + "' && zip -q -s 64k '" + monitor +
                                       "/v.zip' movie.mkv info.txt 2>&1");
    if (made.status != 0)
        GTEST_SKIP() << "no Info-ZIP: " << made.output;
    ASSERT_TRUE(Exists(monitor + "/v.z03"));
    const ProgramRun run = Quillet(work, monitor, "DeleteWhenDone=true\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "v.zip done: Done")) << run.output;
    EXPECT_TRUE(ReadFile(monitor + "/movie.mkv") == movie);
    EXPECT_EQ(ReadFile(monitor + "/info.txt"), "notes");
    for (const char* piece : {"v.z01", "v.z02", "v.z03", "v.zip"})
        EXPECT_FALSE(Exists(monitor + "/" + piece)) << piece;
}

} // namespace
} // namespace quillet::test
