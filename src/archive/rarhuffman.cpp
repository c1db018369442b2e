// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rarhuffman.h"

namespace quillet::rarunpack {

// Turns a list of code lengths into lookup tables and decodes with them. Codes become left-aligned
// 16-bit ranges, one per length, with m_symbols sorted to match, and m_quick resolves codes of up
// to ten bits in one step. DecodeSlow takes the patterns m_quick leaves as kNone, so Build has to
// succeed before decoding starts.
bool HuffmanCode::Build(const std::uint8_t* lengths, std::size_t count)
{
    unsigned perLength[kMaxLength + 1] = {};
    for (std::size_t i = 0; i < count; ++i)
        ++perLength[lengths[i] & 0xF];
    perLength[0] = 0;
    m_symbols.assign(count, 0);
    std::uint32_t code = 0; // left-aligned in 16 bits
    std::uint32_t index = 0;
    for (unsigned length = 1; length <= kMaxLength; ++length) {
        m_first[length] = code;
        m_offset[length] = index;
        code += perLength[length] << (16 - length);
        if (code > 0x10000)
            return false;
        m_limit[length] = code;
        index += perLength[length];
    }
    m_limit[kMaxLength + 1] = 0x10000;
    unsigned next[kMaxLength + 1];
    for (unsigned length = 1; length <= kMaxLength; ++length)
        next[length] = m_offset[length];
    for (std::size_t i = 0; i < count; ++i)
        if (const unsigned length = lengths[i] & 0xF)
            m_symbols[next[length]++] = static_cast<std::uint16_t>(i);

    for (std::uint16_t& entry : m_quick)
        entry = kNone;
    for (unsigned length = 1; length <= kQuickBits; ++length) {
        for (std::uint32_t k = 0; k < perLength[length]; ++k) {
            // A code shorter than kQuickBits owns every index that begins with it. Lengths {1, 2,
            // 2} give symbol 0 entries 0 to 511, symbol 1 entries 512 to 767 and symbol 2 the
            // rest.
            const std::uint32_t first = (m_first[length] >> (16 - kQuickBits)) + (k << (kQuickBits - length));
            const std::uint16_t entry =
                static_cast<std::uint16_t>((length << 12) | m_symbols[m_offset[length] + k]);
            for (std::uint32_t fill = 0; fill < (1u << (kQuickBits - length)); ++fill)
                m_quick[first + fill] = entry;
        }
    }
    return true;
}

int HuffmanCode::DecodeSlow(BitInput& in, std::uint32_t bits) const
{
    // Limits never fall as length grows, so the first one above bits fixes the length. A failed
    // lookup consumes no input.
    for (unsigned length = kQuickBits + 1; length <= kMaxLength; ++length) {
        if (bits < m_limit[length]) {
            if (bits < m_first[length])
                return -1;
            const std::uint32_t index = m_offset[length] + ((bits - m_first[length]) >> (16 - length));
            in.Skip(length);
            return m_symbols[index];
        }
    }
    return -1;
}

} // namespace quillet::rarunpack
