// SPDX-License-Identifier: GPL-3.0-or-later
// Field multiply-add with 64-byte nibble shuffles (AVX-512BW). Built with -mavx512f -mavx512bw
// -mavx512vl and called only after multiplyadd.cpp has checked the CPU; see multiplyadd_kernels.h
// for what may be included here.
#if defined(__AVX512F__) && defined(__AVX512BW__)

#include "gf/multiplyadd_kernels.h"

#include <immintrin.h>

namespace quillet::detail {

namespace {

inline __m512i Load(const void* p)
{
    return _mm512_loadu_si512(p);
}

inline void Store(void* p, __m512i value)
{
    _mm512_storeu_si512(p, value);
}

// The shuffle looks up within each 16-byte lane, so every lane gets the whole table. (The masked
// form because GCC 12 warns about the placeholder operand of the plain one.)
inline __m512i Table(const std::uint8_t* entries)
{
    return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

inline __m512i Lookup(__m512i table, __m512i nibbles)
{
    return _mm512_shuffle_epi8(table, nibbles);
}

inline __m512i Xor3(__m512i a, __m512i b, __m512i c)
{
    return _mm512_ternarylogic_epi32(a, b, c, 0x96);
}

// The first `count` bytes of 64, for the masked loads and stores of the last partial vectors.
inline __mmask64 FirstBytes(std::size_t count)
{
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

struct NibbleVectors16 {
    __m512i t[4][2];
};

// Products of the 64 elements in a and b: the packs split low and high bytes, the unpacks
// put the products back in order (both work lane by lane).
inline void Products16(const NibbleVectors16& v, __m512i a, __m512i b, __m512i& first, __m512i& second)
{
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
    const __m512i lo = _mm512_packus_epi16(_mm512_and_si512(a, lowBytes), _mm512_and_si512(b, lowBytes));
    const __m512i hi = _mm512_packus_epi16(_mm512_srli_epi16(a, 8), _mm512_srli_epi16(b, 8));
    const __m512i n0 = _mm512_and_si512(lo, nibble);
    const __m512i n1 = _mm512_and_si512(_mm512_srli_epi16(lo, 4), nibble);
    const __m512i n2 = _mm512_and_si512(hi, nibble);
    const __m512i n3 = _mm512_and_si512(_mm512_srli_epi16(hi, 4), nibble);
    const auto& t = v.t;
    const __m512i productLo =
        _mm512_xor_si512(Xor3(Lookup(t[0][0], n0), Lookup(t[1][0], n1), Lookup(t[2][0], n2)), Lookup(t[3][0], n3));
    const __m512i productHi =
        _mm512_xor_si512(Xor3(Lookup(t[0][1], n0), Lookup(t[1][1], n1), Lookup(t[2][1], n2)), Lookup(t[3][1], n3));
    first = _mm512_unpacklo_epi8(productLo, productHi);
    second = _mm512_unpackhi_epi8(productLo, productHi);
}

inline __m512i Products8(__m512i low, __m512i high, __m512i v)
{
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    return _mm512_xor_si512(Lookup(low, _mm512_and_si512(v, nibble)),
                            Lookup(high, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
}

} // namespace

std::size_t MultiplyAdd16Avx512(const NibbleTables16& tables, const std::uint8_t* in, std::uint8_t* out,
                                std::size_t bytes)
{
    NibbleVectors16 v;
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 2; ++b)
            v.t[k][b] = Table(tables.bytes[k][b]);

    std::size_t done = 0;
    __m512i first;
    __m512i second;
    for (; done + 128 <= bytes; done += 128) {
        Products16(v, Load(in + done), Load(in + done + 64), first, second);
        Store(out + done, _mm512_xor_si512(Load(out + done), first));
        Store(out + done + 64, _mm512_xor_si512(Load(out + done + 64), second));
    }
    if (done < bytes) {
        // Masked loads read nothing past the end; the zeros they fill in give zero products.
        const std::size_t rest = bytes - done;
        const __mmask64 firstMask = FirstBytes(rest);
        const __mmask64 secondMask = rest > 64 ? FirstBytes(rest - 64) : 0;
        const __m512i b = rest > 64 ? _mm512_maskz_loadu_epi8(secondMask, in + done + 64) : _mm512_setzero_si512();
        Products16(v, _mm512_maskz_loadu_epi8(firstMask, in + done), b, first, second);
        _mm512_mask_storeu_epi8(out + done, firstMask,
                                _mm512_xor_si512(_mm512_maskz_loadu_epi8(firstMask, out + done), first));
        if (rest > 64)
            _mm512_mask_storeu_epi8(out + done + 64, secondMask,
                                    _mm512_xor_si512(_mm512_maskz_loadu_epi8(secondMask, out + done + 64), second));
    }
    return bytes;
}

std::size_t MultiplyAdd8Avx512(const NibbleTables8& tables, const std::uint8_t* in, std::uint8_t* out,
                               std::size_t bytes)
{
    const __m512i low = Table(tables.bytes[0]);
    const __m512i high = Table(tables.bytes[1]);

    std::size_t done = 0;
    for (; done + 64 <= bytes; done += 64)
        Store(out + done, _mm512_xor_si512(Load(out + done), Products8(low, high, Load(in + done))));
    if (done < bytes) {
        const __mmask64 mask = FirstBytes(bytes - done);
        const __m512i product = Products8(low, high, _mm512_maskz_loadu_epi8(mask, in + done));
        _mm512_mask_storeu_epi8(out + done, mask, _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, out + done), product));
    }
    return bytes;
}

} // namespace quillet::detail

#endif
