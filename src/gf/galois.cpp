// SPDX-License-Identifier: GPL-3.0-or-later
#include "gf/galois.h"

#include <numeric>

namespace quillet {

// Fills the logarithm tables behind the field's products, lists the bases for source blocks, and
// multiplies buffers one element at a time. The tables come from stepping through the powers of 2;
// whichever call first needs one triggers the filling, so there is no set-up call.
template <unsigned Bits, std::uint32_t Polynomial>
const typename Galois<Bits, Polynomial>::LogTables& Galois<Bits, Polynomial>::Tables()
{
    // Static storage rather than a returned value: the 16-bit tables are too big for a stack. The
    // guard of `built` makes the filling happen once, and other threads wait for it.
    static LogTables tables;
    static const bool built = [] {
        std::uint32_t b = 1;
        for (std::uint32_t l = 0; l < kLimit; ++l) {
            tables.log[b] = static_cast<ValueType>(l);
            tables.antilog[l] = static_cast<ValueType>(b);
            b <<= 1;
            // Bit kCount set means the doubled value has left the field; the XOR clears it. With 8
            // bits, 0x80 doubles to 0x100 and becomes 0x1D.
            if (b & kCount)
                b ^= Polynomial;
        }
        // The loop never reaches zero, so its entries are set by hand.
        tables.log[0] = static_cast<ValueType>(kLimit);
        tables.antilog[kLimit] = 0;
        return true;
    }();
    (void)built;
    return tables;
}

template class Galois<16, 0x1100B>;
template class Galois<8, 0x11D>;

std::vector<Galois16> Par2SourceBases(std::size_t count)
{
    std::vector<Galois16> bases;
    bases.reserve(count < kPar2MaxSourceBlocks ? count : kPar2MaxSourceBlocks);
    // 65535 is 3 * 5 * 17 * 257, so k = 3, 5 and 6 are skipped and the bases start 2, 4, 16, 128.
    for (std::uint32_t k = 1; k < Galois16::kLimit && bases.size() < count; ++k)
        if (std::gcd(k, Galois16::kLimit) == 1)
            bases.push_back(Galois16::ALog(k));
    return bases;
}

std::vector<Galois8> Par1SourceBases(std::size_t count)
{
    std::vector<Galois8> bases;
    // The cap keeps i + 1 within a byte, so no base wraps to zero.
    for (std::size_t i = 0; i < count && i < kPar1MaxSourceBlocks; ++i)
        bases.push_back(Galois8(static_cast<std::uint8_t>(i + 1)));
    return bases;
}

void MultiplyAddScalar16(std::uint16_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)
{
    assert(bytes % 2 == 0);
    if (factor == 0)
        return;
    const Galois16 f(factor);
    // Without assertions, an odd last byte is left untouched.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const Galois16 word(static_cast<std::uint16_t>(in[i] | in[i + 1] << 8));
        const std::uint16_t product = (f * word).Value();
        out[i] ^= static_cast<std::uint8_t>(product);
        out[i + 1] ^= static_cast<std::uint8_t>(product >> 8);
    }
}

void MultiplyAddScalar8(std::uint8_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)
{
    if (factor == 0)
        return;
    const Galois8 f(factor);
    // A zero input byte gives a zero product and leaves its output byte as it was.
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] ^= (f * Galois8(in[i])).Value();
}

} // namespace quillet
