// SPDX-License-Identifier: GPL-3.0-or-later
// Archives inside archives, through the processing worker with the real archive handlers: an
// archive set the extraction made is extracted where it lies, as deep as "NestedArchiveDepth"
// says and no deeper, and only files the run made are read as nested sets or deleted.
#include "app/messages.h"
#include "app/quilletapp.h"
#include "app/settingsstore.h"
#include "support/archivewriter.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/tempdir.h"
#include "support/windowqueue.h"
#include "worker/verifypar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// An archive set dl/n/n.partN.rar extracted into its own directory, DeleteWhenDone on.
class NestedArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor = dir.Path() + "dl";
        setDir = monitor + "/n/";
        fs::create_directories(setDir);
        settings.SetUseRecycleBin(false);
        settings.SetDeleteWhenDone(true);
        settings.SetDeleteDirsWhenDone(false);
        settings.SetExtractDir("");
        settings.SetNonRarDir("");
    }
    void TearDown() override
    {
        settings.SetNestedArchiveDepth("1");
        settings.SetDeleteWhenDone(true);
    }

    std::vector<std::string> WriteSet(const std::vector<RarEntry>& entries)
    {
        RarOptions options;
        options.dataPerVolume = 4000;
        return WriteRar(setDir, "n", entries, options);
    }

    // Runs the set; returns the done texts and the detail lines.
    std::pair<std::vector<std::string>, std::vector<std::string>> Run()
    {
        VerifyPar worker(false, "n.part1.rar", setDir, "n", monitor);
        worker.Prepare();
        const auto messages = window.Collect([&] { worker.Process(); });
        std::vector<std::string> details;
        for (const auto& text : WindowQueue::Texts(messages, MessageId::ParAddDetails))
            details.push_back(text.substr(text.find('|') + 1));
        return {WindowQueue::Texts(messages, MessageId::ParDone), details};
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TempDir dir;
    WindowQueue window;
    SettingsStore& settings = TheApp().Settings();
    std::string monitor;
    std::string setDir;
};

const std::vector<ArchiveFile>& InnerFiles()
{
    static const std::vector<ArchiveFile> files = {{"movie.mkv", TestBytes(2500, 41)}, {"extras/info.txt", "info\n"}};
    return files;
}

TEST_F(NestedArchiveTest, ARarHoldingAZipIsExtractedOnceMore)
{
    const std::string zip = BuildArchive(InnerFiles(), ArchiveFormat::Zip);
    const std::string sevenZip = BuildArchive(InnerFiles(), ArchiveFormat::SevenZip);
    const struct {
        const char* name;
        std::vector<RarEntry> entries;
        std::string nested;   // the nested set's first volume, relative to the set directory
        std::string contents; // where its files land
        std::vector<std::string> volumes;
    } cases[] = {
        {"zip", {{"inner.zip", zip}, {"readme.txt", "r"}}, "inner.zip", "", {"inner.zip"}},
        {"zip in a folder", {{"payload/inner.zip", zip}}, "payload/inner.zip", "payload/", {"payload/inner.zip"}},
        {"split 7z",
         {{"inner.7z.001", sevenZip.substr(0, 1500)}, {"inner.7z.002", sevenZip.substr(1500)}},
         "inner.7z.001",
         "",
         {"inner.7z.001", "inner.7z.002"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(setDir);
        fs::create_directories(setDir);
        // Archives that were there before are no part of the set.
        WriteFile(setDir + "other.zip", zip);
        const auto volumes = WriteSet(c.entries);

        const auto [done, details] = Run();
        EXPECT_EQ(done, std::vector<std::string>{setDir + "n.part1.rar|Done"});
        EXPECT_TRUE(Has(details, "Extracting nested archive " + setDir + c.nested));
        for (const ArchiveFile& file : InnerFiles())
            EXPECT_EQ(ReadFile(setDir + c.contents + file.name), file.data) << file.name;
        for (const auto& volume : c.volumes)
            EXPECT_FALSE(Exists(setDir + volume)) << volume;
        for (const auto& volume : volumes)
            EXPECT_FALSE(Exists(volume)) << volume;
        EXPECT_EQ(ReadFile(setDir + "other.zip"), zip);
    }
}

// Depth 0 leaves nested archives alone; DeleteWhenDone off keeps them beside their contents; a
// nested archive that cannot be extracted stays and says so, and the set is not done.
TEST_F(NestedArchiveTest, DepthDeletionAndFailuresOfNestedSets)
{
    const std::string zip = BuildArchive(InnerFiles(), ArchiveFormat::Zip);
    const struct {
        const char* name;
        const char* depth;
        bool deleteWhenDone;
        std::string inner;
        bool extracted;
        bool innerKept;
        const char* line;
    } cases[] = {
        {"depth 0", "0", true, zip, false, true, nullptr},
        {"kept without DeleteWhenDone", "1", false, zip, true, true, nullptr},
        {"encrypted 7z", "1", true, BuildEncrypted7z("movie.mkv", 200), false, true,
         "No password was given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(setDir);
        fs::create_directories(setDir);
        settings.SetNestedArchiveDepth(c.depth);
        settings.SetDeleteWhenDone(c.deleteWhenDone);
        const std::string innerName = c.line ? "inner.7z" : "inner.zip";
        WriteSet({{innerName, c.inner}});

        const auto [done, details] = Run();
        EXPECT_EQ(done, std::vector<std::string>{setDir + (c.line ? "n.part1.rar|Can not extract nested archive"
                                                                  : "n.part1.rar|Done")});
        EXPECT_EQ(Exists(setDir + "movie.mkv"), c.extracted);
        EXPECT_EQ(Exists(setDir + innerName), c.innerKept);
        if (c.line) {
            EXPECT_TRUE(Has(details, c.line));
            EXPECT_TRUE(Has(details, "Could not extract nested archive " + setDir + innerName));
        }
    }
}

// Each level is extracted from what the level before made, and the depth is bounded whatever the
// setting says, so an archive that holds itself over and over ends.
TEST_F(NestedArchiveTest, LevelsStopAtTheDepthAndAtTheBound)
{
    // l9.zip holds l8.zip, which holds l7.zip, ... l0.zip holds deep.txt.
    std::string name = "deep.txt";
    std::string data = "deep";
    for (int level = 0; level < 10; ++level) {
        data = BuildArchive({{name, data}}, ArchiveFormat::Zip);
        name = "l" + std::to_string(level) + ".zip";
    }
    const struct {
        const char* depth;
        int lowestExtracted; // the lowest level whose zip was extracted (and deleted)
        const char* levels;  // the depth the line names
    } cases[] = {{"1", 9, "1"}, {"3", 7, "3"}, {"99", 2, "8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        fs::remove_all(setDir);
        fs::create_directories(setDir);
        settings.SetNestedArchiveDepth(c.depth);
        WriteSet({{name, data}});
        const auto [done, details] = Run();
        EXPECT_EQ(done, std::vector<std::string>{setDir + "n.part1.rar|Done"});
        for (int level = 9; level >= 0; --level) {
            const std::string zip = setDir + "l" + std::to_string(level) + ".zip";
            if (level >= c.lowestExtracted)
                EXPECT_FALSE(Exists(zip)) << level;
            else if (level == c.lowestExtracted - 1)
                EXPECT_TRUE(Exists(zip)) << level;
            else
                EXPECT_FALSE(Exists(zip)) << level;
        }
        EXPECT_FALSE(Exists(setDir + "deep.txt"));
        EXPECT_TRUE(Has(details, std::string("Not extracted, nested deeper than ") + c.levels + " level(s): " + setDir +
                                     "l" + std::to_string(c.lowestExtracted - 1) + ".zip"));
    }
}

} // namespace
} // namespace quillet::test
