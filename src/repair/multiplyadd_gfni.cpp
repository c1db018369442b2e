// Field multiply-add with affine transforms (GFNI on 64-byte vectors): multiplying by a constant is
// linear over GF(2), so each byte of a product is a bit matrix applied to input bytes. The
// instruction's own multiplication uses another polynomial than ours, hence matrices even for
// GF(2^8). Built with -mgfni -mavx512f -mavx512bw -mavx512vl and called only after
// multiplyadd.cpp has checked the CPU; see multiplyadd_kernels.h for what may be included here.
#if defined(__GFNI__) && defined(__AVX512F__) && defined(__AVX512BW__)

#include "repair/multiplyadd_kernels.h"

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

} // namespace

std::size_t MultiplyAdd16Gfni(const AffineMatrices16& matrices, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t bytes)
{
    const __m512i lowToLow = Matrix(matrices.lowToLow);
    const __m512i highToLow = Matrix(matrices.highToLow);
    const __m512i lowToHigh = Matrix(matrices.lowToHigh);
    const __m512i highToHigh = Matrix(matrices.highToHigh);
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);

    std::size_t done = 0;
    for (; done + 128 <= bytes; done += 128) {
        // The packs and unpacks work lane by lane, so the unpacks restore the order the packs took.
        const __m512i a = Load(in + done);
        const __m512i b = Load(in + done + 64);
        const __m512i lo = _mm512_packus_epi16(_mm512_and_si512(a, lowBytes), _mm512_and_si512(b, lowBytes));
        const __m512i hi = _mm512_packus_epi16(_mm512_srli_epi16(a, 8), _mm512_srli_epi16(b, 8));
        const __m512i productLo = _mm512_xor_si512(Apply(lo, lowToLow), Apply(hi, highToLow));
        const __m512i productHi = _mm512_xor_si512(Apply(lo, lowToHigh), Apply(hi, highToHigh));
        Store(out + done, _mm512_xor_si512(Load(out + done), _mm512_unpacklo_epi8(productLo, productHi)));
        Store(out + done + 64, _mm512_xor_si512(Load(out + done + 64), _mm512_unpackhi_epi8(productLo, productHi)));
    }
    return done;
}

std::size_t MultiplyAdd8Gfni(std::uint64_t matrix, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)
{
    const __m512i m = Matrix(matrix);
    std::size_t done = 0;
    for (; done + 64 <= bytes; done += 64)
        Store(out + done, _mm512_xor_si512(Load(out + done), Apply(Load(in + done), m)));
    return done;
}

} // namespace quillet::detail

#endif
