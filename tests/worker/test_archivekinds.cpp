// SPDX-License-Identifier: GPL-3.0-or-later
// ZIP, 7z and tar archives written by libarchive's writer, extracted by the product: the bytes,
// the volumes consumed (a split archive's pieces in order), ZIP passwords from the prompt and the
// password file, encrypted 7z that no CRC can confirm, and damaged or incomplete archives, which
// must never count as extracted.
#include "worker/rarextract.h"

#include "app/messages.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/settingsstore.h"
#include "app/userprompts.h"
#include "support/archivewriter.h"
#include "support/installedui.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Runs ExtractArchive on archives built in memory and written, whole or cut into pieces, to a
// temporary directory. Each case checks the list of consumed paths that comes back, where an empty
// list means failure, together with the files found below "out". The fixture hands its message
// queue and scripted prompts to the installed UI, so a test can also check which detail lines were
// reported and how often a password was asked for. Queue, prompts and work directory are shared by
// the cases of a test, so the loops clear what an earlier case left there.
constexpr const char* kKey = "set";

// Stands in for the user: Password hands out the scripted answer, where nullopt plays a cancelled
// prompt, and counts the call. Neither field resets itself, so a test that checks the count sets
// requests to 0 before each extraction.
struct AnsweringPrompts : UserPrompts {
    std::optional<std::string> answer;
    int requests = 0;
    void MessageBox(const std::string&, const std::string&) override {}
    std::optional<std::string> Password(const std::string&, int) override
    {
        ++requests;
        return answer;
    }
};

const std::vector<ArchiveFile>& Files()
{
    // "sub/deeper" has no entry of its own, so extraction has to create that directory for
    // note.txt. The 4 expected from CountArchiveFiles is the length of this list, directory
    // included; change both together.
    static const std::vector<ArchiveFile> files = {
        {"big.bin", TestBytes(3000, 31)}, // spans the pieces of a split archive
        {"sub", "", true},
        {"sub/deeper/note.txt", "note\n"},
        {"empty.txt", ""},
    };
    return files;
}

// The piece size that cuts the archive of Files() into `pieces` pieces (0: none).
std::size_t PieceSize(ArchiveFormat format, std::size_t pieces)
{
    const std::size_t size = BuildArchive(Files(), format).size();
    // Rounds up, because rounding down could leave a remainder for one piece too many: 3001 bytes
    // in 3 pieces gives 1001, hence 1001 + 1001 + 999, while 1000 would need a fourth piece.
    return pieces ? (size + pieces - 1) / pieces : 0;
}

class ArchiveKindTest : public ::testing::Test {
protected:
    // The settings are reached through TheApp() and not held by the fixture, so a password file
    // named by one test could otherwise answer in a later test that expects a prompt.
    void TearDown() override { TheApp().Settings().SetPasswordFile(""); }

    // Empties the window queue and returns the texts of its detail lines; messages of other kinds
    // are dropped. A second call sees only what arrived since the first, so a test with several
    // checks keeps the result in a variable.
    std::vector<std::string> Details()
    {
        std::vector<std::string> details;
        while (auto message = m_window.TryTake())
            if (message->id == MessageId::ParAddDetails)
                details.push_back(std::get<KeyTextReport>(message->payload).text);
        return details;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& line : lines)
            text += "\n  " + line;
        return text;
    }
    // Matches the prefix only, since the rest of the line varies with what failed; Has, by
    // contrast, needs the whole line.
    static bool HasErrorLine(const std::vector<std::string>& lines)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("Error extracting "); });
    }
    static std::map<std::string, std::string> Snapshot(const std::vector<std::string>& paths)
    {
        std::map<std::string, std::string> contents;
        for (const auto& path : paths)
            contents[path] = ReadFile(path);
        return contents;
    }
    // Removes the previous case's output, which could otherwise satisfy this case's checks or take
    // the names it extracts to. The directory is not created again, so extraction starts without
    // one.
    std::string FreshOut()
    {
        const std::string out = m_work.File("out");
        fs::remove_all(out);
        return out;
    }
    void ExpectFiles(const std::string& out, const std::vector<ArchiveFile>& files)
    {
        for (const ArchiveFile& file : files) {
            const std::string path = out + "/" + file.name;
            if (file.directory)
                EXPECT_TRUE(fs::is_directory(path)) << file.name;
            else
                EXPECT_TRUE(Exists(path) && ReadFile(path) == file.data) << file.name;
        }
    }

    TempDir m_work;
    MessageQueue m_window;
    AnsweringPrompts m_prompts;
    // Declared after the queue and the prompts it is given: members are destroyed in reverse
    // order, so it goes before they do.
    InstalledUi m_installed{m_window, m_prompts};
};

TEST_F(ArchiveKindTest, EveryKindAndSplitLayoutExtractsItsFilesAndConsumesItsVolumes)
{
    const struct {
        const char* fileName;
        ArchiveFormat format;
        std::size_t pieces; // 0: one file
    } cases[] = {
        {"a.zip", ArchiveFormat::Zip, 0},
        {"a.7z", ArchiveFormat::SevenZip, 0},
        {"a.tar", ArchiveFormat::Tar, 0},
        {"a.tar.gz", ArchiveFormat::TarGz, 0},
        // Pieces cut from one archive are read as their concatenation.
        {"a.7z", ArchiveFormat::SevenZip, 3},
        {"a.zip", ArchiveFormat::Zip, 4},
        {"a.tar.gz", ArchiveFormat::TarGz, 2},
        // The kind is told by the bytes, not the name.
        {"misnamed.rar", ArchiveFormat::Zip, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fileName) + " in " + std::to_string(c.pieces));
        const std::string out = FreshOut();
        const std::vector<std::string> paths =
            WritePieces(m_work.Path(), c.fileName, BuildArchive(Files(), c.format), PieceSize(c.format, c.pieces));
        // An unsplit archive still yields one path, hence the max. For a split one the stray file
        // skips a number: after 3 pieces it is .005, with .004 left open.
        ASSERT_EQ(paths.size(), std::max<std::size_t>(c.pieces, 1));
        // A piece after a gap is no part of the archive.
        if (c.pieces)
            WriteFile(m_work.File(std::string(c.fileName) + ".00" + std::to_string(c.pieces + 2)), "stranger");

        EXPECT_EQ(CountArchiveFiles(paths.front()), 4);
        // Only the first path is passed in; the other pieces must be found from it and returned in
        // order.
        EXPECT_EQ(ExtractArchive(kKey, paths.front(), out), paths);
        ExpectFiles(out, Files());
        EXPECT_FALSE(HasErrorLine(Details()));
        // Some names occur both whole and split, so leftovers would lie beside a later case's
        // archive.
        for (const auto& path : paths)
            fs::remove(path);
    }
}

TEST_F(ArchiveKindTest, ArchivedPathsNeverLeaveTheExtractionDirectory)
{
    // The expected results show that ".." parts are dropped, not resolved: "a/../../b.txt" must
    // become out/a/b.txt, whereas resolving it would climb to b.txt beside "out".
    const std::vector<ArchiveFile> files = {{"../up.txt", "up"}, {"/abs.txt", "abs"}, {"a/../../b.txt", "b"}};
    for (const ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::Tar}) {
        const std::string out = FreshOut();
        const auto paths = WritePieces(m_work.Path(), "hostile.zip", BuildArchive(files, format));
        EXPECT_EQ(ExtractArchive(kKey, paths.front(), out), paths);
        EXPECT_EQ(ReadFile(out + "/up.txt"), "up");
        EXPECT_EQ(ReadFile(out + "/abs.txt"), "abs");
        EXPECT_EQ(ReadFile(out + "/a/b.txt"), "b");
        // These are the places beside "out" where the first and third names would land if followed
        // literally.
        EXPECT_FALSE(Exists(m_work.File("up.txt")));
        EXPECT_FALSE(Exists(m_work.File("b.txt")));
    }
}

// Both ZIP encryptions the library decrypts: the right answer extracts, a wrong one or none fails
// cleanly with the reason, and the archive stays as it was.
TEST_F(ArchiveKindTest, EncryptedZipExtractsOnlyWithTheRightPassword)
{
    const struct {
        std::optional<std::string> answer;
        const char* reason; // nullptr: extracts
    } answers[] = {
        {"sesame", nullptr},
        {"wrong", "The password is wrong"},
        {std::nullopt, "No password was given"},
    };
    for (const ZipEncryption encryption : {ZipEncryption::Traditional, ZipEncryption::Aes256}) {
        // Written once for all three answers, so the failing tries follow a successful one on the
        // same archive. They must still prompt, which shows that the password that worked is not
        // reused.
        const auto paths =
            WritePieces(m_work.Path(), "locked.zip", BuildArchive(Files(), ArchiveFormat::Zip, "sesame", encryption));
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(encryption == ZipEncryption::Aes256 ? "AES " : "traditional ") +
                         a.answer.value_or("(cancelled)"));
            m_prompts.answer = a.answer;
            m_prompts.requests = 0;
            const auto before = Snapshot(paths);
            const std::string out = FreshOut();
            const auto consumed = ExtractArchive(kKey, paths.front(), out);
            const auto details = Details();
            EXPECT_EQ(m_prompts.requests, 1) << "asked once per archive";
            if (!a.reason) {
                EXPECT_EQ(consumed, paths);
                ExpectFiles(out, Files());
                continue;
            }
            EXPECT_TRUE(consumed.empty());
            // One in 256 wrong passwords passes the traditional check and fails on the data.
            EXPECT_TRUE(Has(details, a.reason) || (a.answer && Has(details, "Wrong password or damaged archive")));
            EXPECT_TRUE(HasErrorLine(details));
            // big.bin is the first entry, so this also rules out a partly written file.
            EXPECT_FALSE(Exists(out + "/big.bin"));
            EXPECT_EQ(Snapshot(paths), before);
        }
    }
}

TEST_F(ArchiveKindTest, PasswordFileAndNameAnswerWithoutAPrompt)
{
    // The right password comes second, so a listed password that fails must not end the search.
    WriteFile(m_work.File("passwords.txt"), "first\nsesame\n");
    TheApp().Settings().SetPasswordFile(m_work.File("passwords.txt"));
    const auto zip = [](const std::string& password) {
        return BuildArchive(Files(), ArchiveFormat::Zip, password, ZipEncryption::Aes256);
    };
    const auto fromFile = WritePieces(m_work.Path(), "listed.zip", zip("sesame"));
    // "named" is not in the password file, so only the braces in the file name can supply it. The
    // scripted answer stays unset, so a prompt would not help either.
    const auto fromName = WritePieces(m_work.Path(), "movie{{named}}.zip", zip("named"));
    for (const auto& paths : {fromFile, fromName}) {
        SCOPED_TRACE(paths.front());
        m_prompts.requests = 0;
        const std::string out = FreshOut();
        EXPECT_EQ(ExtractArchive(kKey, paths.front(), out), paths);
        ExpectFiles(out, Files());
        EXPECT_EQ(m_prompts.requests, 0);
    }
}

// An encrypted 7z whose data carries no CRC cannot confirm any password: the user is asked once,
// the details say why nothing came out, and nothing is consumed.
TEST_F(ArchiveKindTest, Encrypted7zWithNothingToConfirmThePasswordIsNotExtracted)
{
    // Size 0 writes a single file and 100 cuts it into pieces; both must end the same way.
    for (const std::size_t pieceSize : {std::size_t{0}, std::size_t{100}}) {
        SCOPED_TRACE(pieceSize);
        const auto paths = WritePieces(m_work.Path(), "sealed.7z", BuildEncrypted7z("secret.mkv", 300), pieceSize);
        const auto before = Snapshot(paths);
        m_prompts.requests = 0;
        m_prompts.answer = "anything";
        const std::string out = FreshOut();
        EXPECT_TRUE(ExtractArchive(kKey, paths.front(), out).empty());
        const auto details = Details();
        EXPECT_TRUE(Has(details, "The archive holds no checksum to confirm the password")) << Joined(details);
        EXPECT_TRUE(HasErrorLine(details));
        EXPECT_EQ(m_prompts.requests, 1);
        EXPECT_FALSE(Exists(out + "/secret.mkv"));
        EXPECT_EQ(Snapshot(paths), before);
        for (const auto& path : paths)
            fs::remove(path);
    }
    m_prompts.answer.reset();
}

// Damage and missing pieces fail the archive: nothing consumed, so the worker deletes nothing.
TEST_F(ArchiveKindTest, DamagedOrIncompleteArchivesAreNeverConsumed)
{
    // Takes the bytes by value, so the intact zip remains for the split case below. XOR with 0x40
    // flips one bit, so the byte is sure to change: 0x41 becomes 0x01. The position must lie
    // inside the string; it is not checked.
    const auto flipAt = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
        return bytes;
    };
    const std::string zip = BuildArchive(Files(), ArchiveFormat::Zip);
    const std::string sevenZip = BuildArchive(Files(), ArchiveFormat::SevenZip);
    const std::string targz = BuildArchive(Files(), ArchiveFormat::TarGz);
    const struct {
        const char* name;
        const char* fileName;
        std::string bytes;
        std::size_t pieces;
        int dropPiece; // 0: none; else this piece (1-based) is removed
    } cases[] = {
        {"zip data byte", "d.zip", flipAt(zip, 100), 0, 0},
        {"7z cut short", "d.7z", sevenZip.substr(0, sevenZip.size() - 40), 0, 0},
        {"tar.gz cut short", "d.tar.gz", targz.substr(0, targz.size() / 2), 0, 0},
        {"split 7z without its middle piece", "d.7z", sevenZip, 3, 2},
        {"split zip without its last piece", "d.zip", zip, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto paths = WritePieces(m_work.Path(), c.fileName, c.bytes,
                                 c.pieces ? (c.bytes.size() + c.pieces - 1) / c.pieces : 0);
        // The piece leaves both the disk and the list, because Snapshot reads each listed path.
        // Dropping 2 of 3 erases index 1 and keeps the first and third. Piece 1 has to stay, as
        // extraction starts from paths.front().
        if (c.dropPiece) {
            fs::remove(paths[static_cast<std::size_t>(c.dropPiece - 1)]);
            paths.erase(paths.begin() + c.dropPiece - 1);
        }
        const auto before = Snapshot(paths);
        // Discards lines of earlier cases. The Details() call in the next check runs only if that
        // check fails, so after a success its lines are still queued and would show up in a later
        // case's failure text.
        Details();
        EXPECT_TRUE(ExtractArchive(kKey, paths.front(), FreshOut()).empty()) << Joined(Details()) << c.bytes.size();
        EXPECT_EQ(Snapshot(paths), before);
        for (const auto& path : paths)
            fs::remove(path);
    }
}

} // namespace
} // namespace quillet::test
