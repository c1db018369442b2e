// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted RAR archives written by the test writer, extracted through ExtractArchive: every
// format, encryption mode and volume layout with short, non-ASCII and 127-character passwords must
// come out byte for byte with the right password, and fail cleanly with a wrong or missing one:
// nothing consumed, no damaged file left, the volumes untouched.
#include "worker/rarextract.h"

#include "app/messages.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/settingsstore.h"
#include "app/userprompts.h"
#include "support/installedui.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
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

constexpr const char* kKey = "set";

const std::string kAscii = "secret";
const std::string kNonAscii = "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC \xF0\x9F\x94\x91"; // "päss wörd € 🔑"
const std::string kLong = [] {
    std::string text;
    for (int i = 0; i < 127; ++i)
        text.push_back(static_cast<char>('!' + i % 94));
    return text;
}();

enum class Outcome {
    Extracts,
    FailsWithErrorLine, // a file fails: "Error extracting ..." is reported
    Fails,              // the archive may also fail to open, which reports nothing
};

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

const std::vector<RarEntry>& Entries()
{
    static const std::vector<RarEntry> entries = {
        {"movie.mkv", TestBytes(5003, 21)}, // spans volumes; not a whole number of AES blocks
        {"sub", "", true},
        {"sub/notes.txt", "seventeen bytes!\n"},
        {"sub/block.bin", TestBytes(1024, 22)}, // a whole number of AES blocks
        {"empty.txt", ""},
    };
    return entries;
}

class EncryptedWrittenTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        TheApp().Settings().SetPasswordFile("");
    }

    std::vector<std::string> Details()
    {
        std::vector<std::string> details;
        while (auto message = m_window.TryTake())
            if (message->id == MessageId::ParAddDetails)
                details.push_back(std::get<KeyTextReport>(message->payload).text);
        return details;
    }

    static std::map<std::string, std::string> Snapshot(const std::vector<std::string>& paths)
    {
        std::map<std::string, std::string> contents;
        for (const auto& path : paths)
            contents[path] = ReadFile(path);
        return contents;
    }

    // A fresh, empty extraction directory.
    std::string FreshOut(const std::string& name)
    {
        const std::string dir = m_work.File(name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }

    // Extracts with the prompt answering `answer` and checks the outcome: everything byte for byte
    // and every volume consumed, or a clean failure.
    void Extract(const std::vector<std::string>& paths, const std::vector<RarEntry>& entries,
                 const std::optional<std::string>& answer, Outcome expected)
    {
        SCOPED_TRACE(answer ? "answer \"" + *answer + "\"" : std::string("cancelled"));
        m_prompts.answer = answer;
        Details();
        const auto before = Snapshot(paths);
        const std::string out = FreshOut("out");
        const auto consumed = ExtractArchive(kKey, paths.front(), out);
        const auto details = Details();
        std::string detailText;
        for (const auto& line : details)
            detailText += "\n  " + line;
        if (expected == Outcome::Extracts) {
            EXPECT_EQ(consumed, paths) << detailText;
            for (const RarEntry& entry : entries) {
                const std::string path = out + "/" + entry.name;
                if (entry.directory) {
                    EXPECT_TRUE(fs::is_directory(path)) << entry.name;
                } else {
                    EXPECT_TRUE(Exists(path)) << entry.name;
                    if (Exists(path)) {
                        EXPECT_TRUE(ReadFile(path) == entry.data) << entry.name << " differs";
                    }
                }
            }
            return;
        }
        EXPECT_TRUE(consumed.empty());
        if (expected == Outcome::FailsWithErrorLine) {
            EXPECT_TRUE(std::any_of(details.begin(), details.end(),
                                    [](const std::string& line) { return line.starts_with("Error extracting "); }))
                << detailText;
        }
        for (const RarEntry& entry : entries) {
            const std::string path = out + "/" + entry.name;
            if (!entry.directory && Exists(path)) {
                EXPECT_TRUE(ReadFile(path) == entry.data) << "a damaged " << entry.name << " was left behind";
            }
        }
        EXPECT_EQ(Snapshot(paths), before);
    }

    TempDir m_work;
    MessageQueue m_window;
    AnsweringPrompts m_prompts;
    InstalledUi m_installed{m_window, m_prompts};
};

std::string Describe(RarFormat format, bool headers, std::size_t perVolume, const std::string& password)
{
    return std::string(format == RarFormat::Rar5 ? "RAR5" : "RAR4") + (headers ? " -hp" : " -p") +
           (perVolume ? " volumes" : " single") +
           (password == kAscii ? " ascii" : password == kNonAscii ? " non-ascii" : " 127 chars");
}

// The whole table: format x -p/-hp x one archive/volumes x password kind, each extracted with the
// right password, a wrong one, an empty answer and a cancelled prompt.
TEST_F(EncryptedWrittenTest, EveryFormatModeLayoutAndPasswordExtractsOnlyWithTheRightPassword)
{
    int index = 0;
    for (const RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
        for (const bool headers : {false, true}) {
            for (const std::size_t perVolume : {std::size_t{0}, std::size_t{1999}}) {
                for (const std::string& password : {kAscii, kNonAscii, kLong}) {
                    SCOPED_TRACE(Describe(format, headers, perVolume, password));
                    RarOptions options;
                    options.format = format;
                    options.encryptHeaders = headers;
                    options.dataPerVolume = perVolume;
                    options.password = password;
                    options.seed = static_cast<std::uint64_t>(++index);
                    const auto paths = WriteRar(m_work.Path(), "set" + std::to_string(index), Entries(), options);
                    ASSERT_EQ(paths.size(), perVolume ? 4u : 1u);
                    // Only encrypted files fail with a line of their own; -hp archives may fail to open.
                    const Outcome fails = headers ? Outcome::Fails : Outcome::FailsWithErrorLine;
                    Extract(paths, Entries(), password, Outcome::Extracts);
                    std::string wrong = password;
                    wrong.back() = static_cast<char>(wrong.back() ^ 1); // same length, still UTF-8
                    Extract(paths, Entries(), wrong, fails);
                    Extract(paths, Entries(), std::string(), fails);
                    Extract(paths, Entries(), std::nullopt, fails);
                    for (const auto& path : paths)
                        fs::remove(path);
                }
            }
        }
    }
}

// Archives the public samples do not cover: damaged data behind the right password, keyed and
// plain checksums (CRC-32 and BLAKE2sp), salts per file (more than a key cache holds), a partly
// encrypted archive, a small KDF count, no password check value, other volume names, a volume
// ending exactly with a file, encrypted files only in later volumes, and data larger than any
// read buffer. Each that extracts must also
// refuse a wrong password.
TEST_F(EncryptedWrittenTest, VariantsOfTheEncryptedLayout)
{
    std::vector<RarEntry> damaged = Entries();
    damaged[3].badCrc = true;
    std::vector<RarEntry> partly = Entries();
    partly[2].unencrypted = true;
    const auto rar5 = [](bool headers) {
        RarOptions options;
        options.password = kAscii;
        options.encryptHeaders = headers;
        return options;
    };
    const auto rar4 = [&](bool headers) {
        RarOptions options = rar5(headers);
        options.format = RarFormat::Rar4;
        return options;
    };
    auto blake2 = rar5(false);
    blake2.blake2 = true;
    auto blake2Hp = rar5(true);
    blake2Hp.blake2 = true;
    auto blake2Damaged = blake2;
    auto perFile5 = rar5(false);
    perFile5.saltPerFile = true;
    perFile5.dataPerVolume = 1999;
    auto perFile4 = rar4(false);
    perFile4.saltPerFile = true;
    perFile4.dataPerVolume = 1999;
    auto smallKdf = rar5(true);
    smallKdf.kdfLog2 = 1;
    auto plainChecksums = rar5(false);
    plainChecksums.keyedChecksums = false;
    auto noCheck = rar5(false);
    noCheck.passwordCheck = false;
    auto noCheckHp = rar5(true);
    noCheckHp.passwordCheck = false;
    auto oldStyle = rar4(true);
    oldStyle.dataPerVolume = 1500;
    oldStyle.naming = RarNaming::OldStyle;
    auto numbered = rar5(false);
    numbered.dataPerVolume = 1500;
    numbered.naming = RarNaming::Numbered;
    // The first volume ends exactly where the first file's padded data ends.
    auto wholeFile5 = rar5(true);
    wholeFile5.dataPerVolume = 5008;
    auto wholeFile4 = rar4(false);
    wholeFile4.dataPerVolume = 5008;
    // More salts than a key cache would hold.
    std::vector<RarEntry> many;
    for (int i = 0; i < 30; ++i)
        many.push_back({"f" + std::to_string(i) + ".bin", TestBytes(40 + i, 100 + i)});
    auto manySalts5 = perFile5;
    auto manySalts4 = perFile4;
    // Larger than any buffer a reader might use, cut into volumes at odd sizes.
    const std::vector<RarEntry> large = {{"large.bin", TestBytes((3 << 20) + 5, 30)}};
    auto large5 = rar5(true);
    large5.dataPerVolume = (1 << 20) + 3;
    auto large4 = rar4(false);
    large4.dataPerVolume = (1 << 20) + 3;
    // The first volume holds only a file in clear; the encrypted one starts in the second.
    const std::vector<RarEntry> clearFirst = {{"clear.bin", TestBytes(1500, 40), false, false, true},
                                              {"secret.bin", TestBytes(700, 41)}};
    auto clearFirst5 = rar5(false);
    clearFirst5.dataPerVolume = 1500;
    auto clearFirst4 = rar4(false);
    clearFirst4.dataPerVolume = 1500;
    const struct {
        const char* name;
        RarOptions options;
        const std::vector<RarEntry>* entries;
        bool extracts;
    } cases[] = {
        {"RAR5 -p damaged", rar5(false), &damaged, false},
        {"RAR5 -hp damaged", rar5(true), &damaged, false},
        {"RAR4 -p damaged", rar4(false), &damaged, false},
        {"RAR4 -hp damaged", rar4(true), &damaged, false},
        {"RAR5 -p BLAKE2sp", blake2, &Entries(), true},
        {"RAR5 -hp BLAKE2sp", blake2Hp, &Entries(), true},
        {"RAR5 -p BLAKE2sp damaged", blake2Damaged, &damaged, false},
        {"RAR5 -p salt per file", perFile5, &Entries(), true},
        {"RAR4 -p salt per file", perFile4, &Entries(), true},
        {"RAR5 -p partly encrypted", rar5(false), &partly, true},
        {"RAR4 -p partly encrypted", rar4(false), &partly, true},
        {"RAR5 -hp KDF count 1", smallKdf, &Entries(), true},
        {"RAR5 -p plain checksums", plainChecksums, &Entries(), true},
        {"RAR5 -p without password check", noCheck, &Entries(), true},
        {"RAR5 -hp without password check", noCheckHp, &Entries(), true},
        {"RAR4 -hp old-style volume names", oldStyle, &Entries(), true},
        {"RAR5 -p numbered volume names", numbered, &Entries(), true},
        {"RAR5 -hp volume ends with a whole file", wholeFile5, &Entries(), true},
        {"RAR4 -p volume ends with a whole file", wholeFile4, &Entries(), true},
        {"RAR5 -p 30 salts", manySalts5, &many, true},
        {"RAR4 -p 30 salts", manySalts4, &many, true},
        {"RAR5 -p encrypted only after the first volume", clearFirst5, &clearFirst, true},
        {"RAR4 -p encrypted only after the first volume", clearFirst4, &clearFirst, true},
        {"RAR5 -hp 3 MiB in volumes", large5, &large, true},
        {"RAR4 -p 3 MiB in volumes", large4, &large, true},
    };
    int index = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto paths = WriteRar(m_work.Path(), "v" + std::to_string(++index), *c.entries, c.options);
        const Outcome fails = c.options.encryptHeaders ? Outcome::Fails : Outcome::FailsWithErrorLine;
        Extract(paths, *c.entries, kAscii, c.extracts ? Outcome::Extracts : fails);
        if (c.extracts) {
            Extract(paths, *c.entries, kAscii + "!", fails);
        }
        for (const auto& path : paths)
            fs::remove(path);
    }
}

// Damage behind the right password fails cleanly: a flipped data byte, a flipped byte of an
// encrypted header, a cut last volume, a missing middle volume.
TEST_F(EncryptedWrittenTest, DamagedEncryptedArchivesFailCleanly)
{
    enum class Damage { DataByte, HeaderByte, CutEnd, MissingMiddle };
    const struct {
        const char* name;
        RarFormat format;
        bool headers;
        Damage damage;
    } cases[] = {
        {"RAR5 -p data byte", RarFormat::Rar5, false, Damage::DataByte},
        {"RAR5 -hp data byte", RarFormat::Rar5, true, Damage::DataByte},
        {"RAR4 -p data byte", RarFormat::Rar4, false, Damage::DataByte},
        {"RAR4 -hp data byte", RarFormat::Rar4, true, Damage::DataByte},
        {"RAR5 -hp header byte", RarFormat::Rar5, true, Damage::HeaderByte},
        {"RAR4 -hp header byte", RarFormat::Rar4, true, Damage::HeaderByte},
        {"RAR5 -p cut end", RarFormat::Rar5, false, Damage::CutEnd},
        {"RAR4 -hp cut end", RarFormat::Rar4, true, Damage::CutEnd},
        {"RAR5 -hp missing middle", RarFormat::Rar5, true, Damage::MissingMiddle},
        {"RAR4 -p missing middle", RarFormat::Rar4, false, Damage::MissingMiddle},
    };
    int index = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RarOptions options;
        options.format = c.format;
        options.encryptHeaders = c.headers;
        options.password = kAscii;
        options.dataPerVolume = 1999;
        auto paths = WriteRar(m_work.Path(), "d" + std::to_string(++index), Entries(), options);
        ASSERT_EQ(paths.size(), 4u);
        std::string first = ReadFile(paths[0]);
        switch (c.damage) {
        case Damage::DataByte:
            first[first.size() - 600] ^= 0x01; // inside movie.mkv's first piece
            WriteFile(paths[0], first);
            break;
        case Damage::HeaderByte:
            first[first.size() - 10] ^= 0x01; // inside the encrypted end header
            WriteFile(paths[0], first);
            break;
        case Damage::CutEnd: { // into the last file's data
            const std::string last = ReadFile(paths[3]);
            WriteFile(paths[3], last.substr(0, last.size() / 2));
            break;
        }
        case Damage::MissingMiddle:
            fs::remove(paths[2]);
            paths.erase(paths.begin() + 2);
            break;
        }
        Extract(paths, Entries(), kAscii, c.damage == Damage::DataByte ? Outcome::FailsWithErrorLine : Outcome::Fails);
    }
}

// A self-extracting program with an encrypted RAR 4.x archive inside is not decrypted here; its
// failure says so instead of claiming that no encrypted archive can be extracted.
TEST_F(EncryptedWrittenTest, EncryptedSelfExtractorsFailWithATrueReason)
{
    int index = 0;
    for (const bool headers : {false, true}) {
        SCOPED_TRACE(headers ? "RAR4 -hp" : "RAR4 -p");
        RarOptions options;
        options.format = RarFormat::Rar4;
        options.encryptHeaders = headers;
        options.password = kAscii;
        const std::vector<RarVolume> archive = BuildRar("sfx", Entries(), options);
        // The archive behind a program stub, where libarchive looks for it (from 64 KiB on).
        const std::string path = m_work.File("sfx" + std::to_string(++index) + ".exe");
        WriteFile(path, "MZ" + std::string(0x10000 - 2, '\0') + archive.front().bytes);
        m_prompts.answer = kAscii;
        Details();
        EXPECT_TRUE(ExtractArchive(kKey, path, FreshOut("out")).empty());
        const auto details = Details();
        std::string detailText;
        for (const auto& line : details)
            detailText += "\n  " + line;
        EXPECT_TRUE(std::find(details.begin(), details.end(), kEncryptedRarText) != details.end()) << detailText;
        EXPECT_FALSE(std::string(kEncryptedRarText).find("this build") != std::string::npos) << kEncryptedRarText;
    }
}

// Passwords from the password file are tried before anybody is asked, wherever the right one
// stands in the list.
TEST_F(EncryptedWrittenTest, PasswordFileAnswersWithoutAPrompt)
{
    const struct {
        const char* name;
        std::string lines;
    } lists[] = {
        {"right first", kNonAscii + "\nlast guess\n"},
        {"right among others", "first guess\r\n" + kNonAscii + "\n\nlast guess\n"},
    };
    const std::string list = m_work.File("passwords.txt");
    TheApp().Settings().SetPasswordFile(list);
    int index = 0;
    for (const auto& l : lists) {
        WriteFile(list, l.lines);
        for (const RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
            for (const bool headers : {false, true}) {
                SCOPED_TRACE(std::string(l.name) + (format == RarFormat::Rar5 ? " RAR5" : " RAR4") +
                             (headers ? " -hp" : " -p"));
                RarOptions options;
                options.format = format;
                options.encryptHeaders = headers;
                options.password = kNonAscii;
                const auto paths = WriteRar(m_work.Path(), "pf" + std::to_string(++index), Entries(), options);
                m_prompts.requests = 0;
                Extract(paths, Entries(), std::nullopt, Outcome::Extracts);
                EXPECT_EQ(m_prompts.requests, 0);
            }
        }
    }

    // RAR 4.x holds no password check; here the first encrypted file has no padding either, so
    // nothing before its CRC tells the candidates apart.
    SCOPED_TRACE("RAR4 -p, first file a whole number of AES blocks");
    const std::vector<RarEntry> unpaddedFirst = {{"block.bin", TestBytes(1024, 23)}, {"tail.txt", "tail"}};
    RarOptions options;
    options.format = RarFormat::Rar4;
    options.password = kNonAscii;
    const auto paths = WriteRar(m_work.Path(), "pf-unpadded", unpaddedFirst, options);
    m_prompts.requests = 0;
    Extract(paths, unpaddedFirst, std::nullopt, Outcome::Extracts);
    EXPECT_EQ(m_prompts.requests, 0);
}

} // namespace
} // namespace quillet::test
