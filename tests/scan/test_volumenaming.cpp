// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/volumenaming.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

// "PAR" is also the answer for names that fit no other kind, such as movie.nfo or no_dot_name. A
// numeric suffix counts as a volume from three digits on: .001 and .0001 do, .01 does not. Letter
// case has no influence.
TEST(ClassifyFile, Kinds)
{
    const std::pair<const char*, const char*> cases[] = {
        {"movie.RAR", "RAR"},      {"movie.rar", "RAR"},     {"movie.R05", "RAR"},  {"movie.r123", "RAR"},
        {"movie.001", "RAR"},      {"movie.avi.0001", "RAR"}, {"readme.001", "RAR"}, {"movie.01", "PAR"},
        {"list.md5", "SFV"},       {"list.SFV", "SFV"},      {"movie.par2", "PAR"}, {"movie.nfo", "PAR"},
        {"no_dot_name", "PAR"},    {"movie.r", "PAR"},       {"movie.rar.bak", "PAR"}, {"x.part1.rar", "RAR"},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(ClassifyFile(name), kind) << name;
}

// ZIP, 7z and tar archives are archive sets too; their split pieces group under the first piece.
TEST(ClassifyFile, OtherArchiveKinds)
{
    // A compressed file counts only when it wraps a tar: x.tar.gz is an archive, x.gz is not. A
    // bare ".zip" has no name before its suffix and falls to "PAR".
    const std::pair<const char*, const char*> cases[] = {
        {"x.zip", "RAR"},     {"X.ZIP", "RAR"},     {"x.7z", "RAR"},      {"x.tar", "RAR"},   {"x.tar.gz", "RAR"},
        {"x.tgz", "RAR"},     {"x.tar.bz2", "RAR"}, {"x.tar.xz", "RAR"},  {"x.tar.zst", "RAR"},
        {"x.7z.002", "RAR"},  {".zip", "PAR"},      {"x.gz", "PAR"},      {"x.zip.bak", "PAR"}, {"x.7zz", "PAR"},
        {"x.bz2", "PAR"},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(ClassifyFile(name), kind) << name;
    // Numbered pieces lead back to .001, while an unsplit archive is its own first volume.
    EXPECT_EQ(FirstVolumeName("x.7z.003"), "x.7z.001");
    EXPECT_EQ(FirstVolumeName("x.zip"), "x.zip");
    EXPECT_EQ(FirstVolumeName("x.tar.gz"), "x.tar.gz");
}

TEST(FirstVolumeName, Examples)
{
    const std::pair<const char*, const char*> cases[] = {
        {"movie.part07.rar", "movie.part01.rar"},
        {"movie.part007.rar", "movie.part001.rar"},
        {"MOVIE.PART2.RAR", "MOVIE.part1.rar"},
        {"moviepart07.rar", "movie.part01.rar"},
        {"movie.part1.rar", "movie.part1.rar"},
        {"a.part1.b.part3.rar", "a.part1.b.part1.rar"},
        {"movie.r12", "movie.rar"},
        {"movie.R00", "movie.rar"},
        {"movie.rar", "movie.rar"},
        {"movie.avi.003", "movie.avi.001"},
        {"movie.001", "movie.001"},
        {"movie.par2", "movie.par2"},
        {"movie.01", "movie.01"},
    };
    for (const auto& [name, first] : cases)
        EXPECT_EQ(FirstVolumeName(name), first) << name;
}

TEST(FirstVolumeName, TakesTheSpellingOnDiskWhenOnlyTheCaseDiffers)
{
    // Empty files are enough, since the lookup is about names and not contents.
    TempDir dir;
    WriteFile(dir.File("MOVIE.PART01.RAR"), "");
    WriteFile(dir.File("MOVIE.PART02.RAR"), "");
    WriteFile(dir.File("clip.R00"), "");
    // From the name alone the result would be MOVIE.part01.rar; the entry on disk that differs
    // only in case replaces it.
    EXPECT_EQ(FirstVolumeNameOnDisk(dir.Path(), "MOVIE.PART02.RAR"), "MOVIE.PART01.RAR");
    EXPECT_EQ(FirstVolumeNameOnDisk(dir.Path(), "MOVIE.PART01.RAR"), "MOVIE.PART01.RAR");
    EXPECT_EQ(FirstVolumeNameOnDisk(dir.Path(), "clip.R00"), "clip.rar") << "no such file: the designed name";
}

TEST(FirstVolumeName, FindsAFirstVolumeNumberedWithFewerDigits)
{
    TempDir dir;
    for (const char* name : {"a.part1.rar", "a.part10.rar", "B.PART01.RAR", "B.PART100.RAR", "c.part10.rar"})
        WriteFile(dir.File(name), "");
    // Keeping the width of "10" would give a.part01.rar, which isn't there, so the one-digit name
    // on disk is taken.
    EXPECT_EQ(FirstVolumeNameOnDisk(dir.Path(), "a.part10.rar"), "a.part1.rar");
    // Both rules apply together: three digits shrink to two, and the upper-case spelling is kept.
    EXPECT_EQ(FirstVolumeNameOnDisk(dir.Path(), "B.PART100.RAR"), "B.PART01.RAR");
    EXPECT_EQ(FirstVolumeNameOnDisk(dir.Path(), "c.part10.rar"), "c.part01.rar") << "none there: the padded name";
}

} // namespace
} // namespace quillet::test
