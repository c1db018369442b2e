// SPDX-License-Identifier: GPL-3.0-or-later
// The RAR format module's bounds: variable-length integers and header lengths read from hostile
// bytes never run past what they were given.
#include "archive/rarformat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

using namespace rarformat;

// Runs ReadVint, PutVint and rar5::HeaderLength over tables of short byte strings and compares
// success, value and position with each row. Bytes turns a string into a vector of exactly its
// length, so an over-read would leave the allocation instead of landing on a string's closing
// zero. Values from PutVint are also read back, so writer and reader have to agree.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(RarFormat, VariableLengthIntegersStopAtTheirEnd)
{
    // Each byte carries seven bits, lowest group first, and a set high bit announces another byte:
    // 80 01 is 0 + (1 << 7) = 128. Nine FF bytes fill 63 bits and a tenth byte of 01 supplies the
    // last one.
    const struct {
        const char* what;
        std::string bytes;
        std::size_t end; // how far the reader may look
        bool read;
        std::uint64_t value;
        std::size_t next;
    } cases[] = {
        {"one byte", "\x05", 1, true, 5, 1},
        {"two bytes", "\x80\x01", 2, true, 128, 2},
        {"longer than needed", std::string("\x81\x80\x00", 3), 3, true, 1, 3},
        {"runs past the end", "\x80\x80", 2, false, 0, 0},
        {"cut by the bound", "\x80\x01", 1, false, 0, 0},
        {"nothing to read", "", 0, false, 0, 0},
        {"largest", std::string(9, '\xFF') + "\x01", 10, true, ~std::uint64_t(0), 10},
        {"more than ten bytes", std::string(11, '\x80') + "\x01", 12, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> data = Bytes(c.bytes);
        ASSERT_LE(c.end, data.size());
        std::size_t at = 0;
        std::uint64_t value = 0;
        EXPECT_EQ(ReadVint(data.data(), c.end, at, value), c.read);
        // Holds for failed reads too: the position may not pass the bound even when no value comes
        // out.
        EXPECT_LE(at, c.end);
        if (c.read) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(at, c.next);
        }
    }
    // 127 and 128 lie on either side of the step from one byte to two.
    for (const std::uint64_t value : {std::uint64_t(0), std::uint64_t(127), std::uint64_t(128),
                                      std::uint64_t(1) << 35, ~std::uint64_t(0)}) {
        std::string written;
        PutVint(written, value);
        const std::vector<std::uint8_t> data = Bytes(written);
        std::size_t at = 0;
        std::uint64_t read = 0;
        EXPECT_TRUE(ReadVint(data.data(), data.size(), at, read));
        EXPECT_EQ(read, value);
        EXPECT_EQ(at, data.size());
    }
}

// The total counts four CRC bytes, the size field itself and the size it states: 4 + 1 + 3 = 8 for
// the small row, although its input holds only five bytes. kMaxHeaderSize itself is accepted, one
// more is not.
TEST(RarFormat, HeaderLengthsAreBoundedBeforeAnythingIsRead)
{
    const std::string crc(4, '\0');
    std::string huge;
    PutVint(huge, kMaxHeaderSize + 1);
    std::string largest;
    PutVint(largest, kMaxHeaderSize);
    const struct {
        const char* what;
        std::string bytes;
        bool read;
        std::size_t total;
    } cases[] = {
        {"small", crc + "\x03", true, 8},
        {"zero size", crc + std::string(1, '\0'), false, 0},
        {"over the largest header", crc + huge, false, 0},
        {"the largest header", crc + largest, true, 4 + largest.size() + kMaxHeaderSize},
        {"size field cut", crc + "\x80", false, 0},
        {"no size field", crc, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> data = Bytes(c.bytes);
        std::size_t total = 0;
        EXPECT_EQ(rar5::HeaderLength(data.data(), data.size(), total), c.read);
        if (c.read) {
            EXPECT_EQ(total, c.total);
        }
    }
}

} // namespace
} // namespace quillet::test
