// SPDX-License-Identifier: GPL-3.0-or-later
// The directory walk: what is reported, in which order, and what is passed over.
#include "app/quilletapp.h"
#include "app/reports.h"
#include "platform/dirlist.h"
#include "scan/scandir.h"
#include "support/fakeengine.h"
#include "support/tempdir.h"
#include "support/windowqueue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace quillet::test {
namespace {

// Runs the directory walk on real temporary trees and checks which sets it posts to the window, in
// which order, and what it passes over. A test creates files by name, scripts the fake engines
// where a set should have volumes or data files, then scans and reduces the collected messages to
// short "directory:name" strings. The recurse setting belongs to the application and outlives a
// test, so it is switched on both before and after each one.
struct Scanner : ::testing::Test {
    TempDir dir;
    FakeEngines engines;
    WindowQueue window;

    void SetUp() override { TheApp().Settings().SetRecurseMonitorDir(true); }
    void TearDown() override { TheApp().Settings().SetRecurseMonitorDir(true); }

    // Creates missing parent directories and returns the full path, the form in which the scripts
    // and the claimed files are compared.
    std::string Make(const std::string& relative)
    {
        const std::string path = dir.Path() + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, "x");
        return path;
    }
    std::vector<Message> Scan(const std::string& monitor)
    {
        // The walk runs inside Collect, so the messages it posts are gathered and returned
        // together.
        return window.Collect([&] { ScanDir(monitor).Run(); });
    }
    // Found sets as "relative directory:name".
    std::vector<std::string> Found(const std::vector<Message>& messages)
    {
        std::vector<std::string> found;
        for (const Message& m : messages)
            if (m.id == MessageId::FoundPar) {
                // The message keeps ownership of the set; this is only a reference into it, so the
                // messages can be examined again afterwards.
                const auto& set = *std::get<std::unique_ptr<WorkSet>>(m.payload);
                // A set in the monitored directory itself has an empty relative directory and
                // shows as ":name".
                found.push_back(set.relativeDir + ":" + set.name);
            }
        return found;
    }
};

// The top files are created in an order other than the expected one, so the result cannot simply
// follow creation. notes.txt matches no kind of set and must not appear.
TEST_F(Scanner, FilesBeforeSubdirectoriesAndPassesInOrder)
{
    Make("a.rar");
    Make("a.sfv");
    Make("a.par2");
    Make("sub/b.md5");
    Make("sub/deeper/c.par");
    Make("notes.txt");
    const auto found = Found(Scan(dir.Path()));
    // Per directory: recovery files, then checksum lists, then archives; then the subdirectories.
    EXPECT_EQ(found, (std::vector<std::string>{":a.par2", ":a.sfv", ":a.rar", "sub:b.md5", "sub/deeper:c.par"}));
}

TEST_F(Scanner, HiddenDirectoriesAreNotEntered)
{
    Make(".hidden/x.sfv");
    Make("visible/.y.sfv"); // a hidden file is still a set
    const auto found = Found(Scan(dir.Path()));
    EXPECT_EQ(found, std::vector<std::string>{"visible:.y.sfv"});
}

// Half-written outputs of an interrupted run are removed by the next scan and are never sets; one
// that a writer still holds stays.
TEST_F(Scanner, LeftoverPartialOutputsAreRemovedAndNeverSets)
{
    const std::string leftover = Make(".movie.mkv.quillet-part");
    const std::string leftoverBelow = Make("sub/.x.sfv.quillet-part");
    const std::string held = Make(".busy.bin.quillet-part");
    const std::string notOurs = Make("name.quillet-part"); // not hidden: not the pattern
    // Shares its name with the leftover next to it, so finding exactly one set shows that the
    // leftover was not taken for a list.
    Make("sub/x.sfv");
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, not to the process, so the scan meets it as a
    // conflict even though it runs in the same process. It must be held until the scan is over.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    EXPECT_EQ(Found(Scan(dir.Path())), std::vector<std::string>{"sub:x.sfv"});
    ::close(fd);
    EXPECT_FALSE(Exists(leftover));
    EXPECT_FALSE(Exists(leftoverBelow));
    EXPECT_TRUE(Exists(held));
    EXPECT_TRUE(Exists(notOurs));
}

TEST_F(Scanner, SubdirectoriesOnlyWhenAsked)
{
    Make("top.sfv");
    Make("sub/x.par2");
    // Has to come before the scan, since SetUp has just turned recursion on.
    TheApp().Settings().SetRecurseMonitorDir(false);
    EXPECT_EQ(Found(Scan(dir.Path())), std::vector<std::string>{":top.sfv"});
}

TEST_F(Scanner, WithOrWithoutTrailingSeparatorTheSame)
{
    Make("x.sfv");
    const auto with = Found(Scan(dir.Path()));
    // Drops the last character, which is the separator that Path() ends with.
    const auto without = Found(Scan(dir.Path().substr(0, dir.Path().size() - 1)));
    EXPECT_EQ(with, without);
    EXPECT_EQ(with, std::vector<std::string>{":x.sfv"});
}

TEST_F(Scanner, EveryArchiveVolumeIsReported)
{
    for (const char* name : {"movie.part01.rar", "movie.part02.rar", "movie.part03.rar", "readme.001", "clip.r00"})
        Make(name);
    auto found = Found(Scan(dir.Path()));
    // Within one directory the order depends on the file system, so the names are sorted before
    // comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{":clip.r00", ":movie.part01.rar", ":movie.part02.rar",
                                               ":movie.part03.rar", ":readme.001"}));
}

TEST_F(Scanner, RecoveryVolumesOfAHandledSetArePassedOver)
{
    const std::string index = Make("movie.par2");
    const std::string vol1 = Make("movie.vol00+01.par2");
    const std::string vol2 = Make("movie.vol01+02.par2");
    const std::string data = Make("movie.avi");
    const std::vector<std::string> volumes{vol1, vol2};
    // Any of the three files may be met first, so each is scripted with the same volumes and data
    // file.
    for (const auto& p : {index, vol1, vol2}) {
        engines.script.volumes[p] = volumes;
        engines.script.dataFiles[p] = {data};
    }
    const auto messages = Scan(dir.Path());

    // What the walk must give for the order this file system lists the directory in.
    std::vector<std::string> expected;
    std::vector<std::string> skip;
    bool first = true;
    // Replays the rule on the same listing. With the order vol1, index, vol2, the first file is
    // reported and both volumes are then skipped; the index is not among the volumes, so it is
    // reported too, and vol2 is passed over. With the index first, only the index is reported.
    for (const DirEntry& entry : ListDirectory(dir.Path()).entries) {
        if (entry.name.find(".par2") == std::string::npos)
            continue;
        const std::string path = dir.Path() + entry.name;
        if (!first && std::find(skip.begin(), skip.end(), path) != skip.end())
            continue;
        first = false;
        skip = volumes;
        expected.push_back(":" + entry.name);
    }
    EXPECT_EQ(Found(messages), expected);

    for (const Message& m : messages)
        if (m.id == MessageId::FoundPar) {
            const auto& set = *std::get<std::unique_ptr<WorkSet>>(m.payload);
            // Whichever file stands for the set, it carries the same data file and the full list
            // of volumes.
            EXPECT_EQ(set.memberFiles, std::set<std::string>{data});
            EXPECT_EQ(set.companionFiles, volumes);
        }
}

TEST_F(Scanner, DataFilesOfASetAboveAreNoSetsOfTheirOwn)
{
    // A recovery set that covers folders lists archive volumes and a checksum list in them.
    const std::string index = Make("movie.par2");
    const std::string claimed[] = {Make("CD1/movie.part01.rar"), Make("CD1/movie.part02.rar"), Make("CD2/cd2.sfv")};
    // Not claimed by the set above, so it must still be found; a scan that passed over the whole
    // folder would fail here.
    Make("CD2/other.rar");
    // Files come before subdirectories, so these claims are known by the time CD1 and CD2 are
    // entered.
    engines.script.dataFiles[index] = {claimed[0], claimed[1], claimed[2]};
    auto found = Found(Scan(dir.Path()));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{":movie.par2", "CD2:other.rar"}));
}

TEST_F(Scanner, NothingFoundSaysSo)
{
    Make("notes.txt");
    const auto messages = Scan(dir.Path());
    // Stops the test before messages[0] is read from an empty list.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, MessageId::ParNoPars);
}

TEST_F(Scanner, AMissingMonitorDirectoryIsAnError)
{
    const auto messages = Scan(dir.File("nowhere"));
    // The error is the only message: no report that nothing was found may follow it.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(WindowQueue::Texts(messages, MessageId::DoneError), 
              std::vector<std::string>{"Invalid directory. (" + dir.File("nowhere") + ")"});
}

TEST_F(Scanner, ASymbolicLinkBackUpTheTreeIsWalkedOnce)
{
    Make("sub/x.sfv");
    // The link leads from sub back to the top, so following it blindly would find x.sfv again
    // under sub/loop/sub.
    std::filesystem::create_directory_symlink(dir.Path(), dir.File("sub/loop"));
    EXPECT_EQ(Found(Scan(dir.Path())), std::vector<std::string>{"sub:x.sfv"});
}

} // namespace
} // namespace quillet::test
