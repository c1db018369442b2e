// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The most-significant-bit-first bit input every RAR 1.5-4.x method reads its packed data with.
// Packed bytes come from a pull function; past the end of the data zero bytes are read, and
// Overrun() tells once a decoder read far beyond it (damage, or a stream cut short).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quillet::rarunpack {

// Fills up to `length` bytes; returns how many, 0 at the end; negative on a read error.
using PackedSource = std::function<long(std::uint8_t* out, std::size_t length)>;

class BitInput {
public:
    void Start(PackedSource source)
    {
        m_source = std::move(source);
        m_buffer.resize(kChunk);
        m_at = m_end = 0;
        m_bits = 0;
        m_count = 0;
        m_zeros = 0;
        m_failed = false;
    }

    // The next 16 bits, not consumed.
    std::uint32_t Peek16()
    {
        if (m_count < 16)
            Refill();
        return static_cast<std::uint32_t>(m_bits >> (64 - 16));
    }
    // n (1..16) bits, not consumed.
    std::uint32_t Peek(unsigned n)
    {
        if (m_count < n)
            Refill();
        return static_cast<std::uint32_t>(m_bits >> (64 - n));
    }
    void Skip(unsigned n)
    {
        m_bits <<= n;
        m_count -= n;
    }
    std::uint32_t Bits(unsigned n)
    {
        const std::uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    std::uint32_t Bit() { return Bits(1); }
    void AlignToByte() { Skip(m_count & 7); }

    // The decoder read more than a few bytes past the end of the data, or the source failed.
    bool Overrun() const { return m_failed || m_zeros > 64; }

private:
    static constexpr std::size_t kChunk = 64 * 1024;

    void Refill()
    {
        while (m_count <= 56) {
            if (m_at == m_end) {
                const long got = m_failed ? 0 : m_source(m_buffer.data(), m_buffer.size());
                if (got < 0)
                    m_failed = true;
                m_at = 0;
                m_end = got > 0 ? static_cast<std::size_t>(got) : 0;
                if (m_end == 0) {
                    ++m_zeros; // a zero byte past the end
                    m_count += 8;
                    continue;
                }
            }
            m_bits |= static_cast<std::uint64_t>(m_buffer[m_at++]) << (56 - m_count);
            m_count += 8;
        }
    }

    PackedSource m_source;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    std::uint64_t m_bits = 0; // left-aligned
    unsigned m_count = 0;
    unsigned m_zeros = 0;
    bool m_failed = false;
};

} // namespace quillet::rarunpack
