// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace quillet {

// An element of GF(2^Bits) built from the given generator polynomial, with 2 as the generator of
// the multiplicative group. Products go through log and antilog tables that are built once per
// process, on first use. Addition and subtraction are XOR.
template <unsigned Bits, std::uint32_t Polynomial>
class Galois {
public:
    using ValueType = std::conditional_t<(Bits <= 8), std::uint8_t, std::uint16_t>;

    static constexpr unsigned kBits = Bits;
    static constexpr std::uint32_t kPolynomial = Polynomial;
    static constexpr std::uint32_t kCount = 1u << Bits;
    // Order of the multiplicative group; also the log-table marker for zero.
    static constexpr std::uint32_t kLimit = kCount - 1;

    constexpr Galois() = default;
    constexpr explicit Galois(ValueType value) : m_value(value) {}

    constexpr ValueType Value() const { return m_value; }

    // The power of 2 that gives this element; kLimit for zero, which has no logarithm.
    std::uint32_t Log() const { return Tables().log[m_value]; }
    // 2^power for power in 0 .. kLimit - 1; ALog(kLimit) is zero by the table convention.
    static Galois ALog(std::uint32_t power)
    {
        assert(power <= kLimit);
        return Galois(Tables().antilog[power]);
    }

    // 1 for exponent 0 (also 0^0), 0 for a zero base. The product of log and exponent is taken in
    // 64 bits because exponents may use all 32 bits.
    Galois Pow(std::uint32_t exponent) const
    {
        if (exponent == 0)
            return Galois(1);
        if (m_value == 0)
            return Galois(0);
        return ALog(static_cast<std::uint32_t>(std::uint64_t{Log()} * exponent % kLimit));
    }

    // 1 / this; zero has no inverse (see operator/).
    Galois Inverse() const { return Galois(1) / *this; }

    friend constexpr Galois operator+(Galois left, Galois right)
    {
        return Galois(static_cast<ValueType>(left.m_value ^ right.m_value));
    }
    friend constexpr Galois operator-(Galois left, Galois right) { return left + right; }

    friend Galois operator*(Galois left, Galois right)
    {
        if (left.m_value == 0 || right.m_value == 0)
            return Galois(0);
        const std::uint32_t sum = left.Log() + right.Log();
        return ALog(sum >= kLimit ? sum - kLimit : sum);
    }

    // Dividing by zero is a programming error; without assertions it leaves the dividend unchanged.
    friend Galois operator/(Galois left, Galois right)
    {
        assert(right.m_value != 0);
        if (right.m_value == 0)
            return left;
        if (left.m_value == 0)
            return Galois(0);
        const std::uint32_t l = left.Log();
        const std::uint32_t r = right.Log();
        return ALog(l >= r ? l - r : l + kLimit - r);
    }

    Galois& operator+=(Galois other) { return *this = *this + other; }
    Galois& operator-=(Galois other) { return *this = *this - other; }
    Galois& operator*=(Galois other) { return *this = *this * other; }
    Galois& operator/=(Galois other) { return *this = *this / other; }

    constexpr bool operator==(const Galois&) const = default;

private:
    struct LogTables {
        ValueType log[kCount];
        ValueType antilog[kCount];
    };
    static const LogTables& Tables();

    ValueType m_value = 0;
};

// PAR 2.0 field: x^16 + x^12 + x^3 + x + 1.
using Galois16 = Galois<16, 0x1100B>;
// PAR 1.0 field: x^8 + x^4 + x^3 + x^2 + 1.
using Galois8 = Galois<8, 0x11D>;

extern template class Galois<16, 0x1100B>;
extern template class Galois<8, 0x11D>;

// Bases: source block i of a set is multiplied by base(i)^e in recovery block e.

// PAR 2.0 uses 2^k(i), k(i) being the i-th positive exponent coprime to 65535 (1, 2, 4, 7, 8, ...):
// exactly the powers of 2 whose own powers run through all 65535 non-zero elements, which keeps
// repair matrices from degenerating early. There are 32768 of them.
inline constexpr std::size_t kPar2MaxSourceBlocks = 32768;
// The bases of the first `count` source blocks; fewer than count when the field runs out of bases.
std::vector<Galois16> Par2SourceBases(std::size_t count);

// PAR 1.0 uses i + 1.
inline constexpr std::size_t kPar1MaxSourceBlocks = 255;
std::vector<Galois8> Par1SourceBases(std::size_t count);

// out ^= factor * in, element by element: the plain reference for the fast kernels. The 16-bit form
// reads and writes little-endian 16-bit words at any alignment; `bytes` must be even.
void MultiplyAddScalar16(std::uint16_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes);
void MultiplyAddScalar8(std::uint8_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes);

} // namespace quillet
