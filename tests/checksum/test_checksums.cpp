// SPDX-License-Identifier: GPL-3.0-or-later
#include "checksum/crc32.h"
#include "checksum/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {
namespace {

// Checks CRC-32 and MD5 in three ways: against fixed digests, against a slow bitwise CRC, and
// against themselves when the same bytes arrive whole or in pieces. Seeded generators supply
// repeatable data, so a failing offset, length or split can be run again. The CRC tests loop over
// the methods this processor offers, while the MD5 tests feed one hasher object repeatedly and so
// depend on Final leaving it empty. The last test drives both checksums over a few MiB.
std::vector<unsigned char> RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

// Bytes the expected digests below were computed for elsewhere (Python hashlib and zlib).
std::vector<unsigned char> LcgBytes(std::size_t n)
{
    std::vector<unsigned char> bytes(n);
    std::uint64_t state = 1;
    for (auto& b : bytes) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The top byte is taken because the low bits of such a generator repeat quickly: the
        // lowest one merely alternates. The first step from state 1 gives 7806831264735756412,
        // whose top byte is 108. Any change here invalidates the fixed digests in
        // LargeBufferInUnevenPieces.
        b = static_cast<unsigned char>(state >> 56);
    }
    return bytes;
}

// One bit at a time, straight from the polynomial: the yardstick for the fast methods.
std::uint32_t BitwiseCrc32(const unsigned char* p, std::size_t n, std::uint32_t crc)
{
    // Inverting on entry undoes the inversion on return, so the CRC of earlier bytes can be passed
    // in to continue; 0 starts a new message with all bits set.
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        // The polynomial is in its bit-reversed form, so bytes enter at the low end and the
        // register shifts right.
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Filters out what this processor cannot run, so the tests can call Crc32Using with each returned
// method.
std::vector<Crc32Method> AvailableMethods()
{
    std::vector<Crc32Method> methods;
    for (Crc32Method m : {Crc32Method::Table, Crc32Method::Clmul})
        if (Crc32Available(m))
            methods.push_back(m);
    return methods;
}

std::string Md5HexOf(std::string_view text)
{
    return Md5Hex(Md5Of(text.data(), text.size()));
}

// ---- CRC-32 ----

TEST(Crc32, KnownValues)
{
    const struct {
        std::string_view text;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // The default entry point is checked as well as each explicit method, since it makes its
        // own choice among them.
        EXPECT_EQ(Crc32(c.text.data(), c.text.size()), c.crc);
        for (Crc32Method m : AvailableMethods())
            EXPECT_EQ(Crc32Using(m, c.text.data(), c.text.size()), c.crc) << Crc32MethodName(m);
    }
}

TEST(Crc32, CarrylessMethodOfferedExactlyWhenTheCpuHasIt)
{
    // Guards against the kernel silently dropping out of the build, which the other tests would miss.
#if defined(__x86_64__)
    EXPECT_EQ(Crc32Available(Crc32Method::Clmul), __builtin_cpu_supports("pclmul") != 0);
#else
    EXPECT_FALSE(Crc32Available(Crc32Method::Clmul));
#endif
    // The table method must exist everywhere; with an empty method list the loops in the other
    // tests would pass without comparing anything.
    EXPECT_TRUE(Crc32Available(Crc32Method::Table));
}

TEST(Crc32, EveryMethodMatchesBitwiseAtAnyLengthAndAlignment)
{
    constexpr std::size_t kMaxLength = 300;
    constexpr std::size_t kMaxOffset = 16;
    // The furthest read starts at offset 15 and runs 300 bytes, ending at 315 of the 316
    // allocated.
    const auto data = RandomBytes(kMaxLength + kMaxOffset, 1);
    for (Crc32Method m : AvailableMethods()) {
        SCOPED_TRACE(Crc32MethodName(m));
        for (std::size_t offset = 0; offset < kMaxOffset; ++offset)
            for (std::size_t length = 0; length <= kMaxLength; ++length)
                for (std::uint32_t start : {0u, 0x9E3779B9u}) {
                    const unsigned char* p = data.data() + offset;
                    // The nonzero start value proves that a method continues a running CRC just as
                    // the bitwise one does. ASSERT stops at the first mismatch instead of
                    // reporting thousands.
                    ASSERT_EQ(Crc32Using(m, p, length, start), BitwiseCrc32(p, length, start))
                        << "offset " << offset << " length " << length << " start " << start;
                }
    }
}

TEST(Crc32, SplitAtEveryPositionEqualsOneShot)
{
    const auto data = RandomBytes(260, 2);
    const std::uint32_t whole = Crc32(data.data(), data.size());
    // Both ends are included, so an empty head and an empty tail are tried; an empty piece must
    // pass the running CRC through unchanged.
    for (Crc32Method m : AvailableMethods())
        for (std::size_t split = 0; split <= data.size(); ++split) {
            const std::uint32_t head = Crc32Using(m, data.data(), split);
            ASSERT_EQ(Crc32Using(m, data.data() + split, data.size() - split, head), whole)
                << Crc32MethodName(m) << " split " << split;
        }
}

TEST(Crc32, CombineEqualsDirectComputation)
{
    const auto data = RandomBytes(5000, 3);
    const struct {
        std::size_t lengthA;
        // The two lengths may add up to at most the 5000 bytes generated; {4096, 904} and {1,
        // 4999} use them all.
        std::size_t lengthB;
    } cases[] = {{0, 0}, {0, 17}, {17, 0}, {1, 1}, {3, 64}, {100, 1000}, {4096, 904}, {1, 4999}};
    for (const auto& c : cases) {
        const unsigned char* a = data.data();
        const unsigned char* b = a + c.lengthA;
        // Both CRCs are computed from a fresh start, and only the second length is needed, to move
        // the first CRC past that many bytes.
        const std::uint32_t combined = Crc32Combine(Crc32(a, c.lengthA), Crc32(b, c.lengthB), c.lengthB);
        EXPECT_EQ(combined, Crc32(a, c.lengthA + c.lengthB)) << c.lengthA << " + " << c.lengthB;
    }
}

// ---- MD5 ----

TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        std::string_view text;
        std::string_view hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5HexOf(c.text), c.hex) << '"' << c.text << '"';
}

TEST(Md5, PaddingAroundBlockBoundaries)
{
    // Lengths where the padding and length field fit, just fit, or spill into another block.
    const struct {
        // Padding takes at least one byte plus eight for the length: 55 + 9 = 64 fills one block
        // exactly, while 56 + 9 = 65 needs a second. The same edge returns at 119 and 120.
        std::size_t length;
        std::string_view hex;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
        {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5HexOf(std::string(c.length, 'a')), c.hex) << c.length << " bytes";
}

TEST(Md5, AnyTwoSplitsEqualOneShot)
{
    // Three pieces cover every state of the partial block: empty, filled, filled and overflowing.
    const auto data = RandomBytes(150, 4);
    const Md5Digest whole = Md5Of(data.data(), data.size());
    // One object serves every pair of splits, so state left behind by Final would spoil the next
    // digest.
    Md5 md5;
    // Starting j at i allows an empty middle piece; the three lengths i, j - i and 150 - j always
    // add up to the whole buffer.
    for (std::size_t i = 0; i <= data.size(); ++i)
        for (std::size_t j = i; j <= data.size(); ++j) {
            md5.Update(data.data(), i);
            md5.Update(data.data() + i, j - i);
            md5.Update(data.data() + j, data.size() - j);
            ASSERT_EQ(md5.Final(), whole) << "splits at " << i << " and " << j;
        }
}

TEST(Md5, FinalAndResetStartAfresh)
{
    Md5 md5;
    md5.Update("xyz", 3);
    md5.Reset();
    md5.Update("abc", 3);
    EXPECT_EQ(Md5Hex(md5.Final()), "900150983cd24fb0d6963f7d28e17f72");
    md5.Update("abc", 3);
    EXPECT_EQ(Md5Hex(md5.Final()), "900150983cd24fb0d6963f7d28e17f72");
    // Nothing was added since the last Final, so this is the digest of the empty message.
    EXPECT_EQ(Md5Hex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e");
}

// ---- both, over a few MiB ----

TEST(Checksums, LargeBufferInUnevenPieces)
{
    // The extra 5 bytes leave a short last piece for every size below: pieces of 7 end with 3
    // bytes, pieces of 63 with 17.
    const auto data = LcgBytes(3 * 1024 * 1024 + 5);
    const std::uint32_t expectedCrc = 0x80A421E4u;
    const std::string expectedMd5 = "717a0af3c9e18f2d67e29bac4589d4e0";

    EXPECT_EQ(Crc32(data.data(), data.size()), expectedCrc);
    EXPECT_EQ(Md5Hex(Md5Of(data.data(), data.size())), expectedMd5);

    for (std::size_t piece : {std::size_t{7}, std::size_t{63}, std::size_t{4097}, std::size_t{1024 * 1024 + 3}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Md5 md5;
        std::uint32_t crc = 0;
        // Zero is the CRC of no bytes, so it serves as the empty prefix for both the running and
        // the combined value.
        std::uint32_t combined = 0;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const std::size_t n = std::min(piece, data.size() - at);
            md5.Update(data.data() + at, n);
            crc = Crc32(data.data() + at, n, crc);
            // Here each piece is hashed on its own and then joined, whereas the line above carries
            // the CRC through; both must reach the same value.
            combined = Crc32Combine(combined, Crc32(data.data() + at, n), n);
        }
        EXPECT_EQ(Md5Hex(md5.Final()), expectedMd5);
        EXPECT_EQ(crc, expectedCrc);
        EXPECT_EQ(combined, expectedCrc);
    }
    // The first byte goes through the default method and the rest through m, so a CRC begun by one
    // method must be usable by another, here from an odd offset.
    for (Crc32Method m : AvailableMethods())
        EXPECT_EQ(Crc32Using(m, data.data() + 1, data.size() - 1, Crc32(data.data(), 1)), expectedCrc)
            << Crc32MethodName(m);
}

} // namespace
} // namespace quillet
