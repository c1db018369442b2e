// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged, incomplete and hostile downloads through the quillet program: none may end "Done", none
// may lose its files, and nothing that is not a regular file may hold a pass.
#include "checksum/crc32.h"
#include "support/archivewriter.h"
#include "support/par1writer.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/sevenzipmaker.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

ProgramRun Quillet(const TempDir& work, const std::string& args, const std::string& config = "")
{
    return RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + (config.empty() ? work.File("q.conf") : config) +
                      "' timeout 30 " + QUILLET_BINARY + " " + args + " 2>&1 </dev/null");
}

std::string Flipped(std::string bytes, std::size_t at)
{
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x5A);
    return bytes;
}

const std::vector<ArchiveFile> kFiles = {{"movie.mkv", TestBytes(3000, 61)}, {"info.txt", "info\n"}};

// Each archive is damaged or incomplete: the set fails, keeps its archive, and says why.
TEST(DamagedSets, AnArchiveThatIsCutOrFailsItsStreamCheckIsNotDone)
{
    const std::string tar = BuildArchive(kFiles, ArchiveFormat::Tar);
    const std::string tgz = BuildArchive(kFiles, ArchiveFormat::TarGz);
    const std::string zip = BuildArchive(kFiles, ArchiveFormat::Zip);
    const std::string sevenZip = BuildArchive(kFiles, ArchiveFormat::SevenZip);
    // The first member of the tar: its header and its data padded to whole blocks.
    const std::size_t firstMember = 512 + (kFiles[0].data.size() + 511) / 512 * 512;
    const struct {
        const char* label;
        const char* name;
        std::string bytes;
        const char* kind; // the failure line names it
    } cases[] = {
        {"tar cut at a member boundary", "cut.tar", tar.substr(0, firstMember), "tar"},
        {"tar cut after its last member", "last.tar", tar.substr(0, firstMember + 1024), "tar"},
        {"gzip CRC wrong", "crc.tar.gz", Flipped(tgz, tgz.size() - 8), "tar"},
        {"gzip length wrong", "length.tar.gz", Flipped(tgz, tgz.size() - 2), "tar"},
        {"gzip trailer cut", "trailer.tar.gz", tgz.substr(0, tgz.size() - 4), "tar"},
        {"zip without its central directory", "cut.zip", zip.substr(0, zip.find("PK\x01\x02")), "ZIP"},
        {"7z without its end header", "cut.7z", sevenZip.substr(0, sevenZip.size() - 20), "7z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        const std::string monitor = work.File("dl");
        std::filesystem::create_directories(monitor);
        WriteFile(monitor + "/" + c.name, c.bytes);
        WriteFile(work.File("q.conf"), "[General]\n");
        const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_FALSE(Contains(run.output, std::string(c.name) + " done: Done")) << run.output;
        EXPECT_TRUE(Contains(run.output, std::string("Could not extract the ") + c.kind + " archive")) << run.output;
        EXPECT_TRUE(ReadFile(monitor + "/" + c.name) == c.bytes) << "the archive is kept";
    }
}

// An archive inside the set's archive that cannot be extracted: the set says so and keeps it.
TEST(DamagedSets, ANestedArchiveThatFailsFailsTheSetAndIsKept)
{
    const std::string zip = BuildArchive(kFiles, ArchiveFormat::Zip);
    const std::string lockedZip = BuildArchive(kFiles, ArchiveFormat::Zip, "sesame", ZipEncryption::Aes256);
    const struct {
        const char* label;
        std::string inner;
    } cases[] = {
        {"damaged", Flipped(zip, 200)},
        {"encrypted without a password", lockedZip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        const std::string monitor = work.File("dl");
        std::filesystem::create_directories(monitor);
        WriteRar(monitor + "/", "n", {{"inner.zip", c.inner}, {"readme.txt", "r"}}, {});
        WriteFile(work.File("q.conf"), "[General]\n");
        const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(Contains(run.output, "Could not extract nested archive")) << run.output;
        EXPECT_FALSE(Contains(run.output, "n.rar done: Done")) << run.output;
        EXPECT_TRUE(Exists(monitor + "/inner.zip") && ReadFile(monitor + "/inner.zip") == c.inner) << "kept";
        EXPECT_EQ(ReadFile(monitor + "/readme.txt"), "r");
    }
}

// Traditional ZIP encryption checks a password by one byte, so about one wrong password in 256
// passes it and fails only at the CRC: the candidates after it must still be tried.
TEST(DamagedSets, AWrongZipPasswordThatPassesTheQuickCheckMovesOnToTheNext)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    const std::string zip = BuildArchive(kFiles, ArchiveFormat::Zip, "right one", ZipEncryption::Traditional);
    WriteFile(monitor + "/locked.zip", zip);
    std::string passwords;
    for (int i = 0; i < 1500; ++i)
        passwords += "wrong " + std::to_string(i) + "\n";
    WriteFile(work.File("passwords.txt"), passwords + "right one\n");
    WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + work.File("passwords.txt") + "\n");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "locked.zip done: Done")) << run.output;
    EXPECT_TRUE(ReadFile(monitor + "/movie.mkv") == kFiles[0].data);
    EXPECT_EQ(ReadFile(monitor + "/info.txt"), kFiles[1].data);
}

// FIFOs named like set files, a FIFO as the password file and as the settings file: the pass ends,
// and each says in a line what is wrong.
TEST(DamagedSets, AFifoNeverHoldsAPass)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    for (const char* name : {"evil.zip", "evil.sfv", "evil.rar", "evil.7z.001", "other.001", "evil.tar.gz",
                             "evil.par2", "evil.md5"})
        ASSERT_EQ(::mkfifo((monitor + "/" + name).c_str(), 0600), 0) << name;
    WriteFile(monitor + "/locked.zip", BuildArchive(kFiles, ArchiveFormat::Zip, "sesame"));
    ASSERT_EQ(::mkfifo(work.File("passwords.fifo").c_str(), 0600), 0);
    WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + work.File("passwords.fifo") + "\n");

    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "locked.zip done:")) << run.output;
    EXPECT_TRUE(Contains(run.output, "passwords.fifo")) << run.output;

    const ProgramRun check = Quillet(work, "--check " + monitor + "/evil.sfv");
    EXPECT_EQ(check.status, 3) << check.output;
    EXPECT_TRUE(Contains(check.output, "evil.sfv is not a regular file")) << check.output;

    ASSERT_EQ(::mkfifo(work.File("settings.fifo").c_str(), 0600), 0);
    // The settings say what is wrong with them, and -m still names the directory to work in.
    const ProgramRun settings = Quillet(work, "--headless --once -m " + monitor, work.File("settings.fifo"));
    EXPECT_EQ(settings.status, 1) << settings.output;
    EXPECT_TRUE(Contains(settings.output, "settings.fifo\" is not a regular file")) << settings.output;
    EXPECT_TRUE(Contains(settings.output, "locked.zip done:")) << settings.output;
    std::filesystem::create_directories(work.File("settings.dir"));
    const ProgramRun dirSettings = Quillet(work, "--headless --once -m " + monitor, work.File("settings.dir"));
    EXPECT_TRUE(Contains(dirSettings.output, "settings.dir\" is a directory")) << dirSettings.output;
    EXPECT_FALSE(Contains(dirSettings.output, "Invalid directory")) << dirSettings.output;
}

// A settings file its user may not read, or may not create: the line names it and says why, and -m
// still names the directory to work in. Root reads anything, so the program runs as another user.
TEST(DamagedSets, AnUnusableSettingsFileIsNamedAndMStillWorks)
{
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "running the program as another user needs root and setpriv";
    constexpr uid_t kNobody = 65534;
    // The test run's own temporary directory is closed to other users.
    struct SharedDir {
        std::string path = "/tmp/quillet-other-user-XXXXXX";
        SharedDir() { EXPECT_NE(::mkdtemp(path.data()), nullptr); }
        ~SharedDir() { std::filesystem::remove_all(path); }
        std::string File(const std::string& name) const { return path + "/" + name; }
    } work;
    ASSERT_EQ(::chmod(work.path.c_str(), 0755), 0);
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    ASSERT_EQ(::chown(monitor.c_str(), kNobody, kNobody), 0);
    // All of them root's, not nobody's.
    const std::string settings = "[General]\nMonitorDir=/nowhere\n";
    WriteFile(work.File("q.conf"), settings);
    ASSERT_EQ(::chmod(work.File("q.conf").c_str(), 0600), 0);
    std::filesystem::create_directories(work.File("closed"));
    ASSERT_EQ(::chmod(work.File("closed").c_str(), 0555), 0);
    WriteFile(work.File("plain"), "");
    const struct {
        const char* label;
        const char* config;
        const char* line;
    } cases[] = {
        {"unreadable", "q.conf", "q.conf\" cannot be read and written: Permission denied"},
        {"in a directory closed to us", "closed/q.conf", "closed/q.conf\" cannot be created: Permission denied"},
        {"below a plain file", "plain/q.conf", "plain/q.conf\" cannot be read: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(monitor + "/good.zip", BuildArchive(kFiles, ArchiveFormat::Zip));
        ASSERT_EQ(::chown((monitor + "/good.zip").c_str(), kNobody, kNobody), 0);
        const ProgramRun run = RunProgram("cd '" + monitor + "' && HOME='" + monitor + "' QUILLET_CONFIG='" +
                                          work.File(c.config) + "' timeout 30 setpriv --reuid=" +
                                          std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
                                          " --clear-groups " + QUILLET_BINARY + " --headless --once -m " +
                                          monitor + " 2>&1 </dev/null");
        EXPECT_TRUE(Contains(run.output, c.line)) << run.output;
        EXPECT_FALSE(Contains(run.output, "Invalid directory")) << run.output;
        EXPECT_TRUE(Contains(run.output, "good.zip done: Done")) << run.output;
    }
    EXPECT_EQ(ReadFile(work.File("q.conf")), settings);
}

// A password file that is a device, a directory or far too large is not read whole (or at all): the
// set says which file and why, and a long line is no password.
TEST(DamagedSets, APasswordFileIsBoundedAndItsTroubleNamed)
{
    TempDir work;
    const std::string big = work.File("big.txt");
    WriteFile(big, std::string(5 * 1024 * 1024, 'x'));
    const std::string longLine = work.File("long.txt");
    WriteFile(longLine, std::string(2000, 'y') + "\nsesame\n");
    std::filesystem::create_directories(work.File("dir.txt"));
    const struct {
        const char* path;
        const char* says;
        int status;
    } cases[] = {
        {"/dev/zero", "is not a regular file", 1},
        {"dir.txt", "is a directory", 1},
        {"big.txt", "is larger than 4 MiB", 1},
        {"long.txt", "has 1 line(s) longer than 1 KiB", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path[0] == '/' ? std::string(c.path) : work.File(c.path);
        const std::string monitor = work.File("dl");
        std::filesystem::remove_all(monitor);
        std::filesystem::create_directories(monitor);
        WriteFile(monitor + "/locked.zip", BuildArchive(kFiles, ArchiveFormat::Zip, "sesame"));
        WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + path + "\n");
        const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(Contains(run.output, "Password file \"" + path + "\" " + c.says)) << run.output;
    }
}

// Split pieces .001 .002 .004 in an SFV list: no join, nothing deleted, a line that names the gap.
TEST(DamagedSets, SplitPiecesWithAGapAreNotJoined)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    std::string list;
    std::vector<std::pair<std::string, std::string>> pieces = {
        {"movie.mkv.001", TestBytes(1000, 71)}, {"movie.mkv.002", TestBytes(1000, 72)}, {"movie.mkv.004", "end"}};
    for (const auto& [name, bytes] : pieces) {
        WriteFile(monitor + "/" + name, bytes);
        char crc[16];
        std::snprintf(crc, sizeof crc, " %08X\n", Crc32(bytes.data(), bytes.size()));
        list += name + crc;
    }
    WriteFile(monitor + "/movie.sfv", list);
    WriteFile(work.File("q.conf"), "[General]\n");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "Piece movie.mkv.003 is missing")) << run.output;
    EXPECT_FALSE(Contains(run.output, "movie.sfv done: Done")) << run.output;
    EXPECT_FALSE(Exists(monitor + "/movie.mkv"));
    for (const auto& [name, bytes] : pieces)
        EXPECT_TRUE(ReadFile(monitor + "/" + name) == bytes) << name;
    EXPECT_EQ(ReadFile(monitor + "/movie.sfv"), list);
}

// The monitor directory away when a pass starts: restarts and the watcher try again, and a set put
// there once it is back is processed.
TEST(DamagedSets, AMonitorDirectoryThatComesBackIsProcessed)
{
    const struct {
        const char* label;
        const char* settings;
        const char* mode;
    } cases[] = {
        {"restart", "RestartDelay=1\n", ""},
        {"watch", "RestartDelay=3600\nWatchSettleSeconds=1\n", " --watch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        const std::string monitor = work.File("dl");
        WriteFile(work.File("q.conf"), std::string("[General]\n") + c.settings);
        BackgroundProgram program("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' exec " +
                                      QUILLET_BINARY + " --headless" + c.mode + " -m " + monitor,
                                  work.File("output.txt"));
        ASSERT_TRUE(program.WaitForOutput("Invalid directory.", 30s)) << program.Output();
        std::filesystem::create_directories(work.File("staging"));
        WriteFile(work.File("staging/back.zip"), BuildArchive(kFiles, ArchiveFormat::Zip));
        std::filesystem::rename(work.File("staging"), monitor);
        EXPECT_TRUE(program.WaitForOutput("back.zip done: Done", 30s)) << program.Output();
        program.Signal(SIGTERM);
        program.Wait(30s);
    }
}

// An entry that produces more than the size it states is a lie, stopped where it starts.
TEST(DamagedSets, AnEntryLargerThanItsStatedSizeFails)
{
    std::string zip = BuildArchive({{"big.bin", std::string(200000, 'z')}}, ArchiveFormat::Zip);
    // The central directory's uncompressed size of the one entry says 100 bytes.
    const std::size_t central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    const char hundred[4] = {100, 0, 0, 0};
    zip.replace(central + 24, 4, hundred, 4);
    if (zip.compare(22, 4, std::string(4, '\0')) != 0)
        zip.replace(22, 4, hundred, 4);
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    WriteFile(monitor + "/lie.zip", zip);
    WriteFile(work.File("q.conf"), "[General]\n");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(run.status, 1) << run.output;
    // The library may find the lie before the data reaches the extraction.
    EXPECT_TRUE(Contains(run.output, "The archive holds more data than the file's stated size") ||
                Contains(run.output, "ZIP uncompressed data is wrong size"))
        << run.output;
    EXPECT_FALSE(Exists(monitor + "/big.bin"));
    EXPECT_TRUE(ReadFile(monitor + "/lie.zip") == zip);
}

// Files of one RAR archive added with different passwords: each gets the candidate that fits it.
// An archive whose headers are encrypted, with only a wrong password at hand, says it is wrong.
TEST(DamagedSets, EachEncryptedRarEntryGetsItsOwnCandidate)
{
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        SCOPED_TRACE(format == RarFormat::Rar4 ? "RAR 4" : "RAR 5");
        TempDir work;
        const std::string monitor = work.File("dl");
        std::filesystem::create_directories(monitor);
        RarOptions options;
        options.format = format;
        options.password = "alpha";
        options.kdfLog2 = 1;
        RarEntry second{"second.bin", TestBytes(900, 92)};
        second.password = "beta";
        WriteRar(monitor + "/", "mixed", {{"first.bin", TestBytes(700, 91)}, second}, options);
        WriteFile(work.File("passwords.txt"), "alpha\nbeta\n");
        WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + work.File("passwords.txt") + "\n");
        const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(ReadFile(monitor + "/first.bin") == TestBytes(700, 91));
        EXPECT_TRUE(ReadFile(monitor + "/second.bin") == TestBytes(900, 92));
    }
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    RarOptions options;
    options.password = "right";
    options.encryptHeaders = true;
    options.kdfLog2 = 1;
    WriteRar(monitor + "/", "sealed", {{"a.bin", "a"}}, options);
    WriteFile(work.File("passwords.txt"), "wrong\n");
    WriteFile(work.File("q.conf"), "[General]\nPasswordFile=" + work.File("passwords.txt") + "\n");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "The password is wrong")) << run.output;
    EXPECT_FALSE(Contains(run.output, "No password was given")) << run.output;
}

// Entries named ".." or "." leave nothing to write under: each is passed over with a line that shows
// its name, and the rest is extracted.
TEST(DamagedSets, AnEntryWithoutAUsableNameIsSkippedWithALine)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    WriteFile(monitor + "/odd.tar",
              BuildArchive({{"..", "up"}, {"good.txt", "good"}, {"./.", "dot"}}, ArchiveFormat::Tar));
    WriteFile(work.File("q.conf"), "[General]\n");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_TRUE(Contains(run.output, "Not extracted, no usable name: \"..\"")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Not extracted, no usable name: \"./.\"")) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/good.txt"), "good");
    EXPECT_FALSE(Contains(run.output, "Error extracting")) << run.output;
}

// A ZIP entry whose name is flagged UTF-8 but is not: the line shows its stored bytes and why, the
// other entries are extracted, and the archive stays.
TEST(DamagedSets, AZipNameFalselyFlaggedUtf8IsSkippedWithALine)
{
    std::string zip = BuildArchive({{"good.txt", "good"}, {"badX.txt", "bad"}, {"after.txt", "after"}});
    for (auto at = zip.find("badX.txt"); at != std::string::npos; at = zip.find("badX.txt", at + 1))
        zip[at + 3] = '\xFF';
    // General purpose bit 11 in every local and central header.
    for (const auto& [signature, flags] : {std::pair{std::string("PK\x03\x04"), 6}, {std::string("PK\x01\x02"), 8}})
        for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1))
            zip[at + static_cast<std::size_t>(flags) + 1] |= 0x08;
    // Behind a self-extracting program's bytes the directory's stated offsets are all off.
    for (const std::string& stub : {std::string(), std::string(1000, 'M')}) {
        SCOPED_TRACE(stub.empty() ? "plain" : "behind a stub");
        TempDir work;
        const std::string monitor = work.File("dl");
        std::filesystem::create_directories(monitor);
        WriteFile(monitor + "/odd.zip", stub + zip);
        WriteFile(work.File("q.conf"), "[General]\n");
        const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
        EXPECT_TRUE(Contains(run.output,
                             "Not extracted, no usable name: \"bad\\\\xFF.txt\" (the name is marked as UTF-8 but is not)"))
            << run.output;
        EXPECT_EQ(ReadFile(monitor + "/good.txt"), "good");
        EXPECT_EQ(ReadFile(monitor + "/after.txt"), "after");
        EXPECT_TRUE(Exists(monitor + "/odd.zip"));
        EXPECT_FALSE(Contains(run.output, "Error extracting")) << run.output;
    }
}

// A 7z entry whose UTF-16 name holds a lone surrogate is passed over the same way, with the
// library's reason; the other entries are extracted and the archive stays.
TEST(DamagedSets, A7zNameThatIsNoUnicodeIsSkippedWithALine)
{
    if (SevenZipProgram().empty())
        GTEST_SKIP() << kNoSevenZipText;
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    SevenZipOptions options;
    options.extra = "-mhc=off"; // a plain header, to be changed in place
    const std::vector<std::string> made = MakeSevenZip(
        work.File("made/"), "odd.7z", {{"good.txt", "good"}, {"badX.txt", "bad"}, {"after.txt", "after"}}, options);
    ASSERT_EQ(made.size(), 1u);
    std::string archive = ReadFile(made.front());
    const auto little = [&](std::size_t at, int width) {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(archive[at + static_cast<std::size_t>(i)]);
        return value;
    };
    const auto putCrc = [&](std::size_t at, std::uint32_t crc) {
        for (int i = 0; i < 4; ++i)
            archive[at + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    };
    // The header's X becomes U+D800, then the header's CRC and the start header's are made again.
    const std::size_t header = 32 + static_cast<std::size_t>(little(12, 8));
    const std::size_t headerSize = static_cast<std::size_t>(little(20, 8));
    const std::string name("b\0a\0d\0X\0", 8);
    const auto at = archive.find(name, header);
    ASSERT_NE(at, std::string::npos);
    archive[at + 6] = '\0';
    archive[at + 7] = '\xD8';
    putCrc(28, Crc32(archive.data() + header, headerSize));
    putCrc(8, Crc32(archive.data() + 12, 20));
    WriteFile(monitor + "/odd.7z", archive);
    WriteFile(work.File("q.conf"), "[General]\n");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_TRUE(Contains(run.output, "Not extracted, no usable name: \"\" (Pathname cannot be converted")) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/good.txt"), "good");
    EXPECT_EQ(ReadFile(monitor + "/after.txt"), "after");
    EXPECT_TRUE(Exists(monitor + "/odd.7z"));
    EXPECT_FALSE(Contains(run.output, "Error extracting")) << run.output;
}

// A split 7z with a piece missing or cut short: the line names that piece, and nothing is deleted.
TEST(DamagedSets, ASplitArchiveNamesItsMissingOrShortPiece)
{
    const std::string archive = BuildArchive(kFiles, ArchiveFormat::SevenZip);
    const struct {
        const char* label;
        bool remove; // else cut short
        const char* line;
    } cases[] = {
        {"gap", true, "Piece movie.7z.002 is missing, though movie.7z.003 is there"},
        {"short", false, "Piece movie.7z.002 is 100 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        const std::string monitor = work.File("dl");
        std::filesystem::create_directories(monitor);
        const auto pieces = WritePieces(monitor + "/", "movie.7z", archive, (archive.size() + 2) / 3);
        ASSERT_EQ(pieces.size(), 3u);
        if (c.remove)
            std::filesystem::remove(pieces[1]);
        else
            std::filesystem::resize_file(pieces[1], 100);
        WriteFile(work.File("q.conf"), "[General]\n");
        const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(Contains(run.output, c.line)) << run.output;
        EXPECT_TRUE(Exists(pieces[0]) && Exists(pieces[2]));
    }
}

// Watch mode: a download whose writer stalls longer than the settle time but still holds the file
// open is left alone; once the writer closes it, the set is processed whole.
TEST(DamagedSets, AFileStillOpenForWritingIsNotSettled)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    WriteFile(work.File("q.conf"), "[General]\nRestartDelay=3600\nWatchSettleSeconds=1\n");
    BackgroundProgram program("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' exec " +
                                  QUILLET_BINARY + " --headless --watch -m " + monitor,
                              work.File("output.txt"));
    ASSERT_TRUE(program.WaitForOutput("Restarting in 3599 second(s)", 30s)) << program.Output();
    const std::string zip = BuildArchive(kFiles, ArchiveFormat::Zip);
    std::FILE* writer = std::fopen((monitor + "/slow.zip").c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    std::fwrite(zip.data(), 1, zip.size() / 2, writer);
    std::fflush(writer);
    // Stalled for twice the settle time.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(Contains(program.Output(), "slow.zip")) << program.Output();
    std::fwrite(zip.data() + zip.size() / 2, 1, zip.size() - zip.size() / 2, writer);
    std::fclose(writer);
    EXPECT_TRUE(program.WaitForOutput("slow.zip done: Done", 30s)) << program.Output();
    EXPECT_EQ(ReadFile(monitor + "/movie.mkv"), kFiles[0].data);
    program.Signal(SIGTERM);
    program.Wait(30s);
}

// Watch mode: a download opened before the program started, half written and still held open,
// sends no event the watcher could see; it is left alone until its writer closes it, then processed
// whole.
TEST(DamagedSets, AFileOpenForWritingBeforeTheProgramStartedIsNotSettled)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    WriteFile(work.File("q.conf"), "[General]\nRestartDelay=3600\nWatchSettleSeconds=1\n");
    const std::string zip = BuildArchive(kFiles, ArchiveFormat::Zip);
    // Close-on-exec: the program must not inherit the writer's descriptor.
    std::FILE* writer = std::fopen((monitor + "/early.zip").c_str(), "wbe");
    ASSERT_NE(writer, nullptr);
    std::fwrite(zip.data(), 1, zip.size() / 2, writer);
    std::fflush(writer);
    // Older than the settle time before the program looks.
    const struct timespec longAgo[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (monitor + "/early.zip").c_str(), longAgo, 0), 0);
    BackgroundProgram program("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' exec " +
                                  QUILLET_BINARY + " --headless --watch -m " + monitor,
                              work.File("output.txt"));
    EXPECT_TRUE(program.WaitForOutput("Waiting for changes to settle", 30s)) << program.Output();
    // Past the settle time once more.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(Contains(program.Output(), "early.zip")) << program.Output();
    std::fwrite(zip.data() + zip.size() / 2, 1, zip.size() - zip.size() / 2, writer);
    std::fclose(writer);
    EXPECT_TRUE(program.WaitForOutput("early.zip done: Done", 30s)) << program.Output();
    EXPECT_EQ(ReadFile(monitor + "/movie.mkv"), kFiles[0].data);
    program.Signal(SIGTERM);
    program.Wait(30s);
}

// One pass asked for on the command line starts at once, even with watch mode in the settings:
// nothing would start a later pass for what it waited on.
TEST(DamagedSets, OnePassDoesNotWaitForTheTreeToSettle)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    WriteFile(work.File("q.conf"), "[General]\nWatchMonitorDir=true\nWatchSettleSeconds=3600\n");
    WriteFile(monitor + "/fresh.zip", BuildArchive(kFiles, ArchiveFormat::Zip));
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 60 " + QUILLET_BINARY + " --headless --once -m " + monitor +
                                      " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "fresh.zip done: Done")) << run.output;
}

// A missing file whose name is held by a directory or a dangling link: the line says which name is
// taken and by what, and the set is not repaired.
TEST(DamagedSets, AMissingFileWhoseNameIsTakenSaysSo)
{
    // A missing file is made again (create), or found whole under another name and moved into
    // place (rename); either way its name is held by something that is no file.
    enum class Step { Create, Rename };
    const struct {
        const char* label;
        bool par1;
        Step step;
        bool directory; // else a dangling link
    } cases[] = {
        {"PAR2 create, directory", false, Step::Create, true},
        {"PAR2 create, link", false, Step::Create, false},
        {"PAR2 rename, directory", false, Step::Rename, true},
        {"PAR2 rename, link", false, Step::Rename, false},
        {"PAR1 create, directory", true, Step::Create, true},
        {"PAR1 create, link", true, Step::Create, false},
        {"PAR1 rename, directory", true, Step::Rename, true},
        {"PAR1 rename, link", true, Step::Rename, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        const std::string a = TestBytes(3000, 95);
        std::string set;
        if (c.par1) {
            const std::vector<Par1Input> inputs = {{"a.bin", a}, {"b.bin", TestBytes(2000, 96)}};
            for (const Par1Input& input : inputs)
                WriteFile(work.File(input.name), input.data);
            Par1Options options;
            options.volumes = {1, 2};
            WritePar1Files(work.Path(), BuildPar1Set("set", inputs, options));
            set = work.File("set.par");
        } else {
            Par2Options options;
            options.recoveryBlocks = 4;
            MakeIntactSet(work, "set", {{"a.bin", a}, {"b.bin", TestBytes(2000, 96)}}, options);
            set = work.File("set.par2");
        }
        // PAR2 finds a file by its data under any name; PAR1 looks at numbered copies only.
        const std::string moved = work.File(c.par1 ? "a.bin.1" : "moved.dat");
        if (c.step == Step::Rename)
            std::filesystem::rename(work.File("a.bin"), moved);
        else
            std::filesystem::remove(work.File("a.bin"));
        if (c.directory)
            std::filesystem::create_directory(work.File("a.bin"));
        else
            std::filesystem::create_symlink(work.File("nowhere"), work.File("a.bin"));
        WriteFile(work.File("q.conf"), "[General]\n");
        const ProgramRun run = Quillet(work, "--check " + set);
        EXPECT_EQ(run.status, 2) << "not repairable\n" << run.output;
        EXPECT_FALSE(Contains(run.output, "File I/O Error")) << run.output;
        EXPECT_FALSE(Contains(run.output, "Repair complete")) << run.output;
        EXPECT_TRUE(Contains(run.output, std::string("a.bin is taken by ") +
                                             (c.directory ? "a directory" : "a symbolic link")))
            << run.output;
        if (c.step == Step::Rename) {
            EXPECT_TRUE(Contains(run.output, "cannot be renamed to " + work.File("a.bin"))) << run.output;
            EXPECT_EQ(ReadFile(moved), a) << "the found copy stays where it was";
        }
    }
}

} // namespace
} // namespace quillet::test
