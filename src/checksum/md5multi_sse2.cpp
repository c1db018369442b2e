// SPDX-License-Identifier: GPL-3.0-or-later
// Four MD5 lanes in 16-byte vectors (SSE2). Built with -msse2 and called only after md5multi.cpp
// has checked the CPU; see md5multi_kernels.h for what may be included here.
#if defined(__SSE2__)

#include "checksum/md5multi_kernels.h"
#include "checksum/md5multi_rounds.h"

#include <emmintrin.h>

namespace quillet::detail {

namespace {

struct Sse2Ops {
    using V = __m128i;
    static constexpr std::size_t kLanes = 4;

    // The unaligned forms are used for the state here and for the message in LoadWords, so neither
    // needs 16-byte alignment.
    static V Load(const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(std::uint32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V Set1(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    template <int S>
    static V Rotl(V a)
    {
        // SSE2 has no rotate. For S = 7 the left shift drops the top 7 bits and the right shift by
        // 25 puts them at the bottom. S must stay within 1 .. 31.
        return _mm_or_si128(_mm_slli_epi32(a, S), _mm_srli_epi32(a, 32 - S));
    }
    // Picks c where b is 1 (d ^ c ^ d) and d where b is 0, without a complement.
    static V F(V b, V c, V d) { return _mm_xor_si128(d, _mm_and_si128(b, _mm_xor_si128(c, d))); }
    // (b & d) | (c & ~d): no bit is set in both parts.
    static V G(V b, V c, V d) { return _mm_or_si128(_mm_and_si128(b, d), _mm_andnot_si128(d, c)); }
    static V H(V b, V c, V d) { return _mm_xor_si128(_mm_xor_si128(b, c), d); }
    // c ^ (b | ~d); the xor with all ones forms ~d.
    static V I(V b, V c, V d) { return _mm_xor_si128(c, _mm_or_si128(b, _mm_xor_si128(d, _mm_set1_epi32(-1)))); }

    // Four 4x4 transposes, one for each 16 bytes of the block. MD5 words are little-endian like
    // x86, so no bytes are swapped.
    static void LoadWords(const unsigned char* const* p, V* x)
    {
        for (int q = 0; q < 4; ++q) {
            const V r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + 16 * q));
            const V r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + 16 * q));
            const V r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + 16 * q));
            const V r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + 16 * q));
            // t0 is word 0 of lanes 0 and 1, then word 1 of both; t1 is the same for lanes 2 and
            // 3. Joining their low halves gives word 0 of all four lanes, their high halves word
            // 1.
            const V t0 = _mm_unpacklo_epi32(r0, r1);
            const V t1 = _mm_unpacklo_epi32(r2, r3);
            const V t2 = _mm_unpackhi_epi32(r0, r1);
            const V t3 = _mm_unpackhi_epi32(r2, r3);
            x[4 * q] = _mm_unpacklo_epi64(t0, t1);
            x[4 * q + 1] = _mm_unpackhi_epi64(t0, t1);
            x[4 * q + 2] = _mm_unpacklo_epi64(t2, t3);
            x[4 * q + 3] = _mm_unpackhi_epi64(t2, t3);
        }
    }
};

} // namespace

void Md5CompressSse2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks)
{
    CompressLanes<Sse2Ops>(state, lanes, blocks);
}

// Needs 8 lane pointers and 32 state words.
void Md5CompressSse2x2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks)
{
    CompressLanes<Sse2Ops, 2>(state, lanes, blocks);
}

} // namespace quillet::detail

#endif
