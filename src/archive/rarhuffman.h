// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A canonical Huffman code as RAR 1.5-4.x methods send it: a length (0..15) per symbol, codes
// assigned in order of length, then of symbol. Decoding looks the first bits up in a table.

#include "archive/rarbitinput.h"

#include <cstdint>
#include <vector>

namespace quillet::rarunpack {

class HuffmanCode {
public:
    static constexpr unsigned kMaxLength = 15;

    // False when the lengths over-subscribe the code space (damage).
    bool Build(const std::uint8_t* lengths, std::size_t count);
    // The next symbol; -1 for a bit pattern the code does not hold.
    int Decode(BitInput& in) const
    {
        const std::uint32_t bits = in.Peek16();
        const std::uint16_t quick = m_quick[bits >> (16 - kQuickBits)];
        if (quick != kNone) {
            in.Skip(quick >> 12);
            return quick & 0xFFF;
        }
        return DecodeSlow(in, bits);
    }

private:
    static constexpr unsigned kQuickBits = 10;
    static constexpr std::uint16_t kNone = 0xFFFF;

    int DecodeSlow(BitInput& in, std::uint32_t bits) const;

    std::uint16_t m_quick[1u << kQuickBits];
    std::uint32_t m_limit[kMaxLength + 2]{};  // left-aligned 16-bit end of each length's codes
    std::uint32_t m_first[kMaxLength + 2]{};  // left-aligned first code of each length
    std::uint32_t m_offset[kMaxLength + 2]{}; // index in m_symbols of each length's first code
    std::vector<std::uint16_t> m_symbols;
};

} // namespace quillet::rarunpack
