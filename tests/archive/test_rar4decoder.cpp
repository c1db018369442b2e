// SPDX-License-Identifier: GPL-3.0-or-later
// Our RAR 2.x-4.x decoder against the real archives of the corpus: every RAR 4 and RAR 2 archive
// extracts through the RAR reader with the reference MD5s, damaged ones fail with a message.

#include "archive/archivereader.h"
#include "checksum/md5.h"
#include "archive/rarunpack.h"
#include "checksum/crc32.h"
#include "support/corpus.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quillet {
namespace {

std::string Hex(const Md5Digest& digest)
{
    std::string out;
    char two[3];
    for (const std::uint8_t byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        out += two;
    }
    return out;
}

struct Extracted {
    std::map<std::string, std::string> md5; // of each file entry
    ArchiveStatus end = ArchiveStatus::Ok;
    std::string error;
    std::vector<std::string> volumes;  // given
    std::vector<std::string> consumed; // what the reader says it used
};

Extracted ExtractAll(const std::vector<std::string>& names, const std::vector<std::string>& passwords)
{
    Extracted result;
    std::vector<std::string> volumes;
    for (const std::string& name : names)
        volumes.push_back(name.starts_with("/") ? name : test::CorpusDir("rar") + "/" + name);
    auto reader = MakeRarReader({});
    reader->SetPasswordCandidates(passwords);
    if (reader->Open(volumes) != ArchiveStatus::Ok) {
        result.end = ArchiveStatus::Failed;
        result.error = reader->ErrorMessage();
        return result;
    }
    for (;;) {
        ArchiveEntry entry;
        const ArchiveStatus next = reader->Next(entry);
        if (next != ArchiveStatus::Ok) {
            result.end = next;
            result.error = reader->ErrorMessage();
            result.volumes = volumes;
            result.consumed = reader->ConsumedVolumes();
            return result;
        }
        if (entry.kind != ArchiveEntryKind::File)
            continue;
        Md5 md5;
        std::uint64_t expected = 0;
        const ArchiveStatus data = reader->Extract([&](std::uint64_t offset, const void* bytes, std::size_t length) {
            if (offset != expected)
                return false;
            expected += length;
            md5.Update(bytes, length);
            return true;
        });
        if (data != ArchiveStatus::Ok) {
            result.end = data;
            result.error = entry.path + ": " + reader->ErrorMessage();
            return result;
        }
        result.md5[entry.path] = Hex(md5.Final());
    }
}

// The file entries a list-only pass names, every entry skipped; empty when the pass fails.
std::vector<std::string> ListFiles(const std::vector<std::string>& names, const std::vector<std::string>& passwords)
{
    std::vector<std::string> volumes;
    for (const std::string& name : names)
        volumes.push_back(test::CorpusDir("rar") + "/" + name);
    auto reader = MakeRarReader({});
    reader->SetPasswordCandidates(passwords);
    reader->SetListOnly(true);
    std::vector<std::string> files;
    if (reader->Open(volumes) != ArchiveStatus::Ok)
        return {};
    ArchiveEntry entry;
    ArchiveStatus next;
    while ((next = reader->Next(entry)) == ArchiveStatus::Ok) {
        if (entry.kind == ArchiveEntryKind::File)
            files.push_back(entry.path);
        if (reader->Skip() != ArchiveStatus::Ok)
            return {};
    }
    std::sort(files.begin(), files.end());
    return next == ArchiveStatus::End ? files : std::vector<std::string>();
}

struct Case {
    const char* id;
    std::vector<std::string> volumes;
    std::vector<std::string> passwords;
    std::map<std::string, std::string> md5;
    std::string failure = {}; // the message the extraction ends with; none when it ends well
};

const std::string kA = "8bd263c23ec4275eeb8ba22a9ea63b19";
const std::string kB = "60ca2af41680507096e2a102234eb214";
const std::string kC = "632285983b967cf1f180941e22ba29d0";
const std::string kD = "8949f3b8c08442663448dc93bb74f4da";
const std::string kHtml = "78943e839b05c89a973845de122285a2";
const std::string kTest20 = "f03f566a28784ddb31d216e6a5056e83";
const std::string kPpmdText = "3365c66cd2c6140e866496181e566642";

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"R4-2", {"test_read_format_rar_compress_normal.rar"}, {},
         {{"LibarchiveAddingTest.html", kHtml}, {"testdir/test.txt", kTest20},
          {"testdir/LibarchiveAddingTest.html", kHtml}}},
        {"R4-3", {"test_read_format_rar_compress_best.rar"}, {},
         {{"LibarchiveAddingTest.html", kHtml}, {"testdir/test.txt", kTest20},
          {"testdir/LibarchiveAddingTest.html", kHtml}}},
        {"R4-7 filter", {"test_read_format_rar_filter.rar"}, {}, {{"bsdcat.exe", "7d54981977466253a35e26ec5943f8cc"}}},
        {"R4-8 many LZ blocks", {"test_read_format_rar_multi_lzss_blocks.rar"}, {},
         {{"multi_lzss_blocks_test.txt", "10f7c5b39564a7cdf87fcade99578b17"}}},
        {"R4-9 PPMd and LZ", {"test_read_format_rar_ppmd_lzss_conversion.rar"}, {},
         {{"ppmd_lzss_conversion_test.txt", kPpmdText}}},
        {"R4-10 self-extracting", {"test_read_format_rar_sfx.exe"}, {},
         {{"test.txt", "22bdcca706d19e6d73da148dc2d65c31"}, {"testshortcut.lnk", "6d5be1550717cd653aeda9e0773fbe64"},
          {"testdir/test.txt", "22bdcca706d19e6d73da148dc2d65c31"}}},
        {"R4-12 solid", {"test_read_format_rar4_solid.rar"}, {},
         {{"testfile.png", "7fbb9d498791f30570295171527da66c"}, {"testfile.jpg", "a6bbf07c34efeb128bbb93deb95bfc2c"}}},
        {"R4-13 RAR 2.0", {"test_read_format_rar2_v20.rar"}, {}, {{"clam.exe", "aa15bcf478d165efd2065190eb473bcb"}}},
        {"R4-14 low distance after a reset", {"test_read_format_rar3_lowdist_reset.rar"}, {},
         {{"lowdist-reset.bin", "0e67f7d055d775508ebecbbfa0e4537d"}}},
        {"MV4-4 four volumes",
         {"test_read_format_rar_multivolume.part0001.rar", "test_read_format_rar_multivolume.part0002.rar",
          "test_read_format_rar_multivolume.part0003.rar", "test_read_format_rar_multivolume.part0004.rar"},
         {},
         {{"ppmd_lzss_conversion_test.txt", kPpmdText}, {"LibarchiveAddingTest.html", kHtml},
          {"testdir/test.txt", kTest20}, {"testdir/LibarchiveAddingTest.html", kHtml}}},
        // d.txt has another password than b.txt; compressed data holds no check of its own, so
        // the first password that decrypted is tried on it too and its checksum fails.
        {"ENC-4 encrypted files", {"test_read_format_rar4_encrypted.rar"}, {"password", "password2"},
         {{"a.txt", kA}, {"b.txt", kB}, {"c.txt", kC}}, "d.txt: Wrong password or damaged archive"},
        {"ENC-5 encrypted headers", {"test_read_format_rar4_encrypted_filenames.rar"}, {"password"},
         {{"a.txt", kA}, {"b.txt", kB}, {"c.txt", kC}, {"d.txt", kD}}},
        {"ENC-6 solid encrypted", {"test_read_format_rar4_solid_encrypted.rar"}, {"password"},
         {{"a.txt", kA}, {"b.txt", kB}, {"c.txt", kC}, {"d.txt", kD}}},
        {"ENC-7 solid encrypted headers", {"test_read_format_rar4_solid_encrypted_filenames.rar"}, {"password"},
         {{"a.txt", kA}, {"b.txt", kB}, {"c.txt", kC}, {"d.txt", kD}}},
        {"E4-1 encrypted data", {"encrypted/Rar.encrypted_filesOnly.rar"}, {"test"},
         {{"exe/test.exe", "6003d00bed2d2236f17cd31d38d5b7cc"}, {"jpg/test.jpg", "c2ee89b33bd8655686a5fabaca63af2e"},
          {"тест.txt", "2cf471dbd4190c20bea53aa8a6622eb6"}}},
        {"EV4-1 encrypted volumes",
         {"encrypted/Rar.EncryptedParts.part01.rar", "encrypted/Rar.EncryptedParts.part02.rar",
          "encrypted/Rar.EncryptedParts.part03.rar", "encrypted/Rar.EncryptedParts.part04.rar",
          "encrypted/Rar.EncryptedParts.part05.rar", "encrypted/Rar.EncryptedParts.part06.rar"},
         {"test"},
         {{"exe/test.exe", "6003d00bed2d2236f17cd31d38d5b7cc"}, {"jpg/test.jpg", "c2ee89b33bd8655686a5fabaca63af2e"},
          {"тест.txt", "2cf471dbd4190c20bea53aa8a6622eb6"}}},
    };
    return cases;
}

// The cases whose id starts with one of `ids` (all when empty).
void RunCases(const std::vector<std::string>& ids, bool only)
{
    if (!test::HaveCorpus("rar"))
        GTEST_SKIP() << "no RAR corpus at " << test::CorpusDir("rar");
    for (const Case& c : Cases()) {
        const bool named = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
            return std::string(c.id).starts_with(id);
        });
        if (named != only)
            continue;
        SCOPED_TRACE(c.id);
        const Extracted got = ExtractAll(c.volumes, c.passwords);
        if (c.failure.empty())
            EXPECT_EQ(got.end, ArchiveStatus::End) << got.error;
        else
            EXPECT_EQ(got.error, c.failure);
        EXPECT_EQ(got.md5, c.md5);
        if (c.failure.empty()) {
            EXPECT_EQ(got.consumed, got.volumes); // each volume once, in order
            std::vector<std::string> names;
            for (const auto& [name, md5] : c.md5)
                names.push_back(name);
            EXPECT_EQ(ListFiles(c.volumes, c.passwords), names);
        }
    }
}

// The two with a 241 MB file each run on their own, so that no test takes long.
TEST(Rar4Decoder, CorpusArchivesExtractWithTheReferenceChecksums)
{
    RunCases({"R4-9", "MV4-4"}, false);
}

TEST(Rar4Decoder, CorpusPpmdAndLzSwitchesExtract)
{
    RunCases({"R4-9"}, true);
}

TEST(Rar4Decoder, CorpusFourCompressedVolumesExtract)
{
    RunCases({"MV4-4"}, true);
}

// A program in front of the archive, as self-extracting archives have: the solid archive after
// 100 KB of other bytes still extracts whole.
TEST(Rar4Decoder, ASelfExtractingSolidArchiveExtracts)
{
    if (!test::HaveCorpus("rar"))
        GTEST_SKIP() << "no RAR corpus at " << test::CorpusDir("rar");
    test::TempDir dir;
    const std::string path = dir.File("/solid-sfx.exe");
    std::string program(100 * 1024, 'M');
    program.replace(5000, 7, "Rar!\x1A\x07", 6); // a signature's start that leads nowhere
    test::WriteFile(path, program + test::ReadFile(test::CorpusDir("rar") + "/test_read_format_rar4_solid.rar"));
    const Extracted got = ExtractAll({path}, {});
    EXPECT_EQ(got.end, ArchiveStatus::End) << got.error;
    const std::map<std::string, std::string> expected = {{"testfile.png", "7fbb9d498791f30570295171527da66c"},
                                                         {"testfile.jpg", "a6bbf07c34efeb128bbb93deb95bfc2c"}};
    EXPECT_EQ(got.md5, expected);

    // A RAR 5.0 archive that stores that archive is read as the RAR 5.0 archive it is.
    const std::string rar5 = dir.File("/outer.rar");
    test::WriteFile(rar5, test::ReadFile(test::CorpusDir("rar") + "/test_read_format_rar5_stored.rar") + program +
                              test::ReadFile(test::CorpusDir("rar") + "/test_read_format_rar4_solid.rar"));
    const Extracted outer = ExtractAll({rar5}, {});
    EXPECT_EQ(outer.md5.count("testfile.png"), 0u);
    EXPECT_EQ(outer.md5.count("helloworld.txt"), 1u) << outer.error;
}

// Crafted from the RAR 2.0 archive: its one file header is changed and its CRC made to fit again,
// so the decoder itself meets what is wrong. Each fails with its line.
TEST(Rar4Decoder, UnknownMethodsAndDamagedDataFailWithALine)
{
    if (!test::HaveCorpus("rar"))
        GTEST_SKIP() << "no RAR corpus at " << test::CorpusDir("rar");
    const std::string good = test::ReadFile(test::CorpusDir("rar") + "/test_read_format_rar2_v20.rar");
    const std::size_t header = 7 + 13; // after the signature and the main header
    ASSERT_EQ(good[header + 2], '\x74');
    const std::size_t headerSize = static_cast<std::uint8_t>(good[header + 5]) | (good[header + 6] << 8);
    const auto refit = [&](std::string bytes) {
        const std::uint32_t crc = Crc32(bytes.data() + header + 2, headerSize - 2);
        bytes[header] = static_cast<char>(crc & 0xFF);
        bytes[header + 1] = static_cast<char>((crc >> 8) & 0xFF);
        return bytes;
    };
    struct Crafted {
        const char* id;
        std::size_t at;   // from the header's start, or past its end into the packed data
        std::uint8_t xorWith;
        std::string line;
    };
    const Crafted cases[] = {
        {"RAR 1.5 method", 24, 20 ^ 15, "clam.exe: This RAR compression method is not supported"},
        {"unknown version", 24, 20 ^ 99, "clam.exe: This RAR compression method is not supported"},
        {"packed data zeroed", headerSize, 0, "clam.exe: The compressed data is damaged (bad code table)"},
    };
    test::TempDir dir;
    for (const Crafted& c : cases) {
        SCOPED_TRACE(c.id);
        std::string bad = good;
        if (c.at < headerSize) {
            bad[header + c.at] = static_cast<char>(bad[header + c.at] ^ c.xorWith);
            bad = refit(bad);
        } else {
            for (std::size_t i = header + c.at; i < header + c.at + 64; ++i)
                bad[i] = 0; // code lengths of nothing but zeros describe no code
        }
        const std::string path = dir.File("/crafted.rar");
        test::WriteFile(path, bad);
        const Extracted got = ExtractAll({path}, {});
        EXPECT_EQ(got.end, ArchiveStatus::Failed);
        EXPECT_EQ(got.error, c.line);
    }
}

// Inputs the fuzz target found, as it feeds them to the decoder: the first byte picks version and
// dictionary, the second where the packed data is cut into two solid files. They must decode to
// an end or a failure without a fault (the sanitizer build checks).
TEST(Rar4Decoder, FuzzFindingsEndWithoutAFault)
{
    const char* const findings[] = {
        // a match whose distance exceeds the window, over a source just ahead of it
        "19ff11111111111115555555622222222222222222222222222222222222222222222222222222222222222222222222"
        "222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222"
        "222222222222222222222222222222222222222222222266666666666666666666666666666666666666666666666666"
        "666666666666666666666666666666666665555599999999999999999999999999999999999999999999999999999999"
        "1111111111111115511115555555555555555555555540004080c1014181c2024282c3034383c4044484c52a63742090"
        "22ffffffffffffffffffffffffff3233323534dc9aa4a51f21409a45e300000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000020000000000002a00000000000000000000"
        "000000000000000000222222222222222222222222222222222222222222222222222222222222222222222222222222"
        "222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222"
        "22222222222222226666666666666666669a9999999999999c6666666666666666666666666666666666666666666666"
        "666665555599999999999999999999999999999999999999999999999999999999111111111111999999999999999999"
        "99999999999999999999999999999999991181899199a1a9b754",
    };
    for (const char* hex : findings) {
        std::string input;
        for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
            input.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
        ASSERT_GE(input.size(), 2u);
        static const unsigned kVersions[] = {29, 20, 26, 36};
        const auto mode = static_cast<std::uint8_t>(input[0]);
        const std::string packed = input.substr(2);
        const std::size_t cut = static_cast<std::uint8_t>(input[1]) * (packed.size() + 1) / 256;
        const std::string parts[2] = {packed.substr(0, cut), packed.substr(std::min(cut, packed.size()))};
        rarunpack::Unpacker unpacker;
        for (int file = 0; file < 2; ++file) {
            std::size_t at = 0;
            const std::string& part = parts[file];
            rarunpack::PackedSource source = [&part, at](std::uint8_t* out, std::size_t length) mutable -> long {
                const std::size_t n = std::min(length, part.size() - at);
                std::memcpy(out, part.data() + at, n);
                at += n;
                return static_cast<long>(n);
            };
            if (!unpacker.StartFile(kVersions[(mode >> 1) & 3], file == 1, std::size_t(64 * 1024) << ((mode >> 3) & 3),
                                    1u << 20, std::move(source)))
                break;
            const std::uint8_t* data = nullptr;
            std::size_t length = 0;
            while (unpacker.Read(data, length) && length > 0) {
            }
        }
    }
}

} // namespace
} // namespace quillet
