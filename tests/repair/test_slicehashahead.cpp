#include "repair/slicehashahead.h"

#include "checksum/crc32.h"
#include "checksum/md5.h"
#include "io/diskfile.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

namespace quillet {
namespace {

using test::TempDir;
using test::TestBytes;
using test::WriteFile;

Md5Digest Md5Of(const char* data, std::size_t length)
{
    Md5 md5;
    md5.Update(data, length);
    return md5.Final();
}

// Sets the worker count for what starts while it lives, and puts the old one back.
class WorkersScope {
public:
    explicit WorkersScope(int workers)
        : m_old(SliceHashAhead::SetWorkersForTesting(workers))
    {
    }
    ~WorkersScope() { SliceHashAhead::SetWorkersForTesting(m_old); }
    WorkersScope(const WorkersScope&) = delete;
    WorkersScope& operator=(const WorkersScope&) = delete;

private:
    int m_old;
};

class SliceHashAheadTest : public ::testing::Test {
protected:
    DiskFile& Open(const std::string& data)
    {
        const std::string path = m_dir.File("f");
        WriteFile(path, data);
        EXPECT_TRUE(m_file.Open(path));
        return m_file;
    }

    TempDir m_dir;
    DiskFile m_file{"key"};
};

TEST_F(SliceHashAheadTest, GivesEachWholeBlockAtItsOffsetWhateverTheWorkers)
{
    // Lookups of every block, of every seventh (the workers skip what the scan left behind), and
    // one far jump; the short last block is never hashed ahead.
    const std::uint64_t blockSize = 4096;
    const std::string data = TestBytes(300 * blockSize + 100, 9);
    DiskFile& file = Open(data);
    for (const int workers : {1, 3}) {
        for (const std::uint64_t stride : {1u, 7u, 250u}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, stride " << stride);
            const WorkersScope scope(workers);
            const auto ahead = SliceHashAhead::Start(file, blockSize);
            ASSERT_TRUE(ahead);
            for (std::uint64_t index = 0; index <= 300; index += stride) {
                const auto hash = ahead->Lookup(index);
                if (index == 300) {
                    EXPECT_FALSE(hash);
                    continue;
                }
                ASSERT_TRUE(hash) << index;
                const char* block = data.data() + index * blockSize;
                EXPECT_EQ(hash->crc, Crc32(block, blockSize)) << index;
                EXPECT_EQ(hash->md5, Md5Of(block, blockSize)) << index;
            }
        }
    }
}

TEST_F(SliceHashAheadTest, NoWorkersWhereTheyCannotHelp)
{
    const std::string data = TestBytes(5000, 2);
    DiskFile& file = Open(data);
    {
        const WorkersScope scope(-1);
        EXPECT_FALSE(SliceHashAhead::Start(file, 1000));
    }
    const WorkersScope scope(2);
    EXPECT_FALSE(SliceHashAhead::Start(file, 4000)); // one whole block
    EXPECT_FALSE(SliceHashAhead::Start(file, 0));
    EXPECT_TRUE(SliceHashAhead::Start(file, 1000));
}

TEST_F(SliceHashAheadTest, StopsWhileWorkersAreBusyOrWaitingForRoom)
{
    const std::string data = TestBytes(8u << 20, 4);
    DiskFile& file = Open(data);
    const WorkersScope scope(3);
    for (const int lookups : {0, 1, 40}) {
        const auto ahead = SliceHashAhead::Start(file, 4096);
        ASSERT_TRUE(ahead);
        for (int i = 0; i < lookups; ++i)
            EXPECT_TRUE(ahead->Lookup(static_cast<std::uint64_t>(i)));
    } // joined here, wherever the workers were
}

TEST_F(SliceHashAheadTest, AFileCutShortLeavesTheRestToTheScan)
{
    // The file shrinks after the workers were sized for it: what they cannot read is not given.
    const std::uint64_t blockSize = 1u << 16;
    const std::string data = TestBytes(200 * blockSize, 6);
    DiskFile& file = Open(data);
    const WorkersScope scope(1);
    const auto ahead = SliceHashAhead::Start(file, blockSize);
    ASSERT_TRUE(ahead);
    ASSERT_TRUE(ahead->Lookup(0));
    ASSERT_EQ(::truncate(m_dir.File("f").c_str(), 2 * blockSize), 0);
    EXPECT_FALSE(ahead->Lookup(199)); // beyond the ring the workers may have filled before

}

} // namespace
} // namespace quillet
