#pragma once

// MD5 of many independent buffers at once: each SIMD lane runs one buffer's MD5, so a batch of
// slices hashes at several times the speed of one stream. Kernels are chosen at run time by what
// the processor offers; every kernel gives exactly the digests of the scalar MD5.

#include "checksum/md5.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet {

enum class Md5Kernel {
    Scalar, // one buffer after another
    Sse2,   // 4 lanes
    Avx2,   // 8 lanes
    Avx512, // 16 lanes (AVX-512F)
};

struct Md5Input {
    const void* data;
    std::size_t length;
};

// The kernels this processor can run, Scalar first, best last.
std::vector<Md5Kernel> AvailableMd5Kernels();
const char* Md5KernelName(Md5Kernel kernel);
// Buffers hashed side by side.
std::size_t Md5KernelLanes(Md5Kernel kernel);

// The kernel Md5Many uses: the best available unless forced.
Md5Kernel ActiveMd5Kernel();
// Forces a kernel (it must be available); nullopt returns to the best one.
void ForceMd5KernelForTesting(std::optional<Md5Kernel> kernel);

// Follows the field kernel setting ("scalar", "ssse3", "avx2", "avx512", "gfni"): a named kernel
// caps the many-buffer MD5 at the same instruction set ("ssse3" gives "sse2"), so that a forced
// narrower processor measures as one; anything else, or a kernel this processor cannot run, gives
// the best. Returns the active kernel.
Md5Kernel ChooseMd5Kernel(const std::string& kernelSetting);

// digests[i] = MD5 of inputs[i]; the buffers may have any lengths and alignment. `digests` has
// room for inputs.size() digests.
void Md5Many(std::span<const Md5Input> inputs, Md5Digest* digests);
void Md5ManyWith(Md5Kernel kernel, std::span<const Md5Input> inputs, Md5Digest* digests);

} // namespace quillet
