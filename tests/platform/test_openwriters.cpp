// SPDX-License-Identifier: GPL-3.0-or-later
// Open writers seen through /proc: another process holding a file open for writing is found,
// one that only reads it is not, and our own descriptors never count.
#include "platform/openwriters.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quillet::test {
namespace {

FileNode NodeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

// A child that opens `path` with `flags`, says so through a pipe and waits until the test is done.
class Holder {
public:
    Holder(const std::string& path, int flags)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(m_release), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_release[1]); // so that the test's close ends the read below
            const int fd = ::open(path.c_str(), flags);
            char byte = fd >= 0 ? 'y' : 'n';
            [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
            [[maybe_unused]] auto r = ::read(m_release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y') << "the child could not open " << path;
        ::close(ready[0]);
    }
    ~Holder()
    {
        ::close(m_release[1]);
        ::close(m_release[0]);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
};

TEST(OpenWriters, OnlyAnotherProcessWritingCounts)
{
    TempDir dir;
    const std::string other = dir.File("other.bin");
    const std::string held = dir.File("held.bin");
    WriteFile(other, "o");
    WriteFile(held, "h");
    const std::vector<FileNode> files = {NodeOf(other), NodeOf(held)};
    const struct {
        const char* label;
        int flags;
        bool writer;
    } cases[] = {
        {"read only", O_RDONLY, false},
        {"write only", O_WRONLY, true},
        {"read and write", O_RDWR, true},
        {"appending", O_WRONLY | O_APPEND, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Holder holder(held, c.flags);
        const auto found = FirstOpenForWriting(dir.Path(), files);
        EXPECT_EQ(found.has_value(), c.writer);
        if (found) {
            EXPECT_EQ(*found, 1u);
        }
    }
    EXPECT_FALSE(FirstOpenForWriting(dir.Path(), files)) << "the holder has gone";
    {
        ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
        Holder elsewhere(held, O_WRONLY);
        EXPECT_FALSE(FirstOpenForWriting(dir.File("sub"), files)) << "only files below the root are looked at";
    }
    const int own = ::open(held.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    EXPECT_FALSE(FirstOpenForWriting(dir.Path(), files)) << "our own descriptor";
    ::close(own);
}

} // namespace
} // namespace quillet::test
