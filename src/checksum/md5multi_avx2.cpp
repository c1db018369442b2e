// SPDX-License-Identifier: GPL-3.0-or-later
// Eight MD5 lanes in 32-byte vectors (AVX2). Built with -mavx2 and called only after md5multi.cpp
// has checked the CPU; see md5multi_kernels.h for what may be included here.
#if defined(__AVX2__)

#include "checksum/md5multi_kernels.h"
#include "checksum/md5multi_rounds.h"

#include <immintrin.h>

namespace quillet::detail {

namespace {

struct Avx2Ops {
    using V = __m256i;
    static constexpr std::size_t kLanes = 8;

    static V Load(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(std::uint32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V Set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    template <int S>
    static V Rotl(V a)
    {
        return _mm256_or_si256(_mm256_slli_epi32(a, S), _mm256_srli_epi32(a, 32 - S));
    }
    static V F(V b, V c, V d) { return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))); }
    static V G(V b, V c, V d) { return _mm256_or_si256(_mm256_and_si256(b, d), _mm256_andnot_si256(d, c)); }
    static V H(V b, V c, V d) { return _mm256_xor_si256(_mm256_xor_si256(b, c), d); }
    static V I(V b, V c, V d)
    {
        return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
    }

    // Two 8x8 transposes of 32-bit words: words 0-7 of every lane, then words 8-15.
    static void LoadWords(const unsigned char* const* p, V* x)
    {
        for (int half = 0; half < 2; ++half) {
            V r[8];
            for (int i = 0; i < 8; ++i)
                r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i] + 32 * half));
            V s[8];
            for (int i = 0; i < 4; ++i) {
                s[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
                s[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
            }
            // u[4g + j]: in each 128-bit half h, word 4h + j of lanes 4g .. 4g + 3.
            V u[8];
            for (int g = 0; g < 2; ++g) {
                u[4 * g] = _mm256_unpacklo_epi64(s[4 * g], s[4 * g + 2]);
                u[4 * g + 1] = _mm256_unpackhi_epi64(s[4 * g], s[4 * g + 2]);
                u[4 * g + 2] = _mm256_unpacklo_epi64(s[4 * g + 1], s[4 * g + 3]);
                u[4 * g + 3] = _mm256_unpackhi_epi64(s[4 * g + 1], s[4 * g + 3]);
            }
            V* w = x + 8 * half;
            for (int j = 0; j < 4; ++j) {
                w[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
                w[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
            }
        }
    }
};

} // namespace

void Md5CompressAvx2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks)
{
    CompressLanes<Avx2Ops>(state, lanes, blocks);
}

void Md5CompressAvx2x2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks)
{
    CompressLanes<Avx2Ops, 2>(state, lanes, blocks);
}

} // namespace quillet::detail

#endif
