// SPDX-License-Identifier: GPL-3.0-or-later
// Moving and deleting a set's files: destination naming, the detail lines, the empty-directory walk
// below the monitor directory, and moves that never replace what is already there.
#include "worker/setfiles.h"

#include "app/messages.h"
#include "app/reports.h"
#include "app/settingsstore.h"
#include "platform/paths.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Replaces every "{T}" with the test's root directory (which ends with a separator).
std::string At(const std::string& root, std::string text)
{
    // The search resumes behind the inserted root, so a root that itself held "{T}" would not be
    // expanded again and the loop ends. As the root brings its own separator, "{T}dl" with root
    // "/tmp/q/" becomes "/tmp/q/dl", while "{T}/out" comes out with a doubled one.
    for (auto at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at + root.size()))
        text.replace(at, 3, root);
    return text;
}

// List form for whole tables of expected lines or paths. Order is kept, since callers compare the
// result element by element with what was reported.
std::vector<std::string> At(const std::string& root, const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const auto& text : texts)
        out.push_back(At(root, text));
    return out;
}

// Entries ending with a separator are directories, everything else a small file.
void Lay(const std::string& root, const std::vector<std::string>& entries)
{
    for (const auto& entry : entries) {
        const std::string path = At(root, entry);
        if (path.ends_with('/')) {
            fs::create_directories(path);
        } else {
            // Parents are made on the way, so an entry such as "{T}dl/a/b/movie.par2" needs no
            // directory entries before it.
            fs::create_directories(fs::path(path).parent_path());
            // The content names the entry as it was passed, with "{T}" unexpanded. After a move a
            // test can thus tell whose bytes lie at the destination, for example "data of
            // {T}dl/x/movie.avi" in "{T}out/movie (1).avi".
            WriteFile(path, "data of " + entry);
        }
    }
}

// XDG_DATA_HOME must be set before the tests run: getenv returns null otherwise, and a string
// cannot be built from that.
std::string TrashDir()
{
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/";
}

// Builds the line that announces a new directory, to be compared byte for byte. The name is padded
// on the right to 56 columns, so a short one gives 12 + 56 = 68 characters; a longer one is not
// cut to the column, only by the buffer at 4199 characters in all.
std::string CreatingLine(const std::string& dir)
{
    char line[4200];
    std::snprintf(line, sizeof line, "Creating    %-56s", dir.c_str());
    return line;
}

// Gives each test a directory tree, a settings file outside that tree, and a queue that takes the
// place of the main window. Tests lay out files, call a SetFiles made by Files(), then compare the
// lines collected by Details() and what is left on disk.
struct SetFilesTest : ::testing::Test {
    TempDir root;
    TempDir config;
    // Initialised from config, so it has to stay declared after it: members are constructed in the
    // order of their declaration.
    SettingsStore settings{config.File("Quillet.conf")};
    MessageQueue window;
    // Counts the runs of the callback that Files() hands over. Tests that look at it after several
    // operations set it back to 0 first.
    int releases = 0;

    void SetUp() override
    {
        // From here on reports posted to the main window land in the fixture's queue, where
        // Details() finds them.
        SetMainWindow(&window);
        // The common starting point is permanent deletion, no removal of directories and no target
        // for other files; a test switches on just what it is about.
        settings.SetUseRecycleBin(false);
        settings.SetDeleteDirsWhenDone(false);
        settings.SetEmptyDirsUseRecycleBin(false);
        settings.SetNonRarDir("");
    }
    // The queue is a member and dies with the fixture, so the global pointer to it must be cleared
    // before that.
    void TearDown() override { SetMainWindow(nullptr); }

    std::string T(const std::string& text) const { return At(root.Path(), text); }
    // The root without its final separator. Other tests pass T("{T}") with the separator, so both
    // spellings of a monitor directory are exercised.
    std::string Monitor() const { return WithoutTrailingSeparator(root.Path()); }

    // Makes a fresh object for each operation, with "movie.par2" as the key that Details() expects
    // back. The callback captures the fixture, so the object must not outlive the test; the tests
    // use it as a temporary.
    SetFiles Files(const std::string& monitorDir, const std::string& relativeDir = "x")
    {
        return SetFiles("movie.par2", relativeDir, monitorDir, settings, [this] { ++releases; });
    }

    // Empties the queue and returns the detail texts in the order they were posted. A second call
    // therefore sees only what came later, which lets one test check several operations in turn.
    std::vector<std::string> Details()
    {
        std::vector<std::string> lines;
        while (auto message = window.TryTake()) {
            // Messages of other kinds are taken off the queue and dropped, so they cannot turn up
            // in a later comparison.
            if (message->id != MessageId::ParAddDetails)
                continue;
            const auto& report = std::get<KeyTextReport>(message->payload);
            EXPECT_EQ(report.key, "movie.par2");
            lines.push_back(report.text);
        }
        return lines;
    }
};

// Only the last component of the path counts, and blanks, tabs and carriage returns around either
// argument are trimmed. An empty directory still gets its separator, so the result is "/movie.avi"
// and not a relative name.
TEST(TargetPath, JoinsTheFileNameToTheDirectory)
{
    const struct {
        const char* dir;
        const char* path;
        const char* expected;
    } cases[] = {
        {"/out", "/dl/x/movie.avi", "/out/movie.avi"},
        {"/out/", "/dl/x/movie.avi", "/out/movie.avi"},
        {" \t/out\r ", "\t/dl/movie.avi \r", "/out/movie.avi"},
        {"/out", "movie.avi", "/out/movie.avi"},
        {"", "/dl/movie.avi", "/movie.avi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TargetPath(c.dir, c.path), c.expected) << c.dir << " + " << c.path;
}

// The number goes before the extension, or at the end where there is none, and counts up to the
// first free one: with "movie.avi" and "movie (1).avi" taken, the answer is "movie (2).avi". The
// result carries the full target together with its name and directory, which must agree with each
// other.
TEST(UniqueTarget, NumbersOnlyWhatCollidesWithAFile)
{
    TempDir root;
    const std::string t = root.Path();
    Lay(t, {"{T}out/movie.avi", "{T}out/movie (1).avi", "{T}out/README", "{T}out/dir.d/", "{T}file"});
    const struct {
        const char* path;
        const char* target;
        const char* name;
        const char* dir;
    } cases[] = {
        {"{T}out/movie.avi", "{T}out/movie (2).avi", "movie (2).avi", "{T}out"},
        {"{T}out/new.avi", "{T}out/new.avi", "new.avi", "{T}out"},
        {"{T}out/README", "{T}out/README (1)", "README (1)", "{T}out"},
        {"{T}out/dir.d", "{T}out/dir.d", "dir.d", "{T}out"},              // a directory is no collision
        {"{T}/out//movie.avi", "{T}out/movie (2).avi", "movie (2).avi", "{T}out"}, // doubled separators
        {"{T}out./sub/a.txt", "{T}out/sub/a.txt", "a.txt", "{T}out/sub"},  // trailing dot dropped
        {"{T}out \t./a.txt", "{T}out/a.txt", "a.txt", "{T}out"},           // trailing blanks too
        {"{T}file/a.txt", "{T}file (1)/a.txt", "a.txt", "{T}file (1)"},    // a file where a directory goes
        {"{T}out/../out/movie.avi", "{T}out/../out/movie (2).avi", "movie (2).avi", "{T}out/../out"},
        {"//srv/share/a.txt", "//srv/share/a.txt", "a.txt", "//srv/share"},
    };
    for (const auto& c : cases) {
        const UniqueTargetResult result = UniqueTarget(At(t, c.path));
        EXPECT_EQ(result.target, At(t, c.target)) << c.path;
        // The name is compared without At(), because it is a bare file name with no "{T}" in it.
        EXPECT_EQ(result.name, c.name) << c.path;
        EXPECT_EQ(result.dir, At(t, c.dir)) << c.path;
    }
}

// Directories alone do not count, at whatever depth: "nested" holds a/b and c and is still without
// files, while one file three levels down in "deep" is enough for false. A directory that does not
// exist has no files either.
TEST(HasNoFiles, LooksThroughEverySubdirectory)
{
    TempDir root;
    const std::string t = root.Path();
    Lay(t, {"{T}empty/", "{T}nested/a/b/", "{T}nested/c/", "{T}deep/a/b/f.txt", "{T}flat/f.txt", "{T}linked/"});
    fs::create_directory_symlink(t + "deep", t + "linked/to-deep");
    const struct {
        const char* dir;
        bool expected;
    } cases[] = {
        {"{T}empty", true}, {"{T}nested", true},  {"{T}deep", false},
        {"{T}flat", false}, {"{T}missing", true}, {"{T}linked", false}, // a link is not followed
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasNoFiles(At(t, c.dir)), c.expected) << c.dir;
}

TEST_F(SetFilesTest, CreatePathReportsEachDirectoryItMade)
{
    Lay(root.Path(), {"{T}a/"});
    Files(T("{T}")).CreatePath(T("{T}a/b/c/d"));
    EXPECT_TRUE(fs::is_directory(T("{T}a/b/c/d")));
    // "a" was there and goes unmentioned. "b" and "c" each give a line and its " Done", but the
    // last component "d" is made without any line, so an expected list is one directory shorter
    // than what appears on disk.
    EXPECT_EQ(Details(), (std::vector<std::string>{CreatingLine(T("{T}a/b")), " Done", CreatingLine(T("{T}a/b/c")), " Done"}));

    // Repeating the call on a complete path is harmless and silent, so callers need not check
    // first whether the directory exists.
    Files(T("{T}")).CreatePath(T("{T}a/b/c/d"));
    EXPECT_TRUE(Details().empty());
}

// Runs the four combinations of trash or permanent deletion with a present or missing file. The
// line saying what is about to happen comes first in each of them, so a failure shows as a second
// line after it.
TEST_F(SetFilesTest, DeleteFileReportsEachWayAndItsFailure)
{
    const struct {
        bool toTrash;
        bool exists;
        std::vector<std::string> lines;
    } cases[] = {
        {true, true, {"Sending file to Recycle Bin: {T}x/trashed-by-test.par2"}},
        {false, true, {"Deleting file: {T}x/trashed-by-test.par2"}},
        {true, false,
         {"Sending file to Recycle Bin: {T}x/trashed-by-test.par2", "Failed to delete file (No such file or directory)"}},
        {false, false,
         {"Deleting file: {T}x/trashed-by-test.par2", "Failed to delete file (No such file or directory)"}},
    };
    const std::string file = T("{T}x/trashed-by-test.par2");
    // With directory removal on, a successful delete also takes the emptied x with it, which the
    // last check of each row relies on.
    settings.SetDeleteDirsWhenDone(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.toTrash ? "trash" : "permanent") + (c.exists ? ", present" : ", missing"));
        // The trash is not part of the test's tree and keeps what the first row put there. Left
        // alone, that file would make the third row, where nothing can be trashed, look as if
        // something had been.
        fs::remove_all(TrashDir());
        // The rows with a present file end with x removed, so it is laid again for the next one.
        // The rows with a missing file need it too, to show that a failed delete does not touch
        // it.
        Lay(root.Path(), {"{T}x/"});
        if (c.exists)
            WriteFile(file, "recovery data");
        settings.SetUseRecycleBin(c.toTrash);
        releases = 0;

        EXPECT_EQ(Files(Monitor()).DeleteFile(file), c.exists);
        // The callback runs exactly once for each delete, also when the file turns out to be
        // missing.
        EXPECT_EQ(releases, 1);
        EXPECT_FALSE(Exists(file));
        EXPECT_EQ(Exists(TrashDir() + "trashed-by-test.par2"), c.toTrash && c.exists);
        auto lines = Details();
        if (c.exists)
            lines.resize(1); // the directory walk follows; its lines are checked below
        EXPECT_EQ(lines, At(root.Path(), c.lines));
        // A failed delete leaves its directory alone; a successful one removes it when left empty.
        EXPECT_EQ(Exists(T("{T}x")), !c.exists);
    }
}

// A folder of the set swapped for a link to the user's folder elsewhere, and a link among the
// set's files: neither the link nor anything reached through it is deleted, trashed or moved.
TEST_F(SetFilesTest, NothingReachedThroughALinkIsDeletedOrMoved)
{
    // y is laid as a real directory, then removed and replaced by the link, which is how a swapped
    // folder looks to code that remembers the old path.
    Lay(root.Path(), {"{T}elsewhere/keep.bin", "{T}x/y/"});
    WriteFile(T("{T}elsewhere/keep.bin"), "the user's");
    fs::remove(T("{T}x/y"));
    fs::create_directory_symlink(T("{T}elsewhere"), T("{T}x/y"));
    fs::create_symlink(T("{T}elsewhere/keep.bin"), T("{T}x/link.bin"));
    // Directory removal is on so that the check of x/y at the end also covers the walk that
    // follows a delete: the link itself must survive, not just the file behind it.
    settings.SetDeleteDirsWhenDone(true);
    for (const bool toTrash : {true, false}) {
        settings.SetUseRecycleBin(toTrash);
        // The first path has the link in the middle and the second has it as the last component.
        // Both must be refused, because checking the file alone would miss the first.
        for (const char* path : {"{T}x/y/keep.bin", "{T}x/link.bin"}) {
            SCOPED_TRACE(std::string(path) + (toTrash ? ", trash" : ", permanent"));
            EXPECT_FALSE(Files(Monitor()).DeleteFile(T(path)));
            // This single line is the whole report: the refusal comes before any "Deleting file"
            // or "Sending file" line.
            EXPECT_EQ(Details(), std::vector<std::string>{"Not deleting " + T(path) + " (symbolic link)"});
            // MoveFileBelow returns 0 or an errno value. ELOOP is the code for a symbolic link met
            // where none may be followed.
            EXPECT_EQ(MoveFileBelow(Monitor(), T(path), T("{T}moved.bin")), ELOOP);
        }
    }
    EXPECT_EQ(ReadFile(T("{T}elsewhere/keep.bin")), "the user's");
    EXPECT_TRUE(fs::is_symlink(T("{T}x/y")));
    EXPECT_TRUE(fs::is_symlink(T("{T}x/link.bin")));
    EXPECT_FALSE(Exists(T("{T}moved.bin")));
}

// A move into a folder below the monitor directory reaches the destination from there too: that
// folder swapped for a link to somewhere outside gets nothing, and the file stays.
TEST_F(SetFilesTest, AMoveIntoAFolderThatIsALinkBelowTheMonitorDirectoryGoesNowhere)
{
    Lay(root.Path(), {"{T}dl/set/a.bin", "{T}outside/"});
    WriteFile(T("{T}dl/set/a.bin"), "set");
    fs::create_directory_symlink(T("{T}outside"), T("{T}dl/done"));
    EXPECT_EQ(MoveFileBelow(T("{T}dl"), T("{T}dl/set/a.bin"), T("{T}dl/done/a.bin")), ELOOP);
    // CreatePath gives no result to check here. That it made nothing behind the link is seen from
    // "outside" being empty afterwards.
    Files(T("{T}dl")).CreatePath(T("{T}dl/done/set/sub"));
    EXPECT_EQ(ReadFile(T("{T}dl/set/a.bin")), "set");
    EXPECT_TRUE(fs::is_empty(T("{T}outside")));
    // The counterpart without a link: the same object setup makes a nested path, so the refusal
    // above is due to the link and not to the missing folders.
    Files(T("{T}dl")).CreatePath(T("{T}dl/real/set"));
    EXPECT_TRUE(fs::is_directory(T("{T}dl/real/set")));
    // Takes the creation lines off the queue; their text is not compared, but their key still is.
    Details();
    // A destination outside the monitor directory is the user's choice, reached as named.
    EXPECT_EQ(MoveFileBelow(T("{T}dl"), T("{T}dl/set/a.bin"), T("{T}outside/a.bin")), 0);
    EXPECT_EQ(ReadFile(T("{T}outside/a.bin")), "set");
}

// Each row lays out its own tree, deletes one file and then checks the report, the result and the
// tree. Removal starts at the file's directory and climbs as long as directories empty out. It
// stops below the monitor directory, which itself stays even when empty, and does not start for a
// file outside it.
TEST_F(SetFilesTest, EmptyDirectoriesAreRemovedOnlyBelowTheMonitorDirectory)
{
    const struct {
        const char* what;
        // Compared with the file's path without regard to case: "{T}DL" still covers "{T}dl/x",
        // and x is removed.
        const char* monitor;
        std::vector<std::string> layout;
        const char* file;
        bool emptyDirsToTrash;
        // What DeleteFile returns covers the directories as well. In the row where x still holds
        // the empty y, the file is deleted without complaint, yet the result is false because x
        // could not be removed.
        bool result;
        std::vector<std::string> lines; // after the "Deleting file: " line
        // Naming the topmost removed directory is enough, since nothing below it can remain.
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    } cases[] = {
        {"set below the monitor directory", "{T}dl", {"{T}dl/x/movie.par2"}, "{T}dl/x/movie.par2", false, true,
         {"Deleting directory: {T}dl/x"}, {"{T}dl/x"}, {"{T}dl"}},
        {"set directly in the monitor directory", "{T}dl", {"{T}dl/movie.par2"}, "{T}dl/movie.par2", false, true,
         {}, {}, {"{T}dl"}},
        {"monitor directory in other case", "{T}DL", {"{T}dl/x/movie.par2"}, "{T}dl/x/movie.par2", false, true,
         {"Deleting directory: {T}dl/x"}, {"{T}dl/x"}, {"{T}dl"}},
        {"climbs while directories empty out", "{T}dl", {"{T}dl/a/b/movie.par2"}, "{T}dl/a/b/movie.par2", false, true,
         {"Deleting directory: {T}dl/a/b", "Deleting directory: {T}dl/a"}, {"{T}dl/a"}, {"{T}dl"}},
        {"stops removing at a directory that is not empty", "{T}dl", {"{T}dl/a/b/c/movie.par2", "{T}dl/a/keep.nfo"},
         "{T}dl/a/b/c/movie.par2", false, true,
         {"Deleting directory: {T}dl/a/b/c", "Deleting directory: {T}dl/a/b"}, {"{T}dl/a/b"}, {"{T}dl/a/keep.nfo"}},
        {"empty subdirectory, removal fails", "{T}dl", {"{T}dl/x/movie.par2", "{T}dl/x/y/"}, "{T}dl/x/movie.par2",
         false, false, {"Deleting directory: {T}dl/x", "Deleting directory failed (Directory not empty)"}, {},
         {"{T}dl/x/y"}},
        {"empty subdirectory goes to the trash with its parent", "{T}dl", {"{T}dl/x/movie.par2", "{T}dl/x/y/"},
         "{T}dl/x/movie.par2", true, true, {"Sending directory to Recycle Bin: {T}dl/x"}, {"{T}dl/x"}, {"{T}dl"}},
        {"outside the monitor directory", "{T}dl", {"{T}other/x/movie.par2", "{T}dl/"}, "{T}other/x/movie.par2", false,
         true, {}, {}, {"{T}other/x"}},
    };
    settings.SetDeleteDirsWhenDone(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A tree of its own for each row, so that leftovers such as a kept directory cannot keep a
        // later row's directory from emptying out.
        TempDir dir;
        const std::string t = dir.Path();
        Lay(t, c.layout);
        settings.SetEmptyDirsUseRecycleBin(c.emptyDirsToTrash);

        // Built without the release callback, which may be left out.
        SetFiles files("movie.par2", "x", At(t, c.monitor), settings);
        EXPECT_EQ(files.DeleteFile(At(t, c.file)), c.result);

        auto expected = At(t, c.lines);
        // The fixture leaves the recycle bin off for files, so this line is the same even in the
        // row that sends the directory to the trash: the two settings are independent.
        expected.insert(expected.begin(), "Deleting file: " + At(t, c.file));
        EXPECT_EQ(Details(), expected);
        for (const auto& path : c.gone)
            EXPECT_FALSE(Exists(At(t, path))) << path;
        for (const auto& path : c.kept)
            EXPECT_TRUE(Exists(At(t, path))) << path;
    }
}

// A missing entry gives neither a line nor a failure here, whereas DeleteFile called directly on a
// missing file reports both the attempt and the error. The entries after it are still deleted.
TEST_F(SetFilesTest, DeleteListedFilesPassesOverMissingEntries)
{
    Lay(root.Path(), {"{T}a.sfv", "{T}a.nfo"});
    Files(T("{T}")).DeleteListedFiles({T("{T}a.sfv"), T("{T}gone.txt"), T("{T}a.nfo")});
    EXPECT_EQ(Details(), At(root.Path(), std::vector<std::string>{"Deleting file: {T}a.sfv", "Deleting file: {T}a.nfo"}));
    EXPECT_FALSE(Exists(T("{T}a.sfv")));
    EXPECT_FALSE(Exists(T("{T}a.nfo")));
}

TEST_F(SetFilesTest, MoveFilesToMovesAllOrNothing)
{
    const struct {
        const char* what;
        std::vector<std::string> layout;
        bool result;
        // A leading "@" stands for a created directory and is expanded below into its two lines.
        // The last component, here "movie", is made without lines and so is not listed.
        std::vector<std::string> lines;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    } cases[] = {
        {"every file present",
         {"{T}dl/x/a.bin", "{T}dl/x/b.bin", "{T}dl/x/movie.qlt"},
         true,
         {"Moving files to {T}nonrar/x/movie", "@{T}nonrar", "@{T}nonrar/x", "Moving file {T}dl/x/a.bin",
          "Moving file {T}dl/x/b.bin", "Deleting file: {T}dl/x/movie.qlt"},
         {"{T}dl/x/a.bin", "{T}dl/x/b.bin", "{T}dl/x/movie.qlt"},
         {"{T}nonrar/x/movie/a.bin", "{T}nonrar/x/movie/b.bin"}},
        {"one file missing",
         {"{T}dl/x/a.bin", "{T}dl/x/movie.qlt"},
         false,
         {"Moving files to {T}nonrar/x/movie", "Deleting file: {T}dl/x/movie.qlt"},
         {"{T}nonrar", "{T}dl/x/movie.qlt"},
         {"{T}dl/x/a.bin"}},
        {"a file already at the destination",
         {"{T}dl/x/a.bin", "{T}dl/x/b.bin", "{T}nonrar/x/movie/a.bin"},
         false,
         {"Moving files to {T}nonrar/x/movie", "Moving file {T}dl/x/a.bin", "Failed to move file (File exists)",
          "Moving file {T}dl/x/b.bin"},
         {"{T}dl/x/b.bin"},
         {"{T}dl/x/a.bin", "{T}nonrar/x/movie/b.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string t = dir.Path();
        Lay(t, c.layout);
        // Here %d becomes the relative directory "x" and %s the set's name "movie", which gives
        // {T}nonrar/x/movie as in the expected lines.
        settings.SetNonRarDir(At(t, "{T}nonrar/%d/%s"));
        // The second field is the set's path without extension. The marker belongs beside it with
        // ".qlt" added, so this one leads to {T}dl/x/movie.qlt.
        const ParSettings record{true, At(t, "{T}dl/x/movie"), "movie", {}};
        releases = 0;

        EXPECT_EQ(Files(At(t, "{T}dl")).MoveOrMark({At(t, "{T}dl/x/a.bin"), At(t, "{T}dl/x/b.bin")}, record), c.result);
        // Only a lower bound, as moves and the marker's deletion may each release. It must happen
        // in every row, also where no file is moved.
        EXPECT_GE(releases, 1);

        std::vector<std::string> expected;
        // At() replaces "{T}" behind the "@" and leaves the mark in front, so it can still be
        // recognised after expansion.
        for (const auto& line : At(t, c.lines)) {
            if (line.starts_with('@')) {
                expected.push_back(CreatingLine(line.substr(1)));
                expected.push_back(" Done");
            } else {
                expected.push_back(line);
            }
        }
        EXPECT_EQ(Details(), expected);
        for (const auto& path : c.gone)
            EXPECT_FALSE(Exists(At(t, path))) << path;
        for (const auto& path : c.kept)
            EXPECT_TRUE(Exists(At(t, path))) << path;
    }
}

// Both CD folders hold a file named t.bin. Put flat into the target, the second would meet the
// first and fail with "File exists", so the part of the path below {T}dl/x has to be carried over.
TEST_F(SetFilesTest, MoveFilesToKeepsTheFoldersBelowTheSetsDirectory)
{
    Lay(T("{T}"), {T("{T}dl/x/CD1/t.bin"), T("{T}dl/x/CD2/t.bin"), T("{T}dl/x/info.nfo")});
    settings.SetNonRarDir(T("{T}nonrar/%s"));
    const ParSettings record{true, T("{T}dl/x/movie"), "movie", {}};
    EXPECT_TRUE(Files(T("{T}dl")).MoveOrMark({T("{T}dl/x/CD1/t.bin"), T("{T}dl/x/CD2/t.bin"), T("{T}dl/x/info.nfo")},
                                             record));
    for (const char* moved : {"{T}nonrar/movie/CD1/t.bin", "{T}nonrar/movie/CD2/t.bin", "{T}nonrar/movie/info.nfo"})
        EXPECT_TRUE(Exists(T(moved))) << moved;
    EXPECT_FALSE(Exists(T("{T}dl/x/CD1/t.bin")));
}

// The fixture sets no target directory, so MoveOrMark has nowhere to move to. It leaves the files
// alone, writes the marker next to them without a report, and returns false because nothing was
// moved.
TEST_F(SetFilesTest, MoveOrMarkWritesTheMarkerWithoutATarget)
{
    Lay(root.Path(), {"{T}x/a.bin"});
    const ParSettings record{true, T("{T}x/movie"), "movie", {}};
    EXPECT_FALSE(Files(T("{T}")).MoveOrMark({T("{T}x/a.bin")}, record));
    EXPECT_TRUE(Details().empty());
    EXPECT_TRUE(Exists(T("{T}x/a.bin")));
    // The length is given because the expected bytes contain zeros: without it the string would
    // end at the first one and hold a single byte instead of nine.
    EXPECT_EQ(ReadFile(T("{T}x/movie.qlt")), std::string("\x01\0\0\0\x01\0\0\0\0", 9));
}

TEST_F(SetFilesTest, MoveExtraFilesMovesWhatIsNotInPlace)
{
    Lay(root.Path(), {"{T}dl/x/a.rar", "{T}dl/x/info.nfo", "{T}dl/x/check.sfv", "{T}dl/x/UPPER.SFV",
                      "{T}dl/x/clash.txt", "{T}out/clash.txt", "{T}out/in-place.nfo"});
    // One entry for each way a file can be treated: used as an archive, to be moved, ".sfv" in
    // either case (left where it is), missing (passed over), already in the target directory, and
    // clashing with a name there.
    const std::vector<std::string> dataFiles = At(root.Path(), std::vector<std::string>{
        "{T}dl/x/a.rar", "{T}dl/x/info.nfo", "{T}dl/x/check.sfv", "{T}dl/x/UPPER.SFV", "{T}dl/x/missing.txt",
        "{T}out/in-place.nfo", "{T}dl/x/clash.txt"});
    const std::vector<std::string> used{T("{T}dl/x/a.rar")};
    // The file in place is listed twice on purpose, to show that one entry is dropped and not
    // every match.
    std::vector<std::string> processed = At(root.Path(), std::vector<std::string>{
        "{T}dl/x/a.rar", "{T}out/in-place.nfo", "{T}dl/x/info.nfo", "{T}out/in-place.nfo"});

    // With the fourth argument false no file is moved, reported or released. The same list then
    // goes into the second call, so the final check covers both calls together.
    Files(T("{T}dl")).MoveExtraFiles(dataFiles, used, T("{T}out"), false, processed);
    EXPECT_TRUE(Details().empty());
    EXPECT_EQ(releases, 0);

    Files(T("{T}dl")).MoveExtraFiles(dataFiles, used, T("{T}out"), true, processed);
    EXPECT_GE(releases, 1);
    // Lines follow the order of dataFiles. The clash is announced like any other move and fails
    // afterwards; unlike in MoveRebuiltFiles, no numbered name is tried.
    EXPECT_EQ(Details(), At(root.Path(), std::vector<std::string>{
                             "Moving extra file {T}dl/x/info.nfo to {T}out/info.nfo",
                             "Moving extra file {T}dl/x/clash.txt to {T}out/clash.txt",
                             "Failed to move file (File exists)"}));
    // Only the first occurrence leaves the list, so the file in place survives the final deletion once.
    EXPECT_EQ(processed, At(root.Path(), std::vector<std::string>{"{T}dl/x/a.rar", "{T}dl/x/info.nfo",
                                                                  "{T}out/in-place.nfo"}));
    for (const char* kept : {"{T}dl/x/a.rar", "{T}dl/x/check.sfv", "{T}dl/x/UPPER.SFV", "{T}dl/x/clash.txt",
                             "{T}out/in-place.nfo", "{T}out/info.nfo"})
        EXPECT_TRUE(Exists(T(kept))) << kept;
    EXPECT_EQ(ReadFile(T("{T}out/clash.txt")), "data of {T}out/clash.txt");
}

TEST_F(SetFilesTest, MoveExtraFilesKeepsTheFoldersBelowTheSetsDirectory)
{
    Lay(root.Path(), {"{T}dl/x/CD1/t.bin", "{T}dl/x/CD2/t.bin"});
    const std::vector<std::string> dataFiles{T("{T}dl/x/CD1/t.bin"), T("{T}dl/x/CD2/t.bin")};
    std::vector<std::string> processed = dataFiles;
    // Extracted into the set's own directory, the files are in place already.
    Files(T("{T}dl")).MoveExtraFiles(dataFiles, {}, T("{T}dl/x"), true, processed);
    // Both entries were dropped as being in place, which keeps the extracted files from being
    // deleted with the set.
    EXPECT_TRUE(processed.empty());
    EXPECT_TRUE(Details().empty());

    Files(T("{T}dl")).MoveExtraFiles(dataFiles, {}, T("{T}out"), true, processed);
    // Skips the seven characters of "{T}out/", so "{T}out/CD1/t.bin" leads to the content "data of
    // {T}dl/x/CD1/t.bin". This proves that the two files of the same name were not swapped.
    for (const char* moved : {"{T}out/CD1/t.bin", "{T}out/CD2/t.bin"})
        EXPECT_EQ(ReadFile(T(moved)), "data of {T}dl/x/" + std::string(moved).substr(7)) << moved;
}

TEST_F(SetFilesTest, MoveRebuiltFilesChoosesUniqueNames)
{
    Lay(root.Path(), {"{T}dl/x/movie.avi", "{T}dl/x/extra.bin", "{T}out/movie.avi"});
    std::vector<std::string> processed = At(root.Path(), std::vector<std::string>{
        "{T}dl/x/movie.par2", "{T}dl/x/movie.avi", "{T}dl/x/extra.bin"});

    // out/movie.avi is taken, so the rebuilt file becomes "movie (1).avi" and both contents
    // survive. gone.avi does not exist and is passed over without a line.
    Files(T("{T}dl")).MoveRebuiltFiles({T("{T}dl/x/movie.avi"), T("{T}dl/x/gone.avi")}, T("{T}out"), processed);
    EXPECT_EQ(Details(), At(root.Path(), std::vector<std::string>{
                             "Moving {T}dl/x/movie.avi to {T}out/movie (1).avi"}));
    EXPECT_EQ(ReadFile(T("{T}out/movie (1).avi")), "data of {T}dl/x/movie.avi");
    EXPECT_EQ(ReadFile(T("{T}out/movie.avi")), "data of {T}out/movie.avi");

    // Without an extraction directory the file stays but is kept from the final deletion.
    Files(T("{T}dl")).MoveRebuiltFiles({T("{T}dl/x/extra.bin")}, "", processed);
    EXPECT_TRUE(Details().empty());
    EXPECT_TRUE(Exists(T("{T}dl/x/extra.bin")));
    // Both handled files have left the list of what is deleted at the end, the moved one and the
    // one that stayed. The .par2 file, which was not rebuilt, is still on it.
    EXPECT_EQ(processed, std::vector<std::string>{T("{T}dl/x/movie.par2")});

    Lay(root.Path(), {"{T}dl/x/new.avi"});
    Files(T("{T}dl")).MoveRebuiltFiles({T("{T}dl/x/new.avi")}, T("{T}fresh/out"), processed);
    // The move is announced before its directory is made, so the "Creating" line comes second. As
    // with CreatePath elsewhere, only "fresh" gets a line and the last component "out" does not.
    EXPECT_EQ(Details(), (std::vector<std::string>{T("Moving {T}dl/x/new.avi to {T}fresh/out/new.avi"),
                                                   CreatingLine(T("{T}fresh")), " Done"}));
    EXPECT_TRUE(Exists(T("{T}fresh/out/new.avi")));
}

// A directory on another file system than the test's own, or empty when there is none.
std::string OtherFileSystemDir(const std::string& than)
{
    struct stat here, there;
    // Different device numbers mean different file systems, where a plain rename fails with EXDEV.
    // If either stat fails, the test is skipped rather than run on one file system.
    if (::stat(than.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        return {};
    std::string dir = "/dev/shm/quillet-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in dir's own buffer, so dir holds the real path
    // afterwards. The caller has to remove the directory.
    return ::mkdtemp(dir.data()) ? dir + "/" : std::string();
}

TEST(MoveFileNoReplace, NeverReplacesAndKeepsTheSourceOnFailure)
{
    TempDir root;
    const std::string t = root.Path();
    WriteFile(t + "a.bin", "source");
    WriteFile(t + "b.bin", "destination");
    EXPECT_EQ(MoveFileNoReplace(t + "a.bin", t + "b.bin"), EEXIST);
    EXPECT_EQ(ReadFile(t + "a.bin"), "source");
    EXPECT_EQ(ReadFile(t + "b.bin"), "destination");

    // A missing destination directory is an error and is not created. The source has survived both
    // failures, so the next move can still use it.
    EXPECT_EQ(MoveFileNoReplace(t + "a.bin", t + "missing/a.bin"), ENOENT);
    EXPECT_EQ(MoveFileNoReplace(t + "a.bin", t + "c.bin"), 0);
    EXPECT_EQ(ReadFile(t + "c.bin"), "source");
    EXPECT_FALSE(Exists(t + "a.bin"));
}

TEST(MoveFileNoReplace, CopiesAcrossFileSystems)
{
    TempDir root;
    const std::string t = root.Path();
    const std::string other = OtherFileSystemDir(t);
    if (other.empty())
        GTEST_SKIP() << "no second file system at /dev/shm";
    // Removes the directory in /dev/shm on every way out, including the early return of a failed
    // ASSERT.
    struct Cleanup {
        std::string dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{other};
    const std::string content(300 * 1024, 'q'); // more than one copy buffer
    WriteFile(t + "a.bin", content);
    ::chmod((t + "a.bin").c_str(), 0640);
    // A fixed access and modification time far from now, so that the check at the end can tell a
    // carried-over time from that of a fresh copy.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (t + "a.bin").c_str(), times, 0);
    WriteFile(other + "taken.bin", "destination");

    EXPECT_EQ(MoveFileNoReplace(t + "a.bin", other + "taken.bin"), EEXIST);
    EXPECT_EQ(ReadFile(t + "a.bin"), content);
    EXPECT_EQ(ReadFile(other + "taken.bin"), "destination");

    // A copy that took its name whole before a kill kept the source from going: the move ends now.
    WriteFile(t + "copied.bin", "copied whole");
    WriteFile(other + "copied.bin", "copied whole");
    EXPECT_EQ(MoveFileNoReplace(t + "copied.bin", other + "copied.bin"), 0);
    EXPECT_FALSE(Exists(t + "copied.bin"));
    EXPECT_EQ(ReadFile(other + "copied.bin"), "copied whole");
    // Both contents are 12 bytes long, so comparing sizes would take this for a finished copy and
    // lose the source.
    WriteFile(t + "copied.bin", "copied whol!");
    EXPECT_EQ(MoveFileNoReplace(t + "copied.bin", other + "copied.bin"), EEXIST) << "same size, other bytes";
    EXPECT_EQ(ReadFile(t + "copied.bin"), "copied whol!");

    // A copy that breaks off leaves the source and no partial destination.
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Writing beyond the file size limit raises SIGXFSZ, which ends the process by default.
    // Ignored, it lets the write fail with EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, since a process may raise that again up to the hard limit.
    // 4096 bytes out of 307200 make the copy break off after it has begun.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept until limit and handler are restored, because a failing expectation
    // prints, and that output could run into the limit as well.
    const int failed = MoveFileNoReplace(t + "a.bin", other + "a.bin");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failed, EFBIG);
    EXPECT_EQ(ReadFile(t + "a.bin"), content);
    EXPECT_FALSE(Exists(other + "a.bin"));
    EXPECT_FALSE(Exists(other + ".a.bin.quillet-part"));

    // The same move again without the limit: the broken attempt left nothing behind that gets in
    // its way.
    EXPECT_EQ(MoveFileNoReplace(t + "a.bin", other + "a.bin"), 0);
    EXPECT_FALSE(Exists(t + "a.bin"));
    EXPECT_EQ(ReadFile(other + "a.bin"), content);
    struct stat st;
    ASSERT_EQ(::stat((other + "a.bin").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions set by chmod above. A copy gets
    // them only if they are applied to it explicitly.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

} // namespace
} // namespace quillet::test
