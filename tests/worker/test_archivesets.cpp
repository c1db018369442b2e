// SPDX-License-Identifier: GPL-3.0-or-later
// Whole archive sets written by the test RAR writer, extracted by the product: the bytes, the
// volumes consumed and their order, names, hostile paths, damaged and incomplete sets (which must
// never count as extracted, or the worker would delete their volumes), and joining of split files
// through the processing worker.
#include "worker/rarextract.h"

#include "app/messages.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/settingsstore.h"
#include "checksum/crc32.h"
#include "checksum/md5.h"
#include "support/corpus.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/tempdir.h"
#include "support/windowqueue.h"
#include "worker/splitjoin.h"
#include "worker/verifypar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "set";

const char* FormatName(RarFormat format)
{
    return format == RarFormat::Rar4 ? "RAR4" : "RAR5";
}

RarOptions Volumes(RarFormat format, std::size_t perVolume, RarNaming naming = RarNaming::Parts, int width = 1)
{
    RarOptions options;
    options.format = format;
    options.dataPerVolume = perVolume;
    options.naming = naming;
    options.partWidth = width;
    return options;
}

class ArchiveSetTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_window); }
    void TearDown() override { SetMainWindow(nullptr); }

    // The detail lines reported since the last call.
    std::vector<std::string> Details()
    {
        std::vector<std::string> details;
        while (auto message = m_window.TryTake())
            if (message->id == MessageId::ParAddDetails)
                details.push_back(std::get<KeyTextReport>(message->payload).text);
        return details;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::vector<std::string> Write(const std::string& base, const std::vector<RarEntry>& entries,
                                   const RarOptions& options)
    {
        return WriteRar(m_work.Path(), base, entries, options);
    }

    std::string Out(const std::string& relative = "") const
    {
        return m_work.File("out") + (relative.empty() ? "" : "/" + relative);
    }

    // Every path below the work directory, relative to it; directories end with '/'.
    std::vector<std::string> Tree() const
    {
        std::vector<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(m_work.Path()))
            paths.push_back(fs::relative(entry.path(), m_work.Path()).string() + (entry.is_directory() ? "/" : ""));
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The volumes' contents, to show that a failed extraction left them as they were.
    static std::map<std::string, std::string> Snapshot(const std::vector<std::string>& paths)
    {
        std::map<std::string, std::string> contents;
        for (const auto& path : paths)
            contents[path] = ReadFile(path);
        return contents;
    }

    TempDir m_work;
    MessageQueue m_window;
};

// ---- complete sets ----

std::uint64_t ReadVint(const std::string& bytes, std::size_t& at)
{
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes.at(at++));
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return value;
    }
}

std::string Rar5Block(const std::string& header)
{
    std::string sized;
    PutVint(sized, header.size());
    sized += header;
    std::string block;
    PutLe(block, Crc32(sized.data(), sized.size()), 4);
    return block + sized;
}

// The one file of a RAR 5.0 archive split into `count` volumes as the archiver splits a file: its
// header repeated with the split flags, each part but the last stating the CRC-32 of its own data.
std::vector<std::string> Revolumed(const std::string& archive, std::size_t count)
{
    std::size_t at = 8;
    std::uint64_t headerFlags = 0;
    std::uint64_t extraSize = 0;
    std::string fields; // the file header after its data size
    std::string data;
    while (at < archive.size() && data.empty()) {
        at += 4;
        const std::uint64_t size = ReadVint(archive, at);
        const std::size_t end = at + size;
        const std::uint64_t type = ReadVint(archive, at);
        const std::uint64_t flags = ReadVint(archive, at);
        const std::uint64_t extra = flags & 0x0001 ? ReadVint(archive, at) : 0;
        const std::uint64_t dataSize = flags & 0x0002 ? ReadVint(archive, at) : 0;
        if (type == 2) {
            headerFlags = flags;
            extraSize = extra;
            fields = archive.substr(at, end - at);
            data = archive.substr(end, dataSize);
        }
        at = end + dataSize;
    }
    std::size_t field = 0;
    const std::uint64_t fileFlags = ReadVint(fields, field);
    ReadVint(fields, field); // unpacked size
    ReadVint(fields, field); // attributes
    if (fileFlags & 0x0002)
        field += 4; // modification time
    EXPECT_TRUE(fileFlags & 0x0004) << "the file states a CRC-32";
    const std::string before = fields.substr(0, field);
    const std::string crc = fields.substr(field, 4);
    const std::string after = fields.substr(field + 4);

    std::vector<std::string> volumes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = data.size() * i / count;
        const std::string piece = data.substr(from, data.size() * (i + 1) / count - from);
        const bool last = i + 1 == count;
        std::string main;
        PutVint(main, 1);
        PutVint(main, 0);
        PutVint(main, i > 0 ? 0x0003 : 0x0001);
        if (i > 0)
            PutVint(main, i);
        std::string file;
        PutVint(file, 2);
        PutVint(file, (headerFlags & ~std::uint64_t{0x0018}) | (i > 0 ? 0x0008 : 0) | (last ? 0 : 0x0010));
        if (headerFlags & 0x0001)
            PutVint(file, extraSize);
        PutVint(file, piece.size());
        file += before;
        if (last)
            file += crc;
        else
            PutLe(file, Crc32(piece.data(), piece.size()), 4);
        file += after;
        std::string end;
        PutVint(end, 5);
        PutVint(end, 0);
        PutVint(end, last ? 0 : 0x0001);
        volumes.push_back(std::string("Rar!\x1A\x07\x01\x00", 8) + Rar5Block(main) + Rar5Block(file) + piece +
                          Rar5Block(end));
    }
    return volumes;
}

TEST_F(ArchiveSetTest, EveryLayoutExtractsItsFilesAndConsumesItsVolumesInOrder)
{
    const std::vector<RarEntry> entries = {
        {"big.bin", TestBytes(2600, 1)}, // spans volumes
        {"sub", "", true},
        {"sub/deeper/note.txt", "note\n"},
        {"empty.txt", ""},
        {"tail.bin", TestBytes(1200, 2)}, // a file after the one that spans volumes
    };
    const struct {
        const char* name;
        RarOptions options;
        std::size_t volumes;
    } layouts[] = {
        {"plain", {}, 1},
        {"parts", Volumes(RarFormat::Rar5, 1000), 4},
        {"parts of width 2", Volumes(RarFormat::Rar5, 1000, RarNaming::Parts, 2), 4},
        {"old style", Volumes(RarFormat::Rar5, 1000, RarNaming::OldStyle), 4},
        // RAR volumes may carry split-file names; they are extracted, not joined.
        {"numbered", Volumes(RarFormat::Rar5, 1500, RarNaming::Numbered), 3},
    };
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        for (const auto& layout : layouts) {
            SCOPED_TRACE(std::string(FormatName(format)) + " " + layout.name);
            fs::remove_all(Out());
            RarOptions options = layout.options;
            options.format = format;
            const auto paths = Write("set", entries, options);
            ASSERT_EQ(paths.size(), layout.volumes);
            // A volume after a gap is not part of the set.
            const std::string stranger =
                options.dataPerVolume ? m_work.File(RarVolumeFileName("set", layout.volumes + 1, options)) : "";
            if (!stranger.empty())
                WriteFile(stranger, "stranger");

            EXPECT_EQ(CountArchiveFiles(paths.front()), 5) << "a file spanning volumes counts once";
            EXPECT_EQ(ExtractArchive(kKey, paths.front(), Out()), paths);
            EXPECT_EQ(ReadFile(Out("big.bin")), entries[0].data);
            EXPECT_TRUE(fs::is_directory(Out("sub")));
            EXPECT_EQ(ReadFile(Out("sub/deeper/note.txt")), "note\n");
            EXPECT_TRUE(Exists(Out("empty.txt")));
            EXPECT_EQ(ReadFile(Out("tail.bin")), entries[4].data);
            const auto details = Details();
            EXPECT_FALSE(std::any_of(details.begin(), details.end(),
                                     [](const std::string& line) { return line.starts_with("Error extracting"); }));
            for (const auto& path : paths)
                fs::remove(path);
            if (!stranger.empty())
                fs::remove(stranger);
        }
    }
}

// A set the library cannot read to its end must not pass for extracted, or the files of the
// volumes it never reached would be lost once the volumes it did read are deleted. Either all of
// the set is extracted and consumed, or nothing is consumed.
void ExpectAllOrNothing(const std::vector<std::string>& consumed, const std::vector<std::string>& paths,
                        const std::vector<RarEntry>& entries, const std::string& outDir)
{
    if (consumed.empty())
        return;
    EXPECT_EQ(consumed, paths);
    for (const RarEntry& entry : entries) {
        EXPECT_EQ(ReadFile(outDir + "/" + entry.name), entry.data) << entry.name;
    }
}

TEST_F(ArchiveSetTest, SetsAtTheEdgesOfTheLibraryAreExtractedWholeOrNotAtAll)
{
    const struct {
        const char* name;
        std::vector<RarEntry> entries;
    } cases[] = {
        {"volume ending with a whole file", {{"first.bin", TestBytes(1000, 3)}, {"second.bin", TestBytes(900, 4)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Out());
        const auto paths = Write(std::string("edge-") + c.name, c.entries, Volumes(RarFormat::Rar5, 1000));
        ASSERT_EQ(paths.size(), 2u);
        ExpectAllOrNothing(ExtractArchive(kKey, paths.front(), Out()), paths, c.entries, Out());
    }
}

// The library looks for the next volume's signature in the 512 bytes after a volume's end block,
// so a set whose remaining volumes hold fewer bytes than that once failed with "Header CRC error".
TEST_F(ArchiveSetTest, Rar5SetsEndingInSmallVolumesAreExtractedWhole)
{
    const struct {
        const char* name;
        std::vector<RarEntry> entries;
        std::size_t perVolume;
        std::size_t volumes;
    } cases[] = {
        {"small last piece", {{"inner.zip", TestBytes(3348, 3)}, {"readme.txt", "r"}}, 1000, 4},
        {"small last volume after a whole file", {{"first.bin", TestBytes(500, 3)}, {"second.bin", TestBytes(600, 4)}}, 1000, 2},
        {"one-byte file alone in the last volume", {{"first.bin", TestBytes(2000, 3)}, {"readme.txt", "r"}}, 1000, 3},
        {"every volume small", {{"data.bin", TestBytes(5000, 5)}}, 100, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Out());
        const auto paths = Write(std::string("small-") + std::to_string(c.volumes), c.entries,
                                 Volumes(RarFormat::Rar5, c.perVolume));
        ASSERT_EQ(paths.size(), c.volumes);
        EXPECT_EQ(ExtractArchive(kKey, paths.front(), Out()), paths);
        for (const RarEntry& entry : c.entries)
            EXPECT_TRUE(ReadFile(Out(entry.name)) == entry.data) << entry.name;
        for (const std::string& line : Details())
            EXPECT_FALSE(line.starts_with("Error extracting") || line.find("CRC") != std::string::npos) << line;
    }
}

// libarchive 3.6 ends a RAR 4.x set at a volume that ends exactly with a whole file.
// Disabled: this fails today. ArchiveReader::EndedAtItsEnd accepts the early end, the first volume
// alone comes back as consumed and the second file is never extracted. Enable once fixed.
TEST_F(ArchiveSetTest, Rar4VolumeEndingWithAWholeFileIsExtractedWholeOrNotAtAll)
{
    const std::vector<RarEntry> entries = {{"first.bin", TestBytes(1000, 3)}, {"second.bin", TestBytes(900, 4)}};
    const auto paths = Write("edge4", entries, Volumes(RarFormat::Rar4, 1000));
    ASSERT_EQ(paths.size(), 2u);
    ExpectAllOrNothing(ExtractArchive(kKey, paths.front(), Out()), paths, entries, Out());
}

TEST_F(ArchiveSetTest, CompressedRar5DataAcrossSmallVolumesIsExtracted)
{
    if (!HaveCorpus("rar"))
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir("rar");
    const auto volumes = Revolumed(ReadFile(CorpusDir("rar") + "/test_read_format_rar5_compressed.rar"), 3);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        ASSERT_LT(volumes[i].size(), 512u);
        paths.push_back(m_work.File("packed.part" + std::to_string(i + 1) + ".rar"));
        WriteFile(paths.back(), volumes[i]);
    }
    EXPECT_EQ(ExtractArchive(kKey, paths.front(), Out()), paths);
    const std::string data = ReadFile(Out("test.bin"));
    EXPECT_EQ(Md5Hex(Md5Of(data.data(), data.size())), "2e01b70f6711145cfd2e52ed8b844060");
}

TEST_F(ArchiveSetTest, NamesTakenInTheExtractionDirectoryGetNumbers)
{
    fs::create_directories(Out());
    WriteFile(Out("movie.avi"), "already here");
    const std::string first = TestBytes(2500, 5);
    const std::string second = TestBytes(700, 6);
    const auto a = Write("a", {{"movie.avi", first}}, Volumes(RarFormat::Rar4, 1000));
    const auto b = Write("b", {{"movie.avi", second}}, Volumes(RarFormat::Rar5, 0));

    EXPECT_EQ(ExtractArchive(kKey, a.front(), Out()), a);
    EXPECT_EQ(ExtractArchive(kKey, b.front(), Out()), b);
    EXPECT_EQ(ReadFile(Out("movie.avi")), "already here");
    EXPECT_EQ(ReadFile(Out("movie (1).avi")), first);
    EXPECT_EQ(ReadFile(Out("movie (2).avi")), second);
}

TEST_F(ArchiveSetTest, ArchivedPathsNeverLeaveTheExtractionDirectory)
{
    const std::vector<RarEntry> entries = {
        {"../../escape.bin", TestBytes(1800, 7)}, // spans volumes
        {"/abs/x.txt", "x"},
        {"a/../../b.txt", "b"},
        {"..", "", true},
        {"ok/../../../c.txt", TestBytes(900, 8)},
    };
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        SCOPED_TRACE(FormatName(format));
        fs::remove_all(Out());
        const std::string base = std::string("evil-") + FormatName(format);
        const auto paths = Write(base, entries, Volumes(format, 1000));
        EXPECT_EQ(ExtractArchive(kKey, paths.front(), Out()), paths);
        EXPECT_EQ(ReadFile(Out("escape.bin")), entries[0].data);
        EXPECT_EQ(ReadFile(Out("abs/x.txt")), "x");
        EXPECT_EQ(ReadFile(Out("a/b.txt")), "b");
        EXPECT_EQ(ReadFile(Out("ok/c.txt")), entries[4].data);
        for (const auto& path : Tree()) {
            EXPECT_TRUE(path.starts_with("evil-") || path.starts_with("out/")) << path;
        }
        EXPECT_FALSE(Exists(fs::path(m_work.Path()).parent_path().parent_path() / "escape.bin"));
    }
}

// ---- damaged and incomplete sets: nothing consumed, files extracted before stay ----

TEST_F(ArchiveSetTest, CrcErrorInTheSecondFileFailsTheSet)
{
    const std::vector<RarEntry> entries = {
        {"first.bin", TestBytes(700, 9)},
        {"second.bin", TestBytes(1500, 10), false, true},
        {"third.bin", TestBytes(800, 11)},
    };
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        for (const std::size_t perVolume : {std::size_t{0}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(FormatName(format)) + " " + std::to_string(perVolume));
            fs::remove_all(Out());
            const auto paths = Write(std::string("crc-") + FormatName(format) + std::to_string(perVolume), entries,
                                     Volumes(format, perVolume));
            const auto before = Snapshot(paths);
            EXPECT_TRUE(ExtractArchive(kKey, paths.front(), Out()).empty());
            EXPECT_EQ(ReadFile(Out("first.bin")), entries[0].data);
            EXPECT_FALSE(Exists(Out("second.bin"))) << "no damaged file is left behind";
            EXPECT_FALSE(Exists(Out("third.bin")));
            EXPECT_TRUE(Has(Details(), "Error extracting second.bin"));
            EXPECT_EQ(Snapshot(paths), before);
        }
    }
}

TEST_F(ArchiveSetTest, MissingMiddleVolumeFailsTheSet)
{
    const std::vector<RarEntry> entries = {
        {"first.bin", TestBytes(800, 12)},  // whole in the first volume
        {"second.bin", TestBytes(2900, 13)}, // from the first volume to the last
    };
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        for (const RarNaming naming : {RarNaming::Parts, RarNaming::OldStyle}) {
            SCOPED_TRACE(std::string(FormatName(format)) + (naming == RarNaming::Parts ? " parts" : " old style"));
            fs::remove_all(Out());
            auto paths = Write(std::string("gap-") + FormatName(format) + (naming == RarNaming::Parts ? "p" : "o"),
                               entries, Volumes(format, 1000, naming));
            ASSERT_EQ(paths.size(), 4u);
            fs::remove(paths[1]);
            paths.erase(paths.begin() + 1);
            const auto before = Snapshot(paths);

            std::vector<std::string> consumed;
            EXPECT_EQ(ExtractFiles(kKey, consumed, paths.front(), Out()), -1);
            EXPECT_TRUE(ExtractArchive(kKey, paths.front(), Out()).empty());
            EXPECT_EQ(ReadFile(Out("first.bin")), entries[0].data);
            EXPECT_FALSE(Exists(Out("second.bin")));
            EXPECT_TRUE(Has(Details(), "Error extracting second.bin"));
            EXPECT_EQ(Snapshot(paths), before);
        }
    }
}

// ---- split files joined by the processing worker ----

// A checksum set x.sfv in dl/x/ whose list names split pieces, run through the real engine and the
// real archive handlers, with DeleteWhenDone and MoveNonRar, extracting into out/.
class JoinThroughTheWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor = dir.Path() + "dl";
        setDir = monitor + "/x/";
        outDir = dir.Path() + "out";
        fs::create_directories(setDir);
        settings.SetUseRecycleBin(false);
        settings.SetDeleteWhenDone(true);
        settings.SetMoveNonRar(true);
        settings.SetDeleteDirsWhenDone(false);
        settings.SetExtractDir(outDir);
        settings.SetNonRarDir("");
    }
    void TearDown() override
    {
        settings.SetUseRecycleBin(true);
        settings.SetExtractDir("");
        settings.SetDeleteDirsWhenDone(true);
    }

    // Writes the files into the set directory and an SFV list naming them.
    void WriteSet(const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::string list = "; pieces\r\n";
        for (const auto& [name, content] : files) {
            WriteFile(setDir + name, content);
            char line[64];
            std::snprintf(line, sizeof line, " %08X\r\n", Crc32(content.data(), content.size()));
            list += name + line;
        }
        WriteFile(setDir + "x.sfv", list);
    }

    // Runs the set; returns the done texts and the detail lines.
    std::pair<std::vector<std::string>, std::vector<std::string>> Run()
    {
        VerifyPar worker(false, "x.sfv", setDir, "x", monitor);
        worker.Prepare();
        const auto messages = window.Collect([&] { worker.Process(); });
        std::vector<std::string> details;
        for (const auto& text : WindowQueue::Texts(messages, MessageId::ParAddDetails))
            details.push_back(text.substr(text.find('|') + 1));
        std::vector<std::string> done;
        for (const auto& text : WindowQueue::Texts(messages, MessageId::ParDone))
            done.push_back(text.substr(text.find('|') + 1));
        return {done, details};
    }

    TempDir dir;
    WindowQueue window;
    SettingsStore& settings = TheApp().Settings();
    std::string monitor;
    std::string setDir;
    std::string outDir;
};

TEST_F(JoinThroughTheWorker, PiecesAreJoinedIntoTheExtractionDirectoryAndDeleted)
{
    const std::string a = TestBytes(3000, 14);
    const std::string b = TestBytes(1000, 15);
    WriteSet({{"x.avi.001", a}, {"x.avi.002", b}, {"x.nfo", "info"}});
    fs::create_directories(outDir);
    WriteFile(outDir + "/x.avi", "an older x.avi, never replaced");

    const auto [done, details] = Run();
    EXPECT_EQ(done, std::vector<std::string>{"Done"});
    EXPECT_TRUE(std::find(details.begin(), details.end(), "Assuming .001 means split file set.") != details.end());
    EXPECT_EQ(ReadFile(outDir + "/x (1).avi"), a + b);
    EXPECT_EQ(ReadFile(outDir + "/x.avi"), "an older x.avi, never replaced");
    EXPECT_EQ(ReadFile(outDir + "/x.nfo"), "info");
    for (const char* gone : {"x.avi.001", "x.avi.002", "x.sfv", "x.nfo"})
        EXPECT_FALSE(Exists(setDir + gone)) << gone;
}

// A gap means no join: nothing is written or deleted, and a line names the missing piece. A join
// that fails keeps the set too, and neither ends "Done".
TEST_F(JoinThroughTheWorker, AGapOrAFailedJoinKeepsEveryPiece)
{
    const struct {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        const char* line;
    } cases[] = {
        {"gap", {{"x.avi.001", TestBytes(2000, 16)}, {"x.avi.002", "b"}, {"x.avi.004", TestBytes(500, 17)}},
         "Piece x.avi.003 is missing, though x.avi.004 is there: the split file is not joined"},
        {"no output name", {{".001", "data"}}, "Failed to created joined file!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(setDir);
        fs::remove_all(outDir);
        fs::create_directories(setDir);
        WriteSet(c.files);
        const auto [done, details] = Run();
        EXPECT_EQ(done, std::vector<std::string>{"Can not join"});
        EXPECT_TRUE(std::find(details.begin(), details.end(), c.line) != details.end());
        for (const auto& [name, content] : c.files)
            EXPECT_EQ(ReadFile(setDir + name), content) << name;
        EXPECT_TRUE(Exists(setDir + "x.sfv"));
        EXPECT_FALSE(Exists(outDir + "/x.avi"));
    }
}

// RAR volumes under split-file names are extracted; joining them would make one useless file.
TEST_F(JoinThroughTheWorker, RarVolumesUnderNumberedNamesAreExtractedNotJoined)
{
    const std::string movie = TestBytes(2600, 18);
    std::vector<std::pair<std::string, std::string>> files;
    for (auto& volume : BuildRar("x", {{"movie.mkv", movie}}, Volumes(RarFormat::Rar5, 1500, RarNaming::Numbered)))
        files.emplace_back(volume.name, volume.bytes);
    ASSERT_EQ(files.size(), 2u);
    WriteSet(files);

    const auto [done, details] = Run();
    EXPECT_EQ(done, std::vector<std::string>{"Done"});
    EXPECT_TRUE(std::find(details.begin(), details.end(), "Assuming .001 means split file set.") == details.end());
    EXPECT_EQ(ReadFile(outDir + "/movie.mkv"), movie);
    EXPECT_FALSE(Exists(outDir + "/x"));
    EXPECT_FALSE(Exists(setDir + "x.001"));
    EXPECT_FALSE(Exists(setDir + "x.002"));
}

} // namespace
} // namespace quillet::test
