// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/filechecksummer.h"

#include "checksum/crc32.h"
#include "io/diskfile.h"
#include "checksum/md5.h"
#include "repair/digestsahead.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::TempDir;
using test::TestBytes;
using test::WriteFile;

std::uint32_t CrcOf(const std::string& data)
{
    return Crc32(data.data(), data.size());
}

// The window at `offset` as the scan sees it: blockSize bytes, zeros past the end of the data.
std::string PaddedWindow(const std::string& data, std::uint64_t offset, std::uint64_t blockSize)
{
    std::string window(blockSize, '\0');
    if (offset < data.size())
        data.copy(window.data(), std::min<std::uint64_t>(blockSize, data.size() - offset), offset);
    return window;
}

TEST(CrcWindowTest, TableAndMaskFollowTheirDefinitionStepByStep)
{
    for (const std::uint64_t size : {0u, 1u, 2u, 4u, 16u, 17u, 1000u}) {
        SCOPED_TRACE(size);
        const CrcWindowTable table = MakeWindowTable(size);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = kCrc32ByteTable[i];
            for (std::uint64_t step = 0; step < size; ++step)
                value = (value >> 8) ^ kCrc32ByteTable[value & 0xFF];
            ASSERT_EQ(table[i], value) << "entry " << i;
        }
        EXPECT_EQ(MakeWindowMask(size), CrcOf(std::string(size, '\0')));
    }
    EXPECT_EQ(MakeWindowMask(0), 0u);
}

TEST(CrcWindowTest, RollingCrcEqualsDirectCrcAtEveryPosition)
{
    const std::string data = TestBytes(3000, 7);
    for (const std::uint64_t size : {1u, 3u, 4u, 16u, 33u, 255u, 1024u}) {
        SCOPED_TRACE(size);
        const CrcWindowTable table = MakeWindowTable(size);
        const std::uint32_t mask = MakeWindowMask(size);
        std::uint32_t crc = Crc32(data.data(), size);
        for (std::size_t start = 1; start + size <= data.size(); ++start) {
            crc = RollCrc(crc, static_cast<unsigned char>(data[start + size - 1]),
                          static_cast<unsigned char>(data[start - 1]), table, mask);
            ASSERT_EQ(crc, Crc32(data.data() + start, size)) << "at " << start;
        }
    }
}

TEST(CrcWindowTest, ZeroPaddingHelpersMatchHashingRealZeros)
{
    const std::string data = TestBytes(700, 3);
    for (const std::uint64_t zeros : {0u, 1u, 63u, 64u, 16384u, 40000u}) {
        SCOPED_TRACE(zeros);
        const std::string padded = data + std::string(zeros, '\0');
        EXPECT_EQ(Crc32WithZeros(CrcOf(data), zeros), CrcOf(padded));
        Md5 md5;
        md5.Update(data.data(), data.size());
        Md5UpdateZeros(md5, zeros);
        EXPECT_EQ(md5.Final(), Md5Of(padded.data(), padded.size()));
    }
}

class FileChecksummerTest : public ::testing::Test {
protected:
    // Opens `data` written to a file; the disk file lives as long as the test.
    DiskFile& Open(const std::string& data)
    {
        const std::string path = m_dir.File("f" + std::to_string(m_files.size()));
        WriteFile(path, data);
        auto& file = m_files.emplace_back(std::make_unique<DiskFile>("key"));
        EXPECT_TRUE(file->Open(path));
        return *file;
    }

    // Checks the window against the data it should show.
    static void ExpectWindow(const FileChecksummer& cs, const std::string& data, std::uint64_t offset,
                             std::uint64_t blockSize, bool withDigest)
    {
        ASSERT_EQ(cs.WindowOffset(), offset);
        const std::uint64_t length = std::min<std::uint64_t>(blockSize, data.size() - offset);
        ASSERT_EQ(cs.WindowLength(), length);
        ASSERT_EQ(cs.ShortBlock(), length < blockSize);
        if (length == blockSize && !withDigest) {
            // The common case without a copy: the byte-by-byte tests visit millions of windows.
            ASSERT_EQ(cs.Checksum(), Crc32(data.data() + offset, blockSize)) << "at " << offset;
            return;
        }
        const std::string window = PaddedWindow(data, offset, blockSize);
        ASSERT_EQ(cs.Checksum(), CrcOf(window)) << "at " << offset;
        if (withDigest) {
            ASSERT_EQ(cs.WindowDigest(), Md5Of(window.data(), window.size())) << "at " << offset;
        }
    }

    static void ExpectFileDigests(const FileChecksummer& cs, const std::string& data)
    {
        Md5Digest full;
        Md5Digest head;
        cs.TakeFileDigests(full, head);
        EXPECT_EQ(full, Md5Of(data.data(), data.size()));
        EXPECT_EQ(head, Md5Of(data.data(), std::min<std::size_t>(data.size(), 16384)));
    }

    TempDir m_dir;
    std::vector<std::unique_ptr<DiskFile>> m_files;
};

TEST_F(FileChecksummerTest, SlidingOneByteAtATimeShowsEveryWindow)
{
    // Block sizes smaller than, equal to and larger than the file; the 1 MiB + 100 file crosses
    // the read-ahead boundary with a window that straddles it.
    struct Case {
        std::size_t fileSize;
        std::uint64_t blockSize;
    };
    for (const Case c : {Case{1, 4}, Case{7, 4}, Case{16, 16}, Case{100, 16}, Case{2500, 1024},
                         Case{(1u << 20) + 100, 24}}) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, block " << c.blockSize);
        const std::string data = TestBytes(c.fileSize, 11);
        const CrcWindowTable table = MakeWindowTable(c.blockSize);
        FileChecksummer cs(Open(data), c.blockSize, table, MakeWindowMask(c.blockSize));
        ASSERT_TRUE(cs.Begin());
        for (std::uint64_t offset = 0; offset < data.size(); ++offset) {
            ExpectWindow(cs, data, offset, c.blockSize, offset % 97 == 0);
            ASSERT_TRUE(cs.SlideOne());
        }
        EXPECT_EQ(cs.WindowOffset(), data.size());
        EXPECT_EQ(cs.WindowLength(), 0u);
        EXPECT_EQ(cs.Checksum(), 0u);
        EXPECT_FALSE(cs.SlideOne());
        EXPECT_FALSE(cs.SlideBy(1));
        ExpectFileDigests(cs, data);
    }
}

TEST_F(FileChecksummerTest, SlidingPastUnknownCrcsStopsWhereSlidingOneByteWould)
{
    // The filter holds the CRCs of a few windows; sliding past unknown ones must stop at the first
    // of them, at the limit, or before the end of the file, whichever comes first, also across
    // the refills of a file larger than the read-ahead.
    struct Case {
        std::size_t fileSize;
        std::uint64_t blockSize;
        std::vector<std::uint64_t> known; // window offsets whose CRC goes into the filter
        std::uint64_t limit;
    };
    const std::size_t big = (3u << 20) + 77;
    for (const Case& c : {Case{100, 16, {40}, 1000}, Case{100, 16, {40}, 30}, Case{100, 16, {}, 1000},
                          Case{2500, 1024, {0, 2000}, 5000}, Case{big, 4096, {(2u << 20) + 5}, big},
                          Case{big, 4096, {}, big}, Case{big, 1u << 20, {big - 3}, big}}) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, block " << c.blockSize << ", limit " << c.limit);
        const std::string data = TestBytes(c.fileSize, 5);
        const CrcWindowTable table = MakeWindowTable(c.blockSize);
        CrcFilter known;
        known.Clear();
        for (std::uint64_t offset : c.known)
            known.Add(CrcOf(PaddedWindow(data, offset, c.blockSize)));

        // Where single slides stop: the first window from offset 1 on that the filter lets
        // through, else the limit or the last byte.
        const std::uint64_t last = std::min<std::uint64_t>(c.limit, data.size() - 1);
        FileChecksummer single(Open(data), c.blockSize, table, MakeWindowMask(c.blockSize));
        ASSERT_TRUE(single.Begin());
        do {
            ASSERT_TRUE(single.SlideOne());
        } while (single.WindowOffset() < last && !known.MayHold(single.Checksum()));
        const std::uint64_t expected = single.WindowOffset();
        if (!c.known.empty() && c.known.back() < last) {
            EXPECT_LE(expected, c.known.back());
        }

        FileChecksummer cs(Open(data), c.blockSize, table, MakeWindowMask(c.blockSize));
        ASSERT_TRUE(cs.Begin());
        ASSERT_TRUE(cs.SlideOne());
        ASSERT_TRUE(cs.SlidePastUnknown(known, c.limit));
        ExpectWindow(cs, data, expected, c.blockSize, true);
        // The window goes on from there as after single slides.
        if (expected + 1 < data.size()) {
            ASSERT_TRUE(cs.SlideOne());
            ExpectWindow(cs, data, expected + 1, c.blockSize, true);
        }
    }
}

TEST_F(FileChecksummerTest, MixedSlidesShowEveryWindowAndHashTheWholeFileOnce)
{
    // Steps as a scan makes them: whole blocks after matches, single bytes through damage, and
    // shorter jumps after a short block. Includes a block larger than the read-ahead.
    struct Case {
        std::size_t fileSize;
        std::uint64_t blockSize;
    };
    for (const Case c : {Case{0, 1024}, Case{1, 1024}, Case{16383, 1024}, Case{16384, 4096}, Case{16385, 16384},
                         Case{(3u << 20) + 7, 4096}, Case{(3u << 20) + 7, (1u << 20) + 3}}) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, block " << c.blockSize);
        const std::string data = TestBytes(c.fileSize, static_cast<std::uint32_t>(c.fileSize));
        const CrcWindowTable table = MakeWindowTable(c.blockSize);
        FileChecksummer cs(Open(data), c.blockSize, table, MakeWindowMask(c.blockSize));
        ASSERT_TRUE(cs.Begin());
        const std::uint64_t steps[] = {c.blockSize, 1, 1, c.blockSize / 2 + 1, c.blockSize, c.blockSize, 3};
        std::uint64_t offset = 0;
        for (std::size_t i = 0; offset < data.size(); ++i) {
            ExpectWindow(cs, data, offset, c.blockSize, i % 5 == 0);
            const std::uint64_t step = steps[i % std::size(steps)];
            ASSERT_TRUE(cs.SlideBy(step));
            offset = std::min<std::uint64_t>(offset + step, data.size());
        }
        EXPECT_EQ(cs.WindowOffset(), data.size());
        EXPECT_FALSE(cs.SlideBy(c.blockSize));
        ExpectFileDigests(cs, data);
    }
}

// With sums computed ahead the window takes them at whole-block offsets and reads for itself
// everywhere else: after single bytes, half blocks, past the described length, and for the
// hashes of a last block shorter than the window. Every window must look as without them.
TEST_F(FileChecksummerTest, WithSumsAheadEveryWindowIsTheSame)
{
    struct Case {
        std::size_t fileSize;
        std::uint64_t blockSize;
        std::uint64_t described; // how much of the file the sums cover
    };
    for (const Case c : {Case{1, 1024, 1}, Case{16385, 4096, 16385}, Case{(3u << 20) + 7, 4096, (3u << 20) + 7},
                         Case{(3u << 20) + 7, 4096, 1u << 20}, Case{(3u << 20) + 7, (1u << 20) + 4, (3u << 20) + 7}}) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, block " << c.blockSize << ", described "
                                        << c.described);
        const std::string data = TestBytes(c.fileSize, static_cast<std::uint32_t>(c.fileSize + 2));
        DiskFile& file = Open(data);
        DigestsAhead ahead(c.blockSize, {{file.FileName(), c.described}}, 2);
        const AheadFile* sums = ahead.For(0, file);
        ASSERT_NE(sums, nullptr);
        const CrcWindowTable table = MakeWindowTable(c.blockSize);
        FileChecksummer cs(file, c.blockSize, table, MakeWindowMask(c.blockSize), FileDigests::HeadOnly, sums);
        ASSERT_TRUE(cs.Begin());
        CrcFilter none;
        none.Clear();
        const std::uint64_t steps[] = {c.blockSize, c.blockSize, 1, c.blockSize - 1, c.blockSize, 0,
                                       c.blockSize / 2 + 1, c.blockSize};
        std::uint64_t offset = 0;
        for (std::size_t i = 0; offset < data.size(); ++i) {
            ExpectWindow(cs, data, offset, c.blockSize, true);
            // The hashes of a shorter last block read what the sums do not hold.
            const std::uint64_t tail = std::max<std::uint64_t>(cs.WindowLength() / 2, 1);
            const std::string padded = PaddedWindow(data.substr(0, offset + tail), offset, c.blockSize);
            if (i % 3 == 0) {
                ASSERT_EQ(cs.TailWindowCrc(tail), CrcOf(padded));
                ASSERT_EQ(cs.TailWindowMd5(tail), Md5Of(padded.data(), padded.size()));
            }
            const std::uint64_t step = steps[i % std::size(steps)];
            if (step == 0) {
                // Past a stretch no CRC is known in, up to a few blocks on.
                ASSERT_TRUE(cs.SlideOne());
                ASSERT_TRUE(cs.SlidePastUnknown(none, offset + 1 + 3 * c.blockSize / 2));
                offset = offset + 1 >= data.size()
                             ? data.size()
                             : std::min<std::uint64_t>(offset + 1 + 3 * c.blockSize / 2, data.size() - 1);
                continue;
            }
            ASSERT_TRUE(cs.SlideBy(step));
            offset = std::min<std::uint64_t>(offset + step, data.size());
        }
        EXPECT_EQ(cs.WindowOffset(), data.size());
        Md5Digest full;
        Md5Digest head;
        cs.TakeFileDigests(full, head);
        EXPECT_EQ(head, Md5Of(data.data(), std::min<std::size_t>(data.size(), 16384)));
        if (data.size() <= 16384) {
            EXPECT_EQ(full, Md5Of(data.data(), data.size()));
        }
    }
}

TEST_F(FileChecksummerTest, WindowDigestsAlongRunsOfWholeBlocks)
{
    // A scan of an intact stretch asks for the digest of every window one block on; single bytes
    // and half blocks in between move the run off the block grid, and the run ends past the
    // buffered data, at the last whole block and at a short last block.
    struct Case {
        std::size_t fileSize;
        std::uint64_t blockSize;
    };
    for (const Case c : {Case{16 * 4096, 4096}, Case{40 * 4096 + 100, 4096}, Case{3000, 3},
                         Case{(20u << 20) + 5, 1u << 20}, Case{(3u << 20) + 7, (1u << 20) + 3}}) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, block " << c.blockSize);
        const std::string data = TestBytes(c.fileSize, static_cast<std::uint32_t>(c.fileSize + 1));
        const CrcWindowTable table = MakeWindowTable(c.blockSize);
        FileChecksummer cs(Open(data), c.blockSize, table, MakeWindowMask(c.blockSize));
        ASSERT_TRUE(cs.Begin());
        std::uint64_t offset = 0;
        for (std::size_t i = 1; offset < data.size(); ++i) {
            ExpectWindow(cs, data, offset, c.blockSize, true);
            const std::uint64_t step = i % 23 == 0 ? 1 : i % 37 == 0 ? c.blockSize / 2 + 1 : c.blockSize;
            ASSERT_TRUE(cs.SlideBy(step));
            offset = std::min<std::uint64_t>(offset + step, data.size());
        }
        ExpectFileDigests(cs, data);
    }
}

TEST_F(FileChecksummerTest, HeadOnlyDigestsLeaveTheWholeFileOutPastSixteenKiB)
{
    for (const std::size_t size : {0u, 100u, 16384u, 16385u, (5u << 20) + 1}) {
        SCOPED_TRACE(size);
        const std::string data = TestBytes(size, 4);
        const CrcWindowTable table = MakeWindowTable(4096);
        FileChecksummer cs(Open(data), 4096, table, MakeWindowMask(4096), FileDigests::HeadOnly);
        EXPECT_FALSE(cs.HashesOnSecondThread());
        ASSERT_TRUE(cs.Begin());
        while (cs.SlideBy(4096)) {
        }
        Md5Digest full;
        Md5Digest head;
        cs.TakeFileDigests(full, head);
        EXPECT_EQ(head, Md5Of(data.data(), std::min<std::size_t>(size, 16384)));
        EXPECT_EQ(cs.HasWholeFileDigest(), size <= 16384);
        if (cs.HasWholeFileDigest()) {
            EXPECT_EQ(full, Md5Of(data.data(), size));
        }
    }
}

TEST_F(FileChecksummerTest, TailWindowHashesTreatTheRestOfTheBlockAsZeros)
{
    constexpr std::uint64_t kBlock = 1000;
    const std::string data = TestBytes(2600, 9);
    const CrcWindowTable table = MakeWindowTable(kBlock);
    FileChecksummer cs(Open(data), kBlock, table, MakeWindowMask(kBlock));
    ASSERT_TRUE(cs.Begin());
    const auto check = [&](std::uint64_t offset) {
        SCOPED_TRACE(offset);
        for (const std::uint64_t length : {0u, 1u, 599u, 600u, 1000u}) {
            SCOPED_TRACE(length);
            std::string padded = PaddedWindow(data, offset, kBlock);
            std::fill(padded.begin() + static_cast<std::ptrdiff_t>(length), padded.end(), '\0');
            EXPECT_EQ(cs.TailWindowCrc(length), CrcOf(padded));
            EXPECT_EQ(cs.TailWindowMd5(length), Md5Of(padded.data(), padded.size()));
        }
    };
    // A full window, then the short one at the end of the file.
    ASSERT_TRUE(cs.SlideBy(777));
    check(777);
    ASSERT_TRUE(cs.SlideBy(1000));
    ASSERT_TRUE(cs.SlideBy(223));
    check(2000);
}

TEST_F(FileChecksummerTest, BlockLongerThanTheFileHoldsOnlyTheFile)
{
    // The window is mostly zeros that never sit in the buffer; lengths past the file read as zeros.
    constexpr std::uint64_t kBlock = (4u << 20) + 4;
    const std::string data = TestBytes(600, 4);
    const CrcWindowTable table = MakeWindowTable(kBlock);
    FileChecksummer cs(Open(data), kBlock, table, MakeWindowMask(kBlock));
    ASSERT_TRUE(cs.Begin());
    for (const std::uint64_t offset : {0u, 1u, 599u}) {
        SCOPED_TRACE(offset);
        while (cs.WindowOffset() < offset)
            ASSERT_TRUE(cs.SlideOne());
        const std::string window = PaddedWindow(data, offset, kBlock);
        EXPECT_EQ(cs.Checksum(), CrcOf(window));
        EXPECT_EQ(cs.WindowDigest(), Md5Of(window.data(), window.size()));
        for (const std::uint64_t length : {600 - offset, std::uint64_t{1000}, kBlock}) {
            EXPECT_EQ(cs.TailWindowCrc(length), CrcOf(window));
            EXPECT_EQ(cs.TailWindowMd5(length), Md5Of(window.data(), window.size()));
        }
    }
}

TEST_F(FileChecksummerTest, SlideByZeroDoesNotMove)
{
    const std::string data = TestBytes(50, 1);
    const CrcWindowTable table = MakeWindowTable(16);
    FileChecksummer cs(Open(data), 16, table, MakeWindowMask(16));
    ASSERT_TRUE(cs.Begin());
    EXPECT_FALSE(cs.SlideBy(0));
    EXPECT_EQ(cs.WindowOffset(), 0u);
}

// Sets the policy for checksummers made while it lives, and puts the old one back.
class HashThreadPolicyScope {
public:
    explicit HashThreadPolicyScope(FileChecksummer::HashThreadPolicy policy)
        : m_old(FileChecksummer::SetHashThreadPolicy(policy))
    {
    }
    ~HashThreadPolicyScope() { FileChecksummer::SetHashThreadPolicy(m_old); }
    HashThreadPolicyScope(const HashThreadPolicyScope&) = delete;
    HashThreadPolicyScope& operator=(const HashThreadPolicyScope&) = delete;

private:
    FileChecksummer::HashThreadPolicy m_old;
};

// Every file hashes on the second thread, even on one CPU.
class ForcedHashThread : public HashThreadPolicyScope {
public:
    ForcedHashThread()
        : HashThreadPolicyScope({0, true})
    {
    }
};

TEST_F(FileChecksummerTest, SecondThreadGivesTheSameWindowsAndDigestsAsOneThread)
{
    // The shapes of the tests above: tiny files, the read-ahead boundary, a block larger than the
    // read-ahead, and the 16 KiB edge of the head hash.
    struct Case {
        std::size_t fileSize;
        std::uint64_t blockSize;
        bool byteByByte;
    };
    const ForcedHashThread forced;
    for (const Case c : {Case{1, 4, true}, Case{100, 16, true}, Case{(1u << 20) + 100, 24, true},
                         Case{16383, 1024, false}, Case{16384, 4096, false}, Case{16385, 16384, false},
                         Case{(3u << 20) + 7, 4096, false}, Case{(3u << 20) + 7, (1u << 20) + 3, false}}) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, block " << c.blockSize);
        const std::string data = TestBytes(c.fileSize, static_cast<std::uint32_t>(c.fileSize) + 5);
        const CrcWindowTable table = MakeWindowTable(c.blockSize);
        FileChecksummer cs(Open(data), c.blockSize, table, MakeWindowMask(c.blockSize));
        ASSERT_TRUE(cs.HashesOnSecondThread());
        ASSERT_TRUE(cs.Begin());
        const std::uint64_t steps[] = {c.blockSize, 1, 1, c.blockSize / 2 + 1, c.blockSize, c.blockSize, 3};
        std::uint64_t offset = 0;
        for (std::size_t i = 0; offset < data.size(); ++i) {
            ExpectWindow(cs, data, offset, c.blockSize, i % 5 == 0);
            const std::uint64_t step = c.byteByByte ? 1 : steps[i % std::size(steps)];
            ASSERT_TRUE(cs.SlideBy(step));
            offset = std::min<std::uint64_t>(offset + step, data.size());
        }
        EXPECT_EQ(cs.WindowOffset(), data.size());
        EXPECT_EQ(cs.Checksum(), 0u);
        EXPECT_FALSE(cs.SlideOne());
        ExpectFileDigests(cs, data);
    }
}

TEST_F(FileChecksummerTest, SecondThreadHashesAMultiMebibyteFileAsADirectComputation)
{
    // Whole-block jumps as through an intact file, runs of single bytes as through damage, and a
    // second Begin half way: the hasher must be done with the first pass before the buffer and
    // the hashes start over.
    const ForcedHashThread forced;
    const std::string data = TestBytes((9u << 20) + 5, 77);
    const Md5Digest full = Md5Of(data.data(), data.size());
    const Md5Digest head = Md5Of(data.data(), 16384);
    for (const std::uint64_t blockSize : {std::uint64_t{1} << 20, std::uint64_t{65536} + 4, std::uint64_t{4096}}) {
        SCOPED_TRACE(blockSize);
        const CrcWindowTable table = MakeWindowTable(blockSize);
        FileChecksummer cs(Open(data), blockSize, table, MakeWindowMask(blockSize));
        ASSERT_TRUE(cs.HashesOnSecondThread());
        for (const bool restart : {true, false}) {
            ASSERT_TRUE(cs.Begin());
            std::uint64_t offset = 0;
            for (std::size_t i = 0; offset < data.size(); ++i) {
                if (restart && offset >= data.size() / 2)
                    break;
                if (i % 64 == 0)
                    ExpectWindow(cs, data, offset, blockSize, true);
                const std::uint64_t step = (i / 16) % 4 == 3 ? 1 : blockSize;
                ASSERT_TRUE(cs.SlideBy(step));
                offset = std::min<std::uint64_t>(offset + step, data.size());
            }
        }
        ASSERT_EQ(cs.WindowOffset(), data.size());
        Md5Digest threadedFull;
        Md5Digest threadedHead;
        cs.TakeFileDigests(threadedFull, threadedHead);
        EXPECT_EQ(threadedFull, full);
        EXPECT_EQ(threadedHead, head);
        // Taking them again changes nothing.
        cs.TakeFileDigests(threadedFull, threadedHead);
        EXPECT_EQ(threadedFull, full);
    }
}

TEST_F(FileChecksummerTest, ChecksummerWithABusyHasherCanGoAtAnyTime)
{
    const ForcedHashThread forced;
    const std::string data = TestBytes(5u << 20, 3);
    const CrcWindowTable table = MakeWindowTable(1u << 20);
    {
        FileChecksummer unused(Open(data), 1u << 20, table, MakeWindowMask(1u << 20));
        EXPECT_TRUE(unused.HashesOnSecondThread());
    }
    FileChecksummer cs(Open(data), 1u << 20, table, MakeWindowMask(1u << 20));
    ASSERT_TRUE(cs.Begin()); // 2 MiB posted and left to hash while the checksummer goes
}

TEST_F(FileChecksummerTest, SmallFilesStayOnOneThreadByDefault)
{
    const HashThreadPolicyScope defaults({});
    const std::string data = TestBytes(100000, 4);
    const CrcWindowTable table = MakeWindowTable(1024);
    FileChecksummer cs(Open(data), 1024, table, MakeWindowMask(1024));
    EXPECT_FALSE(cs.HashesOnSecondThread());
}

} // namespace
} // namespace quillet
