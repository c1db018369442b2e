// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Between md5multi.cpp and the instruction-set files, which are compiled with their own -m flags
// and run only after the CPU has been checked. Plain declarations only: an inline function from a
// shared header, compiled in one of those files, could be the copy the linker keeps for all.

#include <cstddef>
#include <cstdint>

namespace quillet::detail {

// Runs `blocks` 64-byte blocks through MD5's compression in every lane. `state` holds a, b, c, d
// for every lane, lane after lane within each word (a of lanes 0 .. N - 1, then b ...); lane i
// reads lanes[i], lanes[i] + 64, ... A lane without work may point at another lane's data: its
// state comes out meaningless and is simply not used.
void Md5CompressSse2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks);
void Md5CompressAvx2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks);
void Md5CompressAvx512(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks);
// Twice the lanes of the above (8, 16, 32): two groups of vectors whose steps are interleaved, so
// that one group's step fills the wait on the other's last one.
void Md5CompressSse2x2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks);
void Md5CompressAvx2x2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks);
void Md5CompressAvx512x2(std::uint32_t* state, const unsigned char* const* lanes, std::size_t blocks);

} // namespace quillet::detail
