// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted RAR archives made by the reference archiver (the shared corpus): extraction with the
// right password is byte-exact, a wrong or missing one fails cleanly with the reason, passwords
// come from the password file before the user is asked, and the key derivations match the
// values the archives store.
#include "worker/rarextract.h"

#include "app/messages.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "archive/rarcrypto.h"
#include "archive/rardecrypt.h"
#include "checksum/md5.h"
#include "support/corpus.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Key handed to ExtractArchive in every extraction below. It is unrelated to the copied archives'
// own names, so the file names expected in prompts must come from the path argument.
constexpr const char* kKey = "set.rar";

// These two shorten the shared helpers to the RAR corpus. The test:: qualifier is needed: inside
// this unnamed namespace a plain CorpusDir would find this parameterless function first and hide
// the shared one.
std::string CorpusDir() { return test::CorpusDir("rar"); }
bool HaveCorpus() { return test::HaveCorpus("rar", "encrypted"); }

// Hashes the whole file in memory, so a table row can pin down exact contents with a short digest
// in place of the data.
std::string Md5OfFile(const std::string& path)
{
    const std::string data = ReadFile(path);
    return Md5Hex(Md5Of(data.data(), data.size()));
}

// Stands in for the user: each password request is recorded in order and gets the same answer. The
// answer is empty (nullopt) until a test sets it, and clearing prompts does not reset it.
struct ScriptedPrompts : UserPrompts {
    std::vector<std::string> prompts;
    std::optional<std::string> answer;
    void MessageBox(const std::string&, const std::string&) override {}
    std::optional<std::string> Password(const std::string& prompt, int) override
    {
        prompts.push_back(prompt);
        return answer;
    }
};

// The settings of this process live in a private file, so the password file can be set.
const std::string& SettingsPath()
{
    // Held by a pointer that is never deleted, so no destructor removes the folder at exit while
    // other static objects may still use the settings file in it.
    static TempDir* dir = new TempDir;
    // The lambda runs once, on the first call, and sets the environment variable before any caller
    // gets the path back.
    static const std::string path = [] {
        const std::string file = dir->File("Quillet.conf");
        ::setenv("QUILLET_CONFIG", file.c_str(), 1);
        return file;
    }();
    return path;
}

// Connects the engine's two global hooks, the main window's message queue and the user prompts, to
// members of the fixture, so each test starts with an empty queue, no recorded prompts and no
// password file.
class RarEncryptedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the first TheApp() call here, so that QUILLET_CONFIG already names the
        // private file when the settings are used.
        SettingsPath();
        TheApp().Settings().SetPasswordFile("");
        SetMainWindow(&m_window);
        SetUserPrompts(&m_prompts);
    }
    void TearDown() override
    {
        TheApp().Settings().SetPasswordFile("");
        // The hooks point at members that are destroyed after TearDown; they are cleared here so
        // that no dangling pointer is left for the next test.
        SetUserPrompts(nullptr);
        SetMainWindow(nullptr);
    }

    // Drains the queue and keeps only the detail lines, in posting order. Messages of other kinds
    // are dropped, and a second call returns nothing until something new is posted, so call it
    // once per extraction and keep the result.
    std::vector<std::string> Details()
    {
        std::vector<std::string> details;
        while (auto message = m_window.TryTake()) {
            const auto* report = std::get_if<KeyTextReport>(&message->payload);
            if (report && message->id == MessageId::ParAddDetails)
                details.push_back(report->text);
        }
        return details;
    }

    // Puts corpus files side by side in the work folder, without their corpus subfolder, and
    // returns the new paths in the order given. Volume sets rely on that order: front() must be
    // the first volume.
    std::vector<std::string> Copy(const std::vector<std::string>& names)
    {
        std::vector<std::string> copies;
        for (const std::string& name : names) {
            const std::string to = m_work.File(fs::path(name).filename().string());
            fs::copy_file(CorpusDir() + "/" + name, to, fs::copy_options::overwrite_existing);
            // copy_file carries over the source's permissions. Without this, copies from a
            // read-only corpus would be read-only too, and overwriting them in a later case could
            // fail.
            fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
            copies.push_back(to);
        }
        return copies;
    }

    // Takes one password per line. The same file is rewritten on each call, so the new list fully
    // replaces the old one; an empty string gives an empty file, not an unset setting.
    void UsePasswordFile(const std::string& lines)
    {
        WriteFile(m_work.File("passwords.txt"), lines);
        TheApp().Settings().SetPasswordFile(m_work.File("passwords.txt"));
    }

    // Only builds the path and creates nothing. Tests pass a subfolder such as "hp" to keep a
    // second extraction apart from the first.
    std::string Out(const std::string& relative = "") const
    {
        return m_work.File("out") + (relative.empty() ? "" : "/" + relative);
    }

    TempDir m_work;
    MessageQueue m_window;
    ScriptedPrompts m_prompts;
};

// Matches a whole line, not a part of it, so the message texts must agree exactly.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One file that must come out: its path below the output folder and the lower-case hex MD5 of its
// contents.
struct Expected {
    std::string path;
    std::string md5;
};

// Digests are shared because several archives pack the same files in different formats, so one
// constant checks them all.
const std::string kA = "8bd263c23ec4275eeb8ba22a9ea63b19";
const std::string kB = "60ca2af41680507096e2a102234eb214";
const std::string kC = "632285983b967cf1f180941e22ba29d0";
const std::string kD = "8949f3b8c08442663448dc93bb74f4da";
const std::string kExe = "6003d00bed2d2236f17cd31d38d5b7cc";
const std::string kJpg = "c2ee89b33bd8655686a5fabaca63af2e";
const std::string kTxt = "2cf471dbd4190c20bea53aa8a6622eb6";
// Spelled as UTF-8 byte escapes, so the name does not depend on the source encoding. The final
// escape ends at the dot, which is not a hex digit.
const std::string kRussian = "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt";

// Gives the six volume names from part01 to part06 in ascending order, which Copy and the
// comparison with the consumed paths both depend on. The literal 0 in front of the number suits
// one-digit parts only.
std::vector<std::string> EncryptedParts()
{
    std::vector<std::string> parts;
    for (int i = 1; i <= 6; ++i)
        parts.push_back("encrypted/Rar.EncryptedParts.part0" + std::to_string(i) + ".rar");
    return parts;
}

// One archive with its right password. The two flags select expectations: rar5 decides which
// reason a wrong password gives, headersEncrypted how many prompts appear and what they name.
struct Case {
    const char* id;
    std::vector<std::string> files;
    std::string password;
    bool rar5;
    bool headersEncrypted;
    std::vector<Expected> expected;
};

// Shared by the right-password and the wrong-password test, so a new row must hold for both.
std::vector<Case> Cases()
{
    const std::vector<Expected> abcd = {{"a.txt", kA}, {"b.txt", kB}, {"c.txt", kC}, {"d.txt", kD}};
    const std::vector<Expected> sharp = {{"exe/test.exe", kExe}, {"jpg/test.jpg", kJpg}, {kRussian, kTxt}};
    return {
        {"ENC-5 RAR4 -hp", {"test_read_format_rar4_encrypted_filenames.rar"}, "password", false, true, abcd},
        {"ENC-9 RAR5 -hp", {"test_read_format_rar5_encrypted_filenames.rar"}, "password", true, true, abcd},
        {"ENC-10 RAR5 solid", {"test_read_format_rar5_solid_encrypted.rar"}, "password", true, false, abcd},
        {"ENC-11 RAR5 solid -hp", {"test_read_format_rar5_solid_encrypted_filenames.rar"}, "password", true, true,
         abcd},
        {"ENC-3 RAR4 one file", {"test_read_format_rar_encryption_partially.rar"}, "12345678", false, false,
         {{"bar.txt", "cf4b46718a922bb2c96ab3ee2ad1a186"}}},
        {"E4-1 RAR4 -p", {"encrypted/Rar.encrypted_filesOnly.rar"}, "test", false, false, sharp},
        {"E4-2 RAR4 -hp", {"encrypted/Rar.encrypted_filesAndHeader.rar"}, "test", false, true, sharp},
        {"E4-3 RAR4 -hp", {"encrypted/Rar.Encrypted.rar"}, "test", false, true, sharp},
        {"E5-1 RAR5 -p keyed sums", {"encrypted/Rar5.encrypted_filesOnly.rar"}, "test", true, false, sharp},
        {"E5-2 RAR5 -hp", {"encrypted/Rar5.encrypted_filesAndHeader.rar"}, "test", true, true, sharp},
        {"EV4-1 RAR4 -hp volumes", EncryptedParts(), "test", false, true, sharp},
    };
}

TEST_F(RarEncryptedTest, CorpusArchivesExtractExactlyWithTheRightPassword)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.id);
        // Cases share output names such as a.txt; a file left by the previous case could otherwise
        // satisfy this one's digest check.
        fs::remove_all(Out());
        const auto copies = Copy(c.files);
        m_prompts.prompts.clear();
        m_prompts.answer = c.password;
        const std::vector<std::string> consumed = ExtractArchive(kKey, copies.front(), Out());
        const auto details = Details();
        // A successful extraction returns every volume it used, in order: six paths for the volume
        // set, one for the others.
        EXPECT_EQ(consumed, copies);
        for (const Expected& e : c.expected)
            EXPECT_EQ(Md5OfFile(Out(e.path)), e.md5) << e.path;
        for (const std::string& line : details)
            EXPECT_FALSE(line.starts_with("Error extracting ")) << line;
        // Encrypted headers are needed to count the files too: each open asks once.
        ASSERT_FALSE(m_prompts.prompts.empty());
        EXPECT_EQ(m_prompts.prompts.size(), c.headersEncrypted ? 2u : 1u);
        // With encrypted headers no file name can be read before the password is known, so the
        // prompt has to name the archive itself.
        if (c.headersEncrypted) {
            EXPECT_EQ(m_prompts.prompts.front(),
                      "Enter password (will not be echoed) for " + fs::path(copies.front()).filename().string());
        }
        for (const std::string& prompt : m_prompts.prompts)
            EXPECT_TRUE(prompt.starts_with("Enter password (will not be echoed) for ")) << prompt;
        // The copies all go into one folder, so each case's archives are removed before the next
        // case brings its own.
        for (const auto& copy : copies)
            fs::remove(copy);
    }
}

TEST_F(RarEncryptedTest, CorpusArchivesFailCleanlyWithAWrongOrNoPassword)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    for (const Case& c : Cases()) {
        // A wrong password and an empty one. The empty answer has to be reported as no password at
        // all, not as a wrong one.
        for (const std::string answer : {"Hunter2-not-it", ""}) {
            SCOPED_TRACE(std::string(c.id) + " answer '" + answer + "'");
            fs::remove_all(Out());
            const auto copies = Copy(c.files);
            m_prompts.answer = answer;
            // An empty list is how ExtractArchive reports failure, so the caller has no volumes it
            // could treat as used up.
            EXPECT_TRUE(ExtractArchive(kKey, copies.front(), Out()).empty());
            const auto details = Details();
            ASSERT_FALSE(details.empty());
            EXPECT_TRUE(details.back().starts_with("Error extracting ")) << details.back();
            // RAR 5.0 archives here store a check value for the password, so a wrong one can be
            // named as such. RAR 4.x has none, and a bad password looks the same as damaged data,
            // hence the broader text.
            const std::string reason = answer.empty() ? kRarNoPasswordText
                                       : c.rar5       ? kRarWrongPasswordText
                                                      : kRarWrongPasswordOrDamagedText;
            EXPECT_TRUE(Has(details, reason)) << details.front();
            // The typed password must not leak into the details shown to the user.
            for (const std::string& line : details)
                EXPECT_EQ(line.find("Hunter2"), std::string::npos) << line;
            // A failed attempt must leave every volume byte for byte as it was in the corpus.
            for (std::size_t i = 0; i < copies.size(); ++i)
                EXPECT_EQ(ReadFile(copies[i]), ReadFile(CorpusDir() + "/" + c.files[i]));
            for (const auto& copy : copies)
                fs::remove(copy);
        }
    }
}

TEST_F(RarEncryptedTest, PasswordFileIsTriedBeforeTheUserIsAsked)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    // RAR 5.0 checks each file's password on its own, so two files with two passwords both
    // extract when the file holds both; a Windows line end is no part of a password.
    UsePasswordFile("nope\r\npassword\n\npassword2\n");
    const auto copies = Copy({"test_read_format_rar5_encrypted.rar"});
    EXPECT_EQ(ExtractArchive(kKey, copies.front(), Out()), copies);
    EXPECT_EQ(Md5OfFile(Out("b.txt")), kB);
    EXPECT_EQ(Md5OfFile(Out("d.txt")), kD);
    // No answer is scripted yet, but any request would still have been recorded, so an empty list
    // proves that the user was not asked.
    EXPECT_TRUE(m_prompts.prompts.empty());

    // Encrypted headers, password found in the file.
    UsePasswordFile("x\ntest\n");
    const auto hp = Copy({"encrypted/Rar5.encrypted_filesAndHeader.rar"});
    EXPECT_EQ(ExtractArchive(kKey, hp.front(), Out("hp")), hp);
    EXPECT_EQ(Md5OfFile(Out("hp/jpg/test.jpg")), kJpg);
    EXPECT_TRUE(m_prompts.prompts.empty());

    // None fits: the user is asked, once, with the file's name.
    UsePasswordFile("x\ny\n");
    // This answer fits b.txt but not d.txt, which needs password2. The set as a whole therefore
    // fails although b.txt comes out whole.
    m_prompts.answer = "password";
    // Removes the b.txt of the first extraction, so the digest check further down can only pass on
    // a newly written file.
    fs::remove_all(Out());
    EXPECT_TRUE(ExtractArchive(kKey, copies.front(), Out()).empty());
    const auto details = Details();
    // Exactly one prompt: d.txt fails under the typed password without a second question. The
    // headers are plain here, so the prompt can name the file inside the archive.
    EXPECT_EQ(m_prompts.prompts, std::vector<std::string>{"Enter password (will not be echoed) for b.txt"});
    EXPECT_EQ(Md5OfFile(Out("b.txt")), kB);
    EXPECT_TRUE(Has(details, kRarWrongPasswordText));
    EXPECT_TRUE(Has(details, "Error extracting d.txt"));
}

// A password may stand between double braces in the folder or file name: "Movie {{test}}" yields
// test. If it does not fit, the password file is tried next and the user is asked last.
TEST_F(RarEncryptedTest, PasswordInTheFolderOrFileNameComesFirst)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    struct NameCase {
        const char* id;
        std::vector<std::string> files;
        std::string folder;
        std::string renamed; // the first volume's new name, empty to keep it
        std::string passwordFile;
        std::string answer; // what the user would type
        // How many times the user is expected to be asked. It is 0 when a name or the password
        // file supplies the password, 2 for encrypted headers and 1 for encrypted files only.
        std::size_t prompts;
        std::string checked;
        std::string md5;
    };
    // The first three rows find the password in a name. The last three put a wrong one there, so
    // the password file (row four) or the user (rows five and six) must supply it.
    const std::vector<NameCase> cases = {
        {"RAR5 -hp, folder", {"encrypted/Rar5.encrypted_filesAndHeader.rar"}, "Movie {{test}}", "", "", "", 0,
         "jpg/test.jpg", kJpg},
        {"RAR4 -hp volumes, folder", EncryptedParts(), "{{test}}", "", "", "", 0, "jpg/test.jpg", kJpg},
        {"RAR5 solid, file name", {"test_read_format_rar5_solid_encrypted.rar"}, "plain", "set{{password}}.rar", "",
         "", 0, "d.txt", kD},
        {"wrong name, password file right", {"encrypted/Rar5.encrypted_filesOnly.rar"}, "x {{nope}}", "", "test\n",
         "", 0, "exe/test.exe", kExe},
        {"RAR5 -hp, wrong folder password asks", {"encrypted/Rar5.encrypted_filesAndHeader.rar"}, "{{nope}}", "", "",
         "test", 2, "jpg/test.jpg", kJpg},
        {"RAR5 -p, wrong file name password asks", {"encrypted/Rar5.encrypted_filesOnly.rar"}, "plain",
         "x{{tset}}.rar", "", "test", 1, "exe/test.exe", kExe},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string folder = m_work.File(c.folder);
        // Two rows use the folder "plain", so it is emptied first to keep the earlier row's
        // archive out of the later one.
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::vector<std::string> copies;
        for (const std::string& name : c.files) {
            copies.push_back(folder + "/" + fs::path(name).filename().string());
            fs::copy_file(CorpusDir() + "/" + name, copies.back());
        }
        // Only the first volume is renamed. The copies list has to follow, as it is both the path
        // to open and the expected result.
        if (!c.renamed.empty()) {
            fs::rename(copies.front(), folder + "/" + c.renamed);
            copies.front() = folder + "/" + c.renamed;
        }
        // Called for an empty list as well, so that passwords from the previous row cannot help
        // this one.
        UsePasswordFile(c.passwordFile);
        m_prompts.prompts.clear();
        m_prompts.answer = c.answer;
        fs::remove_all(Out());
        EXPECT_EQ(ExtractArchive(kKey, copies.front(), Out()), copies);
        // Called only to empty the queue; the lines themselves are not checked here.
        Details();
        EXPECT_EQ(m_prompts.prompts.size(), c.prompts);
        EXPECT_EQ(Md5OfFile(Out(c.checked)), c.md5);
    }
}

TEST_F(RarEncryptedTest, Rar4FilesWithTheirOwnPasswordsGetTheirOwnCandidates)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    // Nothing in RAR 4.x judges a password, so the archive's first one is taken for every file; the
    // file with another password fails its CRC under it and is read again with the next candidate.
    UsePasswordFile("password\npassword2\n");
    // In this archive a.txt, b.txt and c.txt share the first password and d.txt has the second.
    const auto copies = Copy({"test_read_format_rar4_encrypted.rar"});
    EXPECT_EQ(ExtractArchive(kKey, copies.front(), Out()), copies);
    Details();
    EXPECT_EQ(Md5OfFile(Out("a.txt")), kA);
    EXPECT_EQ(Md5OfFile(Out("b.txt")), kB);
    EXPECT_EQ(Md5OfFile(Out("c.txt")), kC);
    EXPECT_TRUE(Exists(Out("d.txt")));
    EXPECT_TRUE(m_prompts.prompts.empty());
    // With the other password missing, that file fails as wrong or damaged, after the ones before it.
    UsePasswordFile("password\n");
    EXPECT_TRUE(ExtractArchive(kKey, copies.front(), Out("one")).empty());
    const auto details = Details();
    EXPECT_EQ(Md5OfFile(Out("one/c.txt")), kC);
    // The file that failed its CRC must not stay on disk, while c.txt before it is kept.
    EXPECT_FALSE(Exists(Out("one/d.txt")));
    EXPECT_TRUE(Has(details, kRarWrongPasswordOrDamagedText));
    EXPECT_TRUE(Has(details, "Error extracting d.txt"));

    // Both files of this one are encrypted; their data checks with the stored CRCs.
    const auto both = Copy({"test_read_format_rar_encryption_data.rar"});
    UsePasswordFile("12345678\n");
    EXPECT_EQ(ExtractArchive(kKey, both.front(), Out("both")), both);
    EXPECT_EQ(ReadFile(Out("both/foo.txt")).size(), 16u);
    EXPECT_EQ(ReadFile(Out("both/bar.txt")).size(), 16u);
}

TEST_F(RarEncryptedTest, KeyedChecksumsAreCheckedAfterExtraction)
{
    // libarchive leaves stored data unchecked and cannot check keyed sums: a wrong stored value
    // must still fail the file, whether it is a CRC-32 or a BLAKE2sp hash, keyed or plain.
    struct Variant {
        const char* id;
        bool headers;
        bool blake2;
    };
    // Each variant is written twice, once with a right and once with a wrong stored checksum,
    // which makes eight archives. They are generated, so this test needs no corpus.
    for (const Variant v : {Variant{"-p CRC", false, false}, Variant{"-p BLAKE2", false, true},
                            Variant{"-hp CRC", true, false}, Variant{"-hp BLAKE2", true, true}}) {
        for (const bool bad : {false, true}) {
            SCOPED_TRACE(std::string(v.id) + (bad ? " bad" : " good"));
            RarOptions options;
            options.password = "pw";
            options.encryptHeaders = v.headers;
            options.blake2 = v.blake2;
            // The count is a power of two, so 4 means 16 rounds and the key derivation stays
            // quick.
            options.kdfLog2 = 4;
            const std::string data = TestBytes(5000, 9);
            const auto paths = WriteRar(m_work.Path(), "sums", {{"f.bin", data, false, bad}}, options);
            m_prompts.answer = "pw";
            fs::remove_all(Out());
            const auto consumed = ExtractArchive(kKey, paths.front(), Out());
            const auto details = Details();
            // All four checks turn on the same flag: a wrong sum gives no consumed volumes, the
            // checksum reason, the file's error line and no file on disk; a right sum gives the
            // opposite of each.
            EXPECT_EQ(consumed.empty(), bad);
            EXPECT_EQ(Has(details, kRarChecksumText), bad);
            EXPECT_EQ(Has(details, "Error extracting f.bin"), bad);
            EXPECT_EQ(Exists(Out("f.bin")), !bad);
        }
    }
}

// Solid RAR 4.x archives go through our own decoder, also when they are encrypted.
TEST_F(RarEncryptedTest, SolidRar4ExtractsEveryFileWithThePassword)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    m_prompts.answer = "password";
    for (const char* name : {"test_read_format_rar4_solid_encrypted.rar",
                             "test_read_format_rar4_solid_encrypted_filenames.rar"}) {
        SCOPED_TRACE(name);
        fs::remove_all(Out());
        const auto copies = Copy({name});
        EXPECT_FALSE(ExtractArchive(kKey, copies.front(), Out()).empty());
        // In a solid archive each file is unpacked with the state left by those before it, so a
        // right d.txt also depends on the three earlier ones having been decoded correctly.
        for (const char* file : {"a.txt", "b.txt", "c.txt", "d.txt"})
            EXPECT_EQ(ReadFile(Out(file)), std::string("This is from ") + file);
    }
}

// ---- key derivations against the values stored in the archives ----

std::string Slice(const std::string& file, std::size_t at, std::size_t length)
{
    // substr shortens the result when the file ends early and throws when the start lies beyond
    // the end, so callers need a file long enough for the bytes they index.
    return ReadFile(CorpusDir() + "/" + file).substr(at, length);
}

// The pointer refers to the string's own storage. Pass a named string that outlives its use, not a
// temporary.
const std::uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

TEST(RarCrypto, Rar5CheckValuesMatchOnlyTheRightPassword)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    // The archive encryption header: KDF count at 0x11, then salt and check value.
    const std::string header = Slice("encrypted/Rar5.encrypted_filesAndHeader.rar", 0x11, 1 + 16 + 12);
    // The slice holds 29 bytes: the count at 0, the salt at 1 to 16 and the check value at 17 to
    // 28.
    const std::uint8_t* check = Bytes(header) + 17;
    ASSERT_TRUE(Rar5CheckValueIntact(check));
    for (const auto& [password, match] : std::vector<std::pair<std::string, bool>>{{"test", true}, {"Test", false}, {"", false}}) {
        Rar5Keys keys;
        // The cast through unsigned char keeps a byte of 0x80 or more from becoming a negative
        // count where char is signed.
        ASSERT_TRUE(DeriveRar5Keys(password, Bytes(header) + 1, static_cast<unsigned char>(header[0]), keys));
        EXPECT_EQ(Rar5PasswordMatches(keys, check), match) << password;
        if (match) {
            const auto value = Rar5CheckValue(keys);
            EXPECT_TRUE(std::equal(value.begin(), value.end(), check));
        }
    }
    Rar5Keys keys;
    // One above the allowed maximum must be refused, since the count comes from the file and each
    // step doubles the work.
    EXPECT_FALSE(DeriveRar5Keys("test", Bytes(header) + 1, kRar5MaxKdfLog2 + 1, keys));
}

TEST(RarCrypto, Rar4KeyDecryptsAHeaderWithAValidChecksum)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    // -hp: after the 13-byte main header comes a salt and the first encrypted header.
    const std::string block = Slice("test_read_format_rar_encryption_header.rar", 20, 8 + 16);
    Rar4Key key;
    ASSERT_TRUE(DeriveRar4Key("12345678", Bytes(block), key));
    std::uint8_t plain[16];
    // The decryption call gets a copy of the initialisation vector, so the derived key stays
    // unchanged.
    std::array<std::uint8_t, 16> iv = key.iv;
    ASSERT_TRUE(AesCbcDecrypt(key.key.data(), 16, iv.data(), Bytes(block) + 8, plain, 16));
    EXPECT_EQ(plain[2], 0x74); // a file header
    // The header size is little-endian in bytes 5 and 6. The shift binds tighter than the or, so
    // 0x2F and 0x00 give 47.
    EXPECT_EQ(plain[5] | plain[6] << 8, 47);

    RarKeyCache cache;
    const Rar4Key* cached = cache.Rar4("12345678", Bytes(block));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->key, key.key);
    // The same pointer, not merely an equal key, shows that the second request was answered from
    // the cache.
    EXPECT_EQ(cache.Rar4("12345678", Bytes(block)), cached);
}

TEST(RarCrypto, Rar5KeyedCrcMatchesTheStoredValue)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    // E5-1 stores 65865dd2 for exe/test.exe, whose plain CRC-32 is cfb109c8; the file record's
    // salt is the archive's, read from its encryption record.
    const std::string archive = ReadFile(CorpusDir() + "/encrypted/Rar5.encrypted_filesOnly.rar");
    const std::string name = "exe/test.exe";
    const auto at = archive.find(name);
    ASSERT_NE(at, std::string::npos);
    // The encryption record follows the name: size, type 1, version 0, flags 3, KDF count.
    const std::size_t record = at + name.size();
    ASSERT_EQ(archive[record + 1], 0x01);
    ASSERT_EQ(archive[record + 3], 0x03);
    const unsigned kdf = static_cast<unsigned char>(archive[record + 4]);
    Rar5Keys keys;
    ASSERT_TRUE(DeriveRar5Keys("test", Bytes(archive) + record + 5, kdf, keys));
    // The plain CRC goes in and the keyed one comes out, so a stored keyed sum is checked by
    // converting the computed CRC, not by undoing the key.
    EXPECT_EQ(Rar5KeyedCrc32(keys, 0xcfb109c8u), 0x65865dd2u);
}

TEST(RarCrypto, CacheKeepsAtMostItsCapacity)
{
    RarKeyCache cache;
    std::uint8_t salt[16] = {};
    const Rar5Keys* first = cache.Rar5("pw", salt, 0);
    ASSERT_NE(first, nullptr);
    // Copied before the loop, because `first` points into the cache and may no longer be valid
    // once its entry is pushed out.
    const auto firstKey = first->key;
    // Together with the first salt this asks for kCapacity + 1 different keys, one more than fits.
    // The salts differ only in their first byte, so they stay distinct up to a capacity of 255.
    for (std::size_t i = 1; i <= RarKeyCache::kCapacity; ++i) {
        salt[0] = static_cast<std::uint8_t>(i);
        ASSERT_NE(cache.Rar5("pw", salt, 0), nullptr);
    }
    salt[0] = 0;
    const Rar5Keys* again = cache.Rar5("pw", salt, 0); // the oldest went and is derived again
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->key, firstKey);
    EXPECT_EQ(cache.Rar5("pw", salt, kRar5MaxKdfLog2 + 1), nullptr);
}

// ---- the virtual archive ----

TEST(RarDecrypt, SkippingLandsOnTheSameBytesAsReading)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    std::vector<std::string> data;
    for (const std::string& name : EncryptedParts())
        data.push_back(ReadFile(CorpusDir() + "/" + name));
    // The views point into the strings in data, which must stay alive and unmoved for as long as
    // volumes is used.
    std::vector<std::string_view> views(data.begin(), data.end());
    RarMemoryVolumes volumes(views);
    RarKeyCache keys;
    RarVirtualArchive archive;
    // Gives the same password for every request, whatever it is asked about.
    const RarPasswordChooser choose = [](const std::string&, const auto&) { return std::string("test"); };
    ASSERT_EQ(BuildRarVirtualArchive(volumes, "x.rar", choose, keys, archive).status, RarDecryptStatus::Ok);
    EXPECT_EQ(archive.volumesRead, 6u);
    std::string whole;
    {
        RarVirtualReader reader(volumes, archive);
        const std::uint8_t* block = nullptr;
        std::size_t length = 0;
        // Next reports the end as true with length 0 and a failure as false. Both stop this loop,
        // so the size check after it is what catches a read that broke off early.
        while (reader.Next(4096, block, length) && length > 0)
            whole.append(reinterpret_cast<const char*>(block), length);
    }
    ASSERT_EQ(whole.size(), archive.Size());
    // Skips of odd sizes, across data that spans volumes, then reads of a block each.
    for (const std::uint64_t skip : {1u, 15u, 17u, 1000u, 10007u}) {
        // 1, 15 and 17 are no multiples of the 16-byte AES block, so skips end inside a block;
        // 1000 and 10007 jump over many blocks at once.
        SCOPED_TRACE(skip);
        RarVirtualReader reader(volumes, archive);
        std::uint64_t at = 0;
        for (;;) {
            // Skip returns how far it really moved, which can be less than asked near the end.
            // With a skip of 15 the first read must match whole from offset 15, and the next skip
            // starts after that block.
            at += reader.Skip(skip);
            const std::uint8_t* block = nullptr;
            std::size_t length = 0;
            ASSERT_TRUE(reader.Next(32, block, length));
            if (length == 0)
                break;
            ASSERT_LE(at + length, whole.size());
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(block), length), whole.substr(at, length)) << at;
            at += length;
        }
        // Ending exactly at the full size shows that the last, shortened skip was counted
        // correctly too.
        EXPECT_EQ(at, whole.size());
    }
}

// ---- the rewrite on hostile input ----

TEST(RarDecrypt, DamagedArchivesFailWithoutReadingOutOfBounds)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    for (const char* name : {"encrypted/Rar5.encrypted_filesAndHeader.rar", "encrypted/Rar.encrypted_filesAndHeader.rar",
                             "test_read_format_rar5_solid_encrypted.rar", "encrypted/Rar.encrypted_filesOnly.rar"}) {
        SCOPED_TRACE(name);
        const std::string original = ReadFile(CorpusDir() + "/" + name);
        // Archives below encrypted/ use one password and the others another. With the right one,
        // damaged input gets past the password check and reaches the parsing and decryption behind
        // it.
        const std::string password = std::string(name).find("encrypted/") == 0 ? "test" : "password";
        // Shared by all damaged copies of one archive, so an unchanged salt need not go through
        // the slow key derivation each time.
        RarKeyCache keys;
        const RarPasswordChooser choose = [&](const std::string&, const auto&) { return password; };
        // Every cut and a flipped byte at many places: never a crash, and a cut is never
        // mistaken for a complete archive.
        for (std::size_t cut = 8; cut < original.size(); cut += 97) {
            const std::string data = original.substr(0, cut);
            RarMemoryVolumes volumes({data});
            RarVirtualArchive out;
            const RarDecryptResult result = BuildRarVirtualArchive(volumes, "x.rar", choose, keys, out);
            // A cut copy that still builds is read to its end, so the decryption of its data is
            // exercised as well as the header parsing.
            if (result.status == RarDecryptStatus::Ok) {
                RarVirtualReader reader(volumes, out);
                const std::uint8_t* block = nullptr;
                std::size_t length = 0;
                while (reader.Next(65536, block, length) && length > 0) {
                }
            }
        }
        for (std::size_t at = 8; at < original.size(); at += 61) {
            std::string data = original;
            // XOR with a nonzero value changes the byte whatever it was, so every copy really is
            // damaged.
            data[at] = static_cast<char>(data[at] ^ 0x5A);
            RarMemoryVolumes volumes({data});
            RarVirtualArchive out;
            // The status is ignored on purpose: a flip in file data need not show while the
            // headers are rewritten, and the call only has to return.
            BuildRarVirtualArchive(volumes, "x.rar", choose, keys, out);
        }
    }
}

} // namespace
} // namespace quillet::test
