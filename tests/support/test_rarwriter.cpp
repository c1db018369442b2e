// The RAR fixture writer, checked against libarchive itself (not the product's reader): every
// format, naming style and volume layout must read back entry by entry and byte for byte.
#include "support/rarwriter.h"

#include "repair/crc32.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

struct ReadEntry {
    std::string path;
    bool directory = false;
    std::string data;

    bool operator==(const ReadEntry&) const = default;
};

void PrintTo(const ReadEntry& entry, std::ostream* os)
{
    *os << entry.path << (entry.directory ? " (dir)" : "") << " " << entry.data.size() << " bytes";
}

struct ReadResult {
    std::vector<ReadEntry> entries; // those read completely
    bool ok = false;                // the whole archive was read without a failure
    std::string error;              // the library's text after a failure
};

// Reads the volumes in order as an extractor does: every header, every file's data.
ReadResult ReadWithLibarchive(const std::vector<std::string>& volumes)
{
    ReadResult result;
    archive* handle = archive_read_new();
    archive_read_support_format_rar(handle);
    archive_read_support_format_rar5(handle);
    std::vector<const char*> names;
    for (const auto& volume : volumes)
        names.push_back(volume.c_str());
    names.push_back(nullptr);
    if (archive_read_open_filenames(handle, names.data(), 10240) != ARCHIVE_OK) {
        result.error = archive_error_string(handle) ? archive_error_string(handle) : "";
        archive_read_free(handle);
        return result;
    }
    archive_entry* header = nullptr;
    for (;;) {
        const int status = archive_read_next_header(handle, &header);
        if (status == ARCHIVE_EOF) {
            result.ok = true;
            break;
        }
        if (status != ARCHIVE_OK)
            break;
        ReadEntry entry;
        entry.path = archive_entry_pathname_utf8(header) ? archive_entry_pathname_utf8(header) : "";
        entry.directory = archive_entry_filetype(header) == AE_IFDIR;
        bool failed = false;
        if (!entry.directory) {
            char buffer[4096];
            for (;;) {
                const la_ssize_t got = archive_read_data(handle, buffer, sizeof buffer);
                if (got < 0)
                    failed = true;
                if (got <= 0)
                    break;
                entry.data.append(buffer, static_cast<std::size_t>(got));
            }
        }
        if (failed)
            break;
        result.entries.push_back(std::move(entry));
    }
    if (!result.ok && archive_error_string(handle))
        result.error = archive_error_string(handle);
    archive_read_free(handle);
    return result;
}

std::vector<ReadEntry> Expected(const std::vector<RarEntry>& entries)
{
    std::vector<ReadEntry> expected;
    for (const RarEntry& entry : entries)
        expected.push_back({entry.name, entry.directory, entry.data});
    return expected;
}

const char* FormatName(RarFormat format)
{
    return format == RarFormat::Rar4 ? "RAR4" : "RAR5";
}

TEST(RarWriter, VolumeNamesFollowEachStyle)
{
    auto parts = [](int width) {
        RarOptions options;
        options.dataPerVolume = 1;
        options.partWidth = width;
        return options;
    };
    auto style = [](RarNaming naming) {
        RarOptions options;
        options.dataPerVolume = 1;
        options.naming = naming;
        return options;
    };
    const struct {
        RarOptions options;
        std::size_t index;
        const char* name;
    } cases[] = {
        {RarOptions{}, 0, "x.rar"},
        {parts(1), 0, "x.part1.rar"},
        {parts(1), 9, "x.part10.rar"}, // the width grows once N outgrows it
        {parts(2), 0, "x.part01.rar"},
        {parts(4), 11, "x.part0012.rar"},
        {style(RarNaming::OldStyle), 0, "x.rar"},
        {style(RarNaming::OldStyle), 1, "x.r00"},
        {style(RarNaming::OldStyle), 100, "x.r99"},
        {style(RarNaming::OldStyle), 101, "x.s00"},
        {style(RarNaming::Numbered), 0, "x.001"},
        {style(RarNaming::Numbered), 998, "x.999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RarVolumeFileName("x", c.index, c.options), c.name) << c.index;

    EXPECT_THROW(RarVolumeFileName("x", 1, RarOptions{}), std::invalid_argument);
    EXPECT_THROW(RarVolumeFileName("x", 999, style(RarNaming::Numbered)), std::invalid_argument);
    EXPECT_THROW(RarVolumeFileName("x", 901, style(RarNaming::OldStyle)), std::invalid_argument);
    EXPECT_THROW(RarVolumeFileName("x", 0, parts(0)), std::invalid_argument);
    EXPECT_THROW(BuildRar("x", {{"d", "data", true}}), std::invalid_argument);
}

// Every format and layout reads back whole: files, an empty file, directories, subdirectory paths,
// and files that continue across volumes, with the expected number and names of volumes.
TEST(RarWriter, EveryFormatAndLayoutReadsBackWithLibarchive)
{
    TempDir dir;
    const std::vector<RarEntry> entries = {
        {"first.bin", TestBytes(2500, 1)}, // spans volumes
        {"docs", "", true},
        {"docs/readme.txt", "read me\n"},
        {"empty.txt", ""},
        {"docs/deep/er/last.bin", TestBytes(2100, 2)}, // starts after other entries, then spans
        {"emptydir", "", true},
    };
    // 4608 bytes of data in all. libarchive 3.6 cannot move on to a last RAR 5.0 volume of less
    // than about 512 bytes, so every last volume here holds more.
    struct Layout {
        const char* name;
        std::size_t perVolume;
        RarNaming naming;
        int width;
        std::vector<std::string> volumes; // after the base name
        bool rar4 = true; // libarchive 3.6 ends a RAR 4.x set at a volume that ends with a whole file
    };
    const Layout layouts[] = {
        {"plain", 0, RarNaming::Parts, 1, {".rar"}},
        {"one volume", 100000, RarNaming::Parts, 1, {".part1.rar"}},
        {"parts", 1000, RarNaming::Parts, 1, {".part1.rar", ".part2.rar", ".part3.rar", ".part4.rar", ".part5.rar"}},
        {"parts of width 3", 1200, RarNaming::Parts, 3, {".part001.rar", ".part002.rar", ".part003.rar", ".part004.rar"}},
        {"old style", 1000, RarNaming::OldStyle, 1, {".rar", ".r00", ".r01", ".r02", ".r03"}},
        {"numbered", 2400, RarNaming::Numbered, 1, {".001", ".002"}},
        {"volume ends with a whole file", 2500, RarNaming::Parts, 1, {".part1.rar", ".part2.rar"}, false},
    };
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        for (const Layout& layout : layouts) {
            if (format == RarFormat::Rar4 && !layout.rar4)
                continue;
            SCOPED_TRACE(std::string(FormatName(format)) + " " + layout.name);
            RarOptions options;
            options.format = format;
            options.dataPerVolume = layout.perVolume;
            options.naming = layout.naming;
            options.partWidth = layout.width;
            const std::string base = std::string(FormatName(format)) + "-" + layout.name;
            const auto paths = WriteRar(dir.Path(), base, entries, options);
            std::vector<std::string> expectedPaths;
            for (const auto& suffix : layout.volumes)
                expectedPaths.push_back(dir.File(base + suffix));
            EXPECT_EQ(paths, expectedPaths);

            const ReadResult read = ReadWithLibarchive(paths);
            EXPECT_TRUE(read.ok) << read.error;
            EXPECT_EQ(read.entries, Expected(entries));
        }
    }
}

// Each volume holds its share of the data, in order.
TEST(RarWriter, SplitEntriesAreCutAtTheVolumeAllowance)
{
    const std::string data = TestBytes(2500, 3);
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        SCOPED_TRACE(FormatName(format));
        RarOptions options;
        options.format = format;
        options.dataPerVolume = 1000;
        const auto volumes = BuildRar("s", {{"a.bin", data}}, options);
        ASSERT_EQ(volumes.size(), 3u);
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            EXPECT_NE(volumes[i].bytes.find(data.substr(i * 1000, 1000)), std::string::npos) << i;
        }
    }
}

std::string Le32(std::uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

// libarchive 3.6 does not check the CRC of stored data, so the bad CRC is looked for in the bytes:
// the part headers of a split file state their own part's CRC, the last one the whole file's, and
// only the chosen entry's whole-file CRC is inverted.
TEST(RarWriter, BadCrcReplacesTheWholeFileCrcOfThatEntryOnly)
{
    const std::string good = TestBytes(1500, 5);
    const std::string bad = TestBytes(1500, 6);
    const std::uint32_t goodCrc = Crc32(good.data(), good.size());
    const std::uint32_t badCrc = Crc32(bad.data(), bad.size());
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        SCOPED_TRACE(FormatName(format));
        RarOptions options;
        options.format = format;
        options.dataPerVolume = 1000;
        const auto volumes = BuildRar("c", {{"good.bin", good}, {"bad.bin", bad, false, true}}, options);
        ASSERT_EQ(volumes.size(), 3u);
        const std::string& first = volumes[0].bytes;
        const std::string& second = volumes[1].bytes;
        const std::string& third = volumes[2].bytes;
        EXPECT_NE(first.find(Le32(Crc32(good.data(), 1000))), std::string::npos);
        EXPECT_NE(second.find(Le32(goodCrc)), std::string::npos);
        EXPECT_NE(second.find(Le32(Crc32(bad.data(), 500))), std::string::npos);
        EXPECT_NE(third.find(Le32(~badCrc)), std::string::npos);
        EXPECT_EQ(third.find(Le32(badCrc)), std::string::npos);

        const ReadResult read = [&] {
            TempDir dir;
            std::vector<std::string> paths;
            for (const auto& volume : volumes) {
                WriteFile(dir.File(volume.name), volume.bytes);
                paths.push_back(dir.File(volume.name));
            }
            return ReadWithLibarchive(paths);
        }();
        EXPECT_EQ(read.entries.size(), read.ok ? 2u : 1u) << "only the bad entry may fail";
    }
}

} // namespace
} // namespace quillet::test
