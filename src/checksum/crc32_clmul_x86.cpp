// SPDX-License-Identifier: GPL-3.0-or-later
// Carry-less multiply folding for Crc32. Built with -mpclmul and called only after crc32.cpp has
// checked the CPU, so this file includes no header with inline library code: a copy of such code
// compiled with these flags could be the one the linker keeps for everybody.
#if defined(__PCLMUL__)

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>
#include <wmmintrin.h>

namespace quillet::detail {

namespace {

// Within a 16-byte block loaded little-endian, bit j is the coefficient of x^(127-j) (the CRC is
// reflected), so the low 64-bit half holds the high-degree part H and the high half the low part L.
// Moving a block d bits further on makes it H*x^(64+d) + L*x^d, and mod P both powers shrink to
// 32 bits.
// A carry-less product of two reflected halves, read back the same way, carries an extra factor x,
// so each constant has one x less: x^(63+d) for H and x^(d-1) for L.
constexpr std::uint64_t PowerOfX(unsigned n)
{
    std::uint32_t r = 0x80000000u; // x^0, register order: bit 31 is x^0
    while (n--)
        r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    // Degrees 0..31 in the top half of a reflected 64-bit lane, where bit 63 is x^0.
    return std::uint64_t{r} << 32;
}

template <unsigned DistanceBits>
__m128i FoldFactors()
{
    constexpr std::uint64_t forHigh = PowerOfX(DistanceBits + 63);
    constexpr std::uint64_t forLow = PowerOfX(DistanceBits - 1);
    return _mm_set_epi64x(static_cast<long long>(forLow), static_cast<long long>(forHigh));
}

// Moves block x forward by the distance its factors were made for and adds it to the block there.
inline __m128i Fold(__m128i x, __m128i factors, __m128i there)
{
    const __m128i high = _mm_clmulepi64_si128(x, factors, 0x00);
    const __m128i low = _mm_clmulepi64_si128(x, factors, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), there);
}

inline __m128i Load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

void Crc32ClmulFold(std::uint32_t reg, const unsigned char* data, std::size_t blocks, unsigned char* out)
{
    // Four independent lanes hide the multiply latency; each folds over the other three.
    const __m128i byFour = FoldFactors<4 * 128>();
    const __m128i byOne = FoldFactors<128>();

    __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = Load(data + 16);
    __m128i x2 = Load(data + 32);
    __m128i x3 = Load(data + 48);
    std::size_t i = 4;
    for (; i + 4 <= blocks; i += 4) {
        const unsigned char* p = data + 16 * i;
        x0 = Fold(x0, byFour, Load(p));
        x1 = Fold(x1, byFour, Load(p + 16));
        x2 = Fold(x2, byFour, Load(p + 32));
        x3 = Fold(x3, byFour, Load(p + 48));
    }
    x1 = Fold(x0, byOne, x1);
    x2 = Fold(x1, byOne, x2);
    x3 = Fold(x2, byOne, x3);
    for (; i < blocks; ++i)
        x3 = Fold(x3, byOne, Load(data + 16 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x3);
}

} // namespace quillet::detail

#endif // __PCLMUL__
