// SPDX-License-Identifier: GPL-3.0-or-later
// Sixteen MD5 lanes in 64-byte vectors (AVX-512F), or two groups of them. Built with -mavx512f and called only after
// md5multi.cpp has checked the CPU; see md5multi_kernels.h for what may be included here.
#if defined(__AVX512F__)

#include "checksum/md5multi_kernels.h"
#include "checksum/md5multi_rounds.h"

#include <immintrin.h>

namespace quillet::detail {

namespace {

// Every lane, for the masked forms of the instructions: GCC 12 warns about the placeholder operand
// of the plain ones.
constexpr __mmask16 kAll = 0xFFFF;
constexpr __mmask8 kAll64 = 0xFF;

struct Avx512Ops {
    using V = __m512i;
    static constexpr std::size_t kLanes = 16;

    static V Load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
    static void Store(std::uint32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V Set1(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    static V Add(V a, V b) { return _mm512_add_epi32(a, b); }
    template <int S>
    static V Rotl(V a)
    {
        return _mm512_maskz_rol_epi32(kAll, a, S);
    }
    // Truth tables over (b, c, d): b ? c : d, d ? b : c, parity, c ^ (b | ~d).
    static V F(V b, V c, V d) { return _mm512_ternarylogic_epi32(b, c, d, 0xCA); }
    static V G(V b, V c, V d) { return _mm512_ternarylogic_epi32(b, c, d, 0xE4); }
    static V H(V b, V c, V d) { return _mm512_ternarylogic_epi32(b, c, d, 0x96); }
    static V I(V b, V c, V d) { return _mm512_ternarylogic_epi32(b, c, d, 0x39); }

    // A 16x16 transpose of 32-bit words: pairs of words, then quads within 128-bit lanes, then the
    // 128-bit lanes themselves.
    static void LoadWords(const unsigned char* const* p, V* x)
    {
        V r[16];
        for (int i = 0; i < 16; ++i)
            r[i] = _mm512_loadu_si512(p[i]);
        V s[16];
        for (int i = 0; i < 8; ++i) {
            s[2 * i] = _mm512_maskz_unpacklo_epi32(kAll, r[2 * i], r[2 * i + 1]);
            s[2 * i + 1] = _mm512_maskz_unpackhi_epi32(kAll, r[2 * i], r[2 * i + 1]);
        }
        // u[4g + j]: in each 128-bit lane q, word 4q + j of lanes 4g .. 4g + 3.
        V u[16];
        for (int g = 0; g < 4; ++g) {
            u[4 * g] = _mm512_maskz_unpacklo_epi64(kAll64, s[4 * g], s[4 * g + 2]);
            u[4 * g + 1] = _mm512_maskz_unpackhi_epi64(kAll64, s[4 * g], s[4 * g + 2]);
            u[4 * g + 2] = _mm512_maskz_unpacklo_epi64(kAll64, s[4 * g + 1], s[4 * g + 3]);
            u[4 * g + 3] = _mm512_maskz_unpackhi_epi64(kAll64, s[4 * g + 1], s[4 * g + 3]);
        }
        for (int j = 0; j < 4; ++j) {
            const V v0 = _mm512_maskz_shuffle_i32x4(kAll, u[j], u[4 + j], 0x44);
            const V v1 = _mm512_maskz_shuffle_i32x4(kAll, u[j], u[4 + j], 0xEE);
            const V v2 = _mm512_maskz_shuffle_i32x4(kAll, u[8 + j], u[12 + j], 0x44);
            const V v3 = _mm512_maskz_shuffle_i32x4(kAll, u[8 + j], u[12 + j], 0xEE);
            x[j] = _mm512_maskz_shuffle_i32x4(kAll, v0, v2, 0x88);
            x[4 + j] = _mm512_maskz_shuffle_i32x4(kAll, v0, v2, 0xDD);
            x[8 + j] = _mm512_maskz_shuffle_i32x4(kAll, v1, v3, 0x88);
            x[12 + j] = _mm512_maskz_shuffle_i32x4(kAll, v1, v3, 0xDD);
        }
    }
};

} // namespace

void Md5CompressAvx512(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks)
{
    CompressLanes<Avx512Ops>(state, lanes, blocks);
}

void Md5CompressAvx512x2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks)
{
    CompressLanes<Avx512Ops, 2>(state, lanes, blocks);
}

} // namespace quillet::detail

#endif
