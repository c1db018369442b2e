// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet {

using Md5Digest = std::array<std::uint8_t, 16>;

// MD5 (RFC 1321) over data given in pieces of any size. Whole 64-byte blocks are hashed straight
// from the caller's buffer; only a partial block is kept.
class Md5 {
public:
    Md5() { Reset(); }

    void Update(const void* data, std::size_t length);

    // The digest of everything given since the last Reset; the object is then reset for reuse.
    Md5Digest Final();

    void Reset();

private:
    std::array<std::uint32_t, 4> m_state;
    std::uint64_t m_length;
    std::size_t m_buffered;
    std::array<unsigned char, 64> m_buffer;
};

Md5Digest Md5Of(const void* data, std::size_t length);

// Lower-case hexadecimal, 32 characters.
std::string Md5Hex(const Md5Digest& digest);

} // namespace quillet
