// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the PAR 2.0 fixture writer: the packets it writes must be what a reader of the format
// expects, and its recovery data must actually allow repair, or every engine test built on it
// proves nothing.
#include "support/par2writer.h"

#include "checksum/crc32.h"
#include "gf/galois.h"
#include "checksum/md5.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Checks PAR 2.0 sets built in memory by parsing their bytes again and recomputing what the
// packets should hold. The helpers cut a file into packets, pick them by kind and read digests,
// little-endian numbers and padded blocks out of the bodies; the tests then rebuild IDs, checksums
// and recovery words from the inputs and compare. Later tests cover volume naming, options,
// rejected input and the damage scenarios written to a temporary directory. The last one compares
// packets with sets from a corpus and is skipped when there is none.
struct Packet {
    std::string kind;
    Md5Digest setId{};
    std::string bytes; // the whole packet
    std::string body;
};

// Splits each packet the scan reports into its whole bytes and its body, which starts after the
// 64-byte header. A 188-byte packet thus has a 124-byte body. Offsets used by the tests below
// count from the start of the body.
std::vector<Packet> Packets(const std::string& file)
{
    std::vector<Packet> packets;
    for (const Par2PacketInfo& info : ScanPar2Packets(file))
        packets.push_back({info.kind, info.setId, file.substr(info.offset, info.length),
                           file.substr(info.offset + 64, info.length - 64)});
    return packets;
}

std::vector<Packet> OfKind(const std::vector<Packet>& packets, const std::string& kind)
{
    std::vector<Packet> found;
    std::copy_if(packets.begin(), packets.end(), std::back_inserter(found),
                 [&](const Packet& p) { return p.kind == kind; });
    return found;
}

std::map<std::string, int> KindCounts(const std::vector<Packet>& packets)
{
    std::map<std::string, int> counts;
    for (const Packet& p : packets)
        ++counts[p.kind];
    return counts;
}

// Copies 16 raw bytes without a bounds check, so the caller must know that offset + 16 lies within
// `bytes`.
Md5Digest DigestAt(const std::string& bytes, std::size_t offset)
{
    Md5Digest digest;
    std::memcpy(digest.data(), bytes.data() + offset, digest.size());
    return digest;
}

// Reads from the highest byte down, shifting the earlier ones up: the bytes DC 05 give 0x05DC, or
// 1500. The unsigned cast keeps bytes from 0x80 up from being sign-extended into the higher bits.
// `size` may be at most 8.
std::uint64_t LE(const std::string& bytes, std::size_t offset, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

Md5Digest DigestOf(const std::string& bytes)
{
    return Md5Of(bytes.data(), bytes.size());
}

// Cuts out block `index` and fills it up with zeros: 10 bytes with a slice of 16 give those 10 and
// 6 zeros. The block must not start beyond the end of the data, or substr throws.
std::string PaddedBlock(const std::string& data, std::uint64_t slice, std::uint32_t index)
{
    std::string block = data.substr(index * slice, slice);
    block.resize(slice, '\0');
    return block;
}

// Recovery arithmetic works on 16-bit little-endian words, so word i starts at byte 2 * i.
Galois16 Word(const std::string& block, std::size_t i)
{
    return Galois16(static_cast<std::uint16_t>(LE(block, 2 * i, 2)));
}

// A mix that reaches the edge cases: an empty file, one over 16 KiB, a short last block, a name
// with directories.
std::vector<Par2Input> MixedInputs()
{
    return {{"empty.dat", ""},
            {"big.bin", TestBytes(20000, 11)},
            {"sub/dir/notes.txt", TestBytes(1500, 12)},
            {"tiny", TestBytes(3, 13)}};
}

// With slices of 1024 bytes the mixed inputs take 0, 20, 2 and 1 blocks. The three recovery blocks
// are spread over two volumes, of 1 and 2 blocks.
Par2Options MixedOptions()
{
    Par2Options options;
    options.sliceSize = 1024;
    options.recoveryBlocks = 3;
    options.comment = "fixture";
    return options;
}

// ---- packets ----

TEST(Par2Writer, EveryFileIsMadeOfSoundPacketsOfOneSet)
{
    const Par2Set set = BuildPar2Set("mixed", MixedInputs(), MixedOptions());
    ASSERT_EQ(set.outputs.size(), 3u); // index, vol00+01, vol01+02
    for (const Par2File& file : set.outputs) {
        SCOPED_TRACE(file.name);
        std::size_t covered = 0;
        for (const Par2PacketInfo& info : ScanPar2Packets(file.bytes)) {
            // Each packet must start where the one before it ended, so bytes the scan passed over
            // show up as a jump in the offset. Bytes left after the last packet are caught by the
            // size comparison below the loop.
            EXPECT_EQ(info.offset, covered) << "gap or damaged packet";
            covered = info.offset + info.length;
            EXPECT_EQ(info.setId, set.setId);
        }
        EXPECT_EQ(covered, file.bytes.size());
    }

    const std::vector<Packet> index = Packets(set.outputs[0].bytes);
    // Four files but three IFSC packets, because the empty file has no blocks to list checksums
    // for.
    const std::map<std::string, int> criticalCounts = {{"Main", 1}, {"FileDesc", 4}, {"IFSC", 3},
                                                       {"CommASCI", 1}, {"Creator", 1}};
    EXPECT_EQ(KindCounts(index), criticalCounts);
    // The set ID is the MD5 of the Main packet's body, so a change of slice size or file list
    // makes a different set.
    EXPECT_EQ(set.setId, DigestOf(OfKind(index, "Main")[0].body));

    std::map<std::string, int> volumeCounts = criticalCounts;
    volumeCounts["RecvSlic"] = 2;
    EXPECT_EQ(KindCounts(Packets(set.Output("mixed.vol01+02.par2").bytes)), volumeCounts);
    // The text has 19 characters and is padded with one zero to 20, a multiple of 4. The explicit
    // length keeps that zero in the expected string.
    EXPECT_EQ(OfKind(Packets(set.outputs[1].bytes), "Creator")[0].body,
              std::string("Quillet test writer\0", 20));
}

TEST(Par2Writer, MainPacketSortsFileIdsAsLittleEndianNumbers)
{
    std::vector<Par2Input> inputs;
    for (int i = 0; i < 6; ++i)
        inputs.push_back({"file" + std::to_string(i), TestBytes(100 + i, i)});
    // The false leaves this file out of the recovery set: it is listed in the Main packet but not
    // counted among the files with recovery data.
    inputs.push_back({"extra.nfo", "not protected", false});
    const Par2Set set = BuildPar2Set("sorted", inputs, Par2Options{});

    const std::string main = OfKind(Packets(set.outputs[0].bytes), "Main")[0].body;
    // The Main body starts with the slice size in 8 bytes and the number of recovery files in 4,
    // followed by one 16-byte ID per file. The count is 6 although seven IDs follow, which makes
    // 12 + 16 * 7 = 124 bytes.
    EXPECT_EQ(LE(main, 0, 8), 1024u);
    EXPECT_EQ(LE(main, 8, 4), 6u);
    ASSERT_EQ(main.size(), 12 + 16 * inputs.size());

    std::vector<Md5Digest> ids;
    for (std::size_t i = 0; i < 6; ++i)
        ids.push_back(DigestAt(main, 12 + 16 * i));
    auto littleEndianLess = [](const Md5Digest& a, const Md5Digest& b) {
        // The last byte of a little-endian number weighs most, so the digests are compared from
        // the back: an ID ending in 01 sorts before one ending in 02, whatever their first bytes
        // are.
        return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
    };
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), littleEndianLess));
    // If the IDs happened to be in order from the first byte as well, the check above could not
    // tell the two sort orders apart.
    ASSERT_FALSE(std::is_sorted(ids.begin(), ids.end())) << "pick inputs whose two orders differ";

    // The non-recovery file comes last and has no blocks.
    EXPECT_EQ(DigestAt(main, 12 + 16 * 6), set.File("extra.nfo").id);
    for (std::size_t i = 0; i < set.files.size(); ++i)
        EXPECT_EQ(set.files[i].id, DigestAt(main, 12 + 16 * i));
    // The six files have 100 to 105 bytes, so each fills part of a single 1024-byte block.
    EXPECT_EQ(set.sourceBlocks, 6u);
    EXPECT_EQ(set.files.back().name, "extra.nfo");
}

TEST(Par2Writer, FileDescriptionsIdentifyTheFiles)
{
    const std::vector<Par2Input> inputs = MixedInputs();
    const Par2Set set = BuildPar2Set("mixed", inputs, MixedOptions());
    const std::vector<Packet> descriptions = OfKind(Packets(set.outputs[0].bytes), "FileDesc");
    ASSERT_EQ(descriptions.size(), inputs.size());
    for (const Par2Input& input : inputs) {
        SCOPED_TRACE(input.name);
        const Par2SourceFile& file = set.File(input.name);
        const auto packet = std::find_if(descriptions.begin(), descriptions.end(),
                                         [&](const Packet& p) { return DigestAt(p.body, 0) == file.id; });
        ASSERT_NE(packet, descriptions.end());
        const std::string& body = packet->body;

        // The digest of the first 16 KiB; substr stops at the end of a shorter file, which is then
        // hashed whole.
        const Md5Digest head = DigestOf(input.data.substr(0, 16384));
        // The file ID is the MD5 of three parts joined together: the 16-byte digest of the head,
        // the length as 8 little-endian bytes, and the name without padding. For 1500 bytes the
        // length part is DC 05 and six zeros.
        std::string idSource(reinterpret_cast<const char*>(head.data()), 16);
        for (int i = 0; i < 8; ++i)
            idSource.push_back(static_cast<char>(static_cast<std::uint64_t>(input.data.size()) >> 8 * i));
        idSource += input.name;
        EXPECT_EQ(file.id, DigestOf(idSource));
        EXPECT_EQ(DigestAt(body, 16), DigestOf(input.data));
        EXPECT_EQ(DigestAt(body, 32), head);
        // Of these inputs only the 20000-byte one is longer than 16 KiB, so its two digests must
        // differ; for the others head and file are the same bytes and the digests must match.
        EXPECT_EQ(input.data.size() > 16384, DigestAt(body, 16) != head);
        EXPECT_EQ(LE(body, 48, 8), input.data.size());
        // The name as given, '/' included, zero-padded to a multiple of 4.
        EXPECT_EQ(body.size() % 4, 0u);
        // The name follows the ID, two digests and the length: 16 + 16 + 16 + 8 = 56. A name of 9
        // characters takes 12 bytes and one of 4 takes no padding, in which case the search below
        // starts at the end and finds nothing.
        EXPECT_EQ(body.substr(56, input.name.size()), input.name);
        EXPECT_EQ(body.find_first_not_of('\0', 56 + input.name.size()), std::string::npos);
    }
}

TEST(Par2Writer, ChecksumPacketsCoverEveryZeroPaddedBlock)
{
    const std::vector<Par2Input> inputs = MixedInputs();
    const Par2Set set = BuildPar2Set("mixed", inputs, MixedOptions());
    const std::vector<Packet> checksums = OfKind(Packets(set.outputs[0].bytes), "IFSC");
    for (const Par2Input& input : inputs) {
        SCOPED_TRACE(input.name);
        const Par2SourceFile& file = set.File(input.name);
        // Rounds up to whole blocks: 1500 bytes give 2523 / 1024 = 2, and 0 bytes give 1023 / 1024
        // = 0.
        EXPECT_EQ(file.blockCount, (input.data.size() + 1023) / 1024);
        const auto packet = std::find_if(checksums.begin(), checksums.end(),
                                         [&](const Packet& p) { return DigestAt(p.body, 0) == file.id; });
        if (input.data.empty()) {
            EXPECT_EQ(packet, checksums.end()) << "an empty file has no checksum packet";
            continue;
        }
        ASSERT_NE(packet, checksums.end());
        // After the 16-byte file ID comes a 20-byte entry per block, an MD5 and then a 4-byte
        // CRC-32. Entry b starts at 16 + 20 * b and its CRC 16 bytes later; the file of 20 blocks
        // has a body of 416 bytes.
        ASSERT_EQ(packet->body.size(), 16 + 20 * file.blockCount);
        for (std::uint32_t b = 0; b < file.blockCount; ++b) {
            const std::string block = PaddedBlock(input.data, 1024, b);
            EXPECT_EQ(DigestAt(packet->body, 16 + 20 * b), DigestOf(block)) << b;
            EXPECT_EQ(LE(packet->body, 32 + 20 * b, 4), Crc32(block.data(), block.size())) << b;
        }
    }
}

// ---- recovery data ----

std::map<std::uint32_t, std::string> RecoveryByExponent(const Par2Set& set)
{
    // A recovery body is a 4-byte exponent followed by the recovery data. Keying by exponent joins
    // the volumes into one table, in which a repeated exponent would keep the data read last.
    std::map<std::uint32_t, std::string> recovery;
    for (const Par2File& file : set.outputs)
        for (const Packet& p : OfKind(Packets(file.bytes), "RecvSlic"))
            recovery[static_cast<std::uint32_t>(LE(p.body, 0, 4))] = p.body.substr(4);
    return recovery;
}

TEST(Par2Writer, OneSourceBlockGivesBasePowerTimesBlock)
{
    Par2Options options;
    options.sliceSize = 16;
    // The last exponent needs more than 16 bits and lies past 65535, the point after which powers
    // of a nonzero element of the 16-bit field repeat: 2 to the 70000 equals 2 to the 4465.
    options.exponents = {0, 1, 5, 70000};
    const std::string data = TestBytes(10, 5); // padded with 6 zero bytes
    const Par2Set set = BuildPar2Set("one", {{"a", data}}, options);
    const std::map<std::uint32_t, std::string> recovery = RecoveryByExponent(set);
    ASSERT_EQ(recovery.size(), 4u);

    const std::string block = PaddedBlock(data, 16, 0);
    // Any nonzero base to the power 0 is 1, so with a single source block this recovery block is a
    // plain copy of it, padding included.
    EXPECT_EQ(recovery.at(0), block);
    for (const auto& [exponent, bytes] : recovery) {
        ASSERT_EQ(bytes.size(), 16u);
        // The one block has the first base, 2.
        for (std::size_t w = 0; w < 8; ++w)
            EXPECT_EQ(Word(bytes, w), Galois16(2).Pow(exponent) * Word(block, w)) << exponent << " word " << w;
    }
}

TEST(Par2Writer, RecoveryDataSatisfiesTheEquationsAndRepairsTwoBlocks)
{
    // With slices of 16 bytes these files take 3, 2 and 4 blocks, nine in total, and two of them
    // end in a padded block.
    const std::vector<Par2Input> inputs = {
        {"a.bin", TestBytes(40, 21)}, {"b.bin", TestBytes(17, 22)}, {"c.bin", TestBytes(64, 23)}};
    Par2Options options;
    options.sliceSize = 16;
    options.exponents = {0, 1, 2, 9};
    const Par2Set set = BuildPar2Set("eq", inputs, options);
    const std::map<std::uint32_t, std::string> recovery = RecoveryByExponent(set);

    // Source blocks in main-packet order: each file's blocks in turn.
    std::vector<std::string> blocks;
    // The set lists its files in ID order, which need not be the order of `inputs`, so the data is
    // looked up by name. The order matters because a block's position decides which base it is
    // multiplied by.
    for (const Par2SourceFile& file : set.files) {
        EXPECT_EQ(file.firstBlock, blocks.size());
        const auto input = std::find_if(inputs.begin(), inputs.end(), [&](const Par2Input& i) { return i.name == file.name; });
        for (std::uint32_t b = 0; b < file.blockCount; ++b)
            blocks.push_back(PaddedBlock(input->data, 16, b));
    }
    ASSERT_EQ(blocks.size(), 9u);
    const std::vector<Galois16> bases = Par2SourceBases(blocks.size());

    for (const auto& [exponent, bytes] : recovery)
        for (std::size_t w = 0; w < 8; ++w) {
            Galois16 sum;
            // A recovery word is the sum over the source blocks of base to the power of the
            // exponent, times the word at the same position. Words at different positions never
            // mix, which lets each one be checked and repaired on its own.
            for (std::size_t i = 0; i < blocks.size(); ++i)
                sum += bases[i].Pow(exponent) * Word(blocks[i], w);
            EXPECT_EQ(Word(bytes, w), sum) << "exponent " << exponent << " word " << w;
        }

    // Lose blocks 2 and 6 and get them back from exponents 0 and 1:
    // r0 = x + y, r1 = bx x + by y (after removing what the present blocks add).
    const std::size_t lostX = 2, lostY = 6;
    for (std::size_t w = 0; w < 8; ++w) {
        Galois16 r0 = Word(recovery.at(0), w), r1 = Word(recovery.at(1), w);
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (i != lostX && i != lostY) {
                // For exponent 0 the factors are 1, so the plain word is taken out of r0; for
                // exponent 1 the factor is the base itself.
                r0 -= Word(blocks[i], w);
                r1 -= bases[i] * Word(blocks[i], w);
            }
        // Putting x = r0 - y into the second equation gives r1 - bx r0 = (by - bx) y. The division
        // needs two different bases, which is why each source block must have its own.
        const Galois16 y = (r1 - bases[lostX] * r0) / (bases[lostY] - bases[lostX]);
        const Galois16 x = r0 - y;
        EXPECT_EQ(x, Word(blocks[lostX], w)) << w;
        EXPECT_EQ(y, Word(blocks[lostY], w)) << w;
    }
}

// ---- files and options ----

std::vector<std::string> Names(const Par2Set& set)
{
    // Keeps the order of the outputs, so comparing with a list of names checks the order too.
    std::vector<std::string> names;
    for (const Par2File& file : set.outputs)
        names.push_back(file.name);
    return names;
}

TEST(Par2Writer, VolumeNamesAndContents)
{
    // With 0 volumes the sizes double until the blocks run out: 10 become 1, 2, 4 and the 3 left
    // over. A given number of volumes shares the blocks with the larger ones first, 5 over 3 as 2,
    // 2, 1, and no volume is made without a block. Explicit exponents take the place of the block
    // count, and 120 widens both numbers in the names to three digits.
    const struct {
        const char* label;
        std::uint32_t blocks;
        std::vector<std::uint32_t> exponents;
        std::size_t volumes;
        std::vector<std::string> names;
    } cases[] = {
        {"doubling", 10, {}, 0, {"s.par2", "s.vol00+01.par2", "s.vol01+02.par2", "s.vol03+04.par2", "s.vol07+03.par2"}},
        {"two equal", 4, {}, 2, {"s.par2", "s.vol00+02.par2", "s.vol02+02.par2"}},
        {"uneven", 5, {}, 3, {"s.par2", "s.vol00+02.par2", "s.vol02+02.par2", "s.vol04+01.par2"}},
        {"more volumes than blocks", 2, {}, 5, {"s.par2", "s.vol00+01.par2", "s.vol01+01.par2"}},
        {"wide numbers", 0, {5, 120}, 0, {"s.par2", "s.vol005+001.par2", "s.vol120+001.par2"}},
        {"no recovery", 0, {}, 0, {"s.par2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Par2Options options;
        options.sliceSize = 8;
        options.recoveryBlocks = c.blocks;
        options.exponents = c.exponents;
        options.volumes = c.volumes;
        const Par2Set set = BuildPar2Set("s", {{"d", "data"}}, options);
        EXPECT_EQ(Names(set), c.names);

        // Each volume holds as many recovery blocks as its name says, starting at the named exponent.
        std::vector<std::uint32_t> all;
        // Output 0 is the index, so volumes start at 1; a set without recovery data skips the
        // loop.
        for (std::size_t v = 1; v < set.outputs.size(); ++v) {
            const std::string& name = set.outputs[v].name;
            // In "s.vol03+04.par2" the first number starts at position 5 and runs up to the plus.
            // For the second, stoul stops at the dot and gives 4. Leading zeros do no harm, as it
            // reads base 10.
            const std::size_t plus = name.find('+');
            const std::vector<Packet> slices = OfKind(Packets(set.outputs[v].bytes), "RecvSlic");
            ASSERT_EQ(slices.size(), std::stoul(name.substr(plus + 1))) << name;
            EXPECT_EQ(LE(slices[0].body, 0, 4), std::stoul(name.substr(5, plus - 5))) << name;
            for (const Packet& p : slices)
                all.push_back(static_cast<std::uint32_t>(LE(p.body, 0, 4)));
        }
        std::vector<std::uint32_t> expected = c.exponents;
        // Without explicit exponents the numbers run from 0 to blocks - 1; otherwise the condition
        // fails at once and the list from the case stands. Comparing in order also shows that no
        // exponent is lost, repeated or moved between volumes.
        for (std::uint32_t e = 0; c.exponents.empty() && e < c.blocks; ++e)
            expected.push_back(e);
        EXPECT_EQ(all, expected);
    }
}

TEST(Par2Writer, OptionsShapeTheFiles)
{
    const std::vector<Par2Input> inputs = {{"x.bin", TestBytes(3000, 31)}};
    // Each case changes one set of defaults and gives the packet counts expected in the first and
    // in the last output. The 3000-byte input has three blocks but still one IFSC packet, as that
    // packet is per file. Leaving the critical packets out of volumes does not remove the Creator
    // packet there.
    const struct {
        const char* label;
        std::function<void(Par2Options&)> change;
        std::vector<std::string> names;
        std::map<std::string, int> indexKinds, volumeKinds;
    } cases[] = {
        {"defaults", [](Par2Options&) {}, {"o.par2", "o.vol00+01.par2"},
         {{"Main", 1}, {"FileDesc", 1}, {"IFSC", 1}, {"Creator", 1}},
         {{"RecvSlic", 1}, {"Main", 1}, {"FileDesc", 1}, {"IFSC", 1}, {"Creator", 1}}},
        {"omit creator and checksums", [](Par2Options& o) { o.omit = {Par2Packet::Creator, Par2Packet::Ifsc}; },
         {"o.par2", "o.vol00+01.par2"}, {{"Main", 1}, {"FileDesc", 1}}, {{"RecvSlic", 1}, {"Main", 1}, {"FileDesc", 1}}},
        {"omit main", [](Par2Options& o) { o.omit = {Par2Packet::Main}; }, {"o.par2", "o.vol00+01.par2"},
         {{"FileDesc", 1}, {"IFSC", 1}, {"Creator", 1}}, {{"RecvSlic", 1}, {"FileDesc", 1}, {"IFSC", 1}, {"Creator", 1}}},
        {"bare volumes", [](Par2Options& o) { o.criticalInVolumes = false; }, {"o.par2", "o.vol00+01.par2"},
         {{"Main", 1}, {"FileDesc", 1}, {"IFSC", 1}, {"Creator", 1}}, {{"RecvSlic", 1}, {"Creator", 1}}},
        {"no index", [](Par2Options& o) { o.writeIndex = false; }, {"o.vol00+01.par2"}, {},
         {{"RecvSlic", 1}, {"Main", 1}, {"FileDesc", 1}, {"IFSC", 1}, {"Creator", 1}}},
        {"comment", [](Par2Options& o) { o.comment = "hello"; }, {"o.par2", "o.vol00+01.par2"},
         {{"Main", 1}, {"FileDesc", 1}, {"IFSC", 1}, {"CommASCI", 1}, {"Creator", 1}},
         {{"RecvSlic", 1}, {"Main", 1}, {"FileDesc", 1}, {"IFSC", 1}, {"CommASCI", 1}, {"Creator", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Par2Options options;
        options.recoveryBlocks = 1;
        c.change(options);
        const Par2Set set = BuildPar2Set("o", inputs, options);
        ASSERT_EQ(Names(set), c.names);
        // Without an index the first output is already a volume, so there is nothing to compare
        // with indexKinds.
        if (options.writeIndex) {
            EXPECT_EQ(KindCounts(Packets(set.outputs.front().bytes)), c.indexKinds);
        }
        EXPECT_EQ(KindCounts(Packets(set.outputs.back().bytes)), c.volumeKinds);
    }

    Par2Options custom;
    custom.creator = "Other creator 1.0";
    custom.comment = "note";
    const std::vector<Packet> packets = Packets(BuildPar2Set("o", inputs, custom).outputs[0].bytes);
    // 17 characters are padded with three zeros to 20, while the four-letter comment below already
    // fits and gets none.
    EXPECT_EQ(OfKind(packets, "Creator")[0].body, std::string("Other creator 1.0\0\0\0", 20));
    EXPECT_EQ(OfKind(packets, "CommASCI")[0].body, "note");
}

TEST(Par2Writer, RejectsWhatTheFormatCannotHold)
{
    // Each case breaks one rule. 1026 leaves a remainder of 2 when divided by 4, and the last
    // input, cut into 4-byte slices, makes exactly one block more than kPar2MaxSourceBlocks.
    const struct {
        const char* label;
        std::vector<Par2Input> inputs;
        std::function<void(Par2Options&)> change;
    } cases[] = {
        {"slice size 0", {{"a", "x"}}, [](Par2Options& o) { o.sliceSize = 0; }},
        {"slice size not a multiple of 4", {{"a", "x"}}, [](Par2Options& o) { o.sliceSize = 1026; }},
        {"same name twice", {{"a", "x"}, {"a", "y"}}, [](Par2Options&) {}},
        {"empty name", {{"", "x"}}, [](Par2Options&) {}},
        {"same exponent twice", {{"a", "x"}}, [](Par2Options& o) { o.exponents = {3, 3}; }},
        {"more blocks than bases", {{"a", std::string(4 * (kPar2MaxSourceBlocks + 1), 'x')}},
         [](Par2Options& o) { o.sliceSize = 4; }},
    };
    for (const auto& c : cases) {
        Par2Options options;
        c.change(options);
        EXPECT_THROW(BuildPar2Set("bad", c.inputs, options), std::invalid_argument) << c.label;
    }
}

// ---- fixtures ----

TEST(Par2Fixtures, IntactSetIsWrittenAsBuilt)
{
    TempDir dir;
    const Par2Set set = MakeIntactSet(dir, "mixed", MixedInputs(), MixedOptions());
    for (const Par2Input& input : MixedInputs())
        EXPECT_EQ(ReadFile(dir.File(input.name)), input.data) << input.name;
    for (const Par2File& file : set.outputs)
        EXPECT_EQ(ReadFile(dir.File(file.name)), file.bytes) << file.name;
    // The input's name keeps its directories relative to the given path. An absent file must
    // throw, whereas ReadFile alone would hand back an empty string that looks like a real empty
    // file.
    EXPECT_EQ(InputFromFile(dir.Path(), "sub/dir/notes.txt").data, MixedInputs()[2].data);
    EXPECT_THROW(InputFromFile(dir.Path(), "absent"), std::runtime_error);
}

TEST(Par2Fixtures, ScenariosDoWhatTheySay)
{
    using Check = std::function<void(const TempDir&, const Par2Fixture&)>;
    // The original bytes of the first input, still held in memory, against which the changed file
    // on disk is compared.
    auto alpha = [](const Par2Fixture& f) { return f.inputs[0].data; };
    const struct {
        Par2Scenario scenario;
        const char* label;
        Check check;
    } cases[] = {
        {Par2Scenario::Intact, "intact",
         [](const TempDir& dir, const Par2Fixture& f) {
             for (const Par2Input& input : f.inputs)
                 EXPECT_EQ(ReadFile(dir.File(input.name)), input.data);
             // Four recovery blocks in doubling volumes give 1, 2 and the 1 left over.
             EXPECT_EQ(Names(f.set), (std::vector<std::string>{"set.par2", "set.vol00+01.par2", "set.vol01+02.par2",
                                                                "set.vol03+01.par2"}));
             EXPECT_EQ(f.set.sourceBlocks, 7u);
             EXPECT_TRUE(f.affected.empty());
         }},
        {Par2Scenario::DamagedMiddle, "damaged in the middle",
         [&](const TempDir& dir, const Par2Fixture& f) {
             const std::string now = ReadFile(dir.File("alpha.bin"));
             ASSERT_EQ(now.size(), alpha(f).size());
             std::vector<std::size_t> changed;
             for (std::size_t i = 0; i < now.size(); ++i)
                 if (now[i] != alpha(f)[i])
                     changed.push_back(i);
             ASSERT_EQ(changed.size(), 16u);
             // Indexes are collected in ascending order, so when the first and the last both fall
             // in block 1, bytes 1024 to 2047, the ones between do too.
             EXPECT_EQ(changed.front() / 1024, 1u);
             EXPECT_EQ(changed.back() / 1024, 1u);
         }},
        {Par2Scenario::Missing, "missing",
         [](const TempDir& dir, const Par2Fixture&) { EXPECT_FALSE(Exists(dir.File("alpha.bin"))); }},
        {Par2Scenario::Truncated, "truncated",
         [&](const TempDir& dir, const Par2Fixture& f) {
             // 3484 is 3 * 1024 + 412, so the cut falls inside the fourth block and not on a
             // boundary.
             EXPECT_EQ(ReadFile(dir.File("alpha.bin")), alpha(f).substr(0, 3484));
         }},
        {Par2Scenario::InsertedNearStart, "byte inserted",
         [&](const TempDir& dir, const Par2Fixture& f) {
             // One byte put in after the first ten moves the rest of the data by one, so the later
             // blocks are intact but no longer start at multiples of 1024.
             EXPECT_EQ(ReadFile(dir.File("alpha.bin")), alpha(f).substr(0, 10) + "Z" + alpha(f).substr(10));
         }},
        {Par2Scenario::Misnamed, "misnamed",
         [&](const TempDir& dir, const Par2Fixture& f) {
             EXPECT_FALSE(Exists(dir.File("alpha.bin")));
             EXPECT_EQ(ReadFile(dir.File("alpha.renamed")), alpha(f));
         }},
        {Par2Scenario::SplitPieces, "split",
         [&](const TempDir& dir, const Par2Fixture& f) {
             EXPECT_FALSE(Exists(dir.File("alpha.bin")));
             // The cut at 2048 falls on a block boundary, two blocks into the file, and the
             // missing third piece shows that the rest is in one part.
             EXPECT_EQ(ReadFile(dir.File("alpha.bin.001")), alpha(f).substr(0, 2048));
             EXPECT_EQ(ReadFile(dir.File("alpha.bin.002")), alpha(f).substr(2048));
             EXPECT_FALSE(Exists(dir.File("alpha.bin.003")));
         }},
        {Par2Scenario::IdenticalBlocks, "identical blocks",
         [&](const TempDir& dir, const Par2Fixture& f) {
             EXPECT_EQ(ReadFile(dir.File("beta.bin")).substr(1024), alpha(f).substr(0, 1024));
             // Equal blocks have equal checksum entries.
             std::map<std::string, std::string> entries;
             // A checksum packet names its file by ID alone, so the set's file list is used to
             // turn that into a name.
             for (const Packet& p : OfKind(Packets(f.set.outputs[0].bytes), "IFSC"))
                 for (const Par2SourceFile& file : f.set.files)
                     if (DigestAt(p.body, 0) == file.id)
                         entries[file.name] = p.body;
             // The second block's entry in beta.bin starts at 16 + 20 = 36 and the first one's in
             // alpha.bin at 16. The 20 bytes compared hold both MD5 and CRC-32.
             EXPECT_EQ(entries["beta.bin"].substr(36, 20), entries["alpha.bin"].substr(16, 20));
         }},
        {Par2Scenario::DamagedPacket, "damaged packets",
         [](const TempDir& dir, const Par2Fixture& f) {
             const std::string before = f.set.Output("set.vol01+02.par2").bytes;
             const std::string after = ReadFile(dir.File("set.vol01+02.par2"));
             ASSERT_EQ(after.size(), before.size());
             std::map<std::string, int> expected = KindCounts(Packets(before));
             // A packet whose bytes were altered is no longer reported by the scan, so one of each
             // of these two kinds drops out of the counts, while the equal file size shows that
             // nothing was cut or added.
             --expected["RecvSlic"];
             --expected["FileDesc"];
             EXPECT_EQ(KindCounts(Packets(after)), expected);
             // The damaged recovery packet was the one of exponent 1.
             EXPECT_EQ(LE(OfKind(Packets(after), "RecvSlic")[0].body, 0, 4), 2u);
             EXPECT_EQ(ReadFile(dir.File("set.vol00+01.par2")), f.set.Output("set.vol00+01.par2").bytes);
         }},
        {Par2Scenario::SecondSetSameBase, "second set",
         [](const TempDir& dir, const Par2Fixture& f) {
             // Exponents 10 and 11 give names that differ from those of the first set, so both
             // sets lie side by side under one base name and neither overwrites the other.
             EXPECT_EQ(Names(f.otherSet), (std::vector<std::string>{"set.vol10+01.par2", "set.vol11+01.par2"}));
             EXPECT_NE(f.otherSet.setId, f.set.setId);
             for (const Par2File& file : f.otherSet.outputs)
                 EXPECT_EQ(ReadFile(dir.File(file.name)), file.bytes);
             for (const Par2File& file : f.set.outputs)
                 EXPECT_EQ(ReadFile(dir.File(file.name)), file.bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new directory for each case, since files left by an earlier scenario would upset the
        // checks that a file is absent.
        TempDir dir;
        const Par2Fixture fixture = MakePar2Fixture(dir, c.scenario);
        EXPECT_EQ(fixture.baseName, "set");
        c.check(dir, fixture);
    }
}

// ---- cross-check against sets made by another PAR2 creator ----

TEST(Par2Writer, MatchesCorpusSetsPacketForPacket)
{
    const std::string corpus = Par2CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "no PAR2 corpus here";

    // Intact data only: the recovery data must come from the original bytes.
    const struct {
        const char* folder;
        const char* base;
        std::uint64_t slice;
        std::vector<std::string> files;
        const char* setId;
        std::size_t recoveryBlocks;
    } cases[] = {
        {"v01_intact_mixed", "mixed", 32768, {"empty.dat", "one-byte.dat", "one-slice.dat", "3.5-slices.dat", "40-slices.dat"},
         "0df1adbe8275ba1229e03931204df920", 10},
        {"v09_garbage_in_index", "ledger", 7168, {"ledger.db", "ledger.log"}, "20af33a56dccaf9a7850f8eed529657e", 4},
        {"v11_mixed_sets_same_dir", "setA", 8192, {"a1.bin", "a2.bin"}, "2403272a603e34d212c4bb717c7b43eb", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string dir = corpus + c.folder + "/";
        if (!std::filesystem::is_directory(dir))
            GTEST_SKIP() << "corpus case " << c.folder << " absent";

        // Every valid packet of the set, from all of its PAR2 files.
        std::vector<Packet> theirs;
        // The directory is read in no fixed order, which is why the exponents are sorted further
        // down.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 tests for a prefix. The added dot keeps files of another set
            // whose base name merely starts with the same letters out of the comparison.
            if (name.rfind(std::string(c.base) + ".", 0) == 0 && entry.path().extension() == ".par2")
                for (const Packet& p : Packets(ReadFile(entry.path().string())))
                    theirs.push_back(p);
        }
        std::vector<std::uint32_t> exponents;
        for (const Packet& p : OfKind(theirs, "RecvSlic"))
            exponents.push_back(static_cast<std::uint32_t>(LE(p.body, 0, 4)));
        std::sort(exponents.begin(), exponents.end());
        // The same recovery packet may be found in more than one file, and the writer throws on a
        // repeated exponent. unique only drops neighbours, so the sort has to come first.
        exponents.erase(std::unique(exponents.begin(), exponents.end()), exponents.end());
        ASSERT_EQ(exponents.size(), c.recoveryBlocks);

        std::vector<Par2Input> inputs;
        for (const std::string& file : c.files)
            inputs.push_back(InputFromFile(dir, file));
        Par2Options options;
        options.sliceSize = c.slice;
        options.exponents = exponents;
        const Par2Set set = BuildPar2Set(c.base, inputs, options);
        // Since the set ID is a digest of the Main body, a match already confirms slice size, file
        // IDs and their order.
        EXPECT_EQ(Md5Hex(set.setId), c.setId);

        std::vector<Packet> ours;
        for (const Par2File& file : set.outputs)
            for (const Packet& p : Packets(file.bytes))
                ours.push_back(p);

        // Main, file and checksum packets are fully fixed by the format: byte-identical copies.
        for (const char* kind : {"Main", "FileDesc", "IFSC"})
            for (const Packet& mine : OfKind(ours, kind)) {
                // The whole packet is compared, header included. The search goes one way: each
                // packet of ours must occur among theirs, whose copies and other kinds do not
                // matter.
                const bool found = std::any_of(theirs.begin(), theirs.end(),
                                               [&](const Packet& p) { return p.bytes == mine.bytes; });
                EXPECT_TRUE(found) << kind << " packet not in the corpus set";
            }
        // Every recovery packet of theirs equals ours for the same exponent.
        const std::map<std::uint32_t, std::string> recovery = RecoveryByExponent(set);
        for (const Packet& p : OfKind(theirs, "RecvSlic")) {
            const std::uint32_t exponent = static_cast<std::uint32_t>(LE(p.body, 0, 4));
            // Comparing inside EXPECT_TRUE keeps blocks of up to 32768 raw bytes out of the
            // failure message. `at` throws if our set lacks the exponent.
            EXPECT_TRUE(recovery.at(exponent) == p.body.substr(4)) << "recovery data differs for exponent " << exponent;
        }
    }
}

} // namespace
} // namespace quillet::test
