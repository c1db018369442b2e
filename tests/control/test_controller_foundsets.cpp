// SPDX-License-Identifier: GPL-3.0-or-later
// Found-set reports: grouping of archive volumes, sets found again, overlapping sets.
#include "control/fakes.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillet::test {
namespace {

// The line put into a row's details when a set is started again or its row is taken over by
// another name. Counting it tells how often that happened.
constexpr const char* kSeparator = "\n------------------------------------------\n";

// Counts matches that do not overlap, since the search goes on behind the last match: "aa" is
// found once in "aaa". The searched text must not be empty, or the position would not advance and
// the loop would not end.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Inherits the controller fixture, so tests use its controller, jobs and settings directly. Tests
// that loop over a table mostly build a fresh ControllerFixture for each case instead; SetUp does
// not reach those, so they repeat the settings they need.
class FoundSets : public ::testing::Test, public ControllerFixture {
protected:
    void SetUp() override
    {
        // The default action restarts the pass after a countdown. This one leaves the controller
        // idle when a pass ends.
        settings.SetDoneScan("Do Nothing");
        controller.OnFirstShow();
    }
    // The file on disk, so a started set is not "Missing".
    void Found(const std::string& name, std::set<std::string> members = {}, std::vector<std::string> companions = {})
    {
        // Written before the report goes out, because the report can start the set at once and the
        // start looks for the file.
        WriteFile(Path(name), "x");
        DeliverFound(name, std::move(members), std::move(companions));
    }
    const WorkSet& Row(int i) { return controller.List().Set(i); }
};

TEST_F(FoundSets, ANewSetGetsARowAndStarts)
{
    Found("movie.par2", {Path("movie.avi")});
    ASSERT_EQ(controller.List().Count(), 1);
    EXPECT_EQ(controller.List().Key(0), "movie.par2");
    EXPECT_EQ(Row(0).directory, dir.Path());
    EXPECT_EQ(Row(0).relativeDir, "");
    // The test makes no call to process anything: the report alone starts the set.
    EXPECT_EQ(jobs.processRuns, std::vector<std::string>{"movie.par2"});
}

// The row ends up under the first volume's name whatever comes first. With part01 in front, part02
// simply joins and no separator is written. With part02 in front, the row begins under that name
// and is taken over when part01 arrives, which adds one separator. In the r00, r01, rar case r01
// joins silently and the rar takes over, so the count is again 1.
TEST_F(FoundSets, VolumesInAnyOrderMakeOneRow)
{
    struct Case {
        std::vector<std::string> reports;
        std::string row;
        int separators;
    };
    const Case cases[] = {
        {{"movie.part01.rar", "movie.part02.rar"}, "movie.part01.rar", 0},
        {{"movie.part02.rar", "movie.part01.rar"}, "movie.part01.rar", 1},
        {{"movie.r00", "movie.r01", "movie.rar"}, "movie.rar", 1},
        {{"MOVIE.PART3.RAR", "MOVIE.PART1.RAR"}, "MOVIE.PART1.RAR", 1}, // the first volume as spelled on disk
    };
    for (const Case& c : cases) {
        ControllerFixture f;
        f.settings.SetDoneScan("Do Nothing");
        // All the volumes are on disk before the first report, so the started set is not marked
        // missing.
        for (const auto& name : c.reports)
            WriteFile(f.Path(name), "x");
        for (const auto& name : c.reports)
            f.DeliverFound(name);
        ASSERT_EQ(f.controller.List().Count(), 1) << c.row;
        EXPECT_EQ(f.controller.List().Key(0), c.row);
        const WorkSet& set = f.controller.List().Set(0);
        EXPECT_EQ(Count(set.details, kSeparator), c.separators) << c.row;
        for (const auto& name : c.reports) {
            // Skips just the volume that is both the row's name and the first report. In the first
            // case that is part01, which began the row and was not added to it. In the second case
            // part01 names the row but came later, so it is expected among the members, and so is
            // part02.
            if (name != c.row || c.reports.front() != name) {
                EXPECT_EQ(set.memberFiles.count(f.Path(name)), 1u) << name;
            }
        }
        EXPECT_TRUE(set.inProgress) << "the row stays in progress while its worker runs";
        // The takeover does not start a second run: the one begun by the first report goes on.
        EXPECT_EQ(f.jobs.processRuns.size(), 1u);
    }
}

// Here the status text decides, not the finished state alone: a finished row reading "Failed
// Verification" is started again in the next test. An absorbed report adds no separator and starts
// no run. As nothing is left to process, the pass ends, and the beep makes that countable: two
// reports, two beeps.
TEST_F(FoundSets, ARowReadingDoneOrAlreadyVerifiedIsLeftAlone)
{
    for (const char* text : {"Done", "Already Verified"}) {
        ControllerFixture f;
        f.settings.SetDoneScan("Beep");
        const int row = f.AddSet("movie.par2", StatusFinished);
        f.controller.List().SetStatus(row, text);
        f.DeliverFound("movie.par2");
        f.DeliverFound("movie.par2");
        EXPECT_EQ(f.controller.List().Set(row).status, StatusFinished) << text;
        EXPECT_TRUE(f.controller.List().Set(row).details.empty()) << text;
        EXPECT_TRUE(f.jobs.processRuns.empty()) << text;
        EXPECT_EQ(f.system.beeps, 2) << "each absorbed report ends the pass again";
    }
}

// A set that failed may have been repaired from outside, so finding it again is reason for another
// try. The old details stay above a separator, and the deleted mark is cleared because the files
// are there again.
TEST_F(FoundSets, AFailedRowFoundAgainIsStartedAgain)
{
    const int row = AddSet("movie.par2", StatusFinished);
    controller.List().SetStatus(row, "Failed Verification");
    controller.List().Set(row).filesDeleted = true;
    // Notes the row index of each details change, since the separator is written by the controller
    // and not by a report that a view would see.
    struct DetailsWatch : MainListObserver {
        std::vector<int> changed;
        void DetailsChanged(int r) override { changed.push_back(r); }
    } watch;
    controller.List().SetObserver(&watch);
    Found("movie.par2");
    // The list outlives this local observer, so its pointer is taken out before the test returns.
    controller.List().SetObserver(nullptr);
    ASSERT_EQ(controller.List().Count(), 1);
    EXPECT_EQ(Count(Row(row).details, kSeparator), 1);
    EXPECT_EQ(watch.changed, std::vector<int>{row}) << "a view showing the details hears of the separator";
    EXPECT_FALSE(Row(row).filesDeleted);
    EXPECT_EQ(jobs.processRuns, std::vector<std::string>{"movie.par2"});
}

TEST_F(FoundSets, AVolumeOfASetTriedInThisPassDoesNotStartItAgain)
{
    // One pass: the set is tried once however many of its volumes the scan reports after it ended.
    for (const char* name : {"movie.part1.rar", "movie.part2.rar", "movie.part3.rar"})
        WriteFile(Path(name), "x");
    // Starts the set; the Done report that follows ends it as failed, so its status alone would
    // allow another start.
    DeliverFound("movie.part1.rar");
    DeliverDone("movie.part1.rar", "Can not extract", false, StatusFinished);
    DeliverFound("movie.part2.rar");
    DeliverFound("movie.part3.rar");
    ASSERT_EQ(controller.List().Count(), 1);
    EXPECT_EQ(jobs.processRuns.size(), 1u);
    EXPECT_EQ(controller.List().Status(0), "Can not extract");
    // The late volumes are still recorded as members, though they start nothing.
    EXPECT_EQ(Row(0).memberFiles.count(Path("movie.part3.rar")), 1u);

    // The next pass tries it again, once.
    controller.OnGo(true);
    DeliverFound("movie.part2.rar");
    DeliverFound("movie.part3.rar");
    // Part 2 starts the set for the second time in all, and part 3 is absorbed again. The first
    // volume need not be reported for this: a later one is enough.
    EXPECT_EQ(jobs.processRuns.size(), 2u);
}

// A set is identified by its directory and its exact name. All three rows here would fall together
// if names were compared without case or without the directory.
TEST_F(FoundSets, ASetOfTheSameNameElsewhereOrInAnotherCaseIsASetOfItsOwn)
{
    AddSet("movie.par2");
    // Built by hand because the set must lie in another directory than the fixture's own.
    auto other = MakeWorkSet("movie.par2", dir.Path() + "b/", dir.Path(), {}, {});
    controller.Dispatch(Message{MessageId::FoundPar, 0, std::move(other)});
    Found("Movie.par2");
    ASSERT_EQ(controller.List().Count(), 3);
    EXPECT_EQ(Row(1).directory, dir.Path() + "b/");
    EXPECT_EQ(controller.List().Key(2), "Movie.par2");
}

// A finished row whose file is now another one (device, inode, size or time differ): a download
// that came later under the same name, a set of its own; the file the row saw is still its own.
TEST_F(FoundSets, AFileAFinishedRowSawIsItsOwnOnlyWhileItIsTheSameFile)
{
    // The member has to exist before the set is found, so that the row can remember which file it
    // saw.
    WriteFile(Path("rel.zip"), "old");
    Found("rel.sfv", {Path("rel.zip")});
    // The third argument asks for the companions to be deleted, which marks the row's files as
    // deleted. That mark is why the report below leads to a delete run.
    DeliverDone("rel.sfv", "Done", true, StatusFinished);
    DeliverFound("rel.zip");
    EXPECT_EQ(jobs.deleteRuns, std::vector<std::string>{"rel.zip"}) << "the very file the row read";
    ASSERT_EQ(controller.List().Count(), 1);

    std::filesystem::remove(Path("rel.zip"));
    // The new text is 14 bytes long and the old one 3, so the two files differ even if the file
    // system hands out the same inode again.
    WriteFile(Path("rel.zip"), "a new download");
    DeliverFound("rel.zip");
    EXPECT_EQ(jobs.deleteRuns.size(), 1u);
    ASSERT_EQ(controller.List().Count(), 2);
    EXPECT_EQ(controller.List().Key(1), "rel.zip");
    EXPECT_EQ(jobs.processRuns, (std::vector<std::string>{"rel.sfv", "rel.zip"}));

    // The same for a row of that very name, and for a report sharing a member with a deleted row.
    DeliverDone("rel.zip", "Done", true, StatusFinished);
    DeliverFound("rel.zip");
    EXPECT_EQ(controller.List().Count(), 2) << "unchanged: still the row's own";
    // Overwritten in place this time, so the name stays and the size tells the files apart: 20
    // bytes against 14.
    WriteFile(Path("rel.zip"), "downloaded once more");
    DeliverFound("rel.zip");
    ASSERT_EQ(controller.List().Count(), 2) << "the finished row makes way for the new set";
    EXPECT_EQ(controller.List().Key(1), "rel.zip");
    // One run for rel.sfv and two for rel.zip, the second of them for the new file.
    EXPECT_EQ(jobs.processRuns.size(), 3u);
    EXPECT_NE(Row(1).details.find(" Done"), std::string::npos) << "the earlier run's lines stay";

    Found("rel.par2", {Path("rel.zip")});
    EXPECT_EQ(controller.List().Count(), 2) << "rel.zip is the pending row's, the list joins it";
    // The row was started afresh, so its files no longer count as deleted and the overlap starts
    // no delete run. The count stays at the one from the beginning.
    EXPECT_EQ(jobs.deleteRuns.size(), 1u);
}

// The set names its volumes as members, so their own reports are absorbed by its row. The first
// volume is then appended behind the companion that came with the report; the second is absorbed
// without an entry.
TEST_F(FoundSets, VolumesOfAReportedParSetAddNoRow)
{
    const std::string part1 = Path("movie.part01.rar");
    Found("movie.par2", {part1, Path("movie.part02.rar")}, {Path("movie.vol0+1.par2")});
    Found("movie.part01.rar");
    Found("movie.part02.rar");
    ASSERT_EQ(controller.List().Count(), 1);
    // Only the first volume's own path is a member (later volumes report as lower-cased paths).
    EXPECT_EQ(Row(0).companionFiles, (std::vector<std::string>{Path("movie.vol0+1.par2"), part1}));
}

// A piece is owned when its name is a member's name plus a numeric ending. Taking .001 off
// movie.avi.001 leaves the member movie.avi. Movie.avi.rar has no number at its end, and
// movie.av.001 leaves movie.av, which is not a member, so both get rows of their own.
TEST_F(FoundSets, NumberedPiecesOfAMemberBelongToItsSet)
{
    struct Case {
        std::string piece;
        bool owned;
    };
    const Case cases[] = {{"movie.avi.001", true}, {"movie.avi.002", true}, {"movie.avi.rar", false},
                          {"movie.av.001", false},  {"other.avi.001", false}};
    for (const Case& c : cases) {
        // Pieces found after the set, as a scan of one directory reports them.
        ControllerFixture after;
        after.settings.SetDoneScan("Do Nothing");
        after.controller.OnFirstShow();
        WriteFile(after.Path("movie.par2"), "x");
        WriteFile(after.Path(c.piece), "x");
        after.DeliverFound("movie.par2", {after.Path("movie.avi")});
        after.DeliverFound(c.piece);
        EXPECT_EQ(after.controller.List().Count(), c.owned ? 1 : 2) << c.piece;
        // An owned piece is kept as a companion of the set, so it goes along when the companions
        // are deleted.
        EXPECT_EQ(after.controller.List().Set(0).companionFiles.size(), c.owned ? 1u : 0u) << c.piece;

        // A row of pieces waiting when the set is found is replaced by it.
        ControllerFixture before;
        before.settings.SetDoneScan("Do Nothing");
        WriteFile(before.Path("movie.par2"), "x");
        // Appending to the list directly gives a row that waits. A report would start it, and a
        // row in progress is not replaced.
        before.controller.List().Append(MakeWorkSet(c.piece, before.dir.Path(), before.dir.Path(), {}, {}));
        before.DeliverFound("movie.par2", {before.Path("movie.avi")});
        ASSERT_EQ(before.controller.List().Count(), c.owned ? 1 : 2) << c.piece;
        // An owned piece's row is gone, so the set stands at 0; otherwise the set comes after the
        // piece's row, at 1.
        EXPECT_EQ(before.controller.List().Key(c.owned ? 0 : 1), "movie.par2") << c.piece;
    }
}

// A recovery set or a checksum list can verify the files, which an archive row cannot do by
// itself, so either takes the place of a waiting archive row that shares a volume with it. The
// archive must not be processed as well, hence the single run under the better name.
TEST_F(FoundSets, ABetterKindReplacesAnArchiveRow)
{
    struct Case {
        std::string existing;
        std::string better;
    };
    const Case cases[] = {{"movie.part01.rar", "movie.par2"}, {"movie.part01.rar", "movie.sfv"}};
    for (const Case& c : cases) {
        ControllerFixture f;
        f.settings.SetDoneScan("Do Nothing");
        WriteFile(f.Path(c.existing), "x");
        auto archive = MakeWorkSet(c.existing, f.dir.Path(), f.dir.Path(), {f.Path("movie.part02.rar")}, {});
        f.controller.List().Append(std::move(archive));
        WriteFile(f.Path(c.better), "x");
        f.DeliverFound(c.better, {f.Path("movie.part02.rar")}, {f.Path("movie.vol0+1.par2")});
        ASSERT_EQ(f.controller.List().Count(), 1) << c.better;
        EXPECT_EQ(f.controller.List().Key(0), c.better);
        EXPECT_EQ(f.jobs.processRuns, std::vector<std::string>{c.better});
    }
}

// The counterpart of the replacement above: a worker is busy with the row, so the row keeps its
// name and takes in the other set.
TEST_F(FoundSets, AnArchiveRowInProgressAbsorbsTheBetterSet)
{
    Found("movie.part01.rar");
    ASSERT_TRUE(Row(0).inProgress);
    Found("movie.par2", {Path("movie.part01.rar")}, {Path("movie.vol0+1.par2")});
    ASSERT_EQ(controller.List().Count(), 1);
    EXPECT_EQ(controller.List().Key(0), "movie.part01.rar");
    // The absorbed set's describing file comes first, then its companions.
    EXPECT_EQ(Row(0).companionFiles, (std::vector<std::string>{Path("movie.par2"), Path("movie.vol0+1.par2")}));
}

// The rank of the kinds holds even when the recovery set has finished with a failure. The checksum
// list covers the same file, so it becomes a companion instead of a row.
TEST_F(FoundSets, AChecksumListNeverReplacesARecoverySet)
{
    Found("movie.par2", {Path("movie.avi")});
    DeliverDone("movie.par2", "Failed Verification", false, StatusFinished);
    Found("movie.sfv", {Path("movie.avi")});
    ASSERT_EQ(controller.List().Count(), 1);
    EXPECT_EQ(controller.List().Key(0), "movie.par2");
    EXPECT_EQ(Row(0).companionFiles, std::vector<std::string>{Path("movie.sfv")});
}

// The row is done and its files are deleted, so a list that covers nothing but its member is a
// leftover. It gets no row and is not verified; the delete run is started under the list's own
// name.
TEST_F(FoundSets, AnOverlapWithADeletedSetStartsADeleteRun)
{
    const int row = AddSet("movie.par2", StatusFinished);
    controller.List().Set(row).memberFiles = {Path("movie.avi")};
    controller.List().Set(row).filesDeleted = true;
    controller.List().SetStatus(row, "Done");
    Found("movie.sfv", {Path("movie.avi")});
    EXPECT_EQ(controller.List().Count(), 1);
    EXPECT_EQ(jobs.deleteRuns, std::vector<std::string>{"movie.sfv"});
}

// The two sets share no member: data.bin is known to the inner list alone. The link is that the
// outer set lists inner.sfv itself, the file that describes the existing row.
TEST_F(FoundSets, TheExistingDescribingFileAmongTheNewMembersOverlaps)
{
    Found("inner.sfv", {Path("data.bin")});
    DeliverDone("inner.sfv", "Failed Verification", false, StatusFinished);
    Found("outer.par2", {Path("inner.sfv")});
    ASSERT_EQ(controller.List().Count(), 1);
    EXPECT_EQ(controller.List().Key(0), "outer.par2");
}

// A set with a file of its own beside the shared ones is checked as a set of its own: merged into
// the other row, its own file would never be verified, and a deletion of that row's companions
// would take its recovery files.
TEST_F(FoundSets, ASetThatSharesSomeFilesButHasOthersKeepsItsOwnRow)
{
    struct Case {
        std::string prefix;
        bool deleted; // the first row is finished and its files deleted
    };
    // Both cases run in one controller, unlike the tables above, so the prefix keeps their file
    // names from overlapping with each other.
    for (const Case& c : {Case{"pending-", false}, Case{"deleted-", true}}) {
        SCOPED_TRACE(c.prefix);
        const std::string first = c.prefix + "set.par2";
        const std::set<std::string> firstMembers = {Path(c.prefix + "alpha.bin"), Path(c.prefix + "beta.bin")};
        if (c.deleted) {
            const int row = AddSet(first, StatusFinished);
            controller.List().Set(row).memberFiles = firstMembers;
            controller.List().Set(row).filesDeleted = true;
            controller.List().SetStatus(row, "Done");
        } else {
            Found(first, firstMembers);
        }
        const std::string second = c.prefix + "other.par2";
        // Shares alpha with the first set but brings gamma, which no other row covers.
        Found(second, {Path(c.prefix + "alpha.bin"), Path(c.prefix + "gamma.bin")});
        // Looked up by path and not by a fixed index, because the second case starts with the rows
        // of the first still in the list.
        const int row = controller.List().FindRow(Path(first));
        ASSERT_GE(row, 0);
        EXPECT_GE(controller.List().FindRow(Path(second)), 0);
        // Nothing of the second set may have been merged into the first row.
        EXPECT_TRUE(Row(row).companionFiles.empty());
    }
    EXPECT_TRUE(jobs.deleteRuns.empty());
}

} // namespace
} // namespace quillet::test
