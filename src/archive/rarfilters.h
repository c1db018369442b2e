// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The filters of the RAR 2.9-4.x method. The format ships each filter as a program for a virtual
// machine; every archiver uses only a handful of standard programs, which are recognised by their
// length and CRC-32 and run natively here. An unknown program is refused.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quillet::rarunpack {

enum class FilterKind { E8, E8E9, Itanium, Delta, Rgb, Audio };

struct PendingFilter {
    FilterKind kind = FilterKind::E8;
    std::uint64_t start = 0; // absolute position in the unpacked stream
    std::uint32_t length = 0;
    std::uint32_t r[7] = {}; // the program's initial registers
};

class FilterSet {
public:
    // The largest block a filter may cover: the virtual machine's data area.
    static constexpr std::uint32_t kMaxBlock = 0x3C000;

    void Reset();
    // Takes one filter record (its first byte, then its body) read at unpacked position `pos`.
    // False on damage or an unknown program.
    bool Add(std::uint8_t firstByte, const std::uint8_t* body, std::size_t size, std::uint64_t pos);

    std::deque<PendingFilter>& Pending() { return m_pending; }

    // Runs a filter over `block` (of filter.length bytes); `fileOffset` is where the block starts in
    // its file. Returns where the result lies: `block` itself, or `spare` (sized here).
    static const std::uint8_t* Run(const PendingFilter& filter, std::uint8_t* block, std::vector<std::uint8_t>& spare,
                                   std::uint64_t fileOffset);

private:
    struct Program {
        FilterKind kind = FilterKind::E8;
        std::uint32_t lastLength = 0;
    };
    std::vector<Program> m_programs;
    std::deque<PendingFilter> m_pending;
    std::size_t m_last = 0;
};

} // namespace quillet::rarunpack
