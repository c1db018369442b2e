// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/largebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace quillet {
namespace {

// Sizes below, at and past a huge page; every byte starts as zero and can be written, and the
// memory moves with the object.
TEST(LargeBufferTest, ZeroedWritableAndMovable)
{
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, (std::size_t{2} << 20) - 1,
                                   std::size_t{2} << 20, (std::size_t{5} << 20) + 3}) {
        SCOPED_TRACE(size);
        LargeBuffer buffer(size);
        ASSERT_EQ(buffer.size(), size);
        ASSERT_NE(buffer.data(), nullptr);
        EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](unsigned char b) { return b == 0; }));
        std::fill(buffer.data(), buffer.data() + size, static_cast<unsigned char>(0xA5));

        LargeBuffer moved(std::move(buffer));
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(buffer.data(), nullptr);
        ASSERT_EQ(moved.size(), size);
        EXPECT_EQ(moved.data()[size - 1], 0xA5);

        LargeBuffer assigned(7);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.size(), size);
        EXPECT_EQ(assigned.data()[0], 0xA5);
        assigned.reset();
        EXPECT_TRUE(assigned.empty());
    }
    EXPECT_TRUE(LargeBuffer(0).empty());
}

} // namespace
} // namespace quillet
