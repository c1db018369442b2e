// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The hot loop of every repair: out ^= factor * in over a Galois field, element by element, with
// kernels chosen at run time by what the processor offers. Every kernel gives exactly the products
// of the portable one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

enum class GfKernel {
    Portable, // table look-ups, any processor
    Ssse3,    // 16-byte nibble shuffles
    Avx2,     // 32-byte nibble shuffles
    Avx512,   // 64-byte nibble shuffles (AVX-512BW)
    Gfni,     // affine transforms (GFNI with AVX-512)
};

// The kernels this processor can run, Portable first, best last.
std::vector<GfKernel> AvailableGfKernels();
const char* GfKernelName(GfKernel kernel);

// The kernel GfMultiplyAdd16/8 use: the best available unless a test forced another.
GfKernel ActiveGfKernel();
// Forces a kernel (it must be available); nullopt returns to the best one.
void ForceGfKernelForTesting(std::optional<GfKernel> kernel);
// Makes the kernel named by a setting ("scalar", "ssse3", "avx2", "avx512", "gfni") the active
// one; an empty name chooses the best. A name that is unknown or that this processor cannot run
// chooses the best too, with a trace line. Returns the active kernel.
GfKernel ChooseGfKernel(const std::string& name);

// GF(2^16) of PAR 2.0: little-endian 16-bit elements at any alignment; `bytes` is even.
void GfMultiplyAdd16(std::uint16_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes);
// GF(2^8) of PAR 1.0: any length.
void GfMultiplyAdd8(std::uint8_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes);

// The same with a given kernel, for tests and benchmarks.
void GfMultiplyAdd16With(GfKernel kernel, std::uint16_t factor, const std::uint8_t* in, std::uint8_t* out,
                         std::size_t bytes);
void GfMultiplyAdd8With(GfKernel kernel, std::uint8_t factor, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t bytes);

// Runs work(begin, end) over [0, bytes) cut into pieces whose bounds are multiples of `align`
// (except the end), on a pool of threads as wide as the processor, and returns when all are done.
// Small ranges run on the calling thread. Results must not depend on how the range was cut.
void ParallelRanges(std::size_t bytes, std::size_t align, const std::function<void(std::size_t, std::size_t)>& work);

} // namespace quillet
