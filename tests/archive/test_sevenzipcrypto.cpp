// SPDX-License-Identifier: GPL-3.0-or-later
// The 7z AES coder's properties and key derivation, against vectors computed independently:
//
//   import hashlib
//   def key(pw, salt, power):
//       h = hashlib.sha256()
//       for i in range(1 << power):
//           h.update(salt + pw.encode('utf-16-le') + i.to_bytes(8, 'little'))
//       return h.hexdigest()
#include "archive/sevenzipcrypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillet {
namespace {

std::string Hex(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    char byte[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        text += byte;
    }
    return text;
}

TEST(SevenZipKey, DerivationMatchesIndependentVectors)
{
    const struct {
        const char* password;
        std::vector<std::uint8_t> salt;
        unsigned power;
        const char* key;
    } cases[] = {
        // What the archiver writes by default: no salt, 2^19 rounds.
        {"SECRET", {}, 19, "1a1b2d5a6c0a216a1464fb68fab3d58e07833479011fa8ae4466894164b2ac50"},
        // A salt, and characters beyond Latin-1 and beyond the 16-bit plane (a surrogate pair).
        {"p\xc3\xa4ssw\xc3\xb6rd\xf0\x9f\x94\x91", {1, 2, 3, 4, 5, 6, 7, 8}, 6,
         "7f5586728763df8255d4dca183089b8b69eba0afb1faf1488d82a93df1f966d9"},
        {"", {}, 0, "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        SevenZipAesProperties properties;
        properties.cyclesPower = c.power;
        properties.salt = c.salt;
        SevenZipKey key;
        ASSERT_TRUE(DeriveSevenZipKey(c.password, properties, key));
        EXPECT_EQ(Hex(key.bytes.data(), key.bytes.size()), c.key);
    }
    SevenZipAesProperties salted;
    salted.salt = {1, 2, 3, 4, 5, 6, 7, 8};
    SevenZipKey key;

    // Above the archiver's own limit nothing is derived; the no-hash form needs no rounds.
    salted.cyclesPower = kSevenZipMaxCyclesPower + 1;
    EXPECT_FALSE(DeriveSevenZipKey("x", salted, key));
    salted.cyclesPower = kSevenZipNoHashCycles;
    ASSERT_TRUE(DeriveSevenZipKey("ab", salted, key));
    EXPECT_EQ(Hex(key.bytes.data(), 12), "010203040506070861006200");
}

TEST(SevenZipKey, PasswordsAreHashedAsUtf16)
{
    EXPECT_EQ(SevenZipPasswordBytes("a\xc3\xa9"), std::string("a\0\xe9\0", 4));
    EXPECT_EQ(SevenZipPasswordBytes("\xf0\x9f\x94\x91"), std::string("\x3d\xd8\x11\xdd", 4));
    // Bytes that are no UTF-8 stand for themselves.
    EXPECT_EQ(SevenZipPasswordBytes("\xff" "a"), std::string("\xff\0a\0", 4));
    EXPECT_EQ(SevenZipPasswordBytes("\xc3"), std::string("\xc3\0", 2));
}

TEST(SevenZipKey, CoderPropertiesAreParsedAndBounded)
{
    std::vector<std::uint8_t> typical = {0x53, 0x0F};
    for (std::uint8_t i = 0; i < 16; ++i)
        typical.push_back(static_cast<std::uint8_t>(0xA0 + i));
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool ok;
        unsigned power;
        std::size_t saltSize;
        std::uint8_t ivFirst;
    } cases[] = {
        {"power only", {0x13}, true, 19, 0, 0},
        {"16-byte IV, as the archiver writes", typical, true, 19, 0, 0xA0},
        {"one-byte salt and IV", {0xD3, 0x00, 0x77, 0x66}, true, 19, 1, 0x66},
        {"empty", {}, false, 0, 0, 0},
        {"power only, but more bytes", {0x13, 0x00}, false, 0, 0, 0},
        {"IV announced, second byte missing", {0x53}, false, 0, 0, 0},
        {"IV shorter than announced", {0x53, 0x0F, 1, 2, 3}, false, 0, 0, 0},
        {"IV longer than announced", {0x53, 0x00, 1, 2}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseSevenZipAesProperties(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(parsed->cyclesPower, c.power);
        EXPECT_EQ(parsed->salt.size(), c.saltSize);
        EXPECT_EQ(parsed->iv[0], c.ivFirst);
    }
}

// One derivation per (password, salt, rounds), however many folders repeat them.
TEST(SevenZipKey, CacheDerivesEachKeyOnce)
{
    SevenZipKeyCache cache;
    SevenZipAesProperties properties;
    properties.cyclesPower = 4;
    const SevenZipKey* first = cache.Get("a", properties);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.Get("a", properties), first);
    EXPECT_NE(cache.Get("b", properties), first);
    properties.salt = {1};
    EXPECT_NE(cache.Get("a", properties), first);
    EXPECT_EQ(cache.Derivations(), 3u);
    properties.cyclesPower = 40;
    EXPECT_EQ(cache.Get("a", properties), nullptr);
}

} // namespace
} // namespace quillet
