// SPDX-License-Identifier: GPL-3.0-or-later
// Field multiply-add with 32-byte nibble shuffles. Built with -mavx2 and called only after
// multiplyadd.cpp has checked the CPU; see multiplyadd_kernels.h for what may be included here.
#if defined(__AVX2__)

#include "gf/multiplyadd_kernels.h"

#include <immintrin.h>

namespace quillet::detail {

namespace {

// XORs the product of a constant factor and the input into the output, for 16-bit and 8-bit field
// elements. Both entry points spread ready-made product tables over the vector lanes, then repeat
// the same path: load input, split it into nibbles, look up each nibble's share, XOR the shares
// together and XOR the result into the output. They keep no state between calls, and the returned
// length tells the caller where the unprocessed tail begins.
inline __m256i Load(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

inline void Store(void* p, __m256i value)
{
    _mm256_storeu_si256(static_cast<__m256i*>(p), value);
}

// The shuffle looks up within each 16-byte lane, so every lane gets the whole table.
inline __m256i Table(const std::uint8_t* entries)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

// Index bytes must be 0 to 15: the shuffle yields zero wherever an index has its top bit set, so
// callers mask first.
inline __m256i Lookup(__m256i table, __m256i nibbles)
{
    return _mm256_shuffle_epi8(table, nibbles);
}

} // namespace

std::size_t MultiplyAdd16Avx2(const NibbleTables16& tables, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t bytes)
{
    __m256i t[4][2];
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 2; ++b)
            t[k][b] = Table(tables.bytes[k][b]);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);

    std::size_t done = 0;
    // A step needs 32 whole elements, since two vectors are packed together. With 150 bytes the
    // loop runs twice and returns 128, leaving 22.
    for (; done + 64 <= bytes; done += 64) {
        // The packs and unpacks work lane by lane, so the unpacks restore the order the packs took.
        const __m256i a = Load(in + done);
        const __m256i b = Load(in + done + 32);
        // The pack saturates, so the high bytes must be cleared first: unmasked, 0x1234 would
        // become 0xFF instead of 0x34.
        const __m256i lo = _mm256_packus_epi16(_mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes));
        const __m256i hi = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        const __m256i n0 = _mm256_and_si256(lo, nibble);
        // There is no per-byte shift, so the 16-bit one drags bits in from the neighbouring byte.
        // For bytes B7, 5C the word 0x5CB7 becomes 0x05CB, and the mask reduces CB to the wanted
        // 0B.
        const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), nibble);
        const __m256i n2 = _mm256_and_si256(hi, nibble);
        const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), nibble);
        const __m256i productLo = _mm256_xor_si256(_mm256_xor_si256(Lookup(t[0][0], n0), Lookup(t[1][0], n1)),
                                                   _mm256_xor_si256(Lookup(t[2][0], n2), Lookup(t[3][0], n3)));
        const __m256i productHi = _mm256_xor_si256(_mm256_xor_si256(Lookup(t[0][1], n0), Lookup(t[1][1], n1)),
                                                   _mm256_xor_si256(Lookup(t[2][1], n2), Lookup(t[3][1], n3)));
        Store(out + done, _mm256_xor_si256(Load(out + done), _mm256_unpacklo_epi8(productLo, productHi)));
        Store(out + done + 32, _mm256_xor_si256(Load(out + done + 32), _mm256_unpackhi_epi8(productLo, productHi)));
    }
    return done;
}

std::size_t MultiplyAdd8Avx2(const NibbleTables8& tables, const std::uint8_t* in, std::uint8_t* out,
                             std::size_t bytes)
{
    const __m256i low = Table(tables.bytes[0]);
    const __m256i high = Table(tables.bytes[1]);
    const __m256i nibble = _mm256_set1_epi8(0x0F);

    std::size_t done = 0;
    // Elements are single bytes, so one vector is enough per step and no packing is needed.
    for (; done + 32 <= bytes; done += 32) {
        const __m256i v = Load(in + done);
        const __m256i product = _mm256_xor_si256(Lookup(low, _mm256_and_si256(v, nibble)),
                                                 Lookup(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        Store(out + done, _mm256_xor_si256(Load(out + done), product));
    }
    return done;
}

} // namespace quillet::detail

#endif
