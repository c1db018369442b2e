// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// MD5 of many independent buffers at once: each SIMD lane runs one buffer's MD5, so a batch of
// slices hashes at several times the speed of one stream. Kernels are chosen at run time by what
// the processor offers; every kernel gives exactly the digests of the scalar MD5.

#include "checksum/md5.h"

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet {

enum class Md5Kernel {
    Scalar, // one buffer after another
    Sse2,   // 4 lanes, or 8 in two groups
    Avx2,   // 8 lanes, or 16
    Avx512, // 16 lanes (AVX-512F), or 32
};

struct Md5Input {
    const void* data;
    std::size_t length;
};

// The kernels this processor can run, Scalar first, best last.
std::vector<Md5Kernel> AvailableMd5Kernels();
const char* Md5KernelName(Md5Kernel kernel);
// Buffers hashed side by side at the most.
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

// Streams of one length hashed side by side and fed a piece of each at a time, for blocks too
// large to hold as many as there are lanes.
class Md5Lanes {
public:
    static constexpr std::size_t kMaxStreams = 32;

    // `count` streams, 1 .. kMaxStreams, with the kernel Md5Many would take for as many buffers.
    explicit Md5Lanes(std::size_t count);
    Md5Lanes(Md5Kernel kernel, std::size_t count);

    // The next `length` bytes of each stream: data[i] for stream i. Every call but the last feeds
    // a multiple of 64 bytes.
    void Update(const unsigned char* const* data, std::size_t length);
    // The digest of each stream; the object is reset for streams of its count.
    void Final(Md5Digest* digests);

    std::size_t Count() const { return m_count; }

private:
    using Compress = void (*)(std::uint32_t*, const unsigned char* const*, std::size_t);

    void Reset();

    std::size_t m_count;
    std::size_t m_lanes; // of the kernel; the lanes past m_count repeat stream 0
    Compress m_compress = nullptr; // none: one scalar MD5 per stream
    std::array<std::uint32_t, 4 * kMaxStreams> m_state{};
    std::array<Md5, kMaxStreams> m_scalar;
    std::uint64_t m_length = 0; // fed to each stream
    std::size_t m_partial = 0;  // bytes of a last, partial block kept per stream
    std::array<std::array<unsigned char, 128>, kMaxStreams> m_tail{};
};

} // namespace quillet
