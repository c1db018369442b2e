// SPDX-License-Identifier: GPL-3.0-or-later
// Plain files: what each open mode does to what is there, reads that end early, and errors as
// errno values.
#include "platform/rawfile.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace quillet::test {
namespace {

// Drives RawFile over real files and checks the results through ReadFile. Open, WriteAll,
// SeekToEnd, SyncData and Close give 0 on success, and failures to open come back as errno values.
// ReadExactly uses -1 for a file that ends too soon, which keeps that apart from an errno. An
// object can be opened again without closing it first, and several tests rely on this.
TEST(RawFile, EachModeKeepsOrEmptiesWhatIsThere)
{
    struct Case {
        RawFile::Mode mode;
        const char* written;
        const char* after; // the file's contents once closed
    };
    const Case cases[] = {
        {RawFile::Mode::Write, "AB", "ABcdef"}, // from the start, the rest kept
        {RawFile::Mode::Replace, "AB", "AB"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("f");
        WriteFile(path, "abcdef");
        RawFile file;
        ASSERT_EQ(file.Open(path, c.mode), 0);
        EXPECT_EQ(file.WriteAll(c.written, 2), 0);
        EXPECT_EQ(file.Close(), 0);
        EXPECT_EQ(ReadFile(path), c.after);
    }
}

TEST(RawFile, WriteCreatesAMissingFileAndAppendsAfterSeekingToTheEnd)
{
    TempDir dir;
    const std::string path = dir.File("log");
    RawFile file;
    ASSERT_EQ(file.Open(path, RawFile::Mode::Write, 0644), 0);
    EXPECT_EQ(file.WriteAll("one", 3), 0);
    // Reopening starts at offset 0 again; without the seek that follows, "two" would overwrite
    // "one" instead of giving "onetwo".
    ASSERT_EQ(file.Open(path, RawFile::Mode::Write, 0644), 0);
    EXPECT_EQ(file.SeekToEnd(), 0);
    EXPECT_EQ(file.WriteAll("two", 3), 0);
    EXPECT_EQ(file.SyncData(), 0);
    file.Close();
    EXPECT_EQ(ReadFile(path), "onetwo");
}

TEST(RawFile, ReadsExactlyOrSaysTheFileEndedFirst)
{
    TempDir dir;
    const std::string path = dir.File("f");
    WriteFile(path, "12345");
    RawFile file;
    ASSERT_EQ(file.Open(path, RawFile::Mode::Read), 0);
    EXPECT_TRUE(file.IsRegular());
    char buffer[4] = {};
    EXPECT_EQ(file.ReadExactly(buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "1234");
    // Only "5" is left, so four bytes cannot be had. The 0 from the next Read shows that the
    // failed attempt used up that last byte.
    EXPECT_EQ(file.ReadExactly(buffer, 4), -1);
    EXPECT_EQ(file.Read(buffer, 4), 0);
}

TEST(RawFile, FailuresComeBackAsErrnoValues)
{
    TempDir dir;
    RawFile file;
    EXPECT_EQ(file.Open(dir.File("missing"), RawFile::Mode::Read), ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.IsRegular());
    // A directory can be opened for reading, so success here does not mean a regular file;
    // IsRegular has to tell.
    ASSERT_EQ(file.Open(dir.Path(), RawFile::Mode::Read), 0);
    EXPECT_FALSE(file.IsRegular());
    // The failed Open also drops the directory opened before, so the Close below finds nothing to
    // do.
    EXPECT_EQ(file.Open(dir.Path(), RawFile::Mode::Write), EISDIR);
    EXPECT_EQ(file.Close(), 0); // nothing open
}

} // namespace
} // namespace quillet::test
