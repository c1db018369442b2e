// SPDX-License-Identifier: GPL-3.0-or-later
// The trash: exact names, info files that say where each item came from, unique names that stay
// within the file system's limits, the per-volume trash, and failures that leave the item in place.
#include "platform/trash.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

std::string HomeTrash()
{
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/";
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The trash in a child process, so that a trash that never returns fails the test instead of
// hanging it. The child's errno comes back as its exit status (0: trashed).
int TrashInChild(const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        errno = 0;
        const bool ok = MoveToTrash(path);
        std::_Exit(ok ? 0 : (errno != 0 ? errno : 255));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "trashing " << path << " did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string InfoOf(const std::string& trash, const std::string& name)
{
    return ReadFile(trash + "info/" + name + ".trashinfo");
}

std::string PathLine(const std::string& info)
{
    const auto at = info.find("\nPath=");
    if (at == std::string::npos)
        return {};
    return info.substr(at + 6, info.find('\n', at + 6) - at - 6);
}

struct TrashTest : ::testing::Test {
    TempDir dir;
    void SetUp() override { fs::remove_all(HomeTrash()); }
};

TEST_F(TrashTest, NamesAreBytesAndThePathIsPercentEncoded)
{
    const std::string latin1 = dir.File("caf\xe9.bin");
    const std::string replaced = dir.File("caf\xef\xbf\xbd.bin");
    WriteFile(latin1, "latin-1 name");
    WriteFile(replaced, "replacement character");
    ASSERT_EQ(TrashInChild(latin1), 0);
    EXPECT_FALSE(Exists(latin1));
    EXPECT_EQ(ReadFile(replaced), "replacement character") << "the other name is left alone";
    EXPECT_EQ(ReadFile(HomeTrash() + "files/caf\xe9.bin"), "latin-1 name");
    const std::string info = InfoOf(HomeTrash(), "caf\xe9.bin");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << info;
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
    EXPECT_EQ(PathLine(info), EncodeTrashPath(fs::canonical(dir.Path()).string() + "/caf\xe9.bin"));
    EXPECT_TRUE(PathLine(info).ends_with("/caf%E9.bin")) << info;
}

TEST(TrashPath, EncodingKeepsOnlyUnreservedBytes)
{
    EXPECT_EQ(EncodeTrashPath("/home/me/a b%c.txt"), "/home/me/a%20b%25c.txt");
    EXPECT_EQ(EncodeTrashPath("/x/Az09-._~"), "/x/Az09-._~");
    EXPECT_EQ(EncodeTrashPath(std::string("/\x01\n\xff#?", 6)), "/%01%0A%FF%23%3F");
}

// Names the file system can hold but whose info file name ("<name>.trashinfo") it cannot: the trash
// name is shortened, the extension kept, and the info file still names the whole original path.
TEST_F(TrashTest, LongNamesAreShortenedInTheTrash)
{
    for (const std::size_t length : {245u, 246u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".mkv";
        const std::string path = dir.File(name);
        WriteFile(path, "long " + std::to_string(length));
        ASSERT_EQ(TrashInChild(path), 0);
        EXPECT_FALSE(Exists(path));
        std::string trashed;
        for (const auto& entry : Names(HomeTrash() + "files"))
            if (ReadFile(HomeTrash() + "files/" + entry) == "long " + std::to_string(length))
                trashed = entry;
        ASSERT_FALSE(trashed.empty());
        EXPECT_TRUE(trashed.ends_with(".mkv")) << trashed;
        EXPECT_LE(trashed.size() + 10, 255u);
        EXPECT_TRUE(PathLine(InfoOf(HomeTrash(), trashed)).ends_with("/" + name));
    }
}

// Items of one name: each gets its own trash name; a name taken in files/ by an item without an info
// file is never replaced, and no info file is left for it.
TEST_F(TrashTest, UniqueNamesNeverReplaceWhatIsInTheTrash)
{
    fs::create_directories(HomeTrash() + "files");
    WriteFile(HomeTrash() + "files/report.txt", "orphan");
    for (const char* sub : {"a", "b", "c"}) {
        fs::create_directories(dir.File(sub));
        WriteFile(dir.File(std::string(sub) + "/report.txt"), sub);
        ASSERT_EQ(TrashInChild(dir.File(std::string(sub) + "/report.txt")), 0) << sub;
    }
    EXPECT_EQ(ReadFile(HomeTrash() + "files/report.txt"), "orphan");
    EXPECT_FALSE(Exists(HomeTrash() + "info/report.txt.trashinfo"));
    const std::vector<std::string> files = Names(HomeTrash() + "files");
    ASSERT_EQ(files.size(), 4u);
    for (const auto& name : files) {
        if (name == "report.txt")
            continue;
        const std::string content = ReadFile(HomeTrash() + "files/" + name);
        EXPECT_TRUE(PathLine(InfoOf(HomeTrash(), name)).ends_with("/" + content + "/report.txt")) << name;
    }
}

// A kill between the info file and the move leaves an info file of the item's own path without
// its item; trashing the item again takes that name, and no orphan is left. An info file of
// another path keeps its name.
TEST_F(TrashTest, AnInfoFileLeftWithoutItsItemIsTakenByTheItemAgain)
{
    const std::string path = dir.File("track.bin");
    WriteFile(path, "track");
    const std::string recorded = EncodeTrashPath(fs::canonical(dir.Path()).string() + "/track.bin");
    fs::create_directories(HomeTrash() + "info");
    fs::create_directories(HomeTrash() + "files");
    WriteFile(HomeTrash() + "info/track.bin.trashinfo", "[Trash Info]\nPath=" + recorded + "\nDeletionDate=2027-01-01T00:00:00\n");
    WriteFile(HomeTrash() + "info/other.bin.trashinfo", "[Trash Info]\nPath=/elsewhere/other.bin\nDeletionDate=2027-01-01T00:00:00\n");
    ASSERT_EQ(TrashInChild(path), 0);
    EXPECT_EQ(Names(HomeTrash() + "files"), std::vector<std::string>{"track.bin"});
    EXPECT_EQ(Names(HomeTrash() + "info"), (std::vector<std::string>{"other.bin.trashinfo", "track.bin.trashinfo"}));
    EXPECT_EQ(PathLine(InfoOf(HomeTrash(), "track.bin")), recorded);

    const std::string other = dir.File("other.bin");
    WriteFile(other, "other");
    ASSERT_EQ(TrashInChild(other), 0);
    EXPECT_EQ(PathLine(InfoOf(HomeTrash(), "other.bin")), "/elsewhere/other.bin");
}

// An info file left by a killed move whose item then vanished by other means (neither in the
// trash nor where it was) is removed by a sweep over a directory's items; every other info file
// stays: a real item's, one whose item is still in place (it may be being trashed), one of a path
// elsewhere. Without a trash, nothing is made.
TEST_F(TrashTest, InfoFilesOfItemsThatVanishedBelowADirectoryAreRemoved)
{
    EXPECT_EQ(RemoveOrphanTrashInfo(dir.Path()), 0);
    EXPECT_FALSE(Exists(HomeTrash()));
    const std::string base = EncodeTrashPath(fs::canonical(dir.Path()).string());
    fs::create_directories(HomeTrash() + "info");
    fs::create_directories(HomeTrash() + "files");
    const auto info = [](const std::string& path) {
        return "[Trash Info]\nPath=" + path + "\nDeletionDate=2027-01-01T00:00:00\n";
    };
    WriteFile(HomeTrash() + "info/gone.bin.trashinfo", info(base + "/sub/gone.bin"));
    WriteFile(HomeTrash() + "info/here.bin.trashinfo", info(base + "/here.bin"));
    WriteFile(dir.File("here.bin"), "here");
    WriteFile(HomeTrash() + "info/kept.bin.trashinfo", info(base + "/kept.bin"));
    WriteFile(HomeTrash() + "files/kept.bin", "kept");
    WriteFile(HomeTrash() + "info/other.bin.trashinfo", info("/elsewhere/other.bin"));
    EXPECT_EQ(RemoveOrphanTrashInfo(dir.Path()), 1);
    EXPECT_EQ(Names(HomeTrash() + "info"),
              (std::vector<std::string>{"here.bin.trashinfo", "kept.bin.trashinfo", "other.bin.trashinfo"}));
}

TEST_F(TrashTest, DirectoriesAndLinksGoWhole)
{
    fs::create_directories(dir.File("set/sub"));
    WriteFile(dir.File("set/sub/a.bin"), "a");
    WriteFile(dir.File("target"), "kept");
    fs::create_symlink(dir.File("target"), dir.File("link"));
    ASSERT_EQ(TrashInChild(dir.File("set/")), 0);
    ASSERT_EQ(TrashInChild(dir.File("link")), 0);
    EXPECT_FALSE(Exists(dir.File("set")));
    EXPECT_EQ(ReadFile(HomeTrash() + "files/set/sub/a.bin"), "a");
    EXPECT_TRUE(fs::is_symlink(HomeTrash() + "files/link"));
    EXPECT_EQ(ReadFile(dir.File("target")), "kept") << "a link goes, not what it points to";
}

TEST_F(TrashTest, FailuresLeaveTheItemAndSayWhy)
{
    struct Case {
        const char* what;
        std::string path;
        int error;
    };
    WriteFile(dir.File("stays.bin"), "x");
    // A trash whose info directory is a file cannot take anything.
    fs::create_directories(HomeTrash());
    WriteFile(HomeTrash() + "info", "not a directory");
    const std::vector<Case> cases = {
        {"missing", dir.File("missing.bin"), ENOENT},
        {"no name", dir.File("."), EINVAL},
        {"broken trash", dir.File("stays.bin"), ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TrashInChild(c.path), c.error);
    }
    EXPECT_EQ(ReadFile(dir.File("stays.bin")), "x");
    EXPECT_TRUE(Names(HomeTrash() + "files").empty());
}

// Another file system, mounted for the test (root only): items go to the trash of its top
// directory, named relative to it; a shared ".Trash" counts only with the sticky bit and when it
// is not a link.
struct VolumeTrashTest : TrashTest {
    std::string top = dir.File("volume");
    std::string uid = std::to_string(::getuid());
    bool mounted = false;

    void SetUp() override
    {
        TrashTest::SetUp();
        fs::create_directories(top);
        if (::geteuid() != 0 || ::mount("quillet-test", top.c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "needs root to mount a small file system";
        mounted = true;
        fs::create_directories(top + "/dl/x");
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(top.c_str(), MNT_DETACH);
    }
};

TEST_F(VolumeTrashTest, ItemsGoToTheTrashOfTheirFileSystem)
{
    struct Case {
        const char* what;
        std::vector<std::string> shared; // what ".Trash" is before the item goes
        std::string trash;
    };
    const std::vector<Case> cases = {
        {"no shared trash", {}, top + "/.Trash-" + uid + "/"},
        {"sticky shared trash", {"sticky"}, top + "/.Trash/" + uid + "/"},
        {"shared trash without the sticky bit", {"plain"}, top + "/.Trash-" + uid + "/"},
        {"shared trash that is a link", {"link"}, top + "/.Trash-" + uid + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(top + "/.Trash");
        fs::remove_all(top + "/.Trash-" + uid);
        fs::remove_all(top + "/elsewhere");
        for (const auto& kind : c.shared) {
            if (kind == "link") {
                fs::create_directories(top + "/elsewhere");
                ::chmod((top + "/elsewhere").c_str(), 01777);
                fs::create_directory_symlink(top + "/elsewhere", top + "/.Trash");
            } else {
                fs::create_directories(top + "/.Trash");
                ::chmod((top + "/.Trash").c_str(), kind == "sticky" ? 01777 : 0777);
            }
        }
        WriteFile(top + "/dl/x/movie.par2", c.what);
        ASSERT_EQ(TrashInChild(top + "/dl/x/movie.par2"), 0);
        EXPECT_FALSE(Exists(top + "/dl/x/movie.par2"));
        EXPECT_EQ(ReadFile(c.trash + "files/movie.par2"), c.what);
        EXPECT_EQ(PathLine(InfoOf(c.trash, "movie.par2")), "dl/x/movie.par2");
        EXPECT_TRUE(Names(HomeTrash() + "files").empty()) << "nothing is copied to the home trash";
    }
}

TEST_F(VolumeTrashTest, AReadOnlyFileSystemKeepsItsItems)
{
    WriteFile(top + "/dl/x/movie.par2", "stays");
    ASSERT_EQ(::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(TrashInChild(top + "/dl/x/movie.par2"), EROFS);
    EXPECT_EQ(ReadFile(top + "/dl/x/movie.par2"), "stays");
}

} // namespace
} // namespace quillet::test
