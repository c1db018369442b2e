// SPDX-License-Identifier: GPL-3.0-or-later
// The per-set pipeline: marker, verification, archives, moving, deleting and the done report.
#include "app/quilletapp.h"
#include "platform/filesync.h"
#include "support/fakeengine.h"
#include "support/tempdir.h"
#include "support/windowqueue.h"
#include "worker/threadjobs.h"
#include "worker/verifypar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace quillet::test {
namespace {

// The settings belong to the application object and are shared by the tests, while the directory,
// engines and window are new for each test. SetUp therefore sets the options the pipeline depends
// on.
struct Pipeline : ::testing::Test {
    TempDir dir;
    FakeEngines engines;
    WindowQueue window;
    SettingsStore& settings = TheApp().Settings();
    std::string monitor;
    std::string setDir;

    void SetUp() override
    {
        // The monitor directory has no trailing slash but setDir has one, so file names are
        // appended to setDir directly.
        monitor = dir.Path() + "dl";
        setDir = monitor + "/x/";
        std::filesystem::create_directories(setDir);
        // Without the recycle bin a deleted file is simply gone, which the Exists checks rely on.
        settings.SetUseRecycleBin(false);
        settings.SetDeleteWhenDone(true);
        settings.SetMoveNonRar(true);
        settings.SetDeleteDirsWhenDone(true);
        settings.SetExtractDir("");
        settings.SetNonRarDir("");
    }
    void TearDown() override
    {
        settings.SetUseRecycleBin(true);
        // A test may have pointed these settings into its temporary directory, so they are emptied
        // before another test can use them.
        settings.SetExtractDir("");
        settings.SetNonRarDir("");
        settings.SetDeleteWhenDone(true);
    }

    // Returns the full path, the form in which the engine script and the expected messages name
    // files. An existing file is written anew.
    std::string Make(const std::string& name, const std::string& content = "data")
    {
        WriteFile(setDir + name, content);
        return setDir + name;
    }
    // A checksum set "x.sfv" whose list names the given data files.
    std::shared_ptr<VerifyPar> ChecksumSet(const std::vector<std::string>& data, bool verifyOnly = false)
    {
        // The text in the list file plays no part: the fake engine looks up the data files under
        // the list's full path. Each named file is also created on disk, so a test that needs a
        // missing one adds its path to the script afterwards.
        const std::string list = Make("x.sfv");
        std::set<std::string> paths;
        for (const auto& name : data)
            paths.insert(Make(name));
        engines.script.dataFiles[list] = paths;
        return Worker("x.sfv", verifyOnly);
    }
    std::shared_ptr<VerifyPar> Worker(const std::string& name, bool verifyOnly = false)
    {
        // Prepare comes before Process or DeleteSet; tests that build a worker by hand for these
        // calls keep the same order.
        auto worker = std::make_shared<VerifyPar>(verifyOnly, name, setDir, "x", monitor);
        worker->Prepare();
        return worker;
    }
    std::vector<Message> Run(VerifyPar& worker)
    {
        // Process runs on the calling thread inside Collect, so the returned messages cover the
        // whole run without any waiting.
        return window.Collect([&] { worker.Process(); });
    }
    static std::vector<std::string> Done(const std::vector<Message>& m)
    {
        // Each done report becomes text, status and companion flag, for example "Done/2/keep".
        // Comparing the whole vector also catches a missing or a second done report.
        std::vector<std::string> texts;
        for (const Message& message : m)
            if (const auto* done = std::get_if<DoneReport>(&message.payload))
                texts.push_back(done->text + "/" + std::to_string(done->status) + "/"
                                + (done->deleteCompanions ? "delete" : "keep"));
        return texts;
    }
    static bool HasDetail(const std::vector<Message>& m, const std::string& text)
    {
        // A part of the line is enough, so tests can leave out variable text such as a system
        // error message.
        for (const auto& t : WindowQueue::Texts(m, MessageId::ParAddDetails))
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST(FirstArchive, Choice)
{
    struct Case {
        std::vector<std::string> list;
        std::string first;
    };
    // The order of the list has no influence: among the names that qualify, the smallest by plain
    // string comparison wins. So "/d/a.rar" beats "/d/ab.rar" because '.' sorts before 'b', and a
    // ".001" piece beats its ".002". A lone "x.gz" does not qualify, though "b.tar.gz" does.
    const Case cases[] = {
        {{"/d/b.rar", "/d/a.rar"}, "/d/a.rar"},
        {{"/d/x.nfo", "/d/x.part2.rar", "/d/x.part1.rar"}, "/d/x.part1.rar"},
        {{"/d/X.RAR"}, ""},                      // case-sensitive
        {{"/d/a.rar.part1.rar"}, ""},            // its first ".rar" is not at the end
        {{"/d/x.avi.002", "/d/x.avi.001"}, "/d/x.avi.001"},
        {{"/d/z.rar", "/d/a.001"}, "/d/a.001"},  // smallest of all that qualify
        {{"/d/ab.rar", "/d/a.rar"}, "/d/a.rar"},
        {{"/d/x.nfo", "/d/x.zip"}, "/d/x.zip"},  // other archive kinds qualify by their names
        {{"/d/b.tar.gz", "/d/c.rar"}, "/d/b.tar.gz"},
        {{"/d/x.7z.002", "/d/x.7z.001"}, "/d/x.7z.001"},
        {{"/d/x.gz"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifyPar::FirstArchive(c.list), c.first) << ::testing::PrintToString(c.list);
}

TEST(VerifyParNames, BaseNameAndExtension)
{
    // Only the last extension is cut off, so "movie.part1.rar" keeps "movie.part1". The extension
    // is put in upper case, and a name without a dot serves as both base name and extension.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"movie.par2", "movie", "PAR2"}, {"movie.part1.rar", "movie.part1", "RAR"}, {"noext", "noext", "NOEXT"},
        {"x.Sfv", "x", "SFV"},
    };
    for (const auto& [name, base, ext] : cases) {
        // Only the name matters here; no file has to exist under "/d/".
        VerifyPar worker(false, name, "/d/", "", "/d");
        worker.Prepare();
        EXPECT_EQ(worker.BaseName(), base);
        EXPECT_EQ(worker.Extension(), ext);
    }
}

TEST_F(Pipeline, AGoodSetWithoutArchivesKeepsItsFilesAndIsRemembered)
{
    auto worker = ChecksumSet({"a.bin", "b.bin"});
    auto messages = Run(*worker);
    EXPECT_TRUE(HasDetail(messages, "No RAR file found to unRAR"));
    EXPECT_EQ(Done(messages), std::vector<std::string>{"Done/2/keep"});
    EXPECT_TRUE(Exists(setDir + "a.bin"));
    EXPECT_TRUE(Exists(setDir + "x.sfv"));
    // The length 9 is given explicitly because the literal contains zero bytes; without it the
    // string would end after the first byte.
    EXPECT_EQ(ReadFile(setDir + "x.qlt"), std::string("\x01\0\0\0\x01\0\0\0\0", 9));

    // A new worker shares no state with the first one, so the second answer can only come from the
    // marker on disk.
    auto again = Worker("x.sfv");
    messages = Run(*again);
    EXPECT_EQ(Done(messages), std::vector<std::string>{"Already Verified/2/keep"});
    EXPECT_EQ(engines.script.verifyCalls, 1) << "the data is not read again";
}

// A repaired file and its directory are on the disk before its backup, the only other copy, is
// deleted; a flush that fails keeps the backup.
TEST_F(Pipeline, RepairedFilesAreFlushedBeforeTheirBackupsAreDeleted)
{
    // The first pass lets the flushes succeed and the second makes them fail, with the backup
    // created again each time.
    for (const bool failFlush : {false, true}) {
        SCOPED_TRACE(failFlush);
        const std::string backup = Make("a.bin.1", "old");
        engines.script.backupFiles = {backup};
        std::vector<std::string> flushedWhileBackupThere;
        // The observer sees each path to be flushed, and its return value stands for the result: 0
        // is success, EIO a failed flush.
        SetSyncObserverForTesting([&](const std::string& path) {
            // Paths are recorded only while the backup still exists, so the expected list proves
            // the order: first the file, then its directory, and only then the deletion.
            if (Exists(backup))
                flushedWhileBackupThere.push_back(path);
            return failFlush ? EIO : 0;
        });
        auto worker = ChecksumSet({"a.bin"});
        const auto messages = Run(*worker);
        // The observer holds references to locals of this pass, so it has to be removed before
        // they go out of scope.
        SetSyncObserverForTesting({});
        engines.script.backupFiles.clear();
        if (!failFlush) {
            EXPECT_EQ(flushedWhileBackupThere, (std::vector<std::string>{setDir + "a.bin", setDir}));
        } else {
            EXPECT_TRUE(HasDetail(messages, "Could not flush \"" + setDir + "a.bin\": "));
        }
        // The flag doubles as the expected result: with failFlush false the backup is gone, with
        // true it is still there.
        EXPECT_EQ(Exists(backup), failFlush);
        EXPECT_TRUE(Exists(setDir + "a.bin"));
        // A marker left from the first pass would answer the second with "Already Verified", and
        // no flush would be tried. Removing a file that is already gone is no error, so both
        // removals suit either pass.
        std::filesystem::remove(setDir + "x.qlt");
        std::filesystem::remove(backup);
    }
}

TEST_F(Pipeline, AMarkerAnswersEvenAVerifyOnlyRun)
{
    // The marker is written by hand, with the same bytes a good set leaves behind, before any
    // worker has run.
    WriteFile(setDir + "x.qlt", std::string("\x01\0\0\0\x01\0\0\0\0", 9));
    auto worker = ChecksumSet({"a.bin"}, true);
    EXPECT_EQ(Done(Run(*worker)), std::vector<std::string>{"Already Verified/2/keep"});
    // The marker is checked before an engine is needed, so none is created.
    EXPECT_EQ(engines.script.created, 0);
}

TEST_F(Pipeline, VerifyOnlyThenAFullRunOnTheSameEngine)
{
    auto worker = ChecksumSet({"a.bin"}, true);
    EXPECT_EQ(Done(Run(*worker)), std::vector<std::string>{"Verified/1/keep"});
    // A verify-only run must leave no marker, or the full run below would be answered from it
    // without doing its work.
    EXPECT_FALSE(Exists(setDir + "x.qlt"));
    EXPECT_TRUE(worker->HasEngine());

    worker->SetVerifyOnly(false);
    EXPECT_EQ(Done(Run(*worker)), std::vector<std::string>{"Done/2/keep"});
    // The count stays at 1 because the second run reuses the engine the worker kept. The recorded
    // flags show that this one engine was called twice, first for verifying only and then for the
    // full run.
    EXPECT_EQ(engines.script.created, 1);
    EXPECT_EQ(engines.script.verifyOnlyCalls, (std::vector<bool>{true, false}));
}

TEST_F(Pipeline, AFailedVerificationEndsWithTheEnginesReportOnly)
{
    engines.script.verifies = false;
    auto worker = ChecksumSet({"a.bin"});
    EXPECT_EQ(Done(Run(*worker)), std::vector<std::string>{"Failed Verification/2/keep"});
    // Without a marker the set is verified again at its next run, and the data files stay for a
    // later attempt.
    EXPECT_FALSE(Exists(setDir + "x.qlt"));
    EXPECT_TRUE(Exists(setDir + "a.bin"));
}

TEST_F(Pipeline, NonRarDirMovesTheFilesAndDeletesTheList)
{
    // The "%s" is replaced for each set, here by "x", so the files are expected in "done/x".
    settings.SetNonRarDir(dir.Path() + "done/%s");
    auto worker = ChecksumSet({"a.bin", "b.bin"});
    const auto messages = Run(*worker);
    EXPECT_EQ(Done(messages), std::vector<std::string>{"Done/2/delete"});
    EXPECT_EQ(ReadFile(dir.Path() + "done/x/a.bin"), "data");
    EXPECT_TRUE(Exists(dir.Path() + "done/x/b.bin"));
    EXPECT_FALSE(Exists(setDir + "x.sfv"));
    // Once the files have moved away, neither the list nor a marker stays behind; a leftover would
    // also keep the directory from being empty.
    EXPECT_FALSE(Exists(setDir + "x.qlt"));
    EXPECT_FALSE(Exists(setDir)) << "the emptied directory below the monitor directory goes";
    EXPECT_TRUE(Exists(monitor)) << "the monitor directory stays";
}

TEST_F(Pipeline, NonRarDirWithAMissingFileMovesNothing)
{
    settings.SetNonRarDir(dir.Path() + "done");
    auto worker = ChecksumSet({"a.bin", "b.bin"});
    // The extra path is added after the helper has created its files, so the engine names a file
    // that is not on disk while verification still succeeds.
    engines.script.dataFiles[setDir + "x.sfv"].insert(setDir + "gone.bin");
    const auto messages = Run(*worker);
    // Moving is all or nothing: one missing file keeps a.bin in its place as well. The run still
    // ends as "Done", but with "keep", so the companions are not deleted either.
    EXPECT_EQ(Done(messages), std::vector<std::string>{"Done/2/keep"});
    EXPECT_TRUE(Exists(setDir + "a.bin"));
    EXPECT_TRUE(Exists(setDir + "x.sfv"));
    EXPECT_FALSE(Exists(setDir + "x.qlt")) << "verified again at the next scan";
}

TEST_F(Pipeline, AnArchiveSetThatExtractsNothing)
{
    Make("movie.part1.rar");
    auto worker = Worker("movie.part1.rar");
    // The first handler extracts and the second joins split pieces. Each returns the files it has
    // used up, and an empty list means that it failed.
    worker->SetArchiveHandlers({[](auto&&...) { return std::vector<std::string>{}; }, {}});
    const auto messages = Run(*worker);
    EXPECT_TRUE(HasDetail(messages, "Could not extract RAR set"));
    EXPECT_EQ(Done(messages), std::vector<std::string>{"Can not extract/2/keep"});
    // The marker takes the set's base name, which for this archive still contains ".part1".
    EXPECT_FALSE(Exists(setDir + "movie.part1.qlt"));
    EXPECT_TRUE(Exists(setDir + "movie.part1.rar"));
}

TEST_F(Pipeline, ExtractedVolumesAreDeletedAndExtraFilesMoved)
{
    settings.SetExtractDir(dir.Path() + "out/%s");
    auto worker = ChecksumSet({"x.part1.rar", "x.part2.rar", "x.nfo", "y.rar"});
    std::filesystem::create_directories(dir.Path() + "out/x");
    std::vector<std::string> extracted;
    // The return value steers the run: for x.part1.rar it names both volumes, so x.part2.rar is
    // not tried as an archive of its own and y.rar comes next.
    worker->SetArchiveHandlers({[&](const std::string&, const std::string& archive, const std::string& to) {
                                    extracted.push_back(archive + ">" + to);
                                    if (archive == setDir + "x.part1.rar")
                                        return std::vector<std::string>{setDir + "x.part1.rar", setDir + "x.part2.rar"};
                                    return std::vector<std::string>{archive};
                                },
                                {}});
    const auto messages = Run(*worker);
    EXPECT_EQ(extracted, (std::vector<std::string>{setDir + "x.part1.rar>" + dir.Path() + "out/x",
                                                   setDir + "y.rar>" + dir.Path() + "out/x"}));
    EXPECT_EQ(Done(messages), std::vector<std::string>{"Done/2/delete"});
    // The volumes named by the handler are deleted together with the list. x.nfo is no archive and
    // was not used up, so it moves to the extraction directory.
    for (const char* gone : {"x.part1.rar", "x.part2.rar", "y.rar", "x.sfv"})
        EXPECT_FALSE(Exists(setDir + gone)) << gone;
    EXPECT_TRUE(Exists(dir.Path() + "out/x/x.nfo"));
}

// An archive replaced by another file while it is extracted (a download of the same name, moved
// in): the new file was never read, so it stays.
TEST_F(Pipeline, AVolumeReplacedWhileItIsExtractedIsNotDeleted)
{
    for (const bool archiveKind : {true, false}) {
        SCOPED_TRACE(archiveKind ? "an archive set" : "a checksum set");
        // Starting from an empty directory keeps the files and any marker of the first pass out of
        // the second.
        std::filesystem::remove_all(setDir);
        std::filesystem::create_directories(setDir);
        // The comma operator guarantees that the archive is written before its worker is created,
        // and the worker is the value of the expression.
        auto worker = archiveKind ? (Make("big.zip", "old"), Worker("big.zip")) : ChecksumSet({"big.zip"});
        // The rename puts a different file under the same path during extraction. The handler
        // still reports that path as used, which would normally lead to its deletion, so the name
        // alone must not decide.
        worker->SetArchiveHandlers({[&](const std::string&, const std::string& archive, const std::string&) {
                                        WriteFile(setDir + "new.tmp", "a new download");
                                        std::filesystem::rename(setDir + "new.tmp", archive);
                                        return std::vector<std::string>{archive};
                                    },
                                    {}});
        const auto messages = Run(*worker);
        EXPECT_EQ(ReadFile(setDir + "big.zip"), "a new download");
        EXPECT_TRUE(HasDetail(messages, "Not deleting " + setDir + "big.zip (changed since it was read)"));
    }
}

TEST_F(Pipeline, SplitPiecesAreJoinedWhenExtractionFails)
{
    auto worker = ChecksumSet({"x.001", "x.002"});
    std::vector<std::string> joined;
    // Extraction comes first and returns nothing, and only then is the join handler called, with
    // the first piece.
    worker->SetArchiveHandlers({[](auto&&...) { return std::vector<std::string>{}; },
                                [&](const std::string&, const std::string& first, const std::string& to) {
                                    joined.push_back(first + ">" + to);
                                    return std::vector<std::string>{setDir + "x.001", setDir + "x.002"};
                                }});
    const auto messages = Run(*worker);
    // The target is the set's own directory, given without the trailing slash that setDir has.
    EXPECT_EQ(joined, std::vector<std::string>{setDir + "x.001>" + monitor + "/x"});
    EXPECT_EQ(Done(messages), std::vector<std::string>{"Done/2/delete"});
    // Pieces that were joined are treated like extracted volumes: the handler returned them, so
    // they are deleted.
    EXPECT_FALSE(Exists(setDir + "x.001"));
}

TEST_F(Pipeline, KeepingFilesWritesAVerifiedMarker)
{
    settings.SetDeleteWhenDone(false);
    auto worker = ChecksumSet({"x.rar"});
    // The handler reports x.rar as used, so only the switched-off deletion keeps it on disk.
    worker->SetArchiveHandlers({[&](auto&&...) { return std::vector<std::string>{setDir + "x.rar"}; }, {}});
    EXPECT_EQ(Done(Run(*worker)), std::vector<std::string>{"Done/2/keep"});
    EXPECT_TRUE(Exists(setDir + "x.rar"));
    // Only the fifth byte is compared; it has the same value there as in the marker of a good set
    // without archives.
    EXPECT_EQ(ReadFile(setDir + "x.qlt")[4], '\x01');
}

TEST_F(Pipeline, RebuiltTargetsAreMovedAndNoArchiveIsLookedFor)
{
    settings.SetExtractDir(dir.Path() + "out");
    // The engine reports whole.bin as a file it has put together itself, so the pieces need no
    // further joining or extracting.
    engines.script.extraFiles = {setDir + "whole.bin"};
    auto worker = ChecksumSet({"whole.bin", "whole.bin.001", "y.rar"});
    // y.rar would qualify as a first archive, so a flag that stays false shows that the search was
    // skipped and not that it found nothing.
    bool extractCalled = false;
    worker->SetArchiveHandlers({[&](auto&&...) {
                                    extractCalled = true;
                                    return std::vector<std::string>{};
                                },
                                {}});
    EXPECT_EQ(Done(Run(*worker)), std::vector<std::string>{"Done/2/delete"});
    EXPECT_FALSE(extractCalled);
    // This directory setting has no "%s", so the file lands directly in "out" with no subdirectory
    // for the set.
    EXPECT_TRUE(Exists(dir.Path() + "out/whole.bin"));
}

TEST_F(Pipeline, DeleteRunOfARecoverySet)
{
    const std::string index = Make("x.par2");
    const std::string volume = Make("x.vol0+1.par2");
    const std::string data = Make("a.bin");
    // The engine script does not mention this file; it is deleted only because its path is in the
    // list given to the constructor.
    const std::string extra = Make("extra.txt");
    Make("x.qlt");
    engines.script.volumes[index] = {volume};
    engines.script.dataFiles[index] = {data};
    auto worker = std::make_shared<VerifyPar>(false, "x.par2", setDir, "x", monitor, true,
                                              std::vector<std::string>{extra});
    worker->Prepare();
    // The delete run calls DeleteSet in place of Process, so nothing is verified or extracted
    // first.
    const auto messages = window.Collect([&] { worker->DeleteSet(); });
    for (const auto& path : {index, volume, data, extra, setDir + "x.qlt"})
        EXPECT_FALSE(Exists(path)) << path;
    // The Remove message names the set by its full path, the same key the other reports use.
    EXPECT_EQ(WindowQueue::Texts(messages, MessageId::Remove), std::vector<std::string>{setDir + "x.par2"});
}

// The window's Delete Files on a row that was processed before: the row's worker exists already.
TEST_F(Pipeline, ADeleteRunOnAProcessedRowKeepsItsListAndRemovesTheRow)
{
    const std::string index = Make("x.par2");
    const std::string data = Make("a.bin");
    const std::string extra = Make("extra.txt");
    engines.script.dataFiles[index] = {data};
    // This worker was created without the delete arguments, so the flag and the extra file must
    // reach it through StartDeleteRun. If they were ignored because the slot is already filled,
    // extra.txt would stay.
    std::shared_ptr<SetWorker> slot = std::make_shared<VerifyPar>(false, "x.par2", setDir, "x", monitor);
    ThreadJobs jobs;
    // Collecting has to last until the thread is finished, or the Remove message could be missed.
    // The slot itself counts as one owner, so a count above 1 means the run is still going; 1000
    // waits of 10 ms limit this to about ten seconds.
    const auto messages = window.Collect([&] {
        jobs.StartDeleteRun(slot, "x.par2", setDir, "x", monitor, true, {extra});
        // The run's thread holds the worker until it has ended.
        for (int i = 0; i < 1000 && slot.use_count() > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    for (const auto& path : {index, data, extra})
        EXPECT_FALSE(Exists(path)) << path;
    EXPECT_EQ(WindowQueue::Texts(messages, MessageId::Remove), std::vector<std::string>{setDir + "x.par2"});
}

TEST_F(Pipeline, DeleteRunWithoutItsDescribingFileDeletesNothing)
{
    const std::string data = Make("a.bin");
    // The script still names a.bin as data of x.par2, but x.par2 itself is never created. The
    // missing file alone must stop the deletion.
    engines.script.dataFiles[setDir + "x.par2"] = {data};
    auto worker = std::make_shared<VerifyPar>(false, "x.par2", setDir, "x", monitor, true);
    worker->Prepare();
    const auto messages = window.Collect([&] { worker->DeleteSet(); });
    EXPECT_TRUE(Exists(data));
    // The row is removed all the same, since its set no longer exists on disk.
    EXPECT_EQ(WindowQueue::Texts(messages, MessageId::Remove), std::vector<std::string>{setDir + "x.par2"});
}

} // namespace
} // namespace quillet::test
