// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mappedrange.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLET_TEST_ASAN 1
#endif
#endif

namespace quillet {
namespace {

class MappedRangeTest : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/quillet-mapped-XXXXXX";
        m_fd = ::mkstemp(name);
        ASSERT_GE(m_fd, 0);
        ::unlink(name);
        m_page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        m_data.resize(3 * m_page + 100);
        for (std::size_t i = 0; i < m_data.size(); ++i)
            m_data[i] = static_cast<unsigned char>(i * 7 + 3);
        ASSERT_EQ(::write(m_fd, m_data.data(), m_data.size()), static_cast<ssize_t>(m_data.size()));
    }
    void TearDown() override { ::close(m_fd); }

    int m_fd = -1;
    std::size_t m_page = 0;
    std::vector<unsigned char> m_data;
};

// Any offset, page-aligned or not, shows the file's bytes from there on.
TEST_F(MappedRangeTest, ShowsTheBytesAtAnyOffset)
{
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, m_page, m_page + 17}) {
        SCOPED_TRACE(offset);
        const std::size_t length = m_data.size() - offset;
        MappedRange range(m_fd, offset, length);
        ASSERT_TRUE(range);
        ASSERT_EQ(range.size(), length);
        EXPECT_TRUE(ReadMapped([&] { EXPECT_EQ(std::memcmp(range.data(), m_data.data() + offset, length), 0); }));
        MappedRange moved(std::move(range));
        EXPECT_FALSE(range);
        EXPECT_EQ(moved.data()[0], m_data[offset]);
    }
    EXPECT_FALSE(MappedRange(m_fd, 0, 0));
    EXPECT_FALSE(MappedRange(-1, 0, 10));
}

// A file cut short after it was mapped: reading the pages it lost fails the read (in a nested
// one only the inner read), and the pages it kept still read.
TEST_F(MappedRangeTest, APageTheFileNoLongerHasFailsTheRead)
{
    MappedRange range(m_fd, 0, m_data.size());
    ASSERT_TRUE(range);
    ASSERT_EQ(::ftruncate(m_fd, static_cast<off_t>(m_page)), 0);
    volatile unsigned char sink = 0;
    bool reachedEnd = false;
    EXPECT_FALSE(ReadMapped([&] {
        sink = range.data()[2 * m_page];
        reachedEnd = true;
    }));
    EXPECT_FALSE(reachedEnd);
    bool innerFailed = false;
    EXPECT_TRUE(ReadMapped([&] {
        innerFailed = !ReadMapped([&] { sink = range.data()[m_page + 1]; });
        sink = range.data()[10];
    }));
    EXPECT_TRUE(innerFailed);
    EXPECT_TRUE(ReadMapped([&] { EXPECT_EQ(range.data()[m_page - 1], m_data[m_page - 1]); }));
    (void)sink;
}

// Outside a read under the guard a failed page still ends the process as it always would (by
// SIGBUS, or by the report of a sanitizer that handles it).
TEST_F(MappedRangeTest, AFailedPageOutsideAGuardedReadStillEndsTheProcess)
{
    MappedRange range(m_fd, 0, m_data.size());
    ASSERT_TRUE(range);
    ASSERT_TRUE(ReadMapped([] {})); // the handler is installed
    ASSERT_EQ(::ftruncate(m_fd, 0), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        volatile unsigned char sink = range.data()[m_page];
        (void)sink;
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the read went on";
    if (WIFSIGNALED(status)) {
#ifdef QUILLET_TEST_ASAN
        // The sanitizer's report ends with an abort when it is told to abort on errors.
        EXPECT_TRUE(WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT) << WTERMSIG(status);
#else
        EXPECT_EQ(WTERMSIG(status), SIGBUS);
#endif
    }
}

// Several threads at once, each with its own file cut short under its mapping: every failed page
// returns to its own thread's read, again and again, and the pages still there read right.
TEST_F(MappedRangeTest, FailedPagesInSeveralThreadsAtOnceEachReturnToTheirOwnRead)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char name[] = "/tmp/quillet-mapped-XXXXXX";
            const int fd = ::mkstemp(name);
            if (fd < 0) {
                ++wrong;
                return;
            }
            ::unlink(name);
            if (::write(fd, m_data.data(), m_data.size()) != static_cast<ssize_t>(m_data.size()))
                ++wrong;
            MappedRange range(fd, 0, m_data.size());
            if (!range || ::ftruncate(fd, static_cast<off_t>(m_page)) != 0)
                ++wrong;
            volatile unsigned char sink = 0;
            for (int round = 0; round < kRounds && range; ++round) {
                const std::size_t lost = m_page + static_cast<std::size_t>((round * 131 + t) % (2 * m_page));
                if (ReadMapped([&] { sink = range.data()[lost]; }))
                    ++wrong;
                unsigned char kept = 0;
                if (!ReadMapped([&] { kept = range.data()[round % m_page]; }) || kept != m_data[round % m_page])
                    ++wrong;
            }
            (void)sink;
            ::close(fd);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace quillet
