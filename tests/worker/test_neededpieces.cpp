// SPDX-License-Identifier: GPL-3.0-or-later
// How many numbered pieces an archive spans, read from its own bytes: the tar walk must not stop
// at zeros inside a file's data, and padding that spills into a piece of zeros is the archive's.
#include "worker/neededpieces.h"

#include "support/archivewriter.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace quillet::test {
namespace {

TEST(NeededVolumeCount, StopsAtThePieceThatEndsTheArchive)
{
    const std::string zeros(20000, '\0');
    const struct Case {
        const char* name;
        ArchiveFormat format;
        std::string data;
        std::size_t piece;
    } cases[] = {
        {"a.tar", ArchiveFormat::Tar, zeros + TestBytes(3000, 1), 4096}, // zero blocks inside the data
        {"b.tar", ArchiveFormat::Tar, TestBytes(3000, 2), 1024},         // the end padding fills pieces
        {"c.7z", ArchiveFormat::SevenZip, TestBytes(3000, 3), 1000},
        {"d.zip", ArchiveFormat::Zip, TestBytes(3000, 4), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> pieces =
            WritePieces(dir.Path(), c.name, BuildArchive({{"f.bin", c.data}}, c.format), c.piece);
        const std::size_t own = pieces.size();
        ASSERT_GE(own, 2u);
        EXPECT_EQ(NeededVolumeCount(pieces), own);
        char next[16];
        std::snprintf(next, sizeof next, ".%03zu", own + 1);
        const std::string stray = dir.Path() + c.name + next;
        WriteFile(stray, "another file");
        pieces.push_back(stray);
        EXPECT_EQ(NeededVolumeCount(pieces), own);
    }
}

} // namespace
} // namespace quillet::test
