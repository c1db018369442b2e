// SPDX-License-Identifier: GPL-3.0-or-later
#include "checksum/crc32.h"

#include "platform/cpufeatures.h"

#include <array>
#include <bit>
#include <cstring>

namespace quillet {

#if defined(QUILLET_CRC32_CLMUL)
namespace detail {
// In crc32_clmul_x86.cpp, built for PCLMULQDQ. Folds blocks (at least 4) 16-byte blocks, the
// register xored into the first, into 16 bytes whose CRC from a zero register is the register
// after all the blocks.
void Crc32ClmulFold(std::uint32_t reg, const unsigned char* data, std::size_t blocks, unsigned char* out);
} // namespace detail
#endif

namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;

// The register and the polynomials below use the reflected order: bit 31 is x^0, bit 0 is x^31,
// so one right shift multiplies by x.
constexpr std::uint32_t TimesX(std::uint32_t v)
{
    return (v >> 1) ^ (kPoly & (0u - (v & 1u)));
}

// Table k gives the effect of a byte followed by k zero bytes, so 16 bytes take 16 independent
// lookups instead of a chain of 16.
using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr Tables MakeTables()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = TimesX(r);
        t[0][i] = r;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = MakeTables();

std::uint32_t TableUpdate(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        const auto& t = kTables;
        for (; n >= 16; p += 16, n -= 16) {
            std::uint64_t lo;
            std::uint64_t hi;
            std::memcpy(&lo, p, 8);
            std::memcpy(&hi, p + 8, 8);
            lo ^= reg;
            reg = t[15][lo & 0xFF] ^ t[14][(lo >> 8) & 0xFF] ^ t[13][(lo >> 16) & 0xFF] ^ t[12][(lo >> 24) & 0xFF]
                ^ t[11][(lo >> 32) & 0xFF] ^ t[10][(lo >> 40) & 0xFF] ^ t[9][(lo >> 48) & 0xFF] ^ t[8][lo >> 56]
                ^ t[7][hi & 0xFF] ^ t[6][(hi >> 8) & 0xFF] ^ t[5][(hi >> 16) & 0xFF] ^ t[4][(hi >> 24) & 0xFF]
                ^ t[3][(hi >> 32) & 0xFF] ^ t[2][(hi >> 40) & 0xFF] ^ t[1][(hi >> 48) & 0xFF] ^ t[0][hi >> 56];
        }
    }
    for (; n != 0; ++p, --n)
        reg = (reg >> 8) ^ kTables[0][(reg ^ *p) & 0xFF];
    return reg;
}

bool ClmulSupported()
{
#if defined(QUILLET_CRC32_CLMUL)
    return Cpu().pclmul;
#else
    return false;
#endif
}

std::uint32_t ClmulUpdate(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
#if defined(QUILLET_CRC32_CLMUL)
    // Below four blocks the folding set-up costs more than it saves.
    if (n >= 64) {
        const std::size_t blocks = n / 16;
        unsigned char folded[16];
        detail::Crc32ClmulFold(reg, p, blocks, folded);
        reg = TableUpdate(0, folded, sizeof folded);
        p += blocks * 16;
        n -= blocks * 16;
    }
#endif
    return TableUpdate(reg, p, n);
}

using Update = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

Update UpdateFor(Crc32Method method)
{
    return method == Crc32Method::Clmul && Crc32Available(method) ? ClmulUpdate : TableUpdate;
}

constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (; a != 0; a <<= 1, b = TimesX(b))
        if (a & 0x80000000u)
            product ^= b;
    return product;
}

// x^(8 * 2^k) mod P: shifting a CRC past 2^k zero bytes.
constexpr std::array<std::uint32_t, 64> MakeByteShifts()
{
    std::array<std::uint32_t, 64> shifts{};
    std::uint32_t power = 0x80000000u >> 8;
    for (auto& s : shifts) {
        s = power;
        power = MultiplyModP(power, power);
    }
    return shifts;
}

constexpr std::array<std::uint32_t, 64> kByteShifts = MakeByteShifts();

} // namespace

bool Crc32Available(Crc32Method method)
{
    static const bool clmul = ClmulSupported();
    return method == Crc32Method::Table || (method == Crc32Method::Clmul && clmul);
}

const char* Crc32MethodName(Crc32Method method)
{
    switch (method) {
    case Crc32Method::Table: return "table";
    case Crc32Method::Clmul: return "clmul";
    }
    return "unknown";
}

std::uint32_t Crc32Using(Crc32Method method, const void* data, std::size_t length, std::uint32_t crc)
{
    return ~UpdateFor(method)(~crc, static_cast<const unsigned char*>(data), length);
}

std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t crc)
{
    static const Update update = UpdateFor(Crc32Method::Clmul);
    return ~update(~crc, static_cast<const unsigned char*>(data), length);
}

std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB)
{
    // The initial value and final xor cancel out, so only A needs moving past B's bytes.
    for (std::size_t k = 0; lengthB != 0; ++k, lengthB >>= 1)
        if (lengthB & 1)
            crcA = MultiplyModP(crcA, kByteShifts[k]);
    return crcA ^ crcB;
}

} // namespace quillet
