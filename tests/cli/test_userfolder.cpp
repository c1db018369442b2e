// SPDX-License-Identifier: GPL-3.0-or-later
// The download folder belongs to the user: sets of the same name in two folders (or differing in
// case) are two sets, a download that arrives again under a finished set's name is a new set, and
// nothing reached through a symbolic link is ever entered, changed or removed.
#include "checksum/crc32.h"
#include "platform/trash.h"
#include "support/archivewriter.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProgramRun Quillet(const TempDir& work, const std::string& args)
{
    return RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' timeout 60 "
                      + QUILLET_BINARY + " " + args + " 2>&1 </dev/null");
}

std::unique_ptr<BackgroundProgram> Watch(const TempDir& work, const std::string& monitor)
{
    return std::make_unique<BackgroundProgram>("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf")
                                                   + "' exec " + QUILLET_BINARY + " --headless --watch -m " + monitor,
                                               work.File("output.txt"));
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Waits until `what` was said `times` times; false when the program ended or time ran out first.
bool WaitForCount(BackgroundProgram& program, const std::string& what, int times, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Count(program.Output(), what) >= times)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A checksum list of `files` (name, content) in `dir`; `disk` gives what is written instead (an
// empty text: nothing, the name is left as it is).
void WriteSfvSet(const std::string& dir, const std::string& list, const std::map<std::string, std::string>& files,
                 const std::map<std::string, std::string>& disk = {})
{
    fs::create_directories(dir);
    std::string text;
    for (const auto& [name, content] : files) {
        char line[256];
        std::snprintf(line, sizeof line, "%s %08X\r\n", name.c_str(), Crc32(content.data(), content.size()));
        text += line;
        const auto over = disk.find(name);
        if (over == disk.end())
            WriteFile(dir + "/" + name, content);
        else if (!over->second.empty())
            WriteFile(dir + "/" + name, over->second);
    }
    WriteFile(dir + "/" + list, text);
}

TEST(UserFolder, SetsOfOneNameInTwoFoldersOrTwoCasesAreAllChecked)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    WriteSfvSet(monitor + "/a", "check.sfv", {{"a.bin", "alpha"}});
    WriteSfvSet(monitor + "/b", "check.sfv", {{"b.bin", "beta"}}, {{"b.bin", "beta!"}});
    WriteSfvSet(monitor + "/c", "check.sfv", {{"c.bin", "gamma"}}, {{"c.bin", "gamma!"}});
    WriteSfvSet(monitor, "Movie.sfv", {{"m1.bin", "one"}});
    WriteSfvSet(monitor, "movie.sfv", {{"m2.bin", "two"}}, {{"m2.bin", "two!"}});

    for (int pass = 0; pass < 2; ++pass) {
        const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(Count(run.output, "check.sfv done: Failed Verification"), 2) << run.output;
        EXPECT_EQ(Count(run.output, "movie.sfv done: Failed Verification"), 1) << run.output;
        EXPECT_EQ(Count(run.output, "check.sfv done: "), 3) << run.output;
        EXPECT_EQ(Count(run.output, "ovie.sfv done: "), 2) << run.output;
    }
    EXPECT_TRUE(Exists(monitor + "/a/check.qlt"));
    EXPECT_FALSE(Exists(monitor + "/b/check.qlt"));
    EXPECT_TRUE(Exists(monitor + "/Movie.qlt"));
    EXPECT_FALSE(Exists(monitor + "/movie.qlt"));
}

TEST(UserFolder, WatchModeProcessesAnArchiveOfANameAlreadyDoneInAnotherFolder)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor + "/first");
    WriteFile(work.File("q.conf"), "[General]\nRestartDelay=3600\nWatchSettleSeconds=1\nUseRecycleBin=false\n");
    WriteFile(monitor + "/first/arc.zip", BuildArchive({{"one.txt", "first"}}));
    auto program = Watch(work, monitor);
    ASSERT_TRUE(WaitForCount(*program, "arc.zip done: Done", 1, 60s)) << program->Output();
    ASSERT_TRUE(program->WaitForOutput("Restarting in 3599 second(s)", 60s)) << program->Output();

    fs::create_directories(monitor + "/second");
    WriteFile(monitor + "/second/arc.zip.tmp", BuildArchive({{"two.txt", "second"}}));
    fs::rename(monitor + "/second/arc.zip.tmp", monitor + "/second/arc.zip");
    EXPECT_TRUE(WaitForCount(*program, "arc.zip done: Done", 2, 60s)) << program->Output();
    program->Signal(SIGTERM);
    program->Wait(30s);
    EXPECT_EQ(ReadFile(monitor + "/first/one.txt"), "first");
    EXPECT_EQ(ReadFile(monitor + "/second/two.txt"), "second");
    EXPECT_FALSE(Exists(monitor + "/second/arc.zip"));
}

// Everything below `root` as it is: for each path its inode, kind, size, modification time and
// bytes (a link's target), links not followed.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        std::string what = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " "
                           + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "."
                           + std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISREG(st.st_mode))
            what += ReadFile(entry.path().string());
        else if (S_ISLNK(st.st_mode))
            what += fs::read_symlink(entry.path()).string();
        entries[entry.path().string().substr(root.size())] = what;
    }
    return entries;
}

// A user's folder outside the monitor directory, full of sets, reached through links inside it:
// a link to the folder, to a set's file, and a list naming a file through the folder link.
TEST(UserFolder, NothingReachedThroughALinkIsEnteredChangedOrRemoved)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    const std::string outside = work.File("project");
    WriteFile(work.File("q.conf"), "[General]\nDeleteDirsWhenDone=true\nUseRecycleBin=false\nNonRarDir="
                                       + work.File("done") + "/%s\n");
    WriteSfvSet(outside, "tools.sfv", {{"tools.zip", BuildArchive({{"tool.txt", "tool"}})}});
    WriteFile(outside + "/other.zip", BuildArchive({{"other.txt", "other"}}));
    WriteSfvSet(outside + "/deep/er", "er.sfv", {{"er.bin", "er"}});
    fs::create_directories(outside + "/empty");
    fs::create_directories(monitor + "/a");
    fs::create_directories(monitor + "/b");
    fs::create_symlink(outside, monitor + "/a/projlink");
    fs::create_symlink(outside + "/other.zip", monitor + "/b/linked.zip");
    fs::create_symlink("/", monitor + "/root");
    fs::create_directories(monitor + "/c");
    fs::create_symlink(outside + "/deep/er/er.bin", monitor + "/c/linked.bin");
    WriteSfvSet(monitor + "/c", "through.sfv", {{"mine.bin", "mine"}, {"linked.bin", "er"}}, {{"linked.bin", ""}});
    const auto before = Snapshot(outside);

    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(Snapshot(outside), before) << run.output;
    EXPECT_EQ(Count(run.output, "tools.sfv"), 0) << run.output;
    EXPECT_EQ(Count(run.output, "er.sfv"), 0) << run.output;
    EXPECT_EQ(Count(run.output, "linked.zip"), 0) << "a link to an archive is no set\n" << run.output;
    EXPECT_TRUE(fs::is_symlink(monitor + "/a/projlink"));
    EXPECT_TRUE(fs::is_symlink(monitor + "/b/linked.zip"));
    EXPECT_TRUE(fs::is_symlink(monitor + "/c/linked.bin")) << "a link in a set is neither moved nor deleted";
    EXPECT_NE(run.output.find("through.sfv done: "), std::string::npos) << run.output;
}

// A complete split archive beside an unrelated next piece, and complete RAR 5.0 and 4.x volume sets
// whose last volume says nothing follows beside an unrelated next volume: the sets are extracted, and
// only the pieces the archive needed go.
TEST(UserFolder, OnlyThePiecesAnArchiveNeededAreConsumed)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\n");
    const std::vector<ArchiveFile> files = {{"movie.mkv", TestBytes(3000, 1)}};
    const struct {
        const char* folder;
        const char* name;
        ArchiveFormat format;
    } splits[] = {{"s7z", "movie.7z", ArchiveFormat::SevenZip}, {"szip", "movie.zip", ArchiveFormat::Zip},
                  {"star", "movie.tar", ArchiveFormat::Tar}};
    for (const auto& split : splits) {
        const std::string dir = monitor + "/" + split.folder + "/";
        fs::create_directories(dir);
        const std::string bytes = BuildArchive(files, split.format);
        WritePieces(dir, split.name, bytes, bytes.size() / 3 + 1);
        WriteFile(dir + split.name + ".004", "not of this archive");
    }
    RarOptions parts;
    parts.dataPerVolume = 1100;
    const std::string rarDir = monitor + "/rar/";
    fs::create_directories(rarDir);
    const auto volumes = WriteRar(rarDir, "show", {{"show.mkv", TestBytes(3000, 2)}}, parts);
    ASSERT_EQ(volumes.size(), 3u);
    WriteFile(rarDir + "show.part4.rar", BuildRar("other", {{"other.bin", TestBytes(500, 3)}}).front().bytes);
    RarOptions old4 = parts;
    old4.format = RarFormat::Rar4;
    const std::string rar4Dir = monitor + "/rar4/";
    fs::create_directories(rar4Dir);
    ASSERT_EQ(WriteRar(rar4Dir, "tape", {{"tape.bin", TestBytes(3000, 4)}}, old4).size(), 3u);
    WriteFile(rar4Dir + "tape.part4.rar", BuildRar("other", {{"other.bin", TestBytes(500, 3)}}, old4).front().bytes);

    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    for (const auto& split : splits) {
        const std::string dir = monitor + "/" + split.folder + "/";
        EXPECT_EQ(ReadFile(dir + "movie.mkv"), files[0].data) << split.name << "\n" << run.output;
        EXPECT_FALSE(Exists(dir + split.name + ".001")) << split.name;
        EXPECT_FALSE(Exists(dir + split.name + ".003")) << split.name;
        EXPECT_EQ(ReadFile(dir + split.name + ".004"), "not of this archive") << split.name << "\n" << run.output;
    }
    EXPECT_EQ(ReadFile(rarDir + "show.mkv"), TestBytes(3000, 2)) << run.output;
    EXPECT_FALSE(Exists(volumes[0]));
    EXPECT_TRUE(Exists(rarDir + "show.part4.rar")) << run.output;
    EXPECT_EQ(ReadFile(rar4Dir + "tape.bin"), TestBytes(3000, 4)) << run.output;
    EXPECT_FALSE(Exists(rar4Dir + "tape.part1.rar"));
    EXPECT_TRUE(Exists(rar4Dir + "tape.part4.rar")) << run.output;
}

// "...zip" has the base name "..": in "%m/%s" it must not name the monitor directory's parent.
TEST(UserFolder, ANameThatWouldLeaveTheDirectoryIsMadeSafeInTemplates)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor);
    WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\nExtractDir=%m/%s\n");
    WriteFile(monitor + "/...zip", BuildArchive({{"inside.txt", "inside"}}));
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(ReadFile(monitor + "/_/inside.txt"), "inside") << run.output;
    EXPECT_FALSE(Exists(work.File("inside.txt"))) << run.output;
}

// Waits on the inotify descriptor `watch` until an event names `name`; false after `limit`.
bool WaitForEventNaming(int watch, const std::string& name, std::chrono::milliseconds limit)
{
    alignas(inotify_event) char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{watch, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && name == event->name)
                return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// A new download renamed over an archive while the archive is extracted is another file than the
// one read: the pass extracts what it read and leaves the new file. The program is stopped once
// the archive's first file is out; while it stands still the test sees whether the last file is
// still to come and only then renames the new download over the archive.
TEST(UserFolder, AnArchiveReplacedWhileItIsExtractedIsNotDeleted)
{
    for (std::size_t size = 1 << 20;; size *= 4) {
        SCOPED_TRACE(size);
        TempDir work;
        const std::string monitor = work.File("dl");
        fs::create_directories(monitor);
        WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\n");
        std::vector<ArchiveFile> files = {{"first.txt", "first"}};
        for (int i = 1; i <= 4; ++i)
            files.push_back({"part" + std::to_string(i) + ".bin", std::string(size, static_cast<char>('0' + i))});
        WriteFile(monitor + "/big.zip", BuildArchive(files));
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, monitor.c_str(), IN_MOVED_TO), 0);

        BackgroundProgram program("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' exec " +
                                      QUILLET_BINARY + " --headless --once -m " + monitor,
                                  work.File("output.txt"));
        const bool firstOut = WaitForEventNaming(watch, "first.txt", 60s);
        ::close(watch);
        ASSERT_TRUE(firstOut) << program.Output();
        program.Signal(SIGSTOP);
        const bool midway = !Exists(monitor + "/part4.bin");
        if (midway) {
            WriteFile(monitor + "/new.tmp", "a new download");
            fs::rename(monitor + "/new.tmp", monitor + "/big.zip");
        }
        program.Signal(SIGCONT);
        const ProgramRun run = program.Wait(60s);
        // The whole extraction ran before the program stood still: again with more to extract.
        if (!midway && size < (64u << 20))
            continue;
        ASSERT_TRUE(midway) << run.output;
        EXPECT_EQ(ReadFile(monitor + "/big.zip"), "a new download") << run.output;
        EXPECT_NE(run.output.find("Not deleting " + monitor + "/big.zip (changed since it was read)"), std::string::npos)
            << run.output;
        EXPECT_EQ(fs::file_size(monitor + "/part4.bin"), size) << run.output;
        return;
    }
}

// A tar made by GNU tar of a tree with a hard link and relative symbolic links: both are made
// again. A set whose tar holds a link leading out of the extraction directory keeps its tar.
TEST(UserFolder, LinksInsideAnArchiveAreMadeWhenTheyStayInside)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    const std::string tree = work.File("tree");
    fs::create_directories(tree + "/docs");
    fs::create_directories(monitor + "/good");
    fs::create_directories(monitor + "/bad");
    WriteFile(tree + "/docs/readme.txt", "read me");
    fs::create_hard_link(tree + "/docs/readme.txt", tree + "/hard.txt");
    fs::create_symlink("docs/readme.txt", tree + "/soft.txt");
    fs::create_symlink("../docs", tree + "/docs/self");
    WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\n");
    ASSERT_EQ(RunProgram("cd '" + tree + "' && tar -cf '" + monitor + "/good/tree.tar' docs hard.txt soft.txt").status, 0);
    fs::remove(tree + "/docs/self");
    fs::create_symlink("../../../outside.txt", tree + "/docs/escape");
    ASSERT_EQ(RunProgram("cd '" + tree + "' && tar -cf '" + monitor + "/bad/away.tar' docs").status, 0);

    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    const std::string good = monitor + "/good/";
    EXPECT_EQ(ReadFile(good + "docs/readme.txt"), "read me") << run.output;
    EXPECT_EQ(ReadFile(good + "hard.txt"), "read me") << run.output;
    EXPECT_EQ(fs::hard_link_count(good + "hard.txt"), 2u) << run.output;
    EXPECT_EQ(fs::read_symlink(good + "soft.txt"), "docs/readme.txt") << run.output;
    EXPECT_EQ(fs::read_symlink(good + "docs/self"), "../docs") << run.output;
    EXPECT_FALSE(Exists(good + "tree.tar")) << run.output;

    const std::string bad = monitor + "/bad/";
    EXPECT_FALSE(fs::is_symlink(bad + "docs/escape")) << run.output;
    EXPECT_TRUE(Exists(bad + "away.tar")) << "a refused entry keeps the archive\n" << run.output;
    EXPECT_NE(run.output.find("away.tar: Not extracted (link leading out of the extraction directory): "
                              "docs/escape"),
              std::string::npos)
        << run.output;
}

// Killed (SIGKILL) after each step of the changes of several steps (renaming signature-only
// volumes, deleting the pieces of a split 7z and of a RAR set after extraction), then run again:
// the next pass finishes every set, leaves no piece and no journal, and ends well.
TEST(UserFolder, EveryStepOfAChangeCanBeKilledAndTheNextPassFinishes)
{
    const std::string movie = TestBytes(3000, 5);
    const std::string clip = TestBytes(2600, 6);
    int completedAt = 0;
    for (int kill = 1; kill <= 20 && completedAt == 0; ++kill) {
        SCOPED_TRACE("killed after step " + std::to_string(kill));
        TempDir work;
        const std::string monitor = work.File("dl");
        fs::create_directories(monitor + "/split");
        fs::create_directories(monitor + "/random");
        WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\n");
        const std::string bytes = BuildArchive({{"movie.mkv", movie}}, ArchiveFormat::SevenZip);
        WritePieces(monitor + "/split/", "movie.7z", bytes, bytes.size() / 3 + 1);
        RarOptions parts;
        parts.dataPerVolume = 1000;
        const auto volumes = BuildRar("x", {{"clip.mkv", clip}}, parts);
        ASSERT_EQ(volumes.size(), 3u);
        for (std::size_t i = 0; i < volumes.size(); ++i)
            WriteFile(monitor + "/random/q" + std::to_string(3 - i), volumes[i].bytes);

        const ProgramRun killed =
            RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf")
                       + "' QUILLET_TEST_KILL_AFTER_STEPS=" + std::to_string(kill) + " timeout 60 " + QUILLET_BINARY
                       + " --headless --once -m " + monitor + " 2>&1 </dev/null");
        if (killed.status != 128 + 9) {
            EXPECT_EQ(killed.status, 0) << killed.output;
            completedAt = kill;
        } else {
            const ProgramRun again = Quillet(work, "--headless --once -m " + monitor);
            EXPECT_EQ(again.status, 0) << killed.output << "\n---\n" << again.output;
            EXPECT_EQ(Count(again.output, "Missing"), 0) << again.output;
        }
        EXPECT_EQ(ReadFile(monitor + "/split/movie.mkv"), movie);
        EXPECT_EQ(ReadFile(monitor + "/random/clip.mkv"), clip);
        std::set<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(monitor))
            if (!entry.is_directory())
                left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"movie.mkv", "clip.mkv"}));
    }
    EXPECT_GT(completedAt, 4) << "the pass has several steps";
}

// Killed right after a nested archive was extracted, before the outer set's deletions: the outer
// archive, the inner one and its content lie side by side. The next pass finds two sets; the outer
// one takes the inner archive as already there and leaves it to its own row, which finishes it.
TEST(UserFolder, ANestedArchiveLeftBesideItsOuterOneIsFinishedByItsOwnRow)
{
    const std::string data = TestBytes(2000, 9);
    const std::string inner = BuildArchive({{"data.bin", data}});
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor);
    WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\n");
    WriteFile(monitor + "/outer.zip", BuildArchive({{"inner.zip", inner}}));
    WriteFile(monitor + "/inner.zip", inner);
    WriteFile(monitor + "/data.bin", data);
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Count(run.output, "Missing"), 0) << run.output;
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(monitor))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, std::set<std::string>{"data.bin"}) << run.output;
        EXPECT_EQ(ReadFile(monitor + "/data.bin"), data);
    }
}

// A pass killed between a trash info file and its move, whose item the user then deleted: the next
// pass removes that info file; an info file of an item still in place stays.
TEST(UserFolder, ATrashInfoFileWhoseItemIsGoneIsRemovedByTheNextPass)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor);
    WriteFile(monitor + "/kept.bin", "kept");
    WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=true\n");
    const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/";
    fs::create_directories(trash + "files");
    fs::create_directories(trash + "info");
    const std::string base = EncodeTrashPath(fs::canonical(monitor).string());
    for (const char* name : {"gone.rar", "kept.bin"})
        WriteFile(trash + "info/" + name + ".trashinfo",
                  "[Trash Info]\nPath=" + base + "/" + name + "\nDeletionDate=2027-01-01T00:00:00\n");
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(Exists(trash + "info/gone.rar.trashinfo")) << run.output;
    EXPECT_TRUE(Exists(trash + "info/kept.bin.trashinfo")) << run.output;
    fs::remove(trash + "info/kept.bin.trashinfo");
}

// With "DeleteDirsWhenDone", a deletion killed half way and finished by the next pass removes the
// folder it empties, as the whole deletion would have.
TEST(UserFolder, AnInterruptedDeletionFinishedLaterRemovesTheFolderItEmpties)
{
    const std::string movie = TestBytes(3000, 8);
    const std::string bytes = BuildArchive({{"movie.mkv", movie}}, ArchiveFormat::SevenZip);
    int completedAt = 0;
    for (int kill = 1; kill <= 12 && completedAt == 0; ++kill) {
        SCOPED_TRACE("killed after step " + std::to_string(kill));
        TempDir work;
        const std::string monitor = work.File("dl");
        fs::create_directories(monitor + "/split");
        WriteFile(work.File("q.conf"),
                  "[General]\nUseRecycleBin=false\nDeleteDirsWhenDone=true\nExtractDir=%m/out\n");
        WritePieces(monitor + "/split/", "movie.7z", bytes, bytes.size() / 3 + 1);
        const ProgramRun killed =
            RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf")
                       + "' QUILLET_TEST_KILL_AFTER_STEPS=" + std::to_string(kill) + " timeout 60 " + QUILLET_BINARY
                       + " --headless --once -m " + monitor + " 2>&1 </dev/null");
        std::string output = killed.output;
        if (killed.status != 128 + 9) {
            EXPECT_EQ(killed.status, 0) << killed.output;
            completedAt = kill;
        } else {
            output += "\n---\n" + Quillet(work, "--headless --once -m " + monitor).output;
        }
        EXPECT_EQ(ReadFile(monitor + "/out/movie.mkv"), movie) << output;
        EXPECT_FALSE(fs::exists(monitor + "/split")) << output;
    }
    EXPECT_GT(completedAt, 2) << "the deletion has several steps";
}

// Killed after each write, and after each step of a deletion, of a pass over an archive holding
// another archive, then run again: the next pass ends well, with the inner archive's content and
// no row left "Missing".
TEST(UserFolder, ANestedArchiveKilledAtAnyPointIsFinishedByTheNextPass)
{
    const std::string data = TestBytes(2000, 7);
    const std::string inner = BuildArchive({{"data.bin", data}});
    for (const char* seam : {"QUILLET_TEST_KILL_AFTER_WRITES", "QUILLET_TEST_KILL_AFTER_STEPS"}) {
        int completedAt = 0;
        for (int kill = 1; kill <= 12 && completedAt == 0; ++kill) {
            SCOPED_TRACE(std::string(seam) + "=" + std::to_string(kill));
            TempDir work;
            const std::string monitor = work.File("dl");
            fs::create_directories(monitor);
            WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\n");
            WriteFile(monitor + "/outer.zip", BuildArchive({{"inner.zip", inner}}));
            const ProgramRun killed =
                RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' " + seam + "="
                           + std::to_string(kill) + " timeout 60 " + QUILLET_BINARY + " --headless --once -m "
                           + monitor + " 2>&1 </dev/null");
            if (killed.status != 128 + 9) {
                EXPECT_EQ(killed.status, 0) << killed.output;
                completedAt = kill;
            } else {
                const ProgramRun again = Quillet(work, "--headless --once -m " + monitor);
                EXPECT_EQ(again.status, 0) << killed.output << "\n---\n" << again.output;
                EXPECT_EQ(Count(again.output, "Missing"), 0) << again.output;
            }
            EXPECT_EQ(ReadFile(monitor + "/data.bin"), data);
        }
        EXPECT_GT(completedAt, 1) << seam;
    }
}

// A comic book (a RAR inside) and an e-book are the user's files as they are: not renamed after
// their bytes, not extracted, not deleted. A randomly named archive beside them still is.
TEST(UserFolder, ComicBooksAndDocumentsAreNotArchiveSets)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    fs::create_directories(monitor);
    WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\n");
    const std::string comic = BuildRar("x", {{"page1.jpg", TestBytes(900, 8)}}).front().bytes;
    WriteFile(monitor + "/issue1.cbr", comic);
    WriteFile(monitor + "/novel.epub", comic);
    WriteFile(monitor + "/f3a9c2e1", BuildRar("y", {{"clip.bin", TestBytes(700, 9)}}).front().bytes);
    const ProgramRun run = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_EQ(ReadFile(monitor + "/issue1.cbr"), comic) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/novel.epub"), comic) << run.output;
    EXPECT_FALSE(Exists(monitor + "/page1.jpg")) << run.output;
    EXPECT_EQ(ReadFile(monitor + "/clip.bin"), TestBytes(700, 9)) << run.output;
}

// Pass 1 finishes rel.sfv with rel.zip and deletes both; a later, different rel.zip is a new set
// that is extracted, not deleted unread; then a rel.zip of a name that a finished archive row
// had is processed again too.
TEST(UserFolder, WatchModeProcessesADownloadThatArrivesAgainUnderAFinishedName)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    WriteFile(work.File("q.conf"), "[General]\nRestartDelay=3600\nWatchSettleSeconds=1\nUseRecycleBin=false\n");
    WriteSfvSet(monitor, "rel.sfv", {{"rel.zip", BuildArchive({{"old.txt", "old"}})}});
    auto program = Watch(work, monitor);
    ASSERT_TRUE(WaitForCount(*program, "rel.sfv done: Done", 1, 60s)) << program->Output();
    ASSERT_TRUE(program->WaitForOutput("Restarting in 3599 second(s)", 60s)) << program->Output();
    ASSERT_FALSE(Exists(monitor + "/rel.zip"));
    ASSERT_EQ(ReadFile(monitor + "/old.txt"), "old");

    WriteFile(work.File("rel.zip"), BuildArchive({{"new.txt", "new"}}));
    fs::rename(work.File("rel.zip"), monitor + "/rel.zip");
    ASSERT_TRUE(WaitForCount(*program, "rel.zip done: Done", 1, 60s)) << program->Output();
    EXPECT_EQ(ReadFile(monitor + "/new.txt"), "new");

    WriteFile(work.File("rel.zip"), BuildArchive({{"third.txt", "third"}}));
    fs::rename(work.File("rel.zip"), monitor + "/rel.zip");
    EXPECT_TRUE(WaitForCount(*program, "rel.zip done: Done", 2, 60s)) << program->Output();
    program->Signal(SIGTERM);
    const ProgramRun end = program->Wait(30s);
    EXPECT_EQ(ReadFile(monitor + "/third.txt"), "third");
    EXPECT_EQ(Count(end.output, "Can't find list item"), 0) << end.output;
}

} // namespace
} // namespace quillet::test
