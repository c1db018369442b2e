// SPDX-License-Identifier: GPL-3.0-or-later
// The Delete Files command on one row: what goes on the delete run.
#include "control/fakes.h"

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

// The expected list fixes an order too: the companions first, as the set holds them, then the
// member files. For movie.par2 the members are left out, although the set lists both volumes; for
// movie.part1.rar they follow, giving four paths.
TEST(DeleteFiles, TheRunGetsTheCompanionsAndForAnArchiveItsVolumes)
{
    struct Case {
        std::string name;
        std::vector<std::string> expected; // relative to the fixture directory
    };
    const Case cases[] = {
        {"movie.par2", {"movie.vol0+1.par2", "movie.nfo"}},
        {"movie.part1.rar", {"movie.vol0+1.par2", "movie.nfo", "movie.part1.rar", "movie.part2.rar"}},
    };
    for (const Case& c : cases) {
        ControllerFixture f;
        const int row = f.AddSet(c.name, StatusFinished);
        WorkSet& set = f.controller.List().Set(row);
        set.companionFiles = {f.Path("movie.vol0+1.par2"), f.Path("movie.nfo")};
        set.memberFiles = {f.Path("movie.part1.rar"), f.Path("movie.part2.rar")};
        set.worker = std::make_shared<SetWorker>();
        // The weak pointer does not keep the worker alive, so it expires once the row has dropped
        // the last shared owner.
        const std::weak_ptr<SetWorker> oldWorker = set.worker;

        f.controller.DeleteFilesOfRow(row);

        std::vector<std::string> expected;
        for (const auto& name : c.expected)
            expected.push_back(f.Path(name));
        // An assertion, because the lines below index the first recorded run.
        ASSERT_EQ(f.jobs.deleteRuns, std::vector<std::string>{c.name});
        EXPECT_EQ(f.jobs.deleteRunLists[0], expected) << c.name;
        EXPECT_TRUE(f.jobs.deleteRunRemovesRow[0]) << c.name;
        EXPECT_EQ(f.controller.List().Status(row), "Deleting..");
        EXPECT_TRUE(set.filesDeleted);
        EXPECT_TRUE(oldWorker.expired()) << "the old worker is let go";
    }
}

TEST(DeleteFiles, ARowBeingProcessedIsLeftAlone)
{
    ControllerFixture f;
    const int row = f.AddSet("movie.par2");
    // The flag is set by hand, without starting a run.
    f.controller.List().Set(row).inProgress = true;
    f.controller.List().SetStatus(row, "Verifying");
    f.controller.DeleteFilesOfRow(row);
    // An index one past the last row must be tolerated and start nothing either.
    f.controller.DeleteFilesOfRow(row + 1);
    EXPECT_TRUE(f.jobs.deleteRuns.empty());
    EXPECT_EQ(f.controller.List().Status(row), "Verifying");
    EXPECT_FALSE(f.controller.List().Set(row).filesDeleted);
}

} // namespace
} // namespace quillet::test
