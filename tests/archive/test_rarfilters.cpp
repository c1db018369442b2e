// SPDX-License-Identifier: GPL-3.0-or-later
// The standard filters of the RAR 2.9-4.x method run natively: every kind over blocks of every
// small size and the largest one, with odd parameters, stays inside its block (the sanitizer build
// checks); the x86 filter undoes what the archiver's forward transform does to call addresses.

#include "archive/rarfilters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillet::rarunpack {
namespace {

std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

TEST(RarFilters, EveryKindStaysInsideItsBlock)
{
    const FilterKind kinds[] = {FilterKind::E8,    FilterKind::E8E9, FilterKind::Itanium,
                                FilterKind::Delta, FilterKind::Rgb,  FilterKind::Audio};
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 64; ++size)
        sizes.push_back(size);
    sizes.push_back(FilterSet::kMaxBlock);
    for (const FilterKind kind : kinds) {
        for (const std::size_t size : sizes) {
            for (const std::uint32_t parameter : {0u, 1u, 3u, 4u, 7u, 300u, 0xFFFFFFFFu}) {
                PendingFilter filter;
                filter.kind = kind;
                filter.length = static_cast<std::uint32_t>(size);
                filter.r[0] = parameter;
                filter.r[1] = parameter % 4;
                // Exactly the block: the sanitizer sees any byte read or written past it.
                std::vector<std::uint8_t> block = Noise(size, static_cast<std::uint32_t>(size) + parameter);
                std::vector<std::uint8_t> spare;
                const std::uint8_t* out = FilterSet::Run(filter, block.data(), spare, parameter);
                ASSERT_TRUE(out == block.data() || (out == spare.data() && spare.size() == size));
            }
        }
    }
}

TEST(RarFilters, X86CallAddressesComeBackAbsoluteToRelative)
{
    // The archiver turns each relative call target into an absolute one (offset + target); the
    // filter makes it relative again.
    std::vector<std::uint8_t> block(64, 0x90);
    const std::uint32_t fileOffset = 0x1000;
    const std::uint32_t at = 10; // the E8 byte; its operand follows
    const std::uint32_t relative = 0x234;
    const std::uint32_t absolute = relative + (at + 1 + fileOffset);
    block[at] = 0xE8;
    for (int i = 0; i < 4; ++i)
        block[at + 1 + i] = static_cast<std::uint8_t>(absolute >> (8 * i));
    PendingFilter filter;
    filter.kind = FilterKind::E8;
    filter.length = static_cast<std::uint32_t>(block.size());
    std::vector<std::uint8_t> spare;
    FilterSet::Run(filter, block.data(), spare, fileOffset);
    std::uint32_t got = 0;
    for (int i = 3; i >= 0; --i)
        got = (got << 8) | block[at + 1 + i];
    EXPECT_EQ(got, relative);
}

TEST(RarFilters, DeltaInterleavesItsChannels)
{
    // Two channels, each sent as its own run of differences from the previous byte.
    const std::vector<std::uint8_t> original = {10, 200, 13, 190, 20, 185};
    std::vector<std::uint8_t> sent;
    for (unsigned channel = 0; channel < 2; ++channel) {
        std::uint8_t previous = 0;
        for (std::size_t i = channel; i < original.size(); i += 2) {
            sent.push_back(static_cast<std::uint8_t>(previous - original[i]));
            previous = original[i];
        }
    }
    PendingFilter filter;
    filter.kind = FilterKind::Delta;
    filter.length = static_cast<std::uint32_t>(sent.size());
    filter.r[0] = 2;
    std::vector<std::uint8_t> spare;
    const std::uint8_t* out = FilterSet::Run(filter, sent.data(), spare, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + original.size()), original);
}

} // namespace
} // namespace quillet::rarunpack
