// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2loader.h"
#include "repair/par2/par2packets.h"

#include "app/messages.h"
#include "app/reports.h"
#include "io/diskfile.h"
#include "checksum/md5.h"
#include "support/corpus.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace quillet {
namespace {

using test::TempDir;
using test::WriteFile;

// Builds PAR 2.0 packets byte by byte and checks how they are parsed from a buffer, loaded from
// files and judged as a set. The body builders feed Packet, which adds the header and hash, while
// Flip, WithLength and Garbage produce damaged input. The layout tests call the packet classes
// directly; the loader tests write a file, load it into a Par2PacketSet and compare the detail
// lines taken from the queue. CheckCriticalPackets works on what was filed, so it is called after
// loading. The last tests do the same with corpus sets and are skipped when the corpus is absent.
constexpr const char* kKey = "set.par2";
// The loader's own buffer size, so the offsets of the boundary tests move along when that size
// changes.
constexpr std::uint64_t kWindow = Par2PacketSet::kReadBufferSize;

// ---- a tiny packet builder (independent of the code under test)

std::string Le32(std::uint32_t v)
{
    std::string s(4, '\0');
    // Shifting makes the result independent of the host's byte order: 0x01020304 becomes the bytes
    // 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Le64(std::uint64_t v)
{
    // The low half comes first, as little-endian order needs for the full eight bytes.
    return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

std::string Raw(const Md5Digest& d)
{
    return std::string(d.begin(), d.end());
}

// A hash with every byte c: distinct, and easy to order (the last byte decides).
Md5Digest Id(char c)
{
    Md5Digest d;
    d.fill(static_cast<std::uint8_t>(c));
    return d;
}

const Md5Digest kSetA = Id('A');
const Md5Digest kSetB = Id('B');

std::string Type(const std::string& kind)
{
    std::string name = kind;
    // Zero-fills the kind to 8 bytes, so "Main" gets four zeros and the whole type field is 16
    // bytes. The explicit length below keeps the zero that ends "PAR 2.0".
    name.resize(8, '\0');
    return std::string("PAR 2.0\0", 8) + name;
}

std::string PadTo4(std::string s)
{
    // Rounds up to a multiple of 4: five characters become eight, while four stay four and get no
    // zero byte at the end.
    s.resize((s.size() + 3) / 4 * 4, '\0');
    return s;
}

std::string Packet(const Md5Digest& setId, const std::string& kind, const std::string& body)
{
    // The hash covers the set id, the type and the body, but not the magic, the length or the hash
    // itself. The fields before the body take 8 + 8 + 16 + 16 + 16 = 64 bytes.
    const std::string tail = Raw(setId) + Type(kind) + body;
    return std::string("PAR2\0PKT", 8) + Le64(64 + body.size()) + Raw(Md5Of(tail.data(), tail.size())) + tail;
}

// The recoverable count is a separate argument, so a test can make it disagree with the number of
// ids that follow. The body is 12 bytes plus 16 for each id.
std::string MainBody(std::uint64_t blockSize, std::uint32_t recoverable, const std::vector<Md5Digest>& ids)
{
    std::string body = Le64(blockSize) + Le32(recoverable);
    for (const Md5Digest& id : ids)
        body += Raw(id);
    return body;
}

// The fixed part is 16 + 16 + 16 + 8 = 56 bytes, followed by the padded name. Without a head hash
// the full hash is used twice, which is what the parser demands of files of up to 16 KiB.
std::string DescBody(const Md5Digest& id, std::uint64_t length, const std::string& name,
                     const Md5Digest& full = Id('f'), std::optional<Md5Digest> head = std::nullopt)
{
    return Raw(id) + Raw(full) + Raw(head.value_or(full)) + Le64(length) + PadTo4(name);
}

std::string IfscBody(const Md5Digest& id, std::uint32_t blocks)
{
    std::string body = Raw(id);
    // An entry takes 20 bytes, a hash and a checksum. The hash letters repeat after 26 blocks, and
    // the checksum product wraps around as unsigned arithmetic does.
    for (std::uint32_t i = 0; i < blocks; ++i)
        body += Raw(Id(static_cast<char>('a' + i % 26))) + Le32(0x01020304u * (i + 1));
    return body;
}

std::string RecvBody(std::uint32_t exponent, std::size_t dataLength)
{
    std::string data(dataLength, '\0');
    // The exponent shifts the pattern, so slices with neighbouring exponents differ in their data
    // too.
    for (std::size_t i = 0; i < dataLength; ++i)
        data[i] = static_cast<char>(exponent + i * 7);
    return Le32(exponent) + data;
}

// Declares the listed files recoverable without exception; tests that need other files as well
// call MainBody themselves.
std::string MainPkt(std::uint64_t blockSize = 1024, const std::vector<Md5Digest>& ids = {Id('1')},
                    const Md5Digest& set = kSetA)
{
    return Packet(set, "Main", MainBody(blockSize, static_cast<std::uint32_t>(ids.size()), ids));
}

std::string CreatorPkt(const std::string& text = "Quillet test", const Md5Digest& set = kSetA)
{
    return Packet(set, "Creator", PadTo4(text));
}

std::string RecvPkt(std::uint32_t exponent, std::size_t dataLength = 1024, const Md5Digest& set = kSetA)
{
    return Packet(set, "RecvSlic", RecvBody(exponent, dataLength));
}

// Bytes without the magic but full of its beginnings, so the search has to look closely.
std::string Garbage(std::size_t length)
{
    std::string g;
    g.reserve(length + 8);
    // Adds seven of the eight magic bytes and then a mismatch. The two trailing P's come right
    // before the next "PAR2", so a search that skips too far after a false start would be caught
    // out.
    while (g.size() < length)
        g += std::string("PAR2\0PK", 7) + "xPP";
    g.resize(length);
    return g;
}

std::string WithLength(std::string packet, std::uint64_t length)
{
    // The length sits at offset 8 and is outside the hash, so the packet's hash still holds for
    // its true body and it is the claimed length that causes trouble.
    packet.replace(8, 8, Le64(length));
    return packet;
}

std::string Flip(std::string bytes, std::size_t at)
{
    // XOR with a non-zero value changes the byte whatever it was, so the damage is certain.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
}

// A view without ownership: the string has to outlive it. A temporary passed in lasts until the
// end of the full expression, which is enough for a call to Load.
std::span<const std::uint8_t> Span(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- layouts and the parsing of each kind from a buffer

TEST(Par2Layout, HashesOrderAsLittleEndian128BitNumbers)
{
    // Sets the given bytes and leaves the others zero, so a case names just the positions that
    // matter.
    auto hash = [](std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
        Md5Digest d{};
        for (auto [at, value] : bytes)
            d[at] = value;
        return d;
    };
    // In the fifth case both hashes have 1 in byte 8, so byte 7 decides: 9 against 0 makes the
    // first one greater, and the 10 in byte 0 no longer counts.
    struct Case {
        Md5Digest a, b;
        bool less;
    } const cases[] = {
        {hash({{0, 2}}), hash({{0, 1}}), false},
        {hash({{0, 0xff}}), hash({{15, 1}}), true}, // the last byte weighs most
        {hash({{15, 1}}), hash({{0, 0xff}}), false},
        {hash({{3, 1}}), hash({{4, 1}}), true},     // across the 32-bit word boundary
        {hash({{7, 9}, {8, 1}}), hash({{8, 1}, {0, 10}}), false},
        {Id('x'), Id('x'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Par2HashLess()(c.a, c.b), c.less) << Md5Hex(c.a) << " < " << Md5Hex(c.b);
}

TEST(Par2Layout, TypesNameTheirKindExactly)
{
    // The whole 16 bytes have to match: a stray X after the padding, lower case, another version
    // digit, or a space in place of the zero gives Unknown.
    const std::pair<std::string, Par2PacketKind> cases[] = {
        {Type("Main"), Par2PacketKind::Main},
        {Type("FileDesc"), Par2PacketKind::FileDescription},
        {Type("IFSC"), Par2PacketKind::Verification},
        {Type("RecvSlic"), Par2PacketKind::RecoverySlice},
        {Type("Creator"), Par2PacketKind::Creator},
        {Type("UniFileN"), Par2PacketKind::UnicodeFileName},
        {Type("CommASCI"), Par2PacketKind::Unknown},
        {Type(std::string("Main\0\0\0X", 8)), Par2PacketKind::Unknown},
        {Type("main"), Par2PacketKind::Unknown},
        {std::string("PAR 2.1\0Main\0\0\0\0", 16), Par2PacketKind::Unknown},
        {std::string("PAR 2.0 Main\0\0\0\0", 16), Par2PacketKind::Unknown},
    };
    for (const auto& [text, kind] : cases) {
        Par2PacketType type;
        std::copy(text.begin(), text.end(), type.begin());
        EXPECT_EQ(Par2KindOf(type), kind) << text.substr(8);
    }
    // The way back from kind to type is checked for the kinds that have one; Unknown stands for
    // many types and is left out.
    for (Par2PacketKind kind : {Par2PacketKind::Main, Par2PacketKind::FileDescription, Par2PacketKind::Verification,
                                Par2PacketKind::RecoverySlice, Par2PacketKind::Creator, Par2PacketKind::UnicodeFileName})
        EXPECT_EQ(Par2KindOf(Par2TypeOf(kind)), kind);
}

TEST(Par2Layout, HeaderFieldsSitAtTheirOffsets)
{
    // Eight different byte values in the length reveal a wrong offset as well as a wrong byte
    // order.
    const std::string packet = WithLength(CreatorPkt("abc", kSetB), 0x0102030405060708ull);
    const auto header =
        Par2PacketHeader::Parse(std::span<const std::uint8_t, kPar2HeaderSize>(Span(packet).first<kPar2HeaderSize>()));
    EXPECT_TRUE(header.HasMagic());
    EXPECT_EQ(header.length, 0x0102030405060708ull);
    EXPECT_EQ(header.setId, kSetB);
    EXPECT_EQ(Raw(header.hash), packet.substr(16, 16));
    EXPECT_EQ(header.Kind(), Par2PacketKind::Creator);
    EXPECT_EQ(std::string(header.raw.begin(), header.raw.end()), packet.substr(0, 64));
    // Byte 7 is the last one of the magic, so a comparison that stops early would still accept
    // this header.
    EXPECT_FALSE(Par2PacketHeader::Parse(std::span<const std::uint8_t, kPar2HeaderSize>(
                                             Span(Flip(packet, 7)).first<kPar2HeaderSize>()))
                     .HasMagic());
}

TEST(Par2Layout, LengthMustHoldAHeaderBeAlignedAndFitTheRoom)
{
    // The values near 2^64 are multiples of 4 and would slip through if the check added them to an
    // offset and wrapped around; 2^64 - 4 fits just when the room is that large.
    constexpr std::uint64_t kMax = ~0ull;
    const struct {
        std::uint64_t length, room;
        bool fits;
    } cases[] = {
        {0, 1000, false},       {60, 1000, false},   {63, 1000, false},        {64, 1000, true},
        {66, 1000, false},      {1000, 1000, true},  {1004, 1000, false},      {kMax - 3, 1000, false},
        {kMax - 63, 1000, false}, {kMax - 3, kMax, true}, {1ull << 63, 1000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Par2LengthFits(c.length, c.room), c.fits) << c.length << " in " << c.room;
}

// A packet of the given kind and total length whose body passes the kind's own rules.
std::string PacketOfLength(const std::string& kind, std::uint64_t length)
{
    // The length must be at least 64, since the subtraction is unsigned and would wrap.
    const std::size_t bodyLength = static_cast<std::size_t>(length - 64);
    std::string body(bodyLength, '\0');
    // A block size of zero is refused whatever the length, so a usable one is put in to leave the
    // length as the deciding point. Bodies under 12 bytes cannot hold it in full and stay zero.
    if (kind == "Main" && bodyLength >= 12)
        body.replace(0, 8, Le64(4));
    return Packet(kSetA, kind, body);
}

// Kinds other than the three tested for get a CreatorPacket, so a new kind in the length table
// needs a branch here.
std::unique_ptr<CriticalPacket> NewPacket(const std::string& kind)
{
    if (kind == "Main")
        return std::make_unique<MainPacket>();
    if (kind == "FileDesc")
        return std::make_unique<DescriptionPacket>();
    if (kind == "IFSC")
        return std::make_unique<VerificationPacket>();
    return std::make_unique<CreatorPacket>();
}

TEST(Par2Layout, EachKindCapsItsLength)
{
    // The limits follow from the layouts. A main packet needs 64 + 12 = 76 bytes plus 16 for each
    // id, and 32768 ids give 524364. Checksums start at 64 + 16 + 20 = 100 and end at 80 + 32768 *
    // 20 = 655440. A description needs 64 + 56 + 4 = 124, and its name may take 100000 bytes, as
    // may a creator's text.
    const struct {
        const char* kind;
        std::uint64_t length;
        bool accepted;
    } cases[] = {
        {"Main", 72, false},          {"Main", 76, true},          {"Main", 80, false},
        {"Main", 92, true},           {"Main", 524364, true},      {"Main", 524380, false},
        {"FileDesc", 120, false},     {"FileDesc", 124, true},     {"FileDesc", 100120, true},
        {"FileDesc", 100124, false},  {"IFSC", 80, false},         {"IFSC", 92, false},
        {"IFSC", 100, true},          {"IFSC", 655440, true},      {"IFSC", 655460, false},
        {"Creator", 64, false},       {"Creator", 68, true},       {"Creator", 100064, true},
        {"Creator", 100068, false},
    };
    for (const auto& c : cases) {
        const auto packet = NewPacket(c.kind);
        EXPECT_EQ(packet->Load(Span(PacketOfLength(c.kind, c.length))), c.accepted) << c.kind << " " << c.length;
    }
}

TEST(Par2Layout, LoadRejectsAPacketThatDisagreesWithItsBuffer)
{
    const std::string good = CreatorPkt("made by hand");
    // Every entry departs from the sound packet in one respect, so a rule that is dropped from
    // Load shows up as an accepted packet.
    const std::string cases[] = {
        WithLength(good, good.size() + 4), // the header claims more than there is
        WithLength(good, good.size() - 4),
        Flip(good, 0),                     // no magic
        Packet(kSetA, "Main", PadTo4("made by hand")), // another kind
        good.substr(0, 66),                // not a whole number of words
    };
    for (const std::string& packet : cases)
        EXPECT_FALSE(CreatorPacket().Load(Span(packet)));
    // The unchanged packet must load, otherwise the rejections above would prove nothing.
    CreatorPacket creator;
    ASSERT_TRUE(creator.Load(Span(good)));
    EXPECT_EQ(creator.Text(), "made by hand");
    EXPECT_EQ(creator.SetId(), kSetA);
    EXPECT_EQ(creator.PacketLength(), good.size());
}

TEST(Par2Layout, MainPacketRules)
{
    const std::vector<Md5Digest> two = {Id('1'), Id('2')};
    const struct {
        std::uint64_t blockSize;
        std::uint32_t recoverable;
        std::size_t ids;
        bool accepted;
    } cases[] = {
        {1024, 2, 2, true}, {1024, 0, 2, true}, {1024, 3, 2, false}, {0, 1, 2, false},
        {6, 1, 2, false},   {4, 0, 0, true},    {1ull << 62, 2, 2, true},
    };
    // The block size has to be a non-zero multiple of 4 and the recoverable count may not exceed
    // the ids. A packet without ids is accepted, and so is a set in which no file is recoverable.
    for (const auto& c : cases) {
        const std::vector<Md5Digest> ids(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(c.ids));
        EXPECT_EQ(MainPacket().Load(Span(Packet(kSetA, "Main", MainBody(c.blockSize, c.recoverable, ids)))),
                  c.accepted)
            << c.blockSize << " " << c.recoverable << "/" << c.ids;
    }

    MainPacket main;
    // The ids are stored here as 9, 3, 5 and must come back in that order, not sorted.
    ASSERT_TRUE(main.Load(Span(Packet(kSetA, "Main", MainBody(65536, 1, {Id('9'), Id('3'), Id('5')})))));
    EXPECT_EQ(main.BlockSize(), 65536u);
    EXPECT_EQ(main.TotalFileCount(), 3u);
    EXPECT_EQ(main.RecoverableFileCount(), 1u);
    EXPECT_EQ(main.FileId(0), Id('9'));
    EXPECT_EQ(main.FileId(2), Id('5'));
    // The count can be replaced after loading, and the getter then returns the new value instead
    // of the stored one.
    main.SetRecoverableFileCount(0);
    EXPECT_EQ(main.RecoverableFileCount(), 0u);
}

TEST(Par2Layout, DescriptionPacketRules)
{
    // A file of up to 16 KiB has its head hash over the whole file.
    const struct {
        std::uint64_t length;
        bool sameHashes;
        bool accepted;
    } cases[] = {
        {10000, false, false}, {10000, true, true}, {16384, false, false},
        {16385, false, true},  {0, true, true},     {~0ull, false, true},
    };
    // The limit is inclusive: at 16384 bytes differing hashes are refused, at 16385 they are
    // accepted. The file length itself has no upper limit here, as the last case shows.
    for (const auto& c : cases) {
        const std::string body = DescBody(Id('1'), c.length, "f.bin", Id('f'), c.sameHashes ? Id('f') : Id('h'));
        EXPECT_EQ(DescriptionPacket().Load(Span(Packet(kSetA, "FileDesc", body))), c.accepted) << c.length;
    }

    DescriptionPacket desc;
    ASSERT_TRUE(desc.Load(Span(Packet(kSetA, "FileDesc", DescBody(Id('7'), 123456, "dir/name.bin", Id('f'), Id('h'))))));
    EXPECT_EQ(desc.FileId(), Id('7'));
    EXPECT_EQ(desc.HashFull(), Id('f'));
    EXPECT_EQ(desc.Hash16k(), Id('h'));
    EXPECT_EQ(desc.FileLength(), 123456u);
    EXPECT_EQ(desc.FileName(), "dir/name.bin");
}

TEST(Par2Layout, FileNameEndsAtTheFirstZeroOrAtThePacketEnd)
{
    // A name whose length is a multiple of 4 is stored without a zero byte, so the parser has to
    // stop at the packet's end and not look for a terminator beyond it.
    const std::pair<std::string, std::string> cases[] = {
        {"abcd", "abcd"},                        // fills the packet: no zero byte stored
        {std::string("ab\0d", 4), "ab"},
        {std::string("\0bcd", 4), ""},
        {std::string(100000, 'n'), std::string(100000, 'n')},
    };
    for (const auto& [stored, name] : cases) {
        DescriptionPacket desc;
        ASSERT_TRUE(desc.Load(Span(Packet(kSetA, "FileDesc", DescBody(Id('1'), 1, stored)))));
        EXPECT_EQ(desc.FileName(), name);
    }
    // The creator's text follows the same rule: four characters fill the body completely.
    CreatorPacket creator;
    ASSERT_TRUE(creator.Load(Span(Packet(kSetA, "Creator", "full"))));
    EXPECT_EQ(creator.Text(), "full");
}

TEST(Par2Layout, VerificationEntriesInBlockOrder)
{
    VerificationPacket ifsc;
    ASSERT_TRUE(ifsc.Load(Span(Packet(kSetA, "IFSC", IfscBody(Id('4'), 3)))));
    EXPECT_EQ(ifsc.FileId(), Id('4'));
    ASSERT_EQ(ifsc.BlockCount(), 3u);
    // Hash letter and checksum both depend on the index, so a wrong entry size or swapped fields
    // cannot go unnoticed.
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ifsc.Entry(i).hash, Id(static_cast<char>('a' + i)));
        EXPECT_EQ(ifsc.Entry(i).crc, 0x01020304u * (i + 1));
    }
    // The largest permitted number of blocks still loads.
    VerificationPacket most;
    ASSERT_TRUE(most.Load(Span(Packet(kSetA, "IFSC", IfscBody(Id('4'), VerificationPacket::kMaxBlocks)))));
    EXPECT_EQ(most.BlockCount(), VerificationPacket::kMaxBlocks);
}

// ---- loading recovery files

class Par2LoaderTest : public ::testing::Test {
protected:
    // The loader reports through the main window, so the queue has to be installed before a test
    // loads its first file.
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override { SetMainWindow(nullptr); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir.File(name);
        WriteFile(path, content);
        return path;
    }

    // Loads the file with reports and returns the detail lines it sent.
    std::vector<std::string> Load(const std::string& path, Par2PacketSet* set = nullptr)
    {
        // True is expected for missing files and files without packets as well: a load that adds
        // nothing still lets the caller go on. The third argument is where the progress starts, in
        // tenths of a percent.
        EXPECT_TRUE((set ? set : &m_set)->LoadRecoveryFile(path, true, 0, 1));
        return Drain();
    }

    std::vector<std::string> LoadNew(const std::string& name, const std::string& content)
    {
        return Load(Write(name, content));
    }

    // Detail lines since the last call; progress texts go to m_progress.
    std::vector<std::string> Drain()
    {
        std::vector<std::string> details;
        while (std::optional<Message> message = m_queue.TryTake()) {
            // Throws if a message carries some other payload, which fails the test just as an
            // unexpected id does.
            const auto& report = std::get<KeyTextReport>(message->payload);
            EXPECT_EQ(report.key, kKey);
            if (message->id == MessageId::ParAddDetails)
                details.push_back(report.text);
            else if (message->id == MessageId::ParProgress)
                m_progress.push_back(report.text);
            else
                ADD_FAILURE() << "unexpected message " << MessageName(message->id);
        }
        return details;
    }

    // The lines a reported load sends. The recovery blocks are part of the packet count, and their
    // line is left out when there are none.
    static std::vector<std::string> Lines(const std::string& name, int packets, int recoveryBlocks = 0)
    {
        std::vector<std::string> lines = {"Loading PARs \"" + name + "\"."};
        if (packets == 0)
            lines.push_back("No new packets found");
        else
            lines.push_back("Loaded " + std::to_string(packets) + " new packets");
        if (recoveryBlocks > 0)
            lines.push_back(" including " + std::to_string(recoveryBlocks) + " recovery blocks");
        return lines;
    }

    TempDir m_dir;
    MessageQueue m_queue;
    // Has to be declared before m_set, which is constructed with it; members are destroyed in
    // reverse order, so the map also outlives the set.
    DiskFileMap m_files;
    Par2PacketSet m_set{kKey, m_files};
    std::vector<std::string> m_progress;
};

// A fresh engine's tables for loading one file on its own.
struct FreshSet {
    // Declared before the set for the same reason as in the fixture.
    DiskFileMap files;
    Par2PacketSet set{kKey, files};
};

TEST_F(Par2LoaderTest, FilesEveryKindFromOneFile)
{
    const std::string desc = Packet(kSetA, "FileDesc", DescBody(Id('1'), 2048, "a.bin"));
    const std::string ifsc = Packet(kSetA, "IFSC", IfscBody(Id('1'), 2));
    const std::string recv = RecvPkt(7);
    const std::string unknown = Packet(kSetA, "UniFileN", PadTo4("a.bin"));
    // The main packet comes near the end on purpose: descriptions, checksums and slices must be
    // filed before the block size is known. Five of the six packets count; the UniFileN one adds
    // nothing.
    const std::string content = desc + unknown + ifsc + recv + MainPkt() + CreatorPkt("made here");
    const std::string path = Write("a.par2", content);

    EXPECT_EQ(Load(path), Lines("a.par2", 5, 1));
    EXPECT_TRUE(m_set.HasSetId());
    EXPECT_EQ(m_set.SetId(), kSetA);
    ASSERT_NE(m_set.Main(), nullptr);
    EXPECT_EQ(m_set.Main()->BlockSize(), 1024u);
    ASSERT_NE(m_set.Creator(), nullptr);
    EXPECT_EQ(m_set.Creator()->Text(), "made here");
    // The description and the checksums carry the same file id, so they end up in one entry.
    ASSERT_EQ(m_set.SourceFiles().size(), 1u);
    const Par2SourcePackets& file = m_set.SourceFiles().begin()->second;
    ASSERT_TRUE(file.description && file.verification);
    EXPECT_EQ(file.description->FileName(), "a.bin");
    EXPECT_EQ(file.verification->BlockCount(), 2u);

    // The slice is remembered by place only.
    ASSERT_EQ(m_set.RecoveryPackets().size(), 1u);
    const RecoveryPacket& slice = m_set.RecoveryPackets().at(7);
    const std::uint64_t at = desc.size() + unknown.size() + ifsc.size();
    EXPECT_EQ(slice.Exponent(), 7u);
    EXPECT_EQ(slice.Offset(), at);
    // The data starts after the 64-byte header and the 4-byte exponent, hence 68.
    EXPECT_EQ(slice.DataOffset(), at + 68);
    EXPECT_EQ(slice.DataLength(), 1024u);
    EXPECT_EQ(slice.PacketLength(), recv.size());
    EXPECT_EQ(std::string(slice.HeaderBytes().begin(), slice.HeaderBytes().end()), recv.substr(0, 64));
    ASSERT_EQ(slice.File(), m_files.Find(path));
    // Reading through the slice's own file proves that the remembered offset leads to the data and
    // that the file can be opened again after loading.
    std::string data(1024, '\0');
    ASSERT_TRUE(slice.File()->Open());
    ASSERT_TRUE(slice.File()->Read(slice.DataOffset(), data.data(), data.size()));
    slice.File()->Close();
    EXPECT_EQ(data, recv.substr(68));

    // A file already in the map is not read again.
    EXPECT_TRUE(Load(path).empty());
    EXPECT_EQ(m_files.Size(), 1u);
}

TEST_F(Par2LoaderTest, FilesWithoutPacketsAreNotRemembered)
{
    // These range from no bytes at all, through 63 bytes that cannot hold a header, to packets
    // with a sound hash whose body is empty or whose kind adds nothing.
    const std::pair<const char*, std::string> cases[] = {
        {"empty.par2", ""},
        {"short.par2", MainPkt().substr(0, 63)},
        {"garbage.par2", Garbage(5000)},
        {"header-only.par2", Packet(kSetA, "Creator", "")},          // a creator needs text
        {"no-data.par2", Packet(kSetA, "RecvSlic", Le32(0))},        // a slice needs data
        {"unknown.par2", Packet(kSetA, "UniFileN", PadTo4("name"))},
    };
    for (const auto& [name, content] : cases) {
        const std::string path = Write(name, content);
        EXPECT_EQ(Load(path), Lines(name, 0)) << name;
        EXPECT_EQ(m_files.Find(path), nullptr) << name;
        // Not remembered, so a later attempt reads it again.
        EXPECT_EQ(Load(path), Lines(name, 0)) << name;
    }
    // A missing file sends no line at all, not even the one that announces loading.
    EXPECT_TRUE(Load(m_dir.File("missing.par2")).empty());
    // A directory cannot be opened: the disk file says so, the loader adds nothing.
    const std::vector<std::string> directory = Load(m_dir.Path());
    ASSERT_EQ(directory.size(), 1u);
    EXPECT_EQ(directory[0].rfind("Could not open", 0), 0u);
    EXPECT_EQ(m_set.Main(), nullptr);
}

TEST_F(Par2LoaderTest, DamageMovesOnAndFindsTheNextPacket)
{
    const std::string creator = CreatorPkt();
    const std::string main = MainPkt();
    constexpr std::uint64_t kMax = ~0ull;
    // Most rows put a broken creator packet in front of a sound main packet. After a failed hash
    // the search has to go on just behind the false start: trusting the claimed length would jump
    // into or over the main packet. The text "thirteen byte" is 13 characters long and gives a
    // packet of 77 bytes.
    const struct {
        const char* name;
        std::string content;
        int packets;
    } cases[] = {
        {"garbage before", Garbage(1000) + main, 1},
        {"garbage between", creator + Garbage(333) + main, 2},
        {"a stray byte between", creator + "z" + main, 2},
        {"garbage after", creator + main + Garbage(200), 2},
        {"length zero", WithLength(creator, 0) + main, 1},
        {"length below a header", WithLength(creator, 60) + main, 1},
        {"length not a multiple of 4", Packet(kSetA, "Creator", "thirteen byte") + main, 1},
        {"length one word long", WithLength(creator, creator.size() + 4) + main, 1},
        {"length past the end", WithLength(creator, creator.size() + main.size() + 4) + main, 1},
        {"length 2^63", WithLength(creator, 1ull << 63) + main, 1},
        {"length 2^64 - 4", WithLength(creator, kMax - 3) + main, 1},
        {"length wrapping to the start", WithLength(creator, kMax - 63) + main, 1},
        {"bad hash field", Flip(creator, 20) + main, 1},
        {"bad body byte", Flip(creator, creator.size() - 1) + main, 1},
        {"bad set id", Flip(creator, 40) + main, 1},
        {"bad type", Flip(creator, 60) + main, 1},
        {"packet cut short", main + creator.substr(0, creator.size() - 4), 1},
        {"header cut short", main + creator.substr(0, 40), 1},
        {"magic cut short", main + creator.substr(0, 7), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new set for each row, as packets kept from an earlier row would count as duplicates
        // and lower the number.
        FreshSet fresh;
        EXPECT_EQ(Load(Write("damaged.par2", c.content), &fresh.set), Lines("damaged.par2", c.packets));
        // The main packet stands behind or before the damage in every row, so finding it shows
        // that the damage cost nothing beyond itself.
        EXPECT_NE(fresh.set.Main(), nullptr);
    }
}

TEST_F(Par2LoaderTest, MagicSearchCrossesWindowBoundaries)
{
    // The search starts at offset 1, so its first window tests offsets 1 to kWindow - 63.
    const std::string main = MainPkt();
    // A window that starts at 1 ends behind offset kWindow. A 64-byte header at kWindow - 63 just
    // fits into it, and one at kWindow - 62 needs the next window. The other offsets cut the magic
    // or the header at various places or lie behind the boundary.
    for (std::uint64_t at : {kWindow - 64, kWindow - 63, kWindow - 62, kWindow - 60, kWindow - 40, kWindow - 8,
                             kWindow - 7, kWindow, kWindow + 5, 2 * kWindow - 62, 2 * kWindow + 1}) {
        SCOPED_TRACE(at);
        FreshSet fresh;
        EXPECT_EQ(Load(Write("window.par2", Garbage(at) + main + Garbage(10)), &fresh.set), Lines("window.par2", 1));
        EXPECT_NE(fresh.set.Main(), nullptr);
    }
    // The magic as the very last bytes, with no room for a header: the search ends quietly.
    EXPECT_EQ(LoadNew("tail.par2", Garbage(kWindow + 100) + main.substr(0, 63)), Lines("tail.par2", 0));
}

// Junk made of packet headers, one every 16 bytes, each claiming the rest of the file, followed
// by sound packets. Reading more than a small multiple of the file fails, so a scan whose cost grows
// with the square of the junk stops early and loses the packets at the end.
TEST_F(Par2LoaderTest, HeaderJunkCostsLinearTime)
{
    const std::string tail = CreatorPkt() + MainPkt();
    // From a small file to one longer than the read buffer. With 256 KiB there are 16384 false
    // headers, and hashing each to the end of the file would take about 2 GiB.
    for (const std::size_t junkSize : {std::size_t{4096}, std::size_t{256 * 1024}, kWindow + 4096}) {
        SCOPED_TRACE(junkSize);
        std::string junk(junkSize, '\0');
        const std::uint64_t fileSize = junkSize + tail.size();
        for (std::size_t at = 0; at + 16 <= junkSize; at += 16) {
            // The claimed length is what is left of the file, rounded down to a multiple of 4, so
            // it passes the length rule and cannot be dismissed cheaply. Just the magic and the
            // length are written, because the next false header follows 16 bytes on.
            const std::string header = WithLength(Packet(kSetA, "Creator", ""), (fileSize - at) & ~std::uint64_t{3});
            junk.replace(at, 16, header.substr(0, 16));
        }
        const std::string path = Write("junk.par2", junk + tail);

        std::uint64_t bytesRead = 0;
        // Room for four passes over the file plus two full buffers, which leaves some freedom for
        // rereading at window edges.
        const std::uint64_t allowed = 4 * fileSize + 2 * kWindow;
        // Counts the bytes requested, not those delivered, and turns reads over the budget into an
        // I/O error, so a slow scan ends quickly instead of running for minutes.
        DiskFile::SetReadFunctionForTesting([&](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
            bytesRead += count;
            if (bytesRead > allowed) {
                errno = EIO;
                return -1;
            }
            return ::pread(fd, buffer, count, offset);
        });
        FreshSet fresh;
        const std::vector<std::string> lines = Load(path, &fresh.set);
        // The hook is static and the lambda refers to local variables, so it has to be removed
        // before they go out of scope.
        DiskFile::SetReadFunctionForTesting({});
        EXPECT_LE(bytesRead, allowed);
        EXPECT_EQ(lines, Lines("junk.par2", 2));
        EXPECT_NE(fresh.set.Main(), nullptr);
    }
}

TEST_F(Par2LoaderTest, PacketsLongerThanTheWindowAreHashedInPieces)
{
    // Two and a half windows: hashing a packet takes several reads, and the last one is not a full
    // buffer.
    const std::size_t big = 2 * kWindow + kWindow / 2;
    const std::string content = Garbage(100) + RecvPkt(0, big, kSetA) + MainPkt(big, {}) + RecvPkt(1, big);
    // Skips the garbage, the header with the exponent and one full window, so the flipped byte is
    // met in a later piece. A hash over the first piece alone would accept the packet.
    EXPECT_EQ(LoadNew("big.par2", Flip(content, 100 + 68 + kWindow + 3)), Lines("big.par2", 2, 1));
    ASSERT_EQ(m_set.RecoveryPackets().size(), 1u);
    EXPECT_EQ(m_set.RecoveryPackets().begin()->first, 1u);
    EXPECT_EQ(m_set.RecoveryPackets().begin()->second.DataLength(), big);
    // The block size equals the slice length, so the check keeps the remaining slice.
    EXPECT_TRUE(m_set.CheckCriticalPackets());
    EXPECT_EQ(m_set.RecoveryPackets().size(), 1u);
}

// Packets that follow one another are hashed side by side, a chain at a time: damage at either
// end of a chain, inside one, in two packets in a row, a chain broken by a stray byte, and a
// packet of another set among them must each cost only what they cost when hashed one by one.
TEST_F(Par2LoaderTest, RunsOfPacketsLoadAroundDamage)
{
    constexpr int kCount = 40;
    std::vector<std::string> packets;
    // Each packet is 64 + 4 + 4096 = 4164 bytes long, and the exponent tells the tests which ones
    // survived.
    for (int i = 0; i < kCount; ++i)
        packets.push_back(RecvPkt(static_cast<std::uint32_t>(i), 4096));
    const struct {
        const char* name;
        std::vector<int> damaged;
        int strayByteBefore; // -1: none
        int foreign;         // this packet comes from another set; -1: none
    } cases[] = {
        {"intact", {}, -1, -1},
        {"first damaged", {0}, -1, -1},
        {"inside a chain", {7}, -1, -1},
        {"ends of a chain", {15, 16}, -1, -1},
        {"last damaged", {kCount - 1}, -1, -1},
        {"two in a row", {20, 21}, -1, -1},
        {"a stray byte between", {}, 9, -1},
        {"another set's packet", {}, -1, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The main packet goes first, so set A is fixed before a packet of set B can turn up.
        std::string content = MainPkt();
        std::vector<std::uint32_t> expected;
        for (int i = 0; i < kCount; ++i) {
            if (i == c.strayByteBefore)
                content += "z";
            // The damaged byte is at 100 + 37 * i, at most 1543, so it lies in the slice data and
            // moves from packet to packet; the header stays intact and the hash alone gives the
            // damage away.
            const bool damaged = std::find(c.damaged.begin(), c.damaged.end(), i) != c.damaged.end();
            if (i == c.foreign)
                content += RecvPkt(static_cast<std::uint32_t>(i), 4096, kSetB);
            else if (damaged)
                content += Flip(packets[static_cast<std::size_t>(i)], 100 + 37 * static_cast<std::size_t>(i));
            else
                content += packets[static_cast<std::size_t>(i)];
            if (!damaged && i != c.foreign)
                expected.push_back(static_cast<std::uint32_t>(i));
        }
        FreshSet fresh;
        // The total is one higher than the number of slices because of the main packet.
        const int loaded = static_cast<int>(expected.size());
        EXPECT_EQ(Load(Write("run.par2", content), &fresh.set), Lines("run.par2", loaded + 1, loaded));
        std::vector<std::uint32_t> exponents;
        // The map is ordered by exponent, so the result can be compared with the ascending list of
        // expected ones.
        for (const auto& [exponent, packet] : fresh.set.RecoveryPackets())
            exponents.push_back(exponent);
        EXPECT_EQ(exponents, expected);
    }
}

TEST_F(Par2LoaderTest, RejectedAndForeignPacketsAreSkippedWhole)
{
    // Each outer packet carries a sound creator packet inside its body; it must not be found.
    const std::string inner = Packet(kSetA, "Creator", std::string(16, 'c'));
    // 80 bytes is five times 16, so appended to a main body the inner packet passes as five file
    // ids and the outer length stays valid.
    ASSERT_EQ(inner.size(), 80u);
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"unknown type", MainPkt() + Packet(kSetA, "CommASCI", inner)},
        {"other set", MainPkt() + Packet(kSetB, "CommASCI", inner)},
        {"duplicate main", MainPkt() + Packet(kSetA, "Main", MainBody(1024, 0, {}) + inner)},
        {"main with block size 6", Packet(kSetA, "Main", MainBody(6, 0, {}) + inner) + MainPkt()},
    };
    // A packet whose hash is right has a length that can be relied on, so it is skipped as a whole
    // even when its content is refused. This differs from a packet with a bad hash, behind whose
    // start the search resumes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSet fresh;
        EXPECT_EQ(Load(Write("outer.par2", c.content), &fresh.set), Lines("outer.par2", 1));
        EXPECT_EQ(fresh.set.Creator(), nullptr);
    }
}

TEST_F(Par2LoaderTest, TheFirstValidPacketFixesTheSet)
{
    // Byte 80 lies in the first file id and breaks the hash, so this packet of set B does not
    // decide the set; the creator packet of set A does. The later packets of set B are sound and
    // still ignored.
    const std::string content = Flip(MainPkt(2048, {Id('1')}, kSetB), 80) // invalid: does not count
                                + CreatorPkt("A") + MainPkt(2048, {Id('2')}, kSetB)
                                + Packet(kSetB, "FileDesc", DescBody(Id('2'), 5, "b.bin")) + RecvPkt(0, 1024, kSetB)
                                + MainPkt(1024, {Id('1')}, kSetA);
    // The two that count are the creator and the last main packet; a second main packet is no
    // duplicate when the first belonged to another set.
    EXPECT_EQ(LoadNew("mixed.par2", content), Lines("mixed.par2", 2));
    EXPECT_EQ(m_set.SetId(), kSetA);
    ASSERT_NE(m_set.Main(), nullptr);
    EXPECT_EQ(m_set.Main()->BlockSize(), 1024u);
    EXPECT_TRUE(m_set.SourceFiles().empty());
    EXPECT_TRUE(m_set.RecoveryPackets().empty());

    // A whole file of the other set adds nothing and is not remembered.
    const std::string other = Write("other.par2", MainPkt(4096, {Id('3')}, kSetB) + CreatorPkt("B", kSetB));
    EXPECT_EQ(Load(other), Lines("other.par2", 0));
    // Since nothing was taken from the file, it is not kept in the map and may be offered again.
    EXPECT_EQ(m_files.Find(other), nullptr);
    EXPECT_EQ(m_set.Creator()->Text(), "A");
}

TEST_F(Par2LoaderTest, TheFirstCopyOfEachPacketStays)
{
    const std::string content = Packet(kSetA, "FileDesc", DescBody(Id('1'), 5, "first.bin")) +
                                Packet(kSetA, "FileDesc", DescBody(Id('1'), 5, "second.bin")) +
                                Packet(kSetA, "IFSC", IfscBody(Id('1'), 1)) + Packet(kSetA, "IFSC", IfscBody(Id('1'), 2)) +
                                MainPkt(1024) + MainPkt(2048) + CreatorPkt("first") + CreatorPkt("second") +
                                RecvPkt(3) + RecvPkt(3, 2048);
    const std::string path = Write("dups.par2", content);
    // Ten packets are stored, in pairs that share an id, a kind or an exponent. The first of each
    // pair is kept even where the second differs in content, which leaves five.
    EXPECT_EQ(Load(path), Lines("dups.par2", 5, 1));
    const Par2SourcePackets& file = m_set.SourceFiles().at(Id('1'));
    EXPECT_EQ(file.description->FileName(), "first.bin");
    EXPECT_EQ(file.verification->BlockCount(), 1u);
    EXPECT_EQ(m_set.Main()->BlockSize(), 1024u);
    EXPECT_EQ(m_set.Creator()->Text(), "first");
    EXPECT_EQ(m_set.RecoveryPackets().at(3).DataLength(), 1024u);

    // A second file holding one known and one new slice counts only the new one.
    EXPECT_EQ(LoadNew("vol.par2", MainPkt() + RecvPkt(3) + RecvPkt(4)), Lines("vol.par2", 1, 1));
    EXPECT_EQ(m_set.RecoveryPackets().size(), 2u);
    // The slice still points to the file it was first found in, so that file has to stay readable
    // for a later repair.
    EXPECT_EQ(m_set.RecoveryPackets().at(3).File(), m_files.Find(path));
    // A full copy under another name yields nothing new, since packets are compared by identity
    // and not by where they are stored.
    EXPECT_EQ(LoadNew("copy.par2", content), Lines("copy.par2", 0));
}

TEST_F(Par2LoaderTest, ProgressIsPlacedInsideTheWholeLoad)
{
    const std::string path = Write("progress.par2", CreatorPkt() + Garbage(3000) + MainPkt() + RecvPkt(0, 20000));
    // A start of 500 tenths of a percent has to appear as "50.0" in the first progress text.
    ASSERT_TRUE(m_set.LoadRecoveryFile(path, true, 500, 2));
    // Called for its side effect of filling m_progress; the detail lines are not needed here.
    Drain();
    ASSERT_GE(m_progress.size(), 3u);
    EXPECT_EQ(m_progress.front(), "50.0");
    double last = 0;
    for (const std::string& text : m_progress) {
        const double value = std::stod(text);
        // Progress may stand still but must not go back, and it stays below 100 because loading is
        // one part of a longer job.
        EXPECT_GE(value, last);
        EXPECT_LT(value, 100.0);
        last = value;
    }

    // Without reports nothing is sent, yet the packets are filed.
    FreshSet quiet;
    ASSERT_TRUE(quiet.set.LoadRecoveryFile(path, false, 0, 0));
    EXPECT_TRUE(m_queue.Empty());
    EXPECT_NE(quiet.set.Main(), nullptr);
}

// ---- the consistency check

TEST_F(Par2LoaderTest, NoUsableMainPacketMeansNoSet)
{
    // In order: no main packet, a block size of zero, one that is not a multiple of 4, and two
    // recoverable files with a single id. Loading refuses the last three, so the check finds no
    // main packet in any row.
    const std::string cases[] = {
        "",
        Packet(kSetA, "Main", MainBody(0, 1, {Id('1')})),
        Packet(kSetA, "Main", MainBody(6, 1, {Id('1')})),
        Packet(kSetA, "Main", MainBody(1024, 2, {Id('1')})),
    };
    for (const std::string& main : cases) {
        FreshSet fresh;
        // Load drains its own lines, so the next Drain sees just what the check reports.
        Load(Write("nomain.par2", main + CreatorPkt()), &fresh.set);
        EXPECT_FALSE(fresh.set.CheckCriticalPackets());
        EXPECT_EQ(Drain(), std::vector<std::string>{"Main packet not found."});
    }
}

TEST_F(Par2LoaderTest, CheckDropsWhatDoesNotFitTheBlockSize)
{
    // Builds a file's packets. Without a block count there are no checksums, and with described
    // set to false the description is missing.
    auto file = [](char id, std::uint64_t length, std::optional<std::uint32_t> blocks, bool described = true) {
        std::string packets;
        if (described)
            packets += Packet(kSetA, "FileDesc", DescBody(Id(id), length, std::string(1, id) + ".bin"));
        if (blocks)
            packets += Packet(kSetA, "IFSC", IfscBody(Id(id), *blocks));
        return packets;
    };
    const std::string content = MainPkt(1024, {Id('1'), Id('4'), Id('6')}) +
                                Packet(kSetA, "Main", MainBody(1024, 2, {})) + // ignored duplicate
                                RecvPkt(0, 1024) + RecvPkt(1, 1020) + RecvPkt(2, 1028) + RecvPkt(9, 1024) +
                                file('1', 2048, 2)                // exact blocks: stays
                                + file('3', 0, 1, false)          // checksums of an unlisted file: dropped
                                + file('4', 0, std::nullopt)      // empty, description only: stays
                                + file('6', 1, 1);                // one short block: stays
    Load(Write("check.par2", content));
    // Unlike missing critical data, slices of the wrong size do not make the check fail: they are
    // dropped with a message and the set stays usable with fewer recovery blocks.
    ASSERT_TRUE(m_set.CheckCriticalPackets());
    EXPECT_EQ(Drain(), (std::vector<std::string>{
                           "Incorrect sized recovery block for exponent 1 discarded",
                           "Incorrect sized recovery block for exponent 2 discarded",
                           "There are 3 recoverable files and 0 other files.",
                           "The block size used was 1024 bytes.",
                       }));
    // Of the slices with 1024, 1020, 1028 and 1024 bytes, the two that equal the block size
    // remain, under exponents 0 and 9.
    std::vector<std::uint32_t> exponents;
    for (const auto& [exponent, packet] : m_set.RecoveryPackets())
        exponents.push_back(exponent);
    EXPECT_EQ(exponents, (std::vector<std::uint32_t>{0, 9}));
    std::vector<std::string> names;
    for (const auto& [id, packets] : m_set.SourceFiles())
        names.push_back(packets.description->FileName());
    EXPECT_EQ(names, (std::vector<std::string>{"1.bin", "4.bin", "6.bin"}));
}

// A listed file without a description, or a recoverable one without checksums or with checksums
// that do not fit its length, leaves the set unable to tell whether that file is whole.
TEST_F(Par2LoaderTest, CheckRefusesASetThatLacksCriticalData)
{
    const std::string good = Packet(kSetA, "FileDesc", DescBody(Id('1'), 2048, "1.bin")) +
                             Packet(kSetA, "IFSC", IfscBody(Id('1'), 2));
    // Always describes file 2, with a length and a number of checksums that the caller lets
    // disagree.
    const auto described = [](std::uint64_t length, std::uint32_t blocks) {
        return Packet(kSetA, "FileDesc", DescBody(Id('2'), length, "2.bin")) + Packet(kSetA, "IFSC", IfscBody(Id('2'), blocks));
    };
    const std::string undescribed = "File description packets missing for 1 of the 2 files.";
    const std::string misfit = "Incorrectly sized verification packet for \"2.bin\" discarded";
    // The number of checksums must equal the length divided by the block size, rounded up. 2049
    // bytes need 3 blocks and get 2, 2048 need 2 and get 3, and an empty file needs none and gets
    // 1.
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"no description", MainPkt(1024, {Id('1'), Id('2')}) + good + Packet(kSetA, "IFSC", IfscBody(Id('2'), 1)),
         {undescribed}},
        {"nothing at all", MainPkt(1024, {Id('1'), Id('2')}) + good, {undescribed}},
        {"no description of another file",
         Packet(kSetA, "Main", MainBody(1024, 1, {Id('1'), Id('2')})) + good, {undescribed}},
        {"a block too few", MainPkt(1024, {Id('1'), Id('2')}) + good + described(2049, 2), {misfit}},
        {"a block too many", MainPkt(1024, {Id('1'), Id('2')}) + good + described(2048, 3), {misfit}},
        {"blocks for an empty file", MainPkt(1024, {Id('1'), Id('2')}) + good + described(0, 1), {misfit}},
        {"no checksums of a recoverable file",
         MainPkt(1024, {Id('1'), Id('2')}) + good + Packet(kSetA, "FileDesc", DescBody(Id('2'), 5000, "2.bin")),
         {"File verification packets missing for 1 of the 2 recoverable files."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSet fresh;
        Load(Write("lacking.par2", c.content), &fresh.set);
        EXPECT_FALSE(fresh.set.CheckCriticalPackets());
        // Exactly one line is expected for each row, so neither the summary of files nor the block
        // size is reported for a refused set.
        EXPECT_EQ(Drain(), c.lines);
    }
}

TEST_F(Par2LoaderTest, CheckCountsTheOtherFiles)
{
    // The recoverable ids come first in the list, so with a count of 1 it is file 2 that needs
    // checksums, although it is not the lowest id.
    std::string content = Packet(kSetA, "Main", MainBody(4096, 1, {Id('2'), Id('1'), Id('3')}));
    for (const char id : {'1', '2', '3'})
        content += Packet(kSetA, "FileDesc", DescBody(Id(id), 100, std::string(1, id) + ".bin"));
    content += Packet(kSetA, "IFSC", IfscBody(Id('2'), 1)); // the recoverable one has checksums
    Load(Write("other.par2", content));
    ASSERT_TRUE(m_set.CheckCriticalPackets());
    EXPECT_EQ(Drain(), (std::vector<std::string>{"There are 1 recoverable files and 2 other files.",
                                                 "The block size used was 4096 bytes."}));
}

// ---- sets made by another creator

std::filesystem::path CorpusDir() { return test::CorpusDir("par2"); }

// The case's .par2 files whose names start with prefix, in name order.
std::vector<std::string> RecoveryFiles(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The prefix keeps two sets in one folder apart, as in v11 with setA and setB.
        if (name.rfind(prefix, 0) == 0 && name.ends_with(".par2"))
            files.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting makes the loading order, and with it the copies that
    // are kept, the same on every run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(Par2LoaderTest, CorpusSetsLoadWhole)
{
    const std::filesystem::path corpus = CorpusDir();
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no PAR2 corpus at " << corpus;
    // The file count is expected both as the total and as the number of recoverable files. In v01
    // one of the five has no checksums, because it is empty.
    const struct {
        const char* folder;
        const char* prefix;
        const char* setId;
        std::uint64_t blockSize;
        std::uint32_t files;
        std::size_t verified; // files with blocks
        std::uint32_t recoveryBlocks;
    } cases[] = {
        {"v01_intact_mixed", "mixed", "0df1adbe8275ba1229e03931204df920", 32768, 5, 4, 10},
        {"v02_damaged_and_truncated", "damaged", "5dc6c72568e2609c8bcc83eb7287bd57", 32768, 5, 4, 8},
        {"v03_missing_exact", "exact", "6d4cd08a8c41f0eaa7a151c5f12c7d63", 12288, 3, 3, 14},
        {"v04_one_short", "short", "fdd5520340a5d9f3b842fb8a4792b040", 12288, 3, 3, 13},
        {"v05_slice_bigger_than_files", "bigslice", "1180b26598dd50d5e4756313ca5c0ec2", 65536, 4, 4, 2},
        {"v06_many_tiny", "tiny", "47b9c75e2a104a50ff23f41d97a82967", 4096, 150, 150, 23},
        {"v07_names", "names", "1da0d27ddb63958fcd0c45bf54ff8390", 10240, 4, 4, 3},
        {"v08_volumes_only", "clip", "ae361a70188c60bcc6fc00461bf708d0", 16000, 2, 2, 5},
        {"v09_garbage_in_index", "ledger", "20af33a56dccaf9a7850f8eed529657e", 7168, 2, 2, 4},
        {"v10_split_pieces", "backup", "42c10217d99dde9c97953ab4108fa5c0", 262144, 2, 2, 2},
        {"v11_mixed_sets_same_dir", "setA", "2403272a603e34d212c4bb717c7b43eb", 8192, 2, 2, 3},
        {"v11_mixed_sets_same_dir", "setB", "af97c7a827afd7a1cf99b3a43d1b0f16", 6144, 1, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.prefix);
        FreshSet fresh;
        // Loaded without reports, since the contents of the set are tested here and not its
        // messages.
        for (const std::string& path : RecoveryFiles(corpus / c.folder, c.prefix))
            ASSERT_TRUE(fresh.set.LoadRecoveryFile(path, false, 0, 0));
        ASSERT_TRUE(fresh.set.CheckCriticalPackets());
        // CheckCriticalPackets sends its lines even after a quiet load; they are removed so that
        // they do not pile up over the rows.
        Drain();
        EXPECT_EQ(Md5Hex(fresh.set.SetId()), c.setId);
        const MainPacket& main = *fresh.set.Main();
        EXPECT_EQ(main.BlockSize(), c.blockSize);
        EXPECT_EQ(main.TotalFileCount(), c.files);
        EXPECT_EQ(main.RecoverableFileCount(), c.files);
        std::size_t verified = 0;
        for (std::uint32_t i = 0; i < main.TotalFileCount(); ++i) {
            // Every id in the main packet must lead to a described file; together with the equal
            // sizes checked below, this rules out entries for unlisted files.
            const auto it = fresh.set.SourceFiles().find(main.FileId(i));
            ASSERT_NE(it, fresh.set.SourceFiles().end());
            ASSERT_TRUE(it->second.description);
            verified += it->second.verification ? 1 : 0;
        }
        EXPECT_EQ(fresh.set.SourceFiles().size(), c.files);
        EXPECT_EQ(verified, c.verified);
        ASSERT_EQ(fresh.set.RecoveryPackets().size(), c.recoveryBlocks);
        // As many different exponents as blocks, with the highest one less than their number,
        // means they run from 0 without a gap.
        EXPECT_EQ(fresh.set.RecoveryPackets().rbegin()->first, c.recoveryBlocks - 1);
        ASSERT_NE(fresh.set.Creator(), nullptr);
        EXPECT_EQ(fresh.set.Creator()->Text(), "ParPar v0.4.6 x64 [https://github.com/animetosho/parpar]");
    }
}

TEST_F(Par2LoaderTest, CorpusIndexWithGarbageAndADamagedPacket)
{
    const std::filesystem::path folder = CorpusDir() / "v09_garbage_in_index";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no PAR2 corpus at " << folder;
    // 1000 bytes of garbage, then a file description whose hash fails: the other five count.
    EXPECT_EQ(Load((folder / "ledger.par2").string()), Lines("ledger.par2", 5));
    // Both files have an entry although one description was lost: the checksums alone are enough
    // to create it.
    ASSERT_EQ(m_set.SourceFiles().size(), 2u);
    std::size_t described = 0;
    for (const auto& [id, packets] : m_set.SourceFiles())
        described += packets.description ? 1 : 0;
    EXPECT_EQ(described, 1u);
    // The volume brings the sound copy and its slice; the rest it holds is known already.
    EXPECT_EQ(Load((folder / "ledger.vol00+01.par2").string()), Lines("ledger.vol00+01.par2", 2, 1));
    ASSERT_TRUE(m_set.CheckCriticalPackets());
    // The index and the volume complement each other, so the set is whole once both have been
    // loaded.
    for (const auto& [id, packets] : m_set.SourceFiles())
        EXPECT_TRUE(packets.description && packets.verification);
}

TEST_F(Par2LoaderTest, CorpusSecondSetInTheSameFolderIsIgnored)
{
    const std::filesystem::path folder = CorpusDir() / "v11_mixed_sets_same_dir";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no PAR2 corpus at " << folder;
    // The volume of set B is loaded first and fixes the set id, so the sound packets of set A from
    // the same folder are not taken over afterwards.
    EXPECT_EQ(Load((folder / "setB.vol01+02.par2").string()), Lines("setB.vol01+02.par2", 6, 2));
    EXPECT_EQ(Load((folder / "setA.par2").string()), Lines("setA.par2", 0));
    // Id and block size are still those of set B, so the refused file has not replaced anything.
    EXPECT_EQ(Md5Hex(m_set.SetId()), "af97c7a827afd7a1cf99b3a43d1b0f16");
    EXPECT_EQ(m_set.Main()->BlockSize(), 6144u);
}

} // namespace
} // namespace quillet
