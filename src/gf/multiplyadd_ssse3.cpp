// SPDX-License-Identifier: GPL-3.0-or-later
// Field multiply-add with 16-byte nibble shuffles. Built with -mssse3 and called only after
// multiplyadd.cpp has checked the CPU; see multiplyadd_kernels.h for what may be included here.
#if defined(__SSSE3__)

#include "gf/multiplyadd_kernels.h"

#include <tmmintrin.h>

namespace quillet::detail {

namespace {

// Computes out ^= factor * in for 16-bit and 8-bit field elements, using nibbles of the input as
// indexes into product tables the caller has filled for one factor. The 16-bit path separates low
// and high bytes before the look-ups and interleaves the product bytes afterwards, while the 8-bit
// path looks bytes up directly. Both stop at the last complete block and return the bytes handled,
// so the caller must finish from that offset.
inline __m128i Load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void Store(void* p, __m128i value)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), value);
}

// Sixteen look-ups at once; an index with its top bit set would give zero rather than a table
// entry, hence the masking before each call.
inline __m128i Lookup(__m128i table, __m128i nibbles)
{
    return _mm_shuffle_epi8(table, nibbles);
}

} // namespace

std::size_t MultiplyAdd16Ssse3(const NibbleTables16& tables, const std::uint8_t* in, std::uint8_t* out,
                               std::size_t bytes)
{
    __m128i t[4][2];
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 2; ++b)
            t[k][b] = Load(tables.bytes[k][b]);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);

    std::size_t done = 0;
    for (; done + 32 <= bytes; done += 32) {
        // Low and high bytes of 16 elements into one vector each; the unpacks below put them back
        // in the order the packs took them, lane by lane.
        const __m128i a = Load(in + done);
        const __m128i b = Load(in + done + 16);
        const __m128i lo = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes));
        // The logical shift leaves values of at most 255, so the saturating pack cannot alter them
        // and no mask is needed here.
        const __m128i hi = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        const __m128i n0 = _mm_and_si128(lo, nibble);
        const __m128i n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), nibble);
        const __m128i n2 = _mm_and_si128(hi, nibble);
        const __m128i n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), nibble);
        // Multiplication distributes over XOR, so the four nibble shares add up to the product.
        // Element 0xA3F1 uses entries 1, F, 3 and A of the tables for k = 0 to 3.
        const __m128i productLo = _mm_xor_si128(_mm_xor_si128(Lookup(t[0][0], n0), Lookup(t[1][0], n1)),
                                                _mm_xor_si128(Lookup(t[2][0], n2), Lookup(t[3][0], n3)));
        const __m128i productHi = _mm_xor_si128(_mm_xor_si128(Lookup(t[0][1], n0), Lookup(t[1][1], n1)),
                                                _mm_xor_si128(Lookup(t[2][1], n2), Lookup(t[3][1], n3)));
        // Interleaving puts each low product byte before its high byte, matching the little-endian
        // elements; the low half belongs to a, the high half to b.
        Store(out + done, _mm_xor_si128(Load(out + done), _mm_unpacklo_epi8(productLo, productHi)));
        Store(out + done + 16, _mm_xor_si128(Load(out + done + 16), _mm_unpackhi_epi8(productLo, productHi)));
    }
    return done;
}

std::size_t MultiplyAdd8Ssse3(const NibbleTables8& tables, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t bytes)
{
    const __m128i low = Load(tables.bytes[0]);
    const __m128i high = Load(tables.bytes[1]);
    const __m128i nibble = _mm_set1_epi8(0x0F);

    std::size_t done = 0;
    // With 40 bytes this runs twice and returns 32; below 16 bytes it returns 0 and leaves the
    // output untouched.
    for (; done + 16 <= bytes; done += 16) {
        const __m128i v = Load(in + done);
        const __m128i product = _mm_xor_si128(Lookup(low, _mm_and_si128(v, nibble)),
                                              Lookup(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
        Store(out + done, _mm_xor_si128(Load(out + done), product));
    }
    return done;
}

} // namespace quillet::detail

#endif
