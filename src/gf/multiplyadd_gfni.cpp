// SPDX-License-Identifier: GPL-3.0-or-later
// Field multiply-add with affine transforms (GFNI on 64-byte vectors): multiplying by a constant is
// linear over GF(2), so each byte of a product is a bit matrix applied to input bytes. The
// instruction's own multiplication uses another polynomial than ours, hence matrices even for
// GF(2^8). Built with -mgfni -mavx512f -mavx512bw -mavx512vl and called only after
// multiplyadd.cpp has checked the CPU; see multiplyadd_kernels.h for what may be included here.
#if defined(__GFNI__) && defined(__AVX512F__) && defined(__AVX512BW__)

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

inline __m512i Matrix(std::uint64_t bits)
{
    return _mm512_set1_epi64(static_cast<long long>(bits));
}

inline __m512i Apply(__m512i bytes, __m512i matrix)
{
    return _mm512_gf2p8affine_epi64_epi8(bytes, matrix, 0);
}

// The first `count` bytes of 64, for the masked loads and stores of the last partial vectors.
inline __mmask64 FirstBytes(std::size_t count)
{
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

struct Matrices16 {
    __m512i lowToLow;
    __m512i highToLow;
    __m512i lowToHigh;
    __m512i highToHigh;
};

// Products of the 64 elements in a and b: the packs split low and high bytes, the unpacks put the
// products back in order (both work lane by lane).
inline void Products16(const Matrices16& m, __m512i a, __m512i b, __m512i& first, __m512i& second)
{
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
    const __m512i lo = _mm512_packus_epi16(_mm512_and_si512(a, lowBytes), _mm512_and_si512(b, lowBytes));
    const __m512i hi = _mm512_packus_epi16(_mm512_srli_epi16(a, 8), _mm512_srli_epi16(b, 8));
    const __m512i productLo = _mm512_xor_si512(Apply(lo, m.lowToLow), Apply(hi, m.highToLow));
    const __m512i productHi = _mm512_xor_si512(Apply(lo, m.lowToHigh), Apply(hi, m.highToHigh));
    first = _mm512_unpacklo_epi8(productLo, productHi);
    second = _mm512_unpackhi_epi8(productLo, productHi);
}

} // namespace

std::size_t MultiplyAdd16Gfni(const AffineMatrices16& matrices, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t bytes)
{
    const Matrices16 m{Matrix(matrices.lowToLow), Matrix(matrices.highToLow), Matrix(matrices.lowToHigh),
                       Matrix(matrices.highToHigh)};

    std::size_t done = 0;
    __m512i first;
    __m512i second;
    for (; done + 128 <= bytes; done += 128) {
        Products16(m, Load(in + done), Load(in + done + 64), first, second);
        Store(out + done, _mm512_xor_si512(Load(out + done), first));
        Store(out + done + 64, _mm512_xor_si512(Load(out + done + 64), second));
    }
    if (done < bytes) {
        // Masked loads read nothing past the end; the zeros they fill in give zero products.
        const std::size_t rest = bytes - done;
        const __mmask64 firstMask = FirstBytes(rest);
        const __mmask64 secondMask = rest > 64 ? FirstBytes(rest - 64) : 0;
        const __m512i b = rest > 64 ? _mm512_maskz_loadu_epi8(secondMask, in + done + 64) : _mm512_setzero_si512();
        Products16(m, _mm512_maskz_loadu_epi8(firstMask, in + done), b, first, second);
        _mm512_mask_storeu_epi8(out + done, firstMask,
                                _mm512_xor_si512(_mm512_maskz_loadu_epi8(firstMask, out + done), first));
        if (rest > 64)
            _mm512_mask_storeu_epi8(out + done + 64, secondMask,
                                    _mm512_xor_si512(_mm512_maskz_loadu_epi8(secondMask, out + done + 64), second));
    }
    return bytes;
}

std::size_t MultiplyAdd8Gfni(std::uint64_t matrix, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)
{
    const __m512i m = Matrix(matrix);
    std::size_t done = 0;
    for (; done + 64 <= bytes; done += 64)
        Store(out + done, _mm512_xor_si512(Load(out + done), Apply(Load(in + done), m)));
    if (done < bytes) {
        const __mmask64 mask = FirstBytes(bytes - done);
        const __m512i product = Apply(_mm512_maskz_loadu_epi8(mask, in + done), m);
        _mm512_mask_storeu_epi8(out + done, mask, _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, out + done), product));
    }
    return bytes;
}

} // namespace quillet::detail

#endif
