// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the volumes of a RAR set: the next name by the archiver's rules, and the list of
// volumes present on disk.
#include "archive/rarvolumenaming.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// An empty result means that no next name exists, either because the name is no volume name or
// because its numbering is used up, as with z99 and 999. Numbers keep their leading zeros and grow
// when they must (part01 to part02, part99 to part100), the letter case is kept, and r99 carries
// into s00. Only the last path component counts, so a folder called x.part1 changes nothing.
TEST(RarVolumeNaming, NextNameFollowsTheArchiverRules)
{
    const struct {
        const char* volume;
        const char* next;
    } cases[] = {
        {"/d/movie.part1.rar", "/d/movie.part2.rar"},
        {"/d/movie.part01.rar", "/d/movie.part02.rar"},
        {"/d/movie.part0009.rar", "/d/movie.part0010.rar"},
        {"/d/movie.part99.rar", "/d/movie.part100.rar"},
        {"/d/movie.part9.rar", "/d/movie.part10.rar"},
        {"/d/MOVIE.PART01.RAR", "/d/MOVIE.PART02.RAR"},
        {"/d/movie.rar", "/d/movie.r00"},
        {"/d/MOVIE.RAR", "/d/MOVIE.R00"},
        {"/d/movie.r00", "/d/movie.r01"},
        {"/d/movie.r09", "/d/movie.r10"},
        {"/d/movie.r99", "/d/movie.s00"},
        {"/d/movie.z99", ""},
        {"/d/movie.001", "/d/movie.002"},
        {"/d/movie.avi.099", "/d/movie.avi.100"},
        {"/d/movie.999", ""},
        {"/d/part1.rar", "/d/part1.r00"},       // "part" needs its dot
        {"/d/movie.part.rar", "/d/movie.part.r00"}, // and a number
        {"/d/x.part1/movie.rar", "/d/x.part1/movie.r00"},
        {"/d/song.mp3", ""},
        {"/d/setup.exe", ""},
        {"/d.r00/movie", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NextRarVolumeName(c.volume), c.next) << c.volume;
    }
}

TEST(RarVolumeNaming, ListEndsAtTheFirstMissingName)
{
    // One folder serves all the cases. Each case has its own leading letter, since files left by
    // an earlier one could otherwise extend a later list.
    TempDir dir;
    const struct {
        const char* name;
        std::vector<std::string> present;
        std::vector<std::string> expected;
    } cases[] = {
        {"new style", {"a.part1.rar", "a.part2.rar", "a.part3.rar"}, {"a.part1.rar", "a.part2.rar", "a.part3.rar"}},
        {"gap", {"b.part01.rar", "b.part02.rar", "b.part04.rar"}, {"b.part01.rar", "b.part02.rar"}},
        {"other width is another set", {"c.part1.rar", "c.part02.rar"}, {"c.part1.rar"}},
        {"old style", {"d.rar", "d.r00", "d.r01", "d.r03"}, {"d.rar", "d.r00", "d.r01"}},
        {"single", {"e.rar"}, {"e.rar"}},
        {"numbered", {"f.001", "f.002"}, {"f.001", "f.002"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : c.present)
            WriteFile(dir.File(name), "x");
        std::vector<std::string> expected;
        for (const auto& name : c.expected)
            expected.push_back(dir.File(name));
        // The first entry of present must be the first volume, because it is where the walk
        // begins.
        EXPECT_EQ(RarVolumeList(dir.File(c.present.front())), expected);
    }
    // A folder that bears the next volume's name does not count as a volume, so the list stops at
    // part1.
    fs::create_directory(dir.File("g.part2.rar"));
    WriteFile(dir.File("g.part1.rar"), "x");
    EXPECT_EQ(RarVolumeList(dir.File("g.part1.rar")), std::vector<std::string>{dir.File("g.part1.rar")});
}

TEST(RarVolumeNaming, ASpannedZipIsItsPiecesThenTheZip)
{
    TempDir dir;
    for (const char* name : {"s.z01", "s.z02", "s.zip", "P.Z01", "P.ZIP", "plain.zip", "r.rar", "r.r00"})
        WriteFile(dir.File(name), "x");
    const auto files = [&](std::vector<std::string> names) {
        for (auto& name : names)
            name = dir.File(name);
        return names;
    };
    EXPECT_EQ(ArchiveVolumeList(dir.File("s.zip")), files({"s.z01", "s.z02", "s.zip"}));
    EXPECT_EQ(ArchiveVolumeList(dir.File("P.ZIP")), files({"P.Z01", "P.ZIP"}));
    EXPECT_EQ(ArchiveVolumeList(dir.File("plain.zip")), files({"plain.zip"}));
    EXPECT_EQ(ArchiveVolumeList(dir.File("r.rar")), files({"r.rar", "r.r00"}));
}

} // namespace
} // namespace quillet::test
