// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

// CRC-32 as zlib, SFV lists and PAR files use it (reflected polynomial 0xEDB88320, initial value
// and final xor 0xFFFFFFFF). Pass the previous result as crc to continue over the next piece:
// Crc32(b, nb, Crc32(a, na)) equals the CRC of a followed by b. Uses the fastest method the CPU has.
std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t crc = 0);

// The CRC of A followed by B, from the CRC of A, the CRC of B and the length of B in bytes. Costs
// about log2(lengthB) small multiplications, independent of the data.
std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

// The ways Crc32 can be computed, so tests and benchmarks can reach each one.
enum class Crc32Method {
    Table, // slicing-by-16 tables, any CPU
    Clmul, // carry-less multiply folding, x86-64 with PCLMULQDQ
};

bool Crc32Available(Crc32Method method);
const char* Crc32MethodName(Crc32Method method);

// Crc32 with the given method; falls back to Table when the method is not available here.
std::uint32_t Crc32Using(Crc32Method method, const void* data, std::size_t length, std::uint32_t crc = 0);

} // namespace quillet
