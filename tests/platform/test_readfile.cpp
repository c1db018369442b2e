// SPDX-License-Identifier: GPL-3.0-or-later
// Reading files through the platform: exact reads fail rather than come back short, and only
// regular files have a size.
#include "platform/readfile.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillet::test {
namespace {

// Reads a ten-byte file at given offsets and asks for the sizes of a file, a directory and a
// missing path. ReadAt is all or nothing, while ReadSomeAt returns how many bytes it got. Each
// call names its own offset, so the cases do not depend on their order.
TEST(ReadOnlyFile, ExactReadsNeverComeBackShort)
{
    TempDir dir;
    WriteFile(dir.File("ten"), "0123456789");
    const ReadOnlyFile file(dir.File("ten"));
    ASSERT_TRUE(file.IsOpen());
    ASSERT_EQ(file.Size(), 10u);
    // With offset 7 and length 4 only bytes 7 to 9 exist, so ReadAt fails while ReadSomeAt returns
    // 3 and "789". Starting at or past the end gives 0 rather than an error, and a zero length
    // succeeds.
    const struct {
        std::uint64_t offset;
        std::size_t length;
        bool exact;          // ReadAt
        std::int64_t some;   // ReadSomeAt
        const char* data;
    } cases[] = {
        {0, 10, true, 10, "0123456789"},
        {7, 3, true, 3, "789"},
        {7, 4, false, 3, "789"},
        {10, 1, false, 0, ""},
        {20, 1, false, 0, ""},
        {4, 0, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        std::string buffer(c.length, '\0');
        EXPECT_EQ(file.ReadAt(c.offset, buffer.data(), c.length), c.exact);
        std::string some(c.length, '\0');
        const std::int64_t got = file.ReadSomeAt(c.offset, some.data(), c.length);
        EXPECT_EQ(got, c.some);
        // A negative count is taken as 0, since casting it to size_t would give a huge length.
        EXPECT_EQ(some.substr(0, got < 0 ? 0 : static_cast<std::size_t>(got)), c.data);
    }
}

TEST(ReadOnlyFile, OnlyRegularFilesHaveASize)
{
    TempDir dir;
    WriteFile(dir.File("file"), "abc");
    std::filesystem::create_directory(dir.File("dir"));
    EXPECT_EQ(RegularFileSize(dir.File("file")), 3u);
    EXPECT_FALSE(RegularFileSize(dir.File("dir")));
    EXPECT_FALSE(RegularFileSize(dir.File("missing")));
    EXPECT_TRUE(IsRegularFile(dir.File("file")));
    EXPECT_FALSE(IsRegularFile(dir.File("dir")));

    // A failed Open leaves a nonzero error and an empty size, so a missing file cannot be mistaken
    // for an empty one.
    ReadOnlyFile missing;
    EXPECT_FALSE(missing.Open(dir.File("missing")));
    EXPECT_NE(missing.Error(), 0);
    EXPECT_FALSE(missing.Size());
    const ReadOnlyFile directory(dir.File("dir"));
    EXPECT_FALSE(directory.Size()) << "a directory opens, but has no size to read by";
}

} // namespace
} // namespace quillet::test
