// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted 7z archives made by 7-Zip at test time, read through the decrypting step and the
// archive reader: every kind the archiver makes (data only or headers too, solid or not, stored,
// split), wrong candidates passed over, and a wrong or missing password told apart from damage.
#include "archive/archivereader.h"
#include "archive/sevenzipdecrypt.h"
#include "support/par2writer.h"
#include "support/sevenzipmaker.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

constexpr const char* kPassword = "SECRET";

const std::vector<ArchiveFile>& Files()
{
    static const std::vector<ArchiveFile> files = {
        {"movie.mkv", TestBytes(70000, 7)},
        {"sub", "", true},
        {"sub/notes.txt", std::string(5000, 'n')},
        {"empty.txt", ""},
        {"tiny.txt", "t"},
    };
    return files;
}

struct Kind {
    const char* name;
    SevenZipOptions options;
    SevenZipEncryption encryption;
};

std::vector<Kind> Kinds()
{
    SevenZipOptions p;
    p.password = kPassword;
    SevenZipOptions he = p;
    he.encryptHeaders = true;
    SevenZipOptions nonSolid = p;
    nonSolid.solid = false;
    SevenZipOptions heNonSolid = he;
    heNonSolid.solid = false;
    SevenZipOptions stored = p;
    stored.store = true;
    SevenZipOptions split = he;
    split.volumeSize = 20000;
    // Four pack streams, each behind its own AES coder.
    SevenZipOptions bcj2 = p;
    bcj2.extra = "-m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3";
    return {
        {"plain", {}, SevenZipEncryption::None},
        {"-p", p, SevenZipEncryption::Files},
        {"-p -mhe=on", he, SevenZipEncryption::Headers},
        {"-p -ms=off", nonSolid, SevenZipEncryption::Files},
        {"-p -mhe=on -ms=off", heNonSolid, SevenZipEncryption::Headers},
        {"-p -mx0", stored, SevenZipEncryption::Files},
        {"-p -mhe=on -v", split, SevenZipEncryption::Headers},
        {"-p BCJ2", bcj2, SevenZipEncryption::Files},
    };
}

// Every file entry of the archive and its data, through the reader.
std::map<std::string, std::string> ReadAll(ArchiveReader& reader, const std::vector<std::string>& volumes,
                                           std::string& error)
{
    std::map<std::string, std::string> read;
    if (reader.Open(volumes) != ArchiveStatus::Ok) {
        error = "open: " + reader.ErrorMessage();
        return read;
    }
    ArchiveEntry entry;
    ArchiveStatus status;
    while ((status = reader.Next(entry)) == ArchiveStatus::Ok) {
        if (entry.kind != ArchiveEntryKind::File)
            continue;
        std::string data;
        if (reader.Extract([&](std::uint64_t offset, const void* block, std::size_t length) {
                data.resize(std::max<std::size_t>(data.size(), offset + length));
                data.replace(offset, length, static_cast<const char*>(block), length);
                return true;
            }) != ArchiveStatus::Ok) {
            error = entry.path + ": " + reader.ErrorMessage();
            return read;
        }
        read[entry.path] = data;
    }
    if (status != ArchiveStatus::End)
        error = "next: " + reader.ErrorMessage();
    return read;
}

class SevenZipDecryptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (SevenZipProgram().empty())
            GTEST_SKIP() << kNoSevenZipText;
    }
    TempDir m_work;
};

TEST_F(SevenZipDecryptTest, EveryKindTheArchiverMakesIsDetectedAndExtracted)
{
    std::map<std::string, std::string> expected;
    for (const ArchiveFile& file : Files())
        if (!file.directory)
            expected[file.name] = file.data;
    int index = 0;
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const auto volumes = MakeSevenZip(m_work.Path(), "k" + std::to_string(index++) + ".7z", Files(), kind.options);
        if (kind.options.volumeSize) {
            ASSERT_GT(volumes.size(), 2u);
        }
        std::string whole;
        for (const std::string& volume : volumes)
            whole += ReadFile(volume);
        SevenZipMemorySource source(whole);
        SevenZipDecryptor decryptor(source);
        EXPECT_EQ(decryptor.Detect(), kind.encryption);

        // The right password after two wrong ones, none of them asked of the user.
        int asked = 0;
        const auto reader = MakeKindReader([&](const std::string&) {
            ++asked;
            return std::string();
        });
        reader->SetPasswordCandidates({"wrong", "SECRET2", kPassword});
        std::string error;
        EXPECT_EQ(ReadAll(*reader, volumes, error), expected);
        EXPECT_EQ(error, "");
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(reader->Decrypting(), kind.encryption != SevenZipEncryption::None);
        // The library reads the header at the end first.
        std::vector<std::string> consumed = reader->ConsumedVolumes();
        std::sort(consumed.begin(), consumed.end());
        EXPECT_EQ(consumed, volumes);
    }
}

// Without the password the user is asked once; a wrong answer, or none, fails the open as a
// password failure, with nothing taken for damage.
TEST_F(SevenZipDecryptTest, WrongOrMissingPasswordFailsTheOpen)
{
    const std::vector<Kind> kinds = Kinds();
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
        const Kind& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        const auto volumes = MakeSevenZip(m_work.Path(), "w" + std::to_string(k) + ".7z", Files(), kind.options);
        const struct {
            std::vector<std::string> candidates;
            const char* answer;
            const char* text;
        } cases[] = {
            {{}, "", "No password was given"},
            {{"wrong"}, "", "The password is wrong"},
            {{"wrong"}, "nope", "The password is wrong"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.answer);
            int asked = 0;
            const auto reader = MakeKindReader([&](const std::string& item) {
                EXPECT_EQ(item, "w" + std::to_string(k) + ".7z");
                ++asked;
                return std::string(c.answer);
            });
            reader->SetPasswordCandidates(c.candidates);
            EXPECT_EQ(reader->Open(volumes), ArchiveStatus::Failed);
            EXPECT_TRUE(reader->PasswordFailed()) << reader->ErrorMessage();
            EXPECT_EQ(reader->ErrorMessage(), c.text);
            EXPECT_EQ(asked, 1);
        }
        // The user's answer is taken when it is right.
        const auto reader = MakeKindReader([](const std::string&) { return std::string(kPassword); });
        std::string error;
        EXPECT_EQ(ReadAll(*reader, volumes, error).size(), 4u);
        EXPECT_EQ(error, "");
    }
}

// Listing an archive whose names are plain asks nobody (a candidate that fits is used, as BCJ2
// folders are unpacked even to be skipped); one whose headers are encrypted needs the password.
TEST_F(SevenZipDecryptTest, ListingAsksOnlyWhenTheNamesAreEncrypted)
{
    const std::vector<Kind> kinds = Kinds();
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
        SCOPED_TRACE(kinds[k].name);
        const auto volumes = MakeSevenZip(m_work.Path(), "l" + std::to_string(k) + ".7z", Files(), kinds[k].options);
        int asked = 0;
        const auto reader = MakeKindReader([&](const std::string&) {
            ++asked;
            return std::string(kPassword);
        });
        reader->SetListOnly(true);
        const bool headers = kinds[k].encryption == SevenZipEncryption::Headers;
        reader->SetPasswordCandidates(headers ? std::vector<std::string>{"wrong"}
                                              : std::vector<std::string>{"wrong", kPassword});
        ASSERT_EQ(reader->Open(volumes), ArchiveStatus::Ok) << reader->ErrorMessage();
        int entries = 0;
        ArchiveEntry entry;
        while (reader->Next(entry) == ArchiveStatus::Ok) {
            ++entries;
            ASSERT_EQ(reader->Skip(), ArchiveStatus::Ok) << reader->ErrorMessage();
        }
        EXPECT_EQ(entries, 5);
        EXPECT_EQ(asked, headers ? 1 : 0);
    }
}

// Stored data shows a wrong key no sooner than its CRC: with a first file larger than the trial
// reads, the right candidate is still found, and a lone wrong one fails the extraction as a
// password failure, not as damage.
TEST_F(SevenZipDecryptTest, StoredDataLargerThanTheTrialStillFindsTheRightCandidate)
{
    SevenZipOptions stored;
    stored.password = kPassword;
    stored.store = true;
    const std::vector<ArchiveFile> files = {{"a-big.bin", TestBytes((4u << 20) + 100, 9)}, {"b.txt", "b"}};
    const auto volumes = MakeSevenZip(m_work.Path(), "big.7z", files, stored);
    {
        const auto reader = MakeKindReader({});
        reader->SetPasswordCandidates({"wrong", "SECRET2", kPassword});
        std::string error;
        EXPECT_EQ(ReadAll(*reader, volumes, error).size(), 2u);
        EXPECT_EQ(error, "");
    }
    const auto reader = MakeKindReader({});
    reader->SetPasswordCandidates({"wrong"});
    std::string error;
    EXPECT_TRUE(ReadAll(*reader, volumes, error).empty());
    EXPECT_EQ(error, "a-big.bin: Wrong password or damaged archive");
    EXPECT_TRUE(reader->PasswordFailed());
}

} // namespace
} // namespace quillet::test
