// SPDX-License-Identifier: GPL-3.0-or-later
// Directory handles: children reached without following links, names made, removed and renamed
// relative to the handle, and renames that never replace what is there.
#include "platform/dirhandle.h"
#include "platform/rawfile.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Error codes are compared as errno values, with 0 for success, and a refused open must also leave
// the handle closed.
TEST(DirHandle, OpensChildDirectoriesButNeverThroughALink)
{
    TempDir dir;
    fs::create_directories(dir.File("real/inner"));
    fs::create_directory_symlink(dir.File("real"), dir.File("link"));
    WriteFile(dir.File("file"), "x");

    DirHandle base;
    ASSERT_EQ(base.Open(dir.Path()), 0);
    struct Case {
        const char* name;
        int error;
    };
    const Case cases[] = {
        {"real", 0},
        {"missing", ENOENT},
        {"file", ENOTDIR},
    };
    for (const Case& c : cases) {
        // A fresh handle each round, so IsOpen tells about this call alone and not about an
        // earlier success.
        DirHandle child;
        EXPECT_EQ(base.OpenChild(c.name, child), c.error) << c.name;
        EXPECT_EQ(child.IsOpen(), c.error == 0) << c.name;
    }
    DirHandle viaLink;
    const int linkError = base.OpenChild("link", viaLink);
    // Both codes are refusals: a no-follow open of a link gives ELOOP, but one that also demands a
    // directory can give ENOTDIR. Without the refusal this open would succeed, as the link leads
    // to a real directory.
    EXPECT_TRUE(linkError == ELOOP || linkError == ENOTDIR) << linkError;
    EXPECT_FALSE(viaLink.IsOpen());

    // The base itself may be reached through a link: that is the caller's choice.
    DirHandle chosen;
    ASSERT_EQ(chosen.Open(dir.File("link")), 0);
    DirHandle inner;
    EXPECT_EQ(chosen.OpenChild("inner", inner), 0);
    EXPECT_EQ(chosen.Open(dir.File("file")), ENOTDIR);
}

TEST(DirHandle, MakesLooksAtAndRemovesEntriesRelativeToItself)
{
    TempDir dir;
    DirHandle base;
    ASSERT_EQ(base.Open(dir.Path()), 0);
    EXPECT_EQ(base.MakeDirectory("sub"), 0);
    EXPECT_EQ(base.MakeDirectory("sub"), EEXIST);
    // The target is never made, so a lookup that followed the link would report ENOENT instead of
    // a link.
    fs::create_symlink(dir.File("gone"), dir.File("dangling"));
    WriteFile(dir.File("sub/data"), "12345");

    EntryInfo info;
    ASSERT_EQ(base.Info("sub", info), 0);
    EXPECT_EQ(info.kind, EntryInfo::Kind::Directory);
    ASSERT_EQ(base.Info("dangling", info), 0);
    EXPECT_EQ(info.kind, EntryInfo::Kind::Link);
    EXPECT_EQ(base.Info("missing", info), ENOENT);
    // A name counts as taken even when its link leads nowhere, since the entry itself would still
    // be in the way of a new one.
    EXPECT_TRUE(base.Taken("dangling"));
    EXPECT_FALSE(base.Taken("missing"));

    DirHandle sub;
    ASSERT_EQ(base.OpenChild("sub", sub), 0);
    ASSERT_EQ(sub.Info("data", info), 0);
    EXPECT_EQ(info.kind, EntryInfo::Kind::Regular);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(sub.Sync(dir.File("sub")), 0);
    EXPECT_EQ(sub.Remove("data"), 0);
    // The second removal finds nothing, which shows that the first took the entry away.
    EXPECT_EQ(sub.Remove("data"), ENOENT);
    EXPECT_FALSE(Exists(dir.File("sub/data")));
    EXPECT_EQ(base.Remove("dangling"), 0);
    EXPECT_TRUE(fs::exists(dir.File("sub")));
}

TEST(DirHandle, RenamesNeverReplaceAndKeepTheSource)
{
    TempDir dir;
    WriteFile(dir.File("a"), "A");
    WriteFile(dir.File("b"), "B");
    DirHandle base;
    ASSERT_EQ(base.Open(dir.Path()), 0);
    // A plain POSIX rename would silently replace b here. Both files are read back because a
    // refused rename must leave source and target as they were.
    EXPECT_EQ(base.RenameNoReplace("a", "b"), EEXIST);
    EXPECT_EQ(ReadFile(dir.File("a")), "A");
    EXPECT_EQ(ReadFile(dir.File("b")), "B");
    // Nothing is named c yet, so the error can only come from the absent source.
    EXPECT_EQ(base.RenameNoReplace("missing", "c"), ENOENT);
    EXPECT_EQ(base.RenameNoReplace("a", "c"), 0);
    EXPECT_FALSE(Exists(dir.File("a")));
    EXPECT_EQ(ReadFile(dir.File("c")), "A");

    // The same by path.
    EXPECT_EQ(RenameNoReplace(dir.File("c"), dir.File("b")), EEXIST);
    // The content "A" has now moved from a to c to d, while b still holds its own.
    EXPECT_EQ(RenameNoReplace(dir.File("c"), dir.File("d")), 0);
    EXPECT_EQ(ReadFile(dir.File("d")), "A");
}

TEST(DirHandle, PathCallsFollowLinksOnlyWhenAsked)
{
    TempDir dir;
    fs::create_directory(dir.File("real"));
    fs::create_directory_symlink(dir.File("real"), dir.File("link"));
    EntryInfo info;
    // The last argument decides whether a final link is followed: false describes the link, true
    // the directory behind it.
    ASSERT_EQ(PathInfo(dir.File("link"), info, false), 0);
    EXPECT_EQ(info.kind, EntryInfo::Kind::Link);
    ASSERT_EQ(PathInfo(dir.File("link"), info, true), 0);
    EXPECT_EQ(info.kind, EntryInfo::Kind::Directory);

    EXPECT_EQ(MakeDirectoryAt(dir.File("made")), 0);
    // Only the last component is made; an absent parent is an error.
    EXPECT_EQ(MakeDirectoryAt(dir.File("none/made")), ENOENT);
    WriteFile(dir.File("made/f"), "");
    // One empty file is enough to keep the directory, so the file has to go first.
    EXPECT_EQ(RemoveDirectoryAt(dir.File("made")), ENOTEMPTY);
    EXPECT_EQ(RemoveFileAt(dir.File("made/f")), 0);
    EXPECT_EQ(RemoveDirectoryAt(dir.File("made")), 0);
    EXPECT_EQ(RemoveFileAt(dir.File("made")), ENOENT);
}

TEST(RawFile, OpensRelativeToADirectoryWithoutFollowingALink)
{
    TempDir dir;
    WriteFile(dir.File("target"), "abcdef");
    fs::create_symlink(dir.File("target"), dir.File("link"));
    DirHandle base;
    ASSERT_EQ(base.Open(dir.Path()), 0);

    RawFile file;
    EXPECT_EQ(file.OpenAt(base, "link", RawFile::Mode::Read), ELOOP);
    EXPECT_EQ(file.OpenNoFollow(dir.File("link"), RawFile::Mode::Read), ELOOP);
    // CreateNew refuses a name that exists, and Update on the next line does not create one that
    // is absent.
    EXPECT_EQ(file.OpenAt(base, "target", RawFile::Mode::CreateNew), EEXIST);
    EXPECT_EQ(file.OpenAt(base, "missing", RawFile::Mode::Update), ENOENT);
    ASSERT_EQ(file.OpenAt(base, "target", RawFile::Mode::Read), 0);
    char got[3] = {};
    // Three bytes from offset 2 of "abcdef" are c, d and e. The buffer has no terminator, so the
    // string below is built with its length.
    EXPECT_EQ(file.ReadAt(got, 3, 2), 3);
    EXPECT_EQ(std::string(got, 3), "cde");
    // Offset 6 is the file's size, so the read returns 0 for end of file rather than an error.
    EXPECT_EQ(file.ReadAt(got, 3, 6), 0);

    ASSERT_EQ(file.OpenAt(base, "new", RawFile::Mode::CreateNew, 0600), 0);
    EXPECT_EQ(file.LockExclusive(), 0);
    EXPECT_EQ(file.WriteAll("xy", 2), 0);
    // Differs from the 0600 given at creation, so the check below proves that this call took
    // effect.
    EXPECT_EQ(file.SetPermissions(0640), 0);
    const timespec when{1000000000, 0};
    // Set after the write, which would otherwise move the modification time on to the present.
    EXPECT_EQ(file.SetTimes(when, when), 0);
    EXPECT_EQ(file.Sync(), 0);
    EntryInfo info;
    ASSERT_EQ(file.Info(info), 0);
    EXPECT_EQ(info.kind, EntryInfo::Kind::Regular);
    EXPECT_EQ(info.size, 2u);
    EXPECT_EQ(info.links, 1u);
    EXPECT_EQ(info.permissions, 0640u);
    EXPECT_EQ(info.modified.tv_sec, when.tv_sec);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadFile(dir.File("new")), "xy");
}

} // namespace
} // namespace quillet::test
