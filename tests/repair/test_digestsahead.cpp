// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/digestsahead.h"

#include "app/reports.h"
#include "checksum/crc32.h"
#include "io/diskfile.h"
#include "support/enginerun.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::TempDir;
using test::TestBytes;
using test::WriteFile;

std::string PaddedWindow(const std::string& data, std::uint64_t offset, std::uint64_t blockSize)
{
    std::string window(blockSize, '\0');
    if (offset < data.size())
        data.copy(window.data(), std::min<std::uint64_t>(blockSize, data.size() - offset), offset);
    return window;
}

std::unique_ptr<DiskFile> OpenFile(const std::string& path)
{
    auto file = std::make_unique<DiskFile>("set");
    EXPECT_TRUE(file->Open(path));
    return file;
}

// Small blocks are read a batch at a time, large ones (not a multiple of 64 bytes here) a piece
// of each at a time; files end inside a block, on a block boundary, inside the first block, and
// a described length shorter than the file leaves the windows past it out. A window whose MD5 is
// the one described at its place takes the described CRC-32; every other one (damaged there, in
// the middle or at the end, or with no block described) has its own computed. The same from
// files read in place and from files read into buffers (while reads go through a test's
// function the workers map nothing).
TEST(DigestsAheadTest, SumsAreThoseOfEachWholeBlockWindow)
{
    struct Reads {
        ~Reads() { DiskFile::SetReadFunctionForTesting({}); }
    } reads;
    for (const bool mapped : {true, false})
    for (const std::uint64_t block : {std::uint64_t{1024}, std::uint64_t{300004}}) {
        SCOPED_TRACE(testing::Message() << (mapped ? "mapped" : "read") << ", block " << block);
        DiskFile::SetReadFunctionForTesting(mapped ? DiskFile::ReadFunction()
                                                   : [](int fd, void* buffer, std::size_t count, off_t offset) {
                                                         return ::pread(fd, buffer, count, offset);
                                                     });
        struct File {
            const char* name;
            std::string data;
            std::uint64_t length; // as described
            std::uint64_t windows;
            std::uint64_t described;              // windows with a described block
            std::vector<std::uint64_t> different; // of those, the ones whose data is not that block
        };
        const std::vector<File> files = {
            {"partial", TestBytes(static_cast<std::size_t>(3 * block + 17), 1), 3 * block + 17, 4, 4, {1, 3}},
            {"exact", TestBytes(static_cast<std::size_t>(40 * block), 2), 40 * block, 40, 25, {0, 17, 18}},
            {"short", TestBytes(100, 3), 100, 1, 1, {0}},
            {"described shorter", TestBytes(static_cast<std::size_t>(5 * block + 1), 4), 2 * block + 5, 3, 0, {}},
        };
        TempDir dir;
        std::vector<DigestsAhead::Target> targets;
        for (const File& file : files) {
            WriteFile(dir.File(file.name), file.data);
            DigestsAhead::Target& target = targets.emplace_back();
            target.path = dir.File(file.name);
            target.length = file.length;
            for (std::uint64_t k = 0; k < file.described; ++k) {
                const std::string window = PaddedWindow(file.data, k * block, block);
                WindowSums sums{Crc32(window.data(), window.size()), Md5Of(window.data(), window.size())};
                if (std::find(file.different.begin(), file.different.end(), k) != file.different.end()) {
                    // Another block's sums: neither is the window's.
                    sums.crc ^= 1;
                    sums.md5[5] ^= 0x80;
                }
                target.expected.push_back(sums);
            }
        }
        DigestsAhead ahead(block, targets, 3);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const File& file = files[i];
            SCOPED_TRACE(file.name);
            const auto disk = OpenFile(dir.File(file.name));
            const AheadFile* sums = ahead.For(i, *disk);
            ASSERT_NE(sums, nullptr);
            for (std::uint64_t k = 0; k < file.windows; ++k) {
                const std::string window = PaddedWindow(file.data, k * block, block);
                const WindowSums* at = sums->At(k);
                ASSERT_NE(at, nullptr) << "window " << k;
                EXPECT_EQ(at->crc, Crc32(window.data(), window.size())) << "window " << k;
                EXPECT_EQ(at->md5, Md5Of(window.data(), window.size())) << "window " << k;
            }
            EXPECT_EQ(sums->At(file.windows), nullptr);
            ASSERT_NE(sums->Head(), nullptr);
            EXPECT_EQ(*sums->Head(), Md5Of(file.data.data(), std::min<std::size_t>(file.data.size(), 16384)));
        }
    }
}

// Hashing the zeros of a last window far larger than what is left of the file would cost the
// whole block size; that window is left to the scan, which hashes it only when its CRC matches.
TEST(DigestsAheadTest, ALastWindowMostlyPastTheEndGetsNoSums)
{
    const std::uint64_t block = (5u << 20) + 4;
    const std::string data = TestBytes(static_cast<std::size_t>(block + 100), 7);
    TempDir dir;
    WriteFile(dir.File("f"), data);
    DigestsAhead ahead(block, {{dir.File("f"), data.size()}}, 2);
    const AheadFile* sums = ahead.For(0, *OpenFile(dir.File("f")));
    ASSERT_NE(sums, nullptr);
    ASSERT_NE(sums->At(0), nullptr);
    EXPECT_EQ(sums->At(0)->md5, Md5Of(data.data(), static_cast<std::size_t>(block)));
    EXPECT_EQ(sums->At(1), nullptr);
}

// While processing is paused the workers read nothing; they go on when it resumes.
TEST(DigestsAheadTest, PausedWorkersWaitForTheResume)
{
    TempDir dir;
    const std::string data = TestBytes(5000, 9);
    WriteFile(dir.File("f"), data);
    struct Resume {
        ~Resume() { PausedFlag() = false; } // also when an assertion ends the test early
    } resume;
    PausedFlag() = true;
    DigestsAhead ahead(1024, {{dir.File("f"), data.size()}}, 2);
    const auto disk = OpenFile(dir.File("f"));
    auto sums = std::async(std::launch::async, [&] { return ahead.For(0, *disk); });
    EXPECT_EQ(sums.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    PausedFlag() = false;
    const AheadFile* file = sums.get();
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->At(4), nullptr);
    const std::string window = PaddedWindow(data, 4096, 1024);
    EXPECT_EQ(file->At(4)->md5, Md5Of(window.data(), window.size()));
}

// A set has at most 32768 source blocks; one that claims tiny blocks over large files gets sums
// only until twice that many windows are taken, so that their table stays small.
TEST(DigestsAheadTest, MoreWindowsThanASetCanHaveGetNoSums)
{
    TempDir dir;
    WriteFile(dir.File("first"), TestBytes(200 * 1024, 1));  // 51200 windows of 4 bytes
    WriteFile(dir.File("second"), TestBytes(100 * 1024, 2)); // 25600 more: past the limit
    DigestsAhead ahead(4, {{dir.File("first"), 200 * 1024}, {dir.File("second"), 100 * 1024}}, 2);
    const AheadFile* first = ahead.For(0, *OpenFile(dir.File("first")));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->At(51199), nullptr);
    EXPECT_EQ(ahead.For(1, *OpenFile(dir.File("second"))), nullptr);
}

TEST(DigestsAheadTest, FilesWithoutSums)
{
    TempDir dir;
    WriteFile(dir.File("empty"), "");
    WriteFile(dir.File("replaced"), TestBytes(5000, 1));
    WriteFile(dir.File("grown"), TestBytes(5000, 2));
    WriteFile(dir.File("unreadable"), TestBytes(5000, 3));
    WriteFile(dir.File("undescribed"), TestBytes(5000, 4));
    // A FIFO under a target's name must not hold a worker: the files after it still get sums.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    {
        DigestsAhead ahead(1024, {{dir.File("fifo"), 5000}, {dir.File("replaced"), 5000}}, 1);
        EXPECT_NE(ahead.For(1, *OpenFile(dir.File("replaced"))), nullptr);
    }

    // The failing reads stay in place while the workers live: they read on other threads.
    test::FailReadsOf("unreadable");
    {
        DigestsAhead ahead(1024,
                           {{dir.File("empty"), 0},
                            {dir.File("missing"), 5000},
                            {dir.File("replaced"), 5000},
                            {dir.File("grown"), 5000},
                            {dir.File("unreadable"), 5000},
                            {dir.File("undescribed"), 0}},
                           2);
        // A file whose reads failed is the same file, but has neither sums nor a head digest.
        const AheadFile* unreadable = ahead.For(4, *OpenFile(dir.File("unreadable")));
        EXPECT_NE(unreadable, nullptr);
        if (unreadable) {
            EXPECT_EQ(unreadable->At(0), nullptr);
            EXPECT_EQ(unreadable->Head(), nullptr);
        }

        // Once the workers have opened the last file they have opened every one before it; the
        // missing one simply has nothing.
        const auto last = OpenFile(dir.File("undescribed"));
        EXPECT_EQ(ahead.For(5, *last), nullptr);
        EXPECT_EQ(ahead.For(0, *OpenFile(dir.File("empty"))), nullptr);

        // Another file under the name, or the same file changed, is not the file the sums are of.
        WriteFile(dir.File("replacement"), TestBytes(5000, 1));
        EXPECT_EQ(std::rename(dir.File("replacement").c_str(), dir.File("replaced").c_str()), 0);
        EXPECT_EQ(ahead.For(2, *OpenFile(dir.File("replaced"))), nullptr);
        WriteFile(dir.File("grown"), TestBytes(5001, 2));
        EXPECT_EQ(ahead.For(3, *OpenFile(dir.File("grown"))), nullptr);

        EXPECT_EQ(ahead.For(6, *last), nullptr);
    }
    DiskFile::SetReadFunctionForTesting({});
}

} // namespace
} // namespace quillet
