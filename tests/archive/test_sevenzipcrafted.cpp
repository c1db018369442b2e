// SPDX-License-Identifier: GPL-3.0-or-later
// Crafted encrypted 7z archives: each lie the decrypting step must refuse ends the open with a
// line that says what is wrong, before any key is used on it; nothing crashes or is left to guess.
#include "archive/sevenzipdecrypt.h"
#include "archive/sevenzipheaders.h"
#include "archive/sevenzipstream.h"
#include "checksum/crc32.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quillet {
namespace {

namespace sz = sevenzip;

// One folder over one pack stream of `packed` bytes (`packedInFile` of filler, or `data`), one
// file "f"; the substreams record holds no CRCs.
std::string Archive(const sz::Folder& folder, std::uint64_t packed, std::uint64_t packedInFile,
                    const std::string& data = {}, std::uint64_t files = 1)
{
    sz::StreamsInfo info;
    info.packSizes = {packed};
    info.folders = {folder};
    std::string header("\x01\x04", 2);
    sz::WritePackAndFolders(header, info);
    header += std::string("\x08\x00\x00", 3);
    header += '\x05';
    sz::PutNumber(header, files);
    header += std::string("\x11\x05\x00" "f\x00\x00\x00" "\x00\x00", 9);
    sz::SignatureHeader signature;
    signature.nextHeaderOffset = packedInFile;
    signature.nextHeaderSize = header.size();
    signature.nextHeaderCrc = Crc32(header.data(), header.size());
    const std::string streams = data.empty() ? std::string(static_cast<std::size_t>(packedInFile), 'x') : data;
    return sz::WriteSignatureHeader(signature) + streams + header;
}

sz::Coder Aes(std::uint8_t cycles)
{
    return sz::Coder{{0x06, 0xF1, 0x07, 0x01}, 1, 1, {cycles}};
}

TEST(SevenZipCrafted, LiesAreRefusedWithALine)
{
    const sz::Coder copy{{0x00}, 1, 1, {}};
    sz::Folder plainAes; // AES alone: a copy of the decrypted stream
    plainAes.coders = {Aes(4)};
    plainAes.packedStreams = {0};
    plainAes.unpackSizes = {20};
    plainAes.crc = 1;
    sz::Folder costly = plainAes;
    costly.coders = {Aes(kSevenZipMaxCyclesPower + 1)};
    sz::Folder behind; // AES decrypting what a copy coder puts out: not a layout the archiver makes
    behind.coders = {Aes(4), copy};
    behind.bindPairs = {{0, 1}};
    behind.packedStreams = {1};
    behind.unpackSizes = {20, 32};
    sz::Folder badProperties = plainAes;
    badProperties.coders[0].properties = {0x53}; // an IV announced, then missing
    sz::Folder longer = plainAes;
    longer.unpackSizes = {40};

    const struct {
        const char* name;
        std::string bytes;
        SevenZipDecryptStatus status;
    } cases[] = {
        {"rounds above the limit", Archive(costly, 32, 32), SevenZipDecryptStatus::Unsupported},
        {"AES behind another coder", Archive(behind, 32, 32), SevenZipDecryptStatus::Unsupported},
        {"malformed coder properties", Archive(badProperties, 32, 32), SevenZipDecryptStatus::Damaged},
        {"pack stream not whole blocks", Archive(plainAes, 30, 30), SevenZipDecryptStatus::Damaged},
        {"decrypts to more than it holds", Archive(longer, 32, 32), SevenZipDecryptStatus::Damaged},
        {"padding of a whole block", Archive(plainAes, 48, 48), SevenZipDecryptStatus::Damaged},
        {"pack stream running into the header", Archive(plainAes, 64, 32), SevenZipDecryptStatus::Damaged},
        // The library would size its entry table by the count before reading a single entry.
        {"more files than the header could hold", Archive(plainAes, 32, 32, {}, 100000000),
         SevenZipDecryptStatus::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SevenZipMemorySource source(c.bytes);
        SevenZipDecryptor decryptor(source);
        ASSERT_EQ(decryptor.Detect(), SevenZipEncryption::Files);
        bool asked = false;
        const SevenZipDecryptResult result = decryptor.Build([&](const SevenZipFits&) {
            asked = true;
            return std::string("x");
        });
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.status == SevenZipDecryptStatus::Unsupported ? kSevenZipUnsupportedText
                                                                                 : kSevenZipDamagedText);
        EXPECT_FALSE(asked) << "the layout is checked before any password";
        EXPECT_EQ(decryptor.Derivations(), 0u);
    }
    // The well-formed one gets as far as judging a password.
    const std::string good = Archive(plainAes, 32, 32);
    SevenZipMemorySource source(good);
    SevenZipDecryptor decryptor(source);
    ASSERT_EQ(decryptor.Detect(), SevenZipEncryption::Files);
    bool asked = false;
    (void)decryptor.Build([&](const SevenZipFits& fits) {
        asked = true;
        EXPECT_EQ(fits("x"), SevenZipPasswordFit::NoMatch); // the CRC cannot match the filler
        return std::string();
    });
    EXPECT_TRUE(asked);
}

// Each salt costs a derivation per password, and the archiver uses one: many are refused.
TEST(SevenZipCrafted, ManySaltsAreRefusedBeforeAnyDerivation)
{
    sz::StreamsInfo info;
    for (std::uint8_t i = 0; i < 9; ++i) {
        sz::Folder folder;
        folder.coders = {sz::Coder{{0x06, 0xF1, 0x07, 0x01}, 1, 1, {0x84, 0x00, i}}}; // 2^4 rounds, salt {i}
        folder.packedStreams = {0};
        folder.unpackSizes = {16};
        info.folders.push_back(folder);
        info.packSizes.push_back(16);
    }
    std::string header("\x01\x04", 2);
    sz::WritePackAndFolders(header, info);
    header += std::string("\x08\x00\x00\x05\x00\x00\x00", 7); // no files
    sz::SignatureHeader signature;
    signature.nextHeaderOffset = 9 * 16;
    signature.nextHeaderSize = header.size();
    signature.nextHeaderCrc = Crc32(header.data(), header.size());
    const std::string archive = sz::WriteSignatureHeader(signature) + std::string(9 * 16, 'x') + header;
    SevenZipMemorySource source(archive);
    SevenZipDecryptor decryptor(source);
    ASSERT_EQ(decryptor.Detect(), SevenZipEncryption::Files);
    const SevenZipDecryptResult result = decryptor.Build([](const SevenZipFits& fits) {
        (void)fits("x");
        return std::string("x");
    });
    EXPECT_EQ(result.status, SevenZipDecryptStatus::Unsupported);
    EXPECT_EQ(decryptor.Derivations(), 0u);
}

// A folder's own CRC is all some writers give a file: the plain archive makes libarchive check it,
// so it judges the password too.
TEST(SevenZipCrafted, FolderCrcAloneJudgesThePassword)
{
    const std::string plain = "twenty bytes of data";
    SevenZipAesProperties properties;
    properties.cyclesPower = 4;
    SevenZipKey key;
    ASSERT_TRUE(DeriveSevenZipKey("pw", properties, key));
    std::string cipher = plain;
    cipher.resize(32, '\0');
    std::array<std::uint8_t, 16> iv{};
    ASSERT_TRUE(SevenZipAesEncrypt(key, iv.data(), reinterpret_cast<const std::uint8_t*>(cipher.data()),
                                   reinterpret_cast<std::uint8_t*>(cipher.data()), cipher.size()));
    sz::Folder folder;
    folder.coders = {Aes(4)};
    folder.packedStreams = {0};
    folder.unpackSizes = {plain.size()};
    folder.crc = Crc32(plain.data(), plain.size());
    const std::string archive = Archive(folder, 32, 32, cipher);
    for (const char* password : {"wrong", "pw"}) {
        SCOPED_TRACE(password);
        SevenZipMemorySource source(archive);
        SevenZipDecryptor decryptor(source);
        ASSERT_EQ(decryptor.Detect(), SevenZipEncryption::Files);
        SevenZipPasswordFit fit = SevenZipPasswordFit::Unknown;
        const SevenZipDecryptResult result = decryptor.Build([&](const SevenZipFits& fits) {
            fit = fits(password);
            return fit == SevenZipPasswordFit::NoMatch ? std::string() : std::string(password);
        });
        const bool right = std::string(password) == "pw";
        EXPECT_EQ(fit, right ? SevenZipPasswordFit::Match : SevenZipPasswordFit::NoMatch);
        ASSERT_EQ(result.status, right ? SevenZipDecryptStatus::Ok : SevenZipDecryptStatus::WrongPassword);
        if (!right)
            continue;
        std::string out;
        EXPECT_EQ(ReadFirstSevenZipEntry(source, decryptor.Plain(), plain.size(), &out), SevenZipTrial::Whole);
        EXPECT_EQ(out, plain);
    }
}

// Headers that are no encrypted 7z this step reads are left to the library, never refused here.
TEST(SevenZipCrafted, UnreadableHeadersAreLeftToTheLibrary)
{
    sz::Folder folder;
    folder.coders = {Aes(4)};
    folder.packedStreams = {0};
    folder.unpackSizes = {20};
    const std::string good = Archive(folder, 32, 32);
    std::vector<std::string> bad;
    bad.push_back(good.substr(0, 31));                    // no whole start header
    bad.push_back(good.substr(0, good.size() - 1));       // header cut short
    std::string flipped = good;
    flipped[flipped.size() - 5] ^= 0x01;                  // header CRC fails
    bad.push_back(flipped);
    std::string version = good;
    version[6] = 1;                                       // a major version that is not 0
    bad.push_back(version);
    for (const std::string& bytes : bad) {
        SevenZipMemorySource source(bytes);
        SevenZipDecryptor decryptor(source);
        EXPECT_EQ(decryptor.Detect(), SevenZipEncryption::None);
    }
}

} // namespace
} // namespace quillet
