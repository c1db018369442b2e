// SPDX-License-Identifier: GPL-3.0-or-later
// Stored modification times and permission bits come back with the extracted files and folders,
// through the quillet program: RAR sets made by the archiver, ZIP, 7z and tar from our writer.
#include "support/archivewriter.h"
#include "support/corpus.h"
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

struct Stored {
    std::string path;
    unsigned mode; // permission bits as they should be on disk
    std::int64_t modified;
};

void ExpectStored(const std::string& dir, const std::vector<Stored>& expected)
{
    for (const Stored& s : expected) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir + s.path).c_str(), &st), 0) << dir + s.path;
        EXPECT_EQ(st.st_mode & 07777, s.mode) << s.path;
        EXPECT_EQ(st.st_mtim.tv_sec, s.modified) << s.path;
    }
}

TEST(AttributesCli, TimesAndPermissionBitsAreRestoredMaskedByTheUmask)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    WriteFile(work.File("q.conf"), "[General]\n");
    const std::vector<ArchiveFile> files = {
        {"bin", "", true, 0750, 1400000000},
        {"bin/run.sh", "#!/bin/sh\n", false, 0755, 1600000000},
        {"bin/all.sh", "#!/bin/sh\n", false, 0777, 1600000002},
        {"bin/setuid", "x", false, 04755, 1600000004},
        {"notes.txt", "private", false, 0600, 1500000000},
    };
    // Under umask 027: group loses write, others lose everything; setuid never comes back.
    const std::vector<Stored> expected = {
        {"bin", 0750, 1400000000},       {"bin/run.sh", 0750, 1600000000}, {"bin/all.sh", 0750, 1600000002},
        {"bin/setuid", 0750, 1600000004}, {"notes.txt", 0600, 1500000000},
    };
    const struct {
        const char* folder;
        const char* name;
        ArchiveFormat format;
    } kinds[] = {{"zip", "a.zip", ArchiveFormat::Zip},
                 {"seven", "a.7z", ArchiveFormat::SevenZip},
                 {"tar", "a.tar", ArchiveFormat::Tar},
                 {"tgz", "a.tar.gz", ArchiveFormat::TarGz}};
    for (const auto& kind : kinds) {
        fs::create_directories(monitor + "/" + kind.folder);
        WriteFile(monitor + "/" + kind.folder + "/" + kind.name, BuildArchive(files, kind.format));
    }
    // A folder of the user's where the archive has one keeps its own bits.
    fs::create_directories(monitor + "/own/bin");
    fs::permissions(monitor + "/own/bin", fs::perms(0705));
    WriteFile(monitor + "/own/own.tar", BuildArchive(files, ArchiveFormat::Tar));
    const bool corpus = HaveCorpus("rar");
    if (corpus) {
        fs::create_directories(monitor + "/rar4");
        fs::copy_file(CorpusDir("rar") + "/test_read_format_rar.rar", monitor + "/rar4/r.rar");
        fs::create_directories(monitor + "/attr");
        fs::copy_file(CorpusDir("rar") + "/test_read_format_rar5_fileattr.rar", monitor + "/attr/f.rar");
        fs::create_directories(monitor + "/exec");
        for (int i = 1; i <= 8; ++i)
            fs::copy_file(CorpusDir("rar") + "/test_read_format_rar5_multiarchive.part0" + std::to_string(i) + ".rar",
                          monitor + "/exec/m.part0" + std::to_string(i) + ".rar");
    }

    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && umask 027 && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 60 " + QUILLET_BINARY + " --headless --once -m " + monitor +
                                      " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.folder);
        ExpectStored(monitor + "/" + kind.folder + "/", expected);
    }
    ExpectStored(monitor + "/own/", {{"bin/run.sh", 0750, 1600000000}});
    EXPECT_EQ(fs::status(monitor + "/own/bin").permissions(), fs::perms(0705));
    if (corpus) {
        // RAR 4 from a Unix host: files, a folder with a file, an empty folder.
        ExpectStored(monitor + "/rar4/", {{"test.txt", 0640, 1309100026},
                                          {"testdir/test.txt", 0640, 1309100347},
                                          {"testdir", 0750, 1309100347},
                                          {"testemptydir", 0750, 1308691739}});
        // RAR 5 from Windows: read-only files stay read-only; a folder stays usable by its owner.
        ExpectStored(monitor + "/attr/", {{"readonly.txt", 0440, 1557433395},
                                          {"hidden.txt", 0640, 1557433407},
                                          {"dir_readonly", 0750, 1557433422}});
        // An executable spread over eight volumes.
        ExpectStored(monitor + "/exec/home/antek/temp/build/unrar5/libarchive/bin/",
                     {{"bsdcat_test", 0750, 1537934504}});
    }
}

} // namespace
} // namespace quillet::test
