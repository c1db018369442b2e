// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Between multiplyadd.cpp and the instruction-set files. Those are compiled with their own -m flags
// and run only after the CPU has been checked, so this header (which they include) declares plain
// data and functions only: an inline function from a library header, compiled there with the wider
// instruction set, could be the copy the linker keeps for the whole program.

#include <cstddef>
#include <cstdint>

namespace quillet::detail {

// Products of the factor with every value of one nibble of the input, for byte shuffles.
// GF(2^16): nibble k (0 = lowest) of the element gives byte b (0 = low) of its share of the product
// at bytes[k][b][nibble]; the product is the XOR of the four shares.
struct NibbleTables16 {
    alignas(64) std::uint8_t bytes[4][2][16];
};
// GF(2^8): low nibble, then high nibble.
struct NibbleTables8 {
    alignas(64) std::uint8_t bytes[2][16];
};

// Multiplication by the factor as GF(2)-linear maps from input bytes to product bytes, as 8x8 bit
// matrices in the layout of the affine-transform instruction: byte 7 - i holds the input bits that
// make output bit i.
struct AffineMatrices16 {
    std::uint64_t lowToLow;
    std::uint64_t highToLow;
    std::uint64_t lowToHigh;
    std::uint64_t highToHigh;
};

// Each kernel handles a prefix of the buffers and returns its length in bytes: the 16- and 32-byte
// kernels stop after the last whole vector and leave the rest to the portable code, the 64-byte
// ones finish with masked loads and stores. `in` and `out` may have any alignment.
std::size_t MultiplyAdd16Ssse3(const NibbleTables16& tables, const std::uint8_t* in, std::uint8_t* out,
                               std::size_t bytes);
std::size_t MultiplyAdd16Avx2(const NibbleTables16& tables, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t bytes);
std::size_t MultiplyAdd16Avx512(const NibbleTables16& tables, const std::uint8_t* in, std::uint8_t* out,
                                std::size_t bytes);
std::size_t MultiplyAdd16Gfni(const AffineMatrices16& matrices, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t bytes);

std::size_t MultiplyAdd8Ssse3(const NibbleTables8& tables, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t bytes);
std::size_t MultiplyAdd8Avx2(const NibbleTables8& tables, const std::uint8_t* in, std::uint8_t* out,
                             std::size_t bytes);
std::size_t MultiplyAdd8Avx512(const NibbleTables8& tables, const std::uint8_t* in, std::uint8_t* out,
                               std::size_t bytes);
std::size_t MultiplyAdd8Gfni(std::uint64_t matrix, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes);

} // namespace quillet::detail
