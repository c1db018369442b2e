// SPDX-License-Identifier: GPL-3.0-or-later
// The RAR header walker on archives made by the test writer (both formats, single and multi-volume)
// and on cut, damaged and hostile input, where it must give no result rather than a wrong one.
#include "archive/rarheaders.h"

#include "checksum/crc32.h"
#include "support/rarwriter.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Feeds archives to ParseRarHeaderItems and compares the items it returns with what the entries
// state. Sound volumes run through Build, Parse and ExpectItems; cut or altered ones end in
// ExpectNothingWrong, which also accepts an empty result. The Rar4 and Rar5 block helpers put
// together single headers whose stated sizes may be false while their CRCs fit. PrintTo stays
// outside the unnamed namespace so that GoogleTest can find it through its argument and print
// readable items.
void PrintTo(const RarHeaderItem& item, std::ostream* os)
{
    *os << item.name << (item.directory ? " (dir)" : "") << (item.nameExact ? "" : " (inexact)") << " size "
        << (item.size ? std::to_string(*item.size) : "?") << " crc " << (item.crc ? std::to_string(*item.crc) : "?");
}

namespace test {
namespace {

// Size and CRC are optional, so an absent value equals only another absent one, not a zero.
bool Same(const RarHeaderItem& a, const RarHeaderItem& b)
{
    return a.name == b.name && a.nameExact == b.nameExact && a.directory == b.directory && a.size == b.size &&
           a.crc == b.crc;
}

// The same size and seed give the same bytes on every run, so a failure can be repeated. The top
// byte of the state is used because the low bits of such a generator repeat after short periods.
std::string TestBytes(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

const char* FormatName(RarFormat format)
{
    return format == RarFormat::Rar4 ? "RAR4" : "RAR5";
}

// A perVolume of 0 leaves the archive in one piece. The volumes come back in the writer's order,
// which Parse relies on.
std::vector<std::string> Build(const std::vector<RarEntry>& entries, RarFormat format, std::size_t perVolume)
{
    RarOptions options;
    options.format = format;
    options.dataPerVolume = perVolume;
    std::vector<std::string> volumes;
    for (RarVolume& volume : BuildRar("walk", entries, options))
        volumes.push_back(std::move(volume.bytes));
    return volumes;
}

// The views only borrow the strings in volumes, which have to stay alive and unchanged until the
// walker returns.
std::optional<std::vector<RarHeaderItem>> Parse(const std::vector<std::string>& volumes)
{
    std::vector<std::string_view> views(volumes.begin(), volumes.end());
    return ParseRarHeaderItems(views);
}

// What the walker must report for the writer's entries: one item per entry, split or not.
std::vector<RarHeaderItem> Expected(const std::vector<RarEntry>& entries)
{
    std::vector<RarHeaderItem> items;
    for (const RarEntry& entry : entries) {
        RarHeaderItem item;
        item.name = entry.name;
        item.directory = entry.directory;
        // A directory gets a size of 0 here, not an absent one; only its CRC stays unset.
        item.size = entry.data.size();
        if (!entry.directory) {
            const std::uint32_t crc = Crc32(entry.data.data(), entry.data.size());
            // The walker reports the CRC the header states, not one computed from the data, so an
            // entry written with a bad CRC is expected to show the inverted value.
            item.crc = entry.badCrc ? ~crc : crc;
        }
        items.push_back(item);
    }
    return items;
}

// The assertions leave only this helper, not the calling test. The size check has to come before
// the loop, which indexes both lists with the same i.
void ExpectItems(const std::optional<std::vector<RarHeaderItem>>& got, const std::vector<RarHeaderItem>& want)
{
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(Same((*got)[i], want[i])) << ::testing::PrintToString((*got)[i]) << " vs "
                                              << ::testing::PrintToString(want[i]);
}

// A walker result on damaged input is either nothing, or items that agree with the intact archive:
// never a CRC that the intact archive does not state for that item.
void ExpectNothingWrong(const std::optional<std::vector<RarHeaderItem>>& got, const std::vector<RarHeaderItem>& intact)
{
    if (!got)
        return;
    // Fewer items are fine, since damage may hide later entries, but those present must be the
    // first ones of the intact list in the same order. Sizes are not compared, and an absent CRC
    // is accepted.
    ASSERT_LE(got->size(), intact.size());
    for (std::size_t i = 0; i < got->size(); ++i) {
        EXPECT_EQ((*got)[i].name, intact[i].name);
        if ((*got)[i].crc) {
            EXPECT_EQ((*got)[i].crc, intact[i].crc) << (*got)[i].name;
        }
    }
}

// The list is built once and shared, so the archives and the expected items come from the same
// entries. It mixes a directory, an empty file and files long enough to be split; the data adds up
// to 700 + 1500 + 2600 + 10 = 4810 bytes.
const std::vector<RarEntry>& MixedEntries()
{
    static const std::vector<RarEntry> entries = {
        {"first.bin", TestBytes(700, 1)},
        {"dir", "", true},
        {"dir/second.bin", TestBytes(1500, 2), false, true},
        {"empty.txt", ""},
        {"dir/sub/third.bin", TestBytes(2600, 3)},
        {"last.bin", TestBytes(10, 4), false, true},
    };
    return entries;
}

struct Layout {
    RarFormat format;
    std::size_t perVolume;
    std::size_t volumes; // how many the writer makes for MixedEntries()
};

// The volume counts follow from the 4810 bytes of MixedEntries(): at 1000 per volume four full
// ones and 810 bytes over make 5, at 300 sixteen full ones and 10 bytes over make 17. Changing an
// entry's size can change these counts.
const Layout kLayouts[] = {
    {RarFormat::Rar4, 0, 1},    {RarFormat::Rar5, 0, 1},    // plain archives
    {RarFormat::Rar4, 1000, 5}, {RarFormat::Rar5, 1000, 5}, // files split over two and three volumes
    {RarFormat::Rar4, 300, 17}, {RarFormat::Rar5, 300, 17}, // most files split, some over many volumes
};

std::string Describe(const Layout& layout)
{
    return std::string(FormatName(layout.format)) + " per volume " + std::to_string(layout.perVolume);
}

// The volume count is asserted first, so that the test cannot pass on an archive the writer did
// not split as planned. A split file has a header in several volumes but must come out as one
// item.
TEST(RarHeaders, ListsEveryFileOnceWithItsWholeCrc)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Describe(layout));
        const auto volumes = Build(MixedEntries(), layout.format, layout.perVolume);
        ASSERT_EQ(volumes.size(), layout.volumes);
        ExpectItems(Parse(volumes), Expected(MixedEntries()));
    }
}

TEST(RarHeaders, ReadsVolumeFiles)
{
    const TempDir dir;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Describe(layout));
        RarOptions options;
        options.format = layout.format;
        options.dataPerVolume = layout.perVolume;
        // Format and volume size are part of the base name, so the layouts do not overwrite each
        // other in the shared directory.
        const auto paths = WriteRar(dir.Path(), std::string("rarheaders-") + FormatName(layout.format) +
                                             std::to_string(layout.perVolume), MixedEntries(), options);
        ExpectItems(ReadRarHeaderItems(paths), Expected(MixedEntries()));
        // Only the last path is made wrong: one unreadable volume must void the whole result, even
        // when those before it can be read.
        auto missing = paths;
        missing.back() += ".missing";
        EXPECT_FALSE(ReadRarHeaderItems(missing).has_value());
        EXPECT_FALSE(ReadRarHeaderItems({dir.Path()}).has_value()) << "a directory is no volume";
    }
}

TEST(RarHeaders, FindsTheArchiveBehindASelfExtractor)
{
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        SCOPED_TRACE(FormatName(format));
        auto volumes = Build(MixedEntries(), format, 0);
        // The signature now starts at offset 5002, so the walker has to search for it. The noise
        // has a fixed seed and is the same on each run.
        volumes.front().insert(0, "MZ" + TestBytes(5000, 9));
        ExpectItems(Parse(volumes), Expected(MixedEntries()));
    }
}

TEST(RarHeaders, GivesNothingForMissingOrForeignVolumes)
{
    // Both sets have five volumes. Counted from one, dir/second.bin runs through volumes 1 to 3
    // and dir/sub/third.bin through 3 to 5, so a volume dropped or swapped in the middle breaks a
    // file that is being continued.
    const auto rar4 = Build(MixedEntries(), RarFormat::Rar4, 1000);
    const auto rar5 = Build(MixedEntries(), RarFormat::Rar5, 1000);
    const struct {
        const char* what;
        std::vector<std::string> volumes;
    } cases[] = {
        {"no volume", {}},
        {"empty volume", {""}},
        {"not an archive", {TestBytes(4000, 5)}},
        {"marker only, RAR 5", {std::string("Rar!\x1A\x07\x01\x00", 8)}},
        {"formats mixed", {rar4[0], rar5[1], rar5[2], rar5[3], rar5[4]}},
        {"later volume not an archive", {rar5[0], TestBytes(1200, 6), rar5[2], rar5[3], rar5[4]}},
        // The third volume holds the end of one file and the start of another.
        {"middle volume missing", {rar5[0], rar5[1], rar5[3], rar5[4]}},
        {"middle volume missing, RAR 4", {rar4[0], rar4[1], rar4[3], rar4[4]}},
        {"volumes out of order", {rar4[0], rar4[2], rar4[1], rar4[3], rar4[4]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Parse(c.volumes).has_value());
    }
}

// Tries each shorter length of each volume, down to empty, while the other volumes stay whole. RAR
// 4 gets only the weaker check, so a cut there may still give items as long as they agree with the
// intact archive.
TEST(RarHeaders, CutVolumesGiveNothingWrong)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Describe(layout));
        const auto intact = Build(MixedEntries(), layout.format, layout.perVolume);
        const auto expected = Expected(MixedEntries());
        for (std::size_t v = 0; v < intact.size(); ++v) {
            for (std::size_t cut = 0; cut < intact[v].size(); ++cut) {
                // Needs a fresh copy for each cut, because the resize throws the tail away.
                auto volumes = intact;
                volumes[v].resize(cut);
                const auto got = Parse(volumes);
                // RAR 5.0 volumes always close with an end block, so any cut is seen.
                if (layout.format == RarFormat::Rar5) {
                    EXPECT_FALSE(got.has_value()) << "volume " << v << " cut at " << cut;
                }
                ExpectNothingWrong(got, expected);
            }
        }
    }
}

// Alters one byte at a time, once in its lowest bit and once in all bits. The byte may lie in a
// header or in file data, so both an empty result and a correct list pass.
TEST(RarHeaders, DamagedBytesGiveNothingWrong)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Describe(layout));
        auto volumes = Build(MixedEntries(), layout.format, layout.perVolume);
        const auto expected = Expected(MixedEntries());
        for (std::size_t v = 0; v < volumes.size(); ++v) {
            for (std::size_t at = 0; at < volumes[v].size(); ++at) {
                for (const unsigned char mask : {0x01, 0xFF}) {
                    volumes[v][at] = static_cast<char>(volumes[v][at] ^ mask);
                    ExpectNothingWrong(Parse(volumes), expected);
                    // The same XOR again restores the byte, so that the next round starts from an
                    // intact archive and damage does not add up.
                    volumes[v][at] = static_cast<char>(volumes[v][at] ^ mask);
                }
            }
        }
    }
}

// ---- hand-made hostile headers, with valid header CRCs so that the walker reads on ----

std::string Rar5Block(const std::string& header, std::uint64_t statedSize)
{
    std::string sized;
    PutVint(sized, statedSize);
    sized += header;
    std::string block;
    // The CRC covers the size field as well as the header. It is computed after statedSize is put
    // in, so a false size still passes the checksum and has to be caught by the bounds checks.
    PutLe(block, Crc32(sized.data(), sized.size()), 4);
    return block + sized;
}

// The sound form, which states the header's true size.
std::string Rar5Block(const std::string& header)
{
    return Rar5Block(header, header.size());
}

// Wraps the blocks between a main header and an end block, both with fitting CRCs. The signature
// is given its length of 8 because it ends in a zero byte, which would otherwise be dropped.
std::string Rar5Archive(const std::string& blocks)
{
    std::string main;
    PutVint(main, 1);
    PutVint(main, 0);
    PutVint(main, 0);
    std::string end;
    PutVint(end, 5);
    PutVint(end, 0);
    PutVint(end, 0);
    return std::string("Rar!\x1A\x07\x01\x00", 8) + Rar5Block(main) + blocks + Rar5Block(end);
}

// A RAR 5.0 file header for a stored file named "f" with the given fields.
std::string Rar5File(std::uint64_t headerFlags, std::uint64_t dataSize, std::uint64_t nameSize,
                     std::uint64_t extraSize = 0, const std::string& extra = {})
{
    std::string file;
    PutVint(file, 2);
    PutVint(file, headerFlags);
    // The two size fields exist only when their flag bits are set, and in this order; writing one
    // without its bit would shift all the fields after it. Flags of 0x3 write both, 0x2 only the
    // data size.
    if (headerFlags & 0x0001)
        PutVint(file, extraSize);
    if (headerFlags & 0x0002)
        PutVint(file, dataSize);
    PutVint(file, 0x0004);
    PutVint(file, 1);
    PutVint(file, 0100644);
    PutLe(file, 0x12345678, 4);
    PutVint(file, 0);
    PutVint(file, 1);
    // The stated length is the caller's, while the name written is a single byte. A nameSize of
    // 200 therefore points past the end of the header.
    PutVint(file, nameSize);
    file += "f";
    return file + extra;
}

// RAR 4 keeps only the low 16 bits of the CRC, taken from the type byte to the end of the body. As
// statedSize is covered too, a false size comes with a fitting CRC.
std::string Rar4Block(int type, std::uint32_t flags, const std::string& body, std::size_t statedSize)
{
    std::string header;
    PutLe(header, static_cast<std::uint64_t>(type), 1);
    PutLe(header, flags, 2);
    PutLe(header, statedSize, 2);
    header += body;
    std::string block;
    PutLe(block, Crc32(header.data(), header.size()) & 0xFFFF, 2);
    return block + header;
}

std::string Rar4Block(int type, std::uint32_t flags, const std::string& body)
{
    // The 7 bytes are the fields ahead of the body: CRC 2, type 1, flags 2, size 2.
    return Rar4Block(type, flags, body, 7 + body.size());
}

// Unlike Rar5Archive, this adds no end block; the walker reads a sound RAR 4 archive without one.
std::string Rar4Archive(std::uint32_t mainFlags, const std::string& blocks)
{
    return std::string("Rar!\x1A\x07\x00", 7) + Rar4Block(0x73, mainFlags, std::string(6, '\0')) + blocks;
}

// The fixed fields take 25 bytes, so a file named "f" has a body of 26 and a block header of 33.
// nameSize is written as given and need not match name. The default mode is octal for a regular
// file; 0120777 makes it a symbolic link.
std::string Rar4FileBody(std::uint32_t packSize, std::size_t nameSize, const std::string& name,
                         std::uint32_t mode = 0100644)
{
    std::string body;
    PutLe(body, packSize, 4);
    PutLe(body, 1, 4);
    PutLe(body, 3, 1);
    PutLe(body, 0x12345678, 4);
    PutLe(body, 0, 4);
    PutLe(body, 20, 1);
    PutLe(body, 0x30, 1);
    PutLe(body, nameSize, 2);
    PutLe(body, mode, 4);
    return body + name;
}

TEST(RarHeaders, HostileHeadersGiveNothing)
{
    // The "x" after a block is the one data byte that a data size of 1 promises. A size of 64 set
    // bits is a case of its own: added to a position in 64 bits it wraps round to one byte before
    // it, so a bound check on the plain sum would let it pass.
    const struct {
        const char* what;
        std::string archive;
    } cases[] = {
        {"RAR 5 header size beyond the volume", Rar5Archive(Rar5Block(Rar5File(0x2, 1, 1), 5000))},
        {"RAR 5 header size beyond any header", Rar5Archive(Rar5Block(Rar5File(0x2, 1, 1), std::uint64_t{1} << 40))},
        {"RAR 5 header size of 64 bits", Rar5Archive(Rar5Block(Rar5File(0x2, 1, 1), ~std::uint64_t{0}))},
        {"RAR 5 data beyond the volume", Rar5Archive(Rar5Block(Rar5File(0x2, 1000, 1)) + "x")},
        {"RAR 5 data size of 64 bits", Rar5Archive(Rar5Block(Rar5File(0x2, ~std::uint64_t{0}, 1)) + "x")},
        {"RAR 5 name beyond the header", Rar5Archive(Rar5Block(Rar5File(0x2, 1, 200)) + "x")},
        {"RAR 5 extra area beyond the header", Rar5Archive(Rar5Block(Rar5File(0x3, 1, 1, 300)) + "x")},
        {"RAR 5 extra record beyond the area",
         Rar5Archive(Rar5Block(Rar5File(0x3, 1, 1, 2, std::string("\x7F\x01", 2))) + "x")},
        {"RAR 5 continued file without a start", Rar5Archive(Rar5Block(Rar5File(0x2 | 0x8, 1, 1)) + "x")},
        {"RAR 5 encrypted headers",
         std::string("Rar!\x1A\x07\x01\x00", 8) + Rar5Block(std::string("\x04\x00\x00", 3)) + TestBytes(64, 7)},
        {"RAR 5 truncated vint", std::string("Rar!\x1A\x07\x01\x00", 8) + std::string("\0\0\0\0\xFF\xFF", 6)},
        {"RAR 4 encrypted headers", Rar4Archive(0x0080, TestBytes(64, 8))},
        {"RAR 4 header size below its fields", Rar4Archive(0, Rar4Block(0x74, 0x8000, Rar4FileBody(1, 1, "f"), 6))},
        {"RAR 4 file header too short", Rar4Archive(0, Rar4Block(0x74, 0x8000, std::string(10, '\0')))},
        {"RAR 4 name beyond the header", Rar4Archive(0, Rar4Block(0x74, 0x8000, Rar4FileBody(1, 300, "f")) + "x")},
        {"RAR 4 data beyond the volume", Rar4Archive(0, Rar4Block(0x74, 0x8000, Rar4FileBody(0xFFFFFFFF, 1, "f")) + "x")},
        {"RAR 4 large sizes without their fields", Rar4Archive(0, Rar4Block(0x74, 0x8100, Rar4FileBody(1, 1, "f")) + "x")},
        {"RAR 4 header beyond the volume", Rar4Archive(0, Rar4Block(0x74, 0x8000, Rar4FileBody(1, 1, "f")).substr(0, 20))},
        {"RAR 4 continued file without a start", Rar4Archive(0, Rar4Block(0x74, 0x8001, Rar4FileBody(1, 1, "f")) + "x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Parse({c.archive}).has_value());
    }
    // The same layouts made sound are read, so the cases above fail for the damage they carry.
    EXPECT_TRUE(Parse({Rar5Archive(Rar5Block(Rar5File(0x2, 1, 1)) + "x")}).has_value());
    EXPECT_TRUE(Parse({Rar4Archive(0, Rar4Block(0x74, 0x8000, Rar4FileBody(1, 1, "f")) + "x")}).has_value());
}

// The compared files state the same CRC value in their headers, so its absence from the item comes
// from the extra record, the flag bit or the file mode alone.
TEST(RarHeaders, EncryptedFilesAndLinksStateNoCrc)
{
    std::string encrypted;
    // A record's size counts its type and fields but not itself: 2 here for the two bytes that
    // follow, 5 for the link. The extra area does include the size byte, so the areas are 3 and 6
    // bytes long.
    PutVint(encrypted, 2); // record size
    PutVint(encrypted, 1); // file encryption record
    PutVint(encrypted, 0);
    std::string link;
    PutVint(link, 5); // record size
    PutVint(link, 5); // redirection record
    PutVint(link, 1); // Unix symbolic link
    PutVint(link, 0);
    PutVint(link, 1);
    link += "t";
    const struct {
        const char* what;
        std::string archive;
        bool crc;
    } cases[] = {
        {"RAR 5 plain", Rar5Archive(Rar5Block(Rar5File(0x2, 1, 1)) + "x"), true},
        {"RAR 5 encrypted", Rar5Archive(Rar5Block(Rar5File(0x3, 1, 1, encrypted.size(), encrypted)) + "x"), false},
        {"RAR 5 link", Rar5Archive(Rar5Block(Rar5File(0x3, 1, 1, link.size(), link)) + "x"), false},
        {"RAR 4 plain", Rar4Archive(0, Rar4Block(0x74, 0x8000, Rar4FileBody(1, 1, "f")) + "x"), true},
        {"RAR 4 encrypted", Rar4Archive(0, Rar4Block(0x74, 0x8004, Rar4FileBody(1, 1, "f")) + "x"), false},
        {"RAR 4 link", Rar4Archive(0, Rar4Block(0x74, 0x8000, Rar4FileBody(1, 1, "f", 0120777)) + "x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = Parse({c.archive});
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), 1u);
        // Encrypted files and links are still listed under their name; only the CRC is withheld.
        EXPECT_EQ(got->front().name, "f");
        EXPECT_EQ(got->front().crc.has_value(), c.crc);
    }
}

// The name field is 4 bytes long with a zero after "f", hence the explicit string length. The item
// carries the part before the zero and is flagged as inexact, while its CRC is reported as usual.
TEST(RarHeaders, Rar4UnicodeNamesAreMarkedInexact)
{
    const std::string archive =
        Rar4Archive(0, Rar4Block(0x74, 0x8200, Rar4FileBody(1, 4, std::string("f\0\x01\x02", 4))) + "x");
    const auto got = Parse({archive});
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().name, "f");
    EXPECT_FALSE(got->front().nameExact);
    EXPECT_EQ(got->front().crc, 0x12345678u);
}

} // namespace
} // namespace test
} // namespace quillet
