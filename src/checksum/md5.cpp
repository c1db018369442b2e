// SPDX-License-Identifier: GPL-3.0-or-later
#include "checksum/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quillet {

namespace {

// One step per round function. The message word and the round constant are added first because
// they do not depend on the previous step; only the round function and the rotation wait for b.
template <int S>
[[gnu::always_inline]] inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                         std::uint32_t wordPlusConstant)
{
    a += wordPlusConstant + (d ^ (b & (c ^ d)));
    a = std::rotl(a, S) + b;
}

template <int S>
[[gnu::always_inline]] inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                         std::uint32_t wordPlusConstant)
{
    // (b & d) | (c & ~d) has no bit set in both halves, so it can be added in two parts and the
    // part without b started early.
    a += wordPlusConstant + (c & ~d);
    a += b & d;
    a = std::rotl(a, S) + b;
}

template <int S>
[[gnu::always_inline]] inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                         std::uint32_t wordPlusConstant)
{
    a += wordPlusConstant + (b ^ c ^ d);
    a = std::rotl(a, S) + b;
}

template <int S>
[[gnu::always_inline]] inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                         std::uint32_t wordPlusConstant)
{
    a += wordPlusConstant + (c ^ (b | ~d));
    a = std::rotl(a, S) + b;
}

// Runs the 64 MD5 steps over each of `blocks` consecutive 64-byte blocks at p. The four state
// words live in locals for the whole run and are written back once after the last block, so with
// zero blocks the state stays as it was. The caller must have blocks * 64 readable bytes at p,
// which may have any alignment.
void Compress(std::array<std::uint32_t, 4>& state, const unsigned char* p, std::size_t blocks)
{
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    for (; blocks != 0; --blocks, p += 64) {
        std::uint32_t x[16];
        std::memcpy(x, p, sizeof x);
        // MD5 reads its message words little-endian. On a big-endian host the bytes 01 02 03 04
        // load as 0x01020304 and are swapped here to 0x04030201.
        if constexpr (std::endian::native == std::endian::big)
            for (auto& w : x)
                w = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
        const std::uint32_t a0 = a;
        const std::uint32_t b0 = b;
        const std::uint32_t c0 = c;
        const std::uint32_t d0 = d;

        // Round 1 takes the words in order. The values never move between variables: each call
        // names them one place further round, so a, d, c and b are each updated once in four
        // steps. Swapping two lines or two arguments changes the digest.
        StepF<7>(a, b, c, d, x[0] + 0xd76aa478u);
        StepF<12>(d, a, b, c, x[1] + 0xe8c7b756u);
        StepF<17>(c, d, a, b, x[2] + 0x242070dbu);
        StepF<22>(b, c, d, a, x[3] + 0xc1bdceeeu);
        StepF<7>(a, b, c, d, x[4] + 0xf57c0fafu);
        StepF<12>(d, a, b, c, x[5] + 0x4787c62au);
        StepF<17>(c, d, a, b, x[6] + 0xa8304613u);
        StepF<22>(b, c, d, a, x[7] + 0xfd469501u);
        StepF<7>(a, b, c, d, x[8] + 0x698098d8u);
        StepF<12>(d, a, b, c, x[9] + 0x8b44f7afu);
        StepF<17>(c, d, a, b, x[10] + 0xffff5bb1u);
        StepF<22>(b, c, d, a, x[11] + 0x895cd7beu);
        StepF<7>(a, b, c, d, x[12] + 0x6b901122u);
        StepF<12>(d, a, b, c, x[13] + 0xfd987193u);
        StepF<17>(c, d, a, b, x[14] + 0xa679438eu);
        StepF<22>(b, c, d, a, x[15] + 0x49b40821u);

        // Round 2 starts at word 1 and goes up by 5 modulo 16: 1, 6, 11, 0, 5 and so on, which
        // still uses each word once.
        StepG<5>(a, b, c, d, x[1] + 0xf61e2562u);
        StepG<9>(d, a, b, c, x[6] + 0xc040b340u);
        StepG<14>(c, d, a, b, x[11] + 0x265e5a51u);
        StepG<20>(b, c, d, a, x[0] + 0xe9b6c7aau);
        StepG<5>(a, b, c, d, x[5] + 0xd62f105du);
        StepG<9>(d, a, b, c, x[10] + 0x02441453u);
        StepG<14>(c, d, a, b, x[15] + 0xd8a1e681u);
        StepG<20>(b, c, d, a, x[4] + 0xe7d3fbc8u);
        StepG<5>(a, b, c, d, x[9] + 0x21e1cde6u);
        StepG<9>(d, a, b, c, x[14] + 0xc33707d6u);
        StepG<14>(c, d, a, b, x[3] + 0xf4d50d87u);
        StepG<20>(b, c, d, a, x[8] + 0x455a14edu);
        StepG<5>(a, b, c, d, x[13] + 0xa9e3e905u);
        StepG<9>(d, a, b, c, x[2] + 0xfcefa3f8u);
        StepG<14>(c, d, a, b, x[7] + 0x676f02d9u);
        StepG<20>(b, c, d, a, x[12] + 0x8d2a4c8au);

        // Round 3 starts at word 5 and goes up by 3 modulo 16: 5, 8, 11, 14, 1.
        StepH<4>(a, b, c, d, x[5] + 0xfffa3942u);
        StepH<11>(d, a, b, c, x[8] + 0x8771f681u);
        StepH<16>(c, d, a, b, x[11] + 0x6d9d6122u);
        StepH<23>(b, c, d, a, x[14] + 0xfde5380cu);
        StepH<4>(a, b, c, d, x[1] + 0xa4beea44u);
        StepH<11>(d, a, b, c, x[4] + 0x4bdecfa9u);
        StepH<16>(c, d, a, b, x[7] + 0xf6bb4b60u);
        StepH<23>(b, c, d, a, x[10] + 0xbebfbc70u);
        StepH<4>(a, b, c, d, x[13] + 0x289b7ec6u);
        StepH<11>(d, a, b, c, x[0] + 0xeaa127fau);
        StepH<16>(c, d, a, b, x[3] + 0xd4ef3085u);
        StepH<23>(b, c, d, a, x[6] + 0x04881d05u);
        StepH<4>(a, b, c, d, x[9] + 0xd9d4d039u);
        StepH<11>(d, a, b, c, x[12] + 0xe6db99e5u);
        StepH<16>(c, d, a, b, x[15] + 0x1fa27cf8u);
        StepH<23>(b, c, d, a, x[2] + 0xc4ac5665u);

        // Round 4 starts at word 0 and goes up by 7 modulo 16: 0, 7, 14, 5, 12.
        StepI<6>(a, b, c, d, x[0] + 0xf4292244u);
        StepI<10>(d, a, b, c, x[7] + 0x432aff97u);
        StepI<15>(c, d, a, b, x[14] + 0xab9423a7u);
        StepI<21>(b, c, d, a, x[5] + 0xfc93a039u);
        StepI<6>(a, b, c, d, x[12] + 0x655b59c3u);
        StepI<10>(d, a, b, c, x[3] + 0x8f0ccc92u);
        StepI<15>(c, d, a, b, x[10] + 0xffeff47du);
        StepI<21>(b, c, d, a, x[1] + 0x85845dd1u);
        StepI<6>(a, b, c, d, x[8] + 0x6fa87e4fu);
        StepI<10>(d, a, b, c, x[15] + 0xfe2ce6e0u);
        StepI<15>(c, d, a, b, x[6] + 0xa3014314u);
        StepI<21>(b, c, d, a, x[13] + 0x4e0811a1u);
        StepI<6>(a, b, c, d, x[4] + 0xf7537e82u);
        StepI<10>(d, a, b, c, x[11] + 0xbd3af235u);
        StepI<15>(c, d, a, b, x[2] + 0x2ad7d2bbu);
        StepI<21>(b, c, d, a, x[9] + 0xeb86d391u);

        // Adding the values from before the block chains it to the earlier ones; without this the
        // 64 steps could be run backwards from the result.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state = {a, b, c, d};
}

// Takes byte i from bits 8*i upwards, so the result does not depend on the host's byte order.
// `bytes` may be at most 8, or the shift would exceed the width of value.
void StoreLittleEndian(std::uint8_t* out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

// m_buffer is not cleared, because only its first m_buffered bytes ever count.
void Md5::Reset()
{
    m_state = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    m_length = 0;
    m_buffered = 0;
}

// Works in three stages: fill up a block left from earlier calls, hash whole blocks in place, keep
// the rest. With 50 bytes buffered and 100 given, 14 complete the buffered block, 64 are hashed
// directly and 22 are kept.
void Md5::Update(const void* data, std::size_t length)
{
    // An empty piece may come with a null pointer, which must not reach memcpy.
    if (length == 0)
        return;
    auto p = static_cast<const unsigned char*>(data);
    m_length += length;
    if (m_buffered != 0) {
        const std::size_t take = std::min(length, m_buffer.size() - m_buffered);
        std::memcpy(m_buffer.data() + m_buffered, p, take);
        m_buffered += take;
        p += take;
        length -= take;
        // The piece was used up without completing the block, so there is nothing to hash yet.
        if (m_buffered < m_buffer.size())
            return;
        Compress(m_state, m_buffer.data(), 1);
        m_buffered = 0;
    }
    const std::size_t blocks = length / 64;
    if (blocks != 0) {
        Compress(m_state, p, blocks);
        p += blocks * 64;
        length -= blocks * 64;
    }
    // Fewer than 64 bytes are left, and the buffer is empty at this point, so they go to its
    // start. m_buffered therefore stays below 64 between calls, which the padding in Final relies
    // on.
    if (length != 0) {
        std::memcpy(m_buffer.data(), p, length);
        m_buffered = length;
    }
}

Md5Digest Md5::Final()
{
    // Padding: a 1 bit, zeros up to 56 bytes into a block, then the bit length, little-endian.
    const std::uint64_t bitLength = m_length * 8;
    // The longest case is 56 buffered bytes: 64 bytes of padding and 8 of length make 72.
    std::array<unsigned char, 72> pad{};
    pad[0] = 0x80;
    // The 0x80 byte and the 8 length bytes must both fit. With 3 bytes buffered the padding is 53,
    // ending at 56 in the same block; with 60 buffered it is 60, ending at 120, which is 56 bytes
    // into a second block.
    const std::size_t padLength = (m_buffered < 56 ? 56 : 120) - m_buffered;
    StoreLittleEndian(pad.data() + padLength, bitLength, 8);
    // Update also adds the padding to m_length, so the bit length had to be taken before this
    // call. The padded message ends exactly on a block boundary, which leaves nothing buffered and
    // m_state complete.
    Update(pad.data(), padLength + 8);

    Md5Digest digest;
    for (std::size_t i = 0; i < m_state.size(); ++i)
        StoreLittleEndian(digest.data() + 4 * i, m_state[i], 4);
    Reset();
    return digest;
}

Md5Digest Md5Of(const void* data, std::size_t length)
{
    Md5 md5;
    md5.Update(data, length);
    return md5.Final();
}

// Writes the high four bits of each byte first, so 0x4f becomes "4f".
std::string Md5Hex(const Md5Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

} // namespace quillet
