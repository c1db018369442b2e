// SPDX-License-Identifier: GPL-3.0-or-later
// RAR volumes under random names, found by their bytes and named as the set they form.
#include "scan/signaturevolumes.h"

#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::RarFormat;
using test::RarNaming;
using test::RarOptions;
using test::TempDir;

// Every file of the directory with its bytes.
std::map<std::string, std::string> Contents(const TempDir& dir)
{
    // Keyed by bare file name, so two snapshots are equal only when both the names and the bytes
    // match, whatever order the directory lists them in.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files[entry.path().filename().string()] = test::ReadFile(entry.path().string());
    return files;
}

// The order is whatever the directory iterator yields, which the standard leaves open, so the
// tests compare with an earlier listing of the same directory and not with a written-out list.
std::vector<std::string> Names(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    return names;
}

// Writes the volumes of a set under the given names, in order.
void WriteVolumes(const TempDir& dir, const std::string& inner, const RarOptions& options,
                  const std::vector<std::string>& names, std::size_t size = 2500)
{
    // The volume count follows from the size: the default 2500 bytes at 1000 per volume (see
    // Volumes) give three, the last one holding the remaining 500.
    const auto volumes = test::BuildRar("x", {{inner, test::TestBytes(size, 4)}}, options);
    // A fatal assertion returns from this helper only, not from the calling test, but it keeps the
    // loop below from indexing past the volumes when the counts differ.
    ASSERT_EQ(volumes.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        test::WriteFile(dir.File(names[i]), volumes[i].bytes);
}

// The small volume size lets a few thousand bytes span several volumes; the naming is the scheme
// the writer records, not the names the files get on disk.
RarOptions Volumes(RarFormat format, RarNaming naming = RarNaming::Parts)
{
    RarOptions options;
    options.format = format;
    options.naming = naming;
    options.dataPerVolume = 1000;
    return options;
}

// Many of the names run against the alphabet (k3, b9, a1), so sorting by name would make a1 the
// first volume; only the order held in the bytes gives the expected result.
TEST(SignatureVolumes, SetsAreNamedAfterTheirFirstVolume)
{
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> make;
        // This may list only some of the volumes, as the ten-volume case does with v0, v1 and v9;
        // the size checks at the end of the loop account for the others.
        std::map<std::string, std::string> renamed; // old name -> new name
    };
    const Case cases[] = {
        {"RAR 5.0 volumes",
         [](const TempDir& dir) { WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k3", "b9", "a1"}); },
         {{"k3", "k3.part1.rar"}, {"b9", "k3.part2.rar"}, {"a1", "k3.part3.rar"}}},
        {"RAR 4.x volumes",
         [](const TempDir& dir) { WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar4), {"q", "p", "o"}); },
         {{"q", "q.part1.rar"}, {"p", "q.part2.rar"}, {"o", "q.part3.rar"}}},
        {"RAR 4.x old-style volumes",
         [](const TempDir& dir) {
             // The volumes are written with the old-style scheme, yet the expected names are still
             // of the .partN.rar form.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar4, RarNaming::OldStyle), {"m", "n", "l"});
         },
         {{"m", "m.part1.rar"}, {"n", "m.part2.rar"}, {"l", "m.part3.rar"}}},
        {"ten volumes get two digits",
         [](const TempDir& dir) {
             // 9500 bytes at 1000 per volume make ten volumes, so every number is padded to the
             // width of "10": part01 to part10.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5),
                          {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"}, 9500);
         },
         {{"v0", "v0.part01.rar"}, {"v1", "v0.part02.rar"}, {"v9", "v0.part10.rar"}}},
        {"random names with dots, a UUID, \".bin\"",
         [](const TempDir& dir) {
             // The base is the first volume's whole name: "x7Gq.Fk2P9aLmQ" is not cut at its dot,
             // as an extension would be. The third volume loses ".bin" because it takes the set's
             // name, not its own.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5),
                          {"x7Gq.Fk2P9aLmQ", "3f2c9e4a-1b2d-4c5e-8f90-a1b2c3d4e5f6", "k3.bin"});
         },
         {{"x7Gq.Fk2P9aLmQ", "x7Gq.Fk2P9aLmQ.part1.rar"}, {"k3.bin", "x7Gq.Fk2P9aLmQ.part3.rar"}}},
        {"a single archive",
         [](const TempDir& dir) {
             // Without volume options the writer's first element is the whole archive, and a set
             // of one gets plain ".rar" with no part number.
             test::WriteFile(dir.File("solo"), test::BuildRar("x", {{"a.txt", "text"}})[0].bytes);
         },
         {{"solo", "solo.rar"}}},
        {"two sets side by side",
         [](const TempDir& dir) {
             // Both sets have the same payload and the same volume positions; the packed file's
             // name is all that WriteVolumes is given to tell them apart.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"s1", "s2", "s3"});
             WriteVolumes(dir, "b.mkv", Volumes(RarFormat::Rar5), {"t1", "t2", "t3"});
         },
         {{"s1", "s1.part1.rar"}, {"s3", "s1.part3.rar"}, {"t1", "t1.part1.rar"}, {"t2", "t1.part2.rar"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        c.make(dir);
        // Taken before the call, because afterwards the old names can no longer be read.
        const auto before = Contents(dir);
        const std::vector<std::string> listed = Names(dir);
        const std::vector<std::string> after = NameSignatureVolumes(dir.Path(), listed, {});

        // Three things must hold for a rename: the old name is gone, the new one has the old one's
        // bytes, and the returned listing carries the new name.
        for (const auto& [from, to] : c.renamed) {
            EXPECT_FALSE(test::Exists(dir.File(from))) << from;
            EXPECT_EQ(test::ReadFile(dir.File(to)), before.at(from)) << to;
            EXPECT_NE(std::find(after.begin(), after.end(), to), after.end()) << to;
        }
        // Equal counts show that no volume was dropped or overwritten and that no extra file, such
        // as a journal, stayed behind.
        EXPECT_EQ(after.size(), listed.size());
        EXPECT_EQ(Contents(dir).size(), before.size());
    }
}

// The renames reach the volumes from the monitor directory down: a set's folder that is a link to a
// folder elsewhere (swapped in after the listing) keeps every name there, and leaves no journal.
TEST(SignatureVolumes, NoVolumeIsRenamedThroughALinkBelowTheMonitorDirectory)
{
    TempDir monitor;
    TempDir outside;
    // This is a whole set of the kind the test above sees renamed, so the link is what must stop
    // it here.
    WriteVolumes(outside, "a.mkv", Volumes(RarFormat::Rar5), {"s1", "s2", "s3"});
    const std::vector<std::string> listed = Names(outside);
    ASSERT_EQ(::symlink(outside.Path().c_str(), monitor.File("set").c_str()), 0);
    // The trailing slash makes the path lead through the link into the outside folder. The last
    // argument is the monitor directory, below which no link may be followed.
    EXPECT_EQ(NameSignatureVolumes(monitor.File("set/"), listed, {}, {}, monitor.Path()), listed);
    // Names lists every entry, so a leftover journal would fail this as surely as a changed name.
    EXPECT_EQ(Names(outside), listed);
}

// Renaming is all or nothing: one obstacle keeps every volume under its old name, even those whose
// own new name would be free.
TEST(SignatureVolumes, WhatIsNotAWholeUnclaimedSetIsLeftAlone)
{
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> make;
        std::vector<std::string> claimed; // names
    };
    const Case cases[] = {
        {"a volume is missing",
         [](const TempDir& dir) {
             // b9 is the second volume, so the numbering has a hole between k3 and a1.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k3", "b9", "a1"});
             test::RemoveFile(dir.File("b9"));
         },
         {}},
        {"the last volume is missing",
         [](const TempDir& dir) {
             // a1 is the third volume. The two that remain are numbered without a gap, so the loss
             // can't be seen from the numbers alone.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k3", "b9", "a1"});
             test::RemoveFile(dir.File("a1"));
         },
         {}},
        {"two volumes claim the same place",
         [](const TempDir& dir) {
             // The same inner name, size and options twice give six files, two for each position,
             // and nothing tells which of them belong together.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k3", "b9", "a1"});
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k4", "b8", "a2"});
         },
         {}},
        {"a signature and then garbage",
         [](const TempDir& dir) { test::WriteFile(dir.File("fake"), std::string("Rar!\x1A\x07\x01\x00", 8) + "junk"); },
         {}},
        {"a recovery set in the directory",
         [](const TempDir& dir) {
             // The volumes form a whole set. The recovery set describes only k3, yet its presence
             // must keep b9 and a1 from being renamed as well.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k3", "b9", "a1"});
             test::WritePar2Files(dir.Path(), test::BuildPar2Set("movie", {{"k3", test::ReadFile(dir.File("k3"))}}, {}));
         },
         {}},
        {"listed by a checksum list",
         [](const TempDir& dir) { WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k3", "b9", "a1"}); },
         {"k3"}},
        {"names that programs open (a comic book, a document)",
         [](const TempDir& dir) { WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k3.cbr", "b9.epub", "a1.docx"}); },
         {}},
        {"the new name is taken",
         [](const TempDir& dir) {
             // Only the second volume's new name is occupied; k3.part1.rar and k3.part3.rar are
             // free and must still not appear.
             WriteVolumes(dir, "a.mkv", Volumes(RarFormat::Rar5), {"k3", "b9", "a1"});
             test::WriteFile(dir.File("k3.part2.rar"), "someone else's file");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        c.make(dir);
        const auto before = Contents(dir);
        std::set<std::string> claimed;
        // The function is given claimed files as full paths, while the table holds bare names.
        // Claiming k3 alone must hold back its whole set.
        for (const std::string& name : c.claimed)
            claimed.insert(dir.File(name));
        const std::vector<std::string> listed = Names(dir);
        EXPECT_EQ(NameSignatureVolumes(dir.Path(), listed, claimed), listed);
        // Comparing bytes as well as names also shows that the file already sitting on a wanted
        // name was not overwritten.
        EXPECT_EQ(Contents(dir), before);
    }
}

} // namespace
} // namespace quillet
