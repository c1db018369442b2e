// SPDX-License-Identifier: GPL-3.0-or-later
#include "gf/galois.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace quillet {
namespace {

// Shift-and-add multiplication followed by reduction by the generator polynomial, one bit at a
// time: the yardstick the table arithmetic must agree with.
template <class F>
std::uint32_t PolynomialProduct(std::uint32_t a, std::uint32_t b)
{
    // With kBits at 16, a stays below 2^16 and the shift at most 15, so the unreduced product fits
    // in 32 bits.
    std::uint32_t product = 0;
    for (unsigned bit = 0; bit < F::kBits; ++bit)
        if (b >> bit & 1)
            product ^= a << bit;
    // Goes from the highest possible bit down, because each XOR clears its own bit but can set
    // lower ones that still need reducing. In the 16-bit field 0x8000 * 2 gives 0x10000; bit 16 is
    // set, and the XOR leaves 0x100B.
    for (int bit = 2 * F::kBits - 2; bit >= static_cast<int>(F::kBits); --bit)
        if (product >> bit & 1)
            product ^= F::kPolynomial << (bit - F::kBits);
    return product;
}

template <class F>
F Element(std::uint32_t value)
{
    // The cast drops high bits without notice, so callers must pass values no greater than
    // F::kLimit.
    return F(static_cast<typename F::ValueType>(value));
}

// Every element for GF(2^8); for GF(2^16) the values next to the edges plus random ones.
template <class F>
std::vector<std::uint32_t> Samples()
{
    std::vector<std::uint32_t> values;
    // The tests pair every sample with every other: 256 values make 65536 products, while all
    // values of the 16-bit field would make 2^32. 300 samples keep that to 90000.
    if (F::kBits == 8) {
        for (std::uint32_t v = 0; v < F::kCount; ++v)
            values.push_back(v);
        return values;
    }
    values = {0, 1, 2, 3, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0x8001, 0x100B, 0xFFFE, 0xFFFF};
    // A fixed seed gives the same samples on each run, so a failure can be repeated. Duplicates
    // may occur and do no harm.
    std::mt19937 rng(16);
    while (values.size() < 300)
        values.push_back(rng() & F::kLimit);
    return values;
}

// Carries no state; it exists so that each TYPED_TEST below is built once for each field in
// Fields.
template <class F>
class GaloisField : public ::testing::Test {};
using Fields = ::testing::Types<Galois8, Galois16>;
TYPED_TEST_SUITE(GaloisField, Fields);

TEST(Galois, TableEntries)
{
    EXPECT_EQ(Galois16(1).Log(), 0u);
    EXPECT_EQ(Galois16(2).Log(), 1u);
    EXPECT_EQ(Galois16::ALog(1).Value(), 2);
    EXPECT_EQ(Galois16::ALog(15).Value(), 0x8000);
    EXPECT_EQ(Galois16::ALog(16).Value(), 0x100B); // 2^16 reduced by the polynomial
    // Zero is no power of 2 and has no logarithm. Real logarithms end at 65534, so 65535 marks
    // zero, and the antilog of that mark must lead back to 0.
    EXPECT_EQ(Galois16(0).Log(), 65535u);
    EXPECT_EQ(Galois16::ALog(65535).Value(), 0);

    // The same step in the small field: 2^8 is 0x100, one bit too wide, and reduces to 0x1D.
    EXPECT_EQ(Galois8::ALog(8).Value(), 0x1D);
    EXPECT_EQ(Galois8(0).Log(), 255u);
    EXPECT_EQ(Galois8::ALog(255).Value(), 0);
}

TYPED_TEST(GaloisField, AntilogRunsThroughEveryNonZeroElementOnce)
{
    using F = TypeParam;
    std::vector<bool> seen(F::kCount, false);
    // Stops before F::kLimit, the mark for the logarithm of zero. F::kLimit exponents with
    // distinct non-zero values leave no non-zero element out, so the Log check below covers them
    // all too.
    for (std::uint32_t l = 0; l < F::kLimit; ++l) {
        const F value = F::ALog(l);
        ASSERT_NE(value.Value(), 0) << l;
        ASSERT_FALSE(seen[value.Value()]) << l;
        seen[value.Value()] = true;
        ASSERT_EQ(value.Log(), l);
    }
}

TYPED_TEST(GaloisField, ProductsMatchPolynomialArithmetic)
{
    using F = TypeParam;
    const std::vector<std::uint32_t> values = Samples<F>();
    for (std::uint32_t a : values)
        for (std::uint32_t b : values)
            ASSERT_EQ((Element<F>(a) * Element<F>(b)).Value(), PolynomialProduct<F>(a, b)) << a << " * " << b;
}

TYPED_TEST(GaloisField, FieldLaws)
{
    using F = TypeParam;
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i) {
        // The three initialisers run from left to right, so a fixed seed yields the same triples
        // with any compiler.
        const F a = Element<F>(rng() & F::kLimit), b = Element<F>(rng() & F::kLimit), c = Element<F>(rng() & F::kLimit);
        ASSERT_EQ(a * b, b * a);
        ASSERT_EQ((a * b) * c, a * (b * c));
        ASSERT_EQ(a * (b + c), a * b + a * c);
        // Addition is XOR: each element is its own negative, which is why the next line expects
        // subtraction to equal addition.
        ASSERT_EQ(a + a, F(0));
        ASSERT_EQ(a - b, a + b);
        ASSERT_EQ(a * F(1), a);
        ASSERT_EQ(a * F(0), F(0));
    }
}

TYPED_TEST(GaloisField, DivisionAndInverseUndoMultiplication)
{
    using F = TypeParam;
    // Starts at 1, since zero has no inverse. Unlike the pair tests, this runs over every non-zero
    // element in the 16-bit field as well.
    for (std::uint32_t v = 1; v < F::kCount; ++v) {
        const F a = Element<F>(v);
        ASSERT_EQ((a * a.Inverse()).Value(), 1) << v;
        ASSERT_EQ((a / a).Value(), 1) << v;
        ASSERT_EQ((F(0) / a).Value(), 0) << v;
    }
    const std::vector<std::uint32_t> values = Samples<F>();
    for (std::uint32_t a : values)
        for (std::uint32_t b : values)
            if (b != 0) {
                ASSERT_EQ(((Element<F>(a) * Element<F>(b)) / Element<F>(b)).Value(), a) << a << " / " << b;
            }

    // Compound operators in a chain: times 9 and divided by 9 gives 7 again, and 7 + 7 is 0.
    F x(7);
    x *= F(9);
    x /= F(9);
    x += F(7);
    EXPECT_EQ(x.Value(), 0);
}

TYPED_TEST(GaloisField, DivisionByZeroAssertsOrLeavesTheDividend)
{
    using F = TypeParam;
    F quotient(0);
    // In a debug build the statement runs in a child process that must die, so quotient here stays
    // 0. With NDEBUG it runs in this process and assigns quotient, which is why the value is
    // checked only there.
    EXPECT_DEBUG_DEATH(quotient = F(0x35) / F(0), "right.m_value != 0");
#ifdef NDEBUG
    EXPECT_EQ(quotient.Value(), 0x35);
#endif
}

TEST(Galois, Powers)
{
    // Edge cases of the exponent: anything to the power 0 is 1, even zero, and non-zero powers
    // repeat after 65535 steps, so 2^65536 is 2 again.
    const struct {
        std::uint16_t base;
        std::uint32_t exponent;
        std::uint16_t expected;
    } cases[] = {
        {0, 0, 1},       {0, 7, 0},     {0x1234, 0, 1}, {0x1234, 1, 0x1234},
        {2, 16, 0x100B}, {2, 65535, 1}, {2, 65536, 2},  {0xFFFF, 65535, 1},
        // log * exponent passes 32 bits here; 2^32 - 1 is a multiple of 65535.
        {0xFFFF, 0xFFFFFFFFu, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Galois16(c.base).Pow(c.exponent).Value(), c.expected) << c.base << "^" << c.exponent;
    // 2^32 - 2 is -1 modulo 65535.
    EXPECT_EQ(Galois16(0x8000).Pow(0xFFFFFFFEu), Galois16(0x8000).Inverse());

    for (std::uint16_t base : {3, 0x100B, 0xFFFF}) {
        // Holds base^e whenever the body runs, as the loop multiplies after each check. Pow is
        // thus compared with plain repeated multiplication.
        Galois16 power(1);
        for (std::uint32_t e = 0; e < 40; ++e, power *= Galois16(base))
            ASSERT_EQ(Galois16(base).Pow(e), power) << base << "^" << e;
    }
    EXPECT_EQ(Galois8(2).Pow(255).Value(), 1);
    EXPECT_EQ(Galois8(2).Pow(8).Value(), 0x1D);
}

TEST(Galois, Par2Bases)
{
    // The first constants listed with the PAR 2.0 format.
    const std::vector<std::uint16_t> first = {2, 4, 16, 128, 256, 2048, 8192, 16384, 4107, 32856, 17132};
    // The constants are powers of 2 whose exponents share no factor with 65535: 1, 2, 4, 7, 8 and
    // so on. 2^3 = 8 is left out because 3 divides 65535.
    const std::vector<Galois16> some = Par2SourceBases(first.size());
    ASSERT_EQ(some.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(some[i].Value(), first[i]) << i;

    // Asks for ten more than the format allows; the list must stop at the maximum.
    const std::vector<Galois16> all = Par2SourceBases(kPar2MaxSourceBlocks + 10);
    ASSERT_EQ(all.size(), kPar2MaxSourceBlocks);
    EXPECT_EQ(all.back(), Galois16(2).Inverse()); // 2^65534
    std::set<std::uint16_t> distinct;
    for (const Galois16 base : all) {
        distinct.insert(base.Value());
        // Full order: no power below 65535 gives 1, so none at 65535 / p for its prime factors.
        for (std::uint32_t p : {3u, 5u, 17u, 257u})
            ASSERT_NE(base.Pow(65535 / p).Value(), 1) << base.Value();
    }
    EXPECT_EQ(distinct.size(), all.size());
    EXPECT_TRUE(Par2SourceBases(0).empty());
}

TEST(Galois, Par1Bases)
{
    // Asks for more than the maximum here too. The bases are simply 1, 2, 3 and so on, so the one
    // at index i is i + 1.
    const std::vector<Galois8> bases = Par1SourceBases(300);
    ASSERT_EQ(bases.size(), kPar1MaxSourceBlocks);
    for (std::size_t i = 0; i < bases.size(); ++i)
        ASSERT_EQ(bases[i].Value(), i + 1);
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

TEST(MultiplyAddScalar, SixteenBitWordsAreLittleEndian)
{
    const struct {
        std::uint16_t factor;
        std::vector<std::uint8_t> in, out, expected;
    } cases[] = {
        {2, {0x01, 0x00}, {0x00, 0x00}, {0x02, 0x00}},
        {2, {0x00, 0x80}, {0x00, 0x00}, {0x0B, 0x10}}, // 0x8000 * 2 = 0x100B
        {2, {0x00, 0x80}, {0x0B, 0x10}, {0x00, 0x00}}, // added, not stored
        {1, {0x12, 0x34, 0x56, 0x78}, {0xFF, 0x00, 0xFF, 0x00}, {0xED, 0x34, 0xA9, 0x78}},
        {0, {0x12, 0x34}, {0xAB, 0xCD}, {0xAB, 0xCD}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out = c.out;
        MultiplyAddScalar16(c.factor, c.in.data(), out.data(), c.in.size());
        EXPECT_EQ(out, c.expected) << "factor " << c.factor;
    }
}

TEST(MultiplyAddScalar, SixteenBitMatchesElementProducts)
{
    // Odd offsets: the helper must not depend on alignment.
    const std::vector<std::uint8_t> in = RandomBytes(1027, 1);
    // Kept unchanged, to work out the expected sums and to see that bytes around the output range
    // stay as they were.
    const std::vector<std::uint8_t> start = RandomBytes(1027, 2);
    for (std::uint16_t factor : {1, 2, 0x8000, 0xFFFF, 0x1D2C}) {
        std::vector<std::uint8_t> out = start;
        MultiplyAddScalar16(factor, in.data() + 1, out.data() + 3, 1022);
        for (std::size_t i = 0; i < 1022; i += 2) {
            // Puts each word together low byte first, so the expected value doesn't depend on the
            // byte order of the machine.
            const Galois16 word(static_cast<std::uint16_t>(in[1 + i] | in[2 + i] << 8));
            const Galois16 before(static_cast<std::uint16_t>(start[3 + i] | start[4 + i] << 8));
            const std::uint16_t expected = (before + Galois16(factor) * word).Value();
            ASSERT_EQ(out[3 + i] | out[4 + i] << 8, expected) << "factor " << factor << " word " << i / 2;
        }
        EXPECT_EQ(out[0], start[0]);
        // The output range covers bytes 3 to 1024 (3 + 1022 = 1025), so everything from 1025 on
        // must be untouched.
        EXPECT_TRUE(std::equal(out.begin() + 1025, out.end(), start.begin() + 1025));

        // Adding the same product again restores the buffer.
        MultiplyAddScalar16(factor, in.data() + 1, out.data() + 3, 1022);
        EXPECT_EQ(out, start);
    }
}

TEST(MultiplyAddScalar, EightBitMatchesElementProducts)
{
    // An odd length is valid here, as each byte is an element of its own.
    const std::vector<std::uint8_t> in = RandomBytes(301, 3);
    const std::vector<std::uint8_t> start = RandomBytes(301, 4);
    for (std::uint8_t factor : {0, 1, 2, 0x80, 0xFF}) {
        std::vector<std::uint8_t> out = start;
        MultiplyAddScalar8(factor, in.data(), out.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], (Galois8(start[i]) + Galois8(factor) * Galois8(in[i])).Value())
                << "factor " << int(factor) << " byte " << i;
    }
}

} // namespace
} // namespace quillet
