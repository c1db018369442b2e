// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/diskfile.h"

#include "app/messages.h"
#include "app/processutils.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "platform/system.h"
#include "io/diskspace.h"
#include "io/setpaths.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillet {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr const char* kKey = "set.par2";
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// The letters A to W repeat every 23 bytes. As 23 shares no factor with page or buffer sizes, data
// moved by such a size shows up: byte 4096 is 'C', not 'A'.
std::string Pattern(std::size_t length)
{
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<char>('A' + i % 23);
    return data;
}

// Records message boxes instead of showing them; called on the writing thread.
class RecordingPrompts : public UserPrompts {
public:
    void MessageBox(const std::string& text, const std::string& caption) override
    {
        std::lock_guard lock(m_mutex);
        m_boxes.emplace_back(text, caption);
    }
    std::optional<std::string> Password(const std::string&, int) override { return std::nullopt; }
    // The boxes shown since the last call.
    std::vector<std::pair<std::string, std::string>> TakeBoxes()
    {
        std::lock_guard lock(m_mutex);
        // Hands out the boxes and leaves the list empty in one step under the lock, so no box is
        // lost or returned twice.
        return std::exchange(m_boxes, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_boxes;
};

// Plays the window and the user while a write runs: collects detail lines and answers every
// QUILLET_PAUSE by running onPause (freeing space) and then resuming the run.
class ResumingUser {
public:
    ResumingUser(MessageQueue& queue, std::function<void()> onPause)
        : m_queue(queue)
        , m_onPause(std::move(onPause))
        , m_thread([this] { Run(); })
    {
    }
    // A std::thread destroyed while joinable ends the program, so the destructor stops it too when
    // a failed ASSERT leaves the test early.
    ~ResumingUser() { Stop(); }

    // Safe to repeat, since a joined thread is no longer joinable: tests call it and the
    // destructor calls it again. Messages already queued are still handled, because Run looks at
    // the flag only when a wait brings nothing.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int Pauses() const { return m_pauses; }
    // Read this after Stop: the thread appends to the list without a lock, unlike the atomic pause
    // counter.
    const std::vector<std::string>& Details() const { return m_details; }

private:
    void Run()
    {
        for (;;) {
            // The timeout lets the loop notice a stop within about 20 ms even if no further
            // message arrives.
            std::optional<Message> message = m_queue.WaitTake(std::chrono::milliseconds(20));
            if (!message) {
                if (m_stop)
                    return;
                continue;
            }
            if (message->id == MessageId::Pause) {
                ++m_pauses;
                // Must come before the flag is cleared. Otherwise the writer could retry while the
                // disk is still full and pause a second time, which would upset the tests that
                // count pauses.
                if (m_onPause)
                    m_onPause();
                PausedFlag() = false;
            } else if (message->id == MessageId::ParAddDetails) {
                m_details.push_back(std::get<KeyTextReport>(message->payload).text);
            }
        }
    }

    // Shared with the fixture. While this thread runs it takes the messages, so detail lines end
    // up in its own list and not in the fixture's Details().
    MessageQueue& m_queue;
    std::function<void()> m_onPause;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pauses{0};
    std::vector<std::string> m_details;
    // Declared last so that it starts last: Run uses the queue, the callback and the counters,
    // which must be constructed by then.
    std::thread m_thread;
};

class DiskFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainWindow(&m_queue);
        SetUserPrompts(&m_prompts);
    }
    // All of this is global state. The queue and the prompts belong to the fixture, an injected
    // writer may refer to locals of the finished test, and a pause flag left set would stall the
    // next write.
    void TearDown() override
    {
        SetMainWindow(nullptr);
        SetUserPrompts(nullptr);
        DiskFile::SetWriteFunctionForTesting({});
        PausedFlag() = false;
    }

    // The detail lines sent so far, each checked to carry the set key.
    std::vector<std::string> Details()
    {
        std::vector<std::string> lines;
        while (std::optional<Message> message = m_queue.TryTake()) {
            if (message->id != MessageId::ParAddDetails)
                continue;
            const auto& report = std::get<KeyTextReport>(message->payload);
            EXPECT_EQ(report.key, kKey);
            lines.push_back(report.text);
        }
        return lines;
    }

    std::string P(const std::string& name) const { return m_dir.File(name); }

    TempDir m_dir;
    MessageQueue m_queue;
    RecordingPrompts m_prompts;
};

// ---- path functions

TEST(DiskFileNames, MakeSafeNameReplacesOnlyControlBytesAndSeparators)
{
    // Bytes below 0x20 and both kinds of slash become two uppercase hex digits without a marker:
    // the backslash is 0x5C and turns into 5C, a tab into 09. 0x7F, UTF-8 bytes and characters
    // such as * or ? stay, and so do dots, which do no harm once the slashes are gone.
    const std::pair<std::string, std::string> cases[] = {
        {"dir\\file?.txt", "dir5Cfile?.txt"},
        {"a/b", "a2Fb"},
        {"\x01", "01"},
        {"tab\tend\x1f", "tab09end1F"},
        {"a:b*<c>|\"d\".txt", "a:b*<c>|\"d\".txt"},
        {"caf\xc3\xa9 \x7f.bin", "caf\xc3\xa9 \x7f.bin"},
        {"../../etc/passwd", "..2F..2Fetc2Fpasswd"},
        {"", ""},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(DiskFile::MakeSafeName(stored), expected) << stored;
}

// The path keeps its final slash, so path and name joined give a usable name again; without a
// slash it is "./". A backslash is an ordinary character here.
TEST(DiskFileNames, SplitPathNameCutsAtTheLastSeparator)
{
    struct Case {
        std::string filename, path, name;
    };
    const Case cases[] = {
        {"/home/me/set.par2", "/home/me/", "set.par2"},
        {"set.par2", "./", "set.par2"},
        {"dir/", "dir/", ""},
        {"/set.par2", "/", "set.par2"},
        {"a\\b.txt", "./", "a\\b.txt"},
        {"", "./", ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that both results are overwritten, even when the new value is
        // empty.
        std::string path = "stale", name = "stale";
        DiskFile::SplitPathName(c.filename, path, name);
        EXPECT_EQ(path, c.path) << c.filename;
        EXPECT_EQ(name, c.name) << c.filename;
    }
}

TEST(DiskFileNames, FileLengthOfCountsRegularFilesOnly)
{
    TempDir dir;
    WriteFile(dir.File("small"), "12345");
    ::mkdir(dir.File("sub").c_str(), 0755);
    const int fd = ::open(dir.File("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Makes a sparse file without writing data. Its length does not fit 32 bits: cut to them, 5
    // GiB + 3 would come back as 1 GiB + 3.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(5 * kGiB + 3)), 0);
    ::close(fd);

    EXPECT_EQ(DiskFile::FileLengthOf(dir.File("small")), 5u);
    EXPECT_EQ(DiskFile::FileLengthOf(dir.File("sparse")), 5 * kGiB + 3);
    // A folder and a missing file both give 0, the same as an empty file, so the length alone does
    // not tell whether a file exists.
    EXPECT_EQ(DiskFile::FileLengthOf(dir.File("sub")), 0u);
    EXPECT_EQ(DiskFile::FileLengthOf(dir.File("missing")), 0u);
}

TEST(DiskFileNames, ListWildcardMatchesFindsFilesNotDirectories)
{
    TempDir dir;
    for (const char* name : {"a.par2", "a.vol00+01.par2", "b.par2", "a.txt", "[x].par2", "x.par2"})
        WriteFile(dir.File(name), "x");
    ::mkdir(dir.File("a.vol01+02.par2").c_str(), 0755);

    struct Case {
        std::string path, wildcard;
        std::vector<std::string> expected;
    };
    // The folder a.vol01+02.par2 fits the first pattern but must not be listed. A directory that
    // does not exist gives an empty list, just like a pattern without matches.
    const Case cases[] = {
        {dir.Path(), "a*.par2", {dir.File("a.par2"), dir.File("a.vol00+01.par2")}},
        // Brackets in a set name are literal, not a character class.
        {dir.Path(), "[x]*.par2", {dir.File("[x].par2")}},
        {dir.Path(), "?.par2", {dir.File("a.par2"), dir.File("b.par2"), dir.File("x.par2")}},
        {dir.Path(), "none*", {}},
        {dir.File("missing/"), "*", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found = DiskFile::ListWildcardMatches(c.path, c.wildcard);
        // Directory entries come in no fixed order, so they are sorted before the comparison.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << c.wildcard;
    }
}

// ---- open and create

TEST_F(DiskFileTest, OpenOfMissingFileFailsSilently)
{
    WriteFile(P("plain"), "x");
    // The last path leads through a regular file, which the system reports as ENOTDIR and not
    // ENOENT; it counts as missing all the same.
    for (const std::string& path : {P("missing"), P("nodir/file"), P("plain/file")}) {
        DiskFile file(kKey);
        EXPECT_FALSE(file.Open(path)) << path;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(file.Exists());
    }
    EXPECT_TRUE(Details().empty());
}

TEST_F(DiskFileTest, OpenFailuresOtherThanMissingAreReported)
{
    ::mkdir(P("dir").c_str(), 0755);
    // A link to itself, which makes each attempt to resolve it end in ELOOP.
    ASSERT_EQ(::symlink("loop", P("loop").c_str()), 0);
    // The system lets a directory be opened for reading, so a read-only open alone would not give
    // EISDIR; the refusal needs a check of its own.
    const std::pair<std::string, int> cases[] = {{P("dir"), EISDIR}, {P("loop"), ELOOP}};
    for (const auto& [path, error] : cases) {
        DiskFile file(kKey);
        EXPECT_FALSE(file.Open(path)) << path;
        EXPECT_EQ(Details(), std::vector<std::string>{"Could not open \"" + path + "\": " + ErrorText(error)});
    }
}

TEST_F(DiskFileTest, OpenTakesTheLengthFromDiskOrCaller)
{
    WriteFile(P("data"), "0123456789");
    DiskFile file(kKey);
    // The caller's length wins over the 10 bytes on disk.
    ASSERT_TRUE(file.Open(P("data"), 4));
    EXPECT_EQ(file.FileSize(), 4u);
    EXPECT_TRUE(file.Exists());
    file.Close();
    EXPECT_FALSE(file.IsOpen());

    WriteFile(P("data"), "0123456789abc");
    // Without arguments the file is opened again under its remembered name, and the length is read
    // from disk: 13, not the 4 given before.
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.FileSize(), 13u);
    char buffer[3] = {};
    ASSERT_TRUE(file.Read(10, buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_TRUE(Details().empty());
}

// The file has its full length right after Create and reads as zeros. Length 0 is valid and leaves
// an empty file.
TEST_F(DiskFileTest, CreateReservesTheSize)
{
    DiskFile file(kKey);
    ASSERT_TRUE(file.Create(P("new"), 10000));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Exists());
    EXPECT_EQ(file.FileSize(), 10000u);
    EXPECT_EQ(ReadFile(P("new")), std::string(10000, '\0'));

    DiskFile empty(kKey);
    ASSERT_TRUE(empty.Create(P("empty"), 0));
    EXPECT_EQ(DiskFile::FileLengthOf(P("empty")), 0u);
    EXPECT_TRUE(Details().empty());
}

TEST_F(DiskFileTest, CreateFailuresAreReported)
{
    WriteFile(P("existing"), "keep");
    // Create must make a new file: an existing one is refused with EEXIST and keeps its content,
    // as checked at the end. A missing folder is an error here, while Open passes over it
    // silently.
    const std::pair<std::string, int> cases[] = {
        {P("existing"), EEXIST},
        {P("nodir/file"), ENOENT},
        {P("existing/file"), ENOTDIR},
    };
    for (const auto& [path, error] : cases) {
        DiskFile file(kKey);
        EXPECT_FALSE(file.Create(path, 100)) << path;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(Details(), std::vector<std::string>{"Could not create \"" + path + "\": " + ErrorText(error)});
    }
    EXPECT_EQ(ReadFile(P("existing")), "keep");
}

// A tmpfs of a few pages mounted inside the test's directory, unmounted when the object goes.
class SmallFileSystem {
public:
    // The 64 KiB are 16 pages of 4 KiB. The directory may exist already. Mounting needs privileges
    // many test runs lack, so a refusal is recorded for the test to skip on and is not a failure.
    explicit SmallFileSystem(const std::string& dir, unsigned long flags = 0)
        : m_dir(dir)
    {
        ::mkdir(dir.c_str(), 0755);
        m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", flags, "size=64k") == 0;
        // errno has to be read right after mount, before another call can change it.
        m_error = m_mounted ? 0 : errno;
    }
    // A copy would unmount the same directory a second time.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem()
    {
        // MNT_DETACH takes the mount out of the tree even while files on it are open; a plain
        // unmount would fail with EBUSY. It has to be gone before the test's directory is removed,
        // which holds because tests keep this object as a local.
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    std::string Refusal() const { return ErrorText(m_error); }

private:
    std::string m_dir;
    bool m_mounted = false;
    int m_error = 0;
};

TEST_F(DiskFileTest, CreateInReadOnlyDirectoryIsReported)
{
    // Permissions do not stop root; a read-only mount does.
    const std::string dir = P("ro");
    ::mkdir(dir.c_str(), 0555);
    int error = EACCES;
    std::optional<SmallFileSystem> readOnly;
    // Still writable despite mode 0555 means that permissions are not enforced, as for root. Then
    // a read-only mount takes over, and the expected error changes from EACCES to EROFS.
    if (::access(dir.c_str(), W_OK) == 0) {
        readOnly.emplace(dir, MS_RDONLY);
        if (!readOnly->Mounted())
            GTEST_SKIP() << "permissions are not enforced and mounting is refused: " << readOnly->Refusal();
        error = EROFS;
    }
    DiskFile file(kKey);
    EXPECT_FALSE(file.Create(dir + "/file", 0));
    EXPECT_EQ(Details(), std::vector<std::string>{"Could not create \"" + dir + "/file\": " + ErrorText(error)});
}

TEST_F(DiskFileTest, CreateLeavesNothingWhenTheSizeCannotBeReserved)
{
    // Far beyond what any file system here holds, and beyond what a file offset can express.
    for (const std::uint64_t length : {std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
        DiskFile file(kKey);
        EXPECT_FALSE(file.Create(P("huge"), length)) << length;
        EXPECT_FALSE(file.IsOpen());
        // The file exists for a moment before its size is set, so the failed Create has to remove
        // it again.
        EXPECT_FALSE(Exists(P("huge")));
        const std::vector<std::string> lines = Details();
        ASSERT_EQ(lines.size(), 1u);
        // Compares just the start of the line, because the reason at its end depends on the length
        // and the file system.
        EXPECT_EQ(lines[0].rfind("Could not set size of \"" + P("huge") + "\": ", 0), 0u) << lines[0];
    }
}

// ---- reading and writing

TEST_F(DiskFileTest, ReadWriteRoundTripAtLargeOffsets)
{
    DiskFile file(kKey);
    ASSERT_TRUE(file.Create(P("sparse"), 0));
    // The highest offset comes first, so the later writes must not lower the file size. 4 GiB - 3
    // puts a write across the 32-bit boundary, and 4095 puts one across a page boundary.
    const std::uint64_t offsets[] = {5 * kGiB, 0, 4 * kGiB - 3, 4095};
    std::uint64_t end = 0;
    for (const std::uint64_t offset : offsets) {
        // The offset is part of the data, so a block written to or read from the wrong place
        // cannot pass for the right one.
        const std::string data = Pattern(64) + std::to_string(offset);
        ASSERT_TRUE(file.Write(offset, data.data(), data.size()));
        end = std::max(end, offset + data.size());
        EXPECT_EQ(file.FileSize(), end);
    }
    // Reads begin after all writes are done, so a write that landed on another's bytes would show.
    for (const std::uint64_t offset : offsets) {
        const std::string expected = Pattern(64) + std::to_string(offset);
        std::string back(expected.size(), '\0');
        ASSERT_TRUE(file.Read(offset, back.data(), back.size()));
        EXPECT_EQ(back, expected);
    }
    file.Close();
    EXPECT_EQ(DiskFile::FileLengthOf(P("sparse")), end);
    EXPECT_TRUE(Details().empty());
}

TEST_F(DiskFileTest, ReadPastTheEndIsNotAnError)
{
    WriteFile(P("short"), "abc");
    DiskFile file(kKey);
    ASSERT_TRUE(file.Open(P("short")));
    // Filled with dashes to show what Read leaves alone: 8 bytes asked for at offset 1 of a 3-byte
    // file bring 2, and the other 6 stay. Read still returns true and gives no count, so a caller
    // must compare with the file size to notice.
    std::string buffer(8, '-');
    EXPECT_TRUE(file.Read(1, buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, "bc------");
    EXPECT_TRUE(Details().empty());
}

TEST_F(DiskFileTest, TransferFailuresAreReported)
{
    // The first offset that a signed 64-bit off_t cannot hold; converted it turns negative, and
    // the system answers EINVAL.
    constexpr std::uint64_t kPastLastOffset = std::uint64_t{1} << 63;
    struct Case {
        const char* name;
        bool writable, write;
        std::uint64_t offset;
        std::size_t length;
        std::string expected; // with <F> standing for the quoted file name
    };
    // 4294967296 is 2^32, one more than a 32-bit count can hold. Such lengths are refused with a
    // text of their own, not with a system error.
    const Case cases[] = {
        {"read too long", true, false, 7, 4294967296u,
         "Could not read 4294967296 bytes from <F> at offset 7: Read too long"},
        {"write too long", true, true, 7, 4294967296u,
         "Could not write 4294967296 bytes to <F> at offset 7: Write too long"},
        {"read past last offset", true, false, kPastLastOffset, 4,
         "Could not read 4 bytes from <F> at offset 9223372036854775808: " + ErrorText(EINVAL)},
        {"write past last offset", true, true, kPastLastOffset, 4,
         "Could not write 4 bytes to <F> at offset 9223372036854775808: " + ErrorText(EINVAL)},
        {"write to file opened for reading", false, true, 2, 4,
         "Could not write 4 bytes to <F> at offset 2: " + ErrorText(EBADF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = P(c.name);
        DiskFile file(kKey);
        if (c.writable) {
            ASSERT_TRUE(file.Create(path, 16));
        } else {
            WriteFile(path, std::string(16, 'r'));
            ASSERT_TRUE(file.Open(path));
        }
        // The buffer is never touched: every case fails before moving data.
        char buffer[4] = {};
        const bool ok = c.write ? file.Write(c.offset, buffer, c.length) : file.Read(c.offset, buffer, c.length);
        EXPECT_FALSE(ok);
        std::string expected = c.expected;
        expected.replace(expected.find("<F>"), 3, "\"" + path + "\"");
        EXPECT_EQ(Details(), std::vector<std::string>{expected});
        // A failed transfer must not change the size, not even a write whose end would lie beyond
        // the 16 bytes.
        EXPECT_EQ(file.FileSize(), 16u);
    }
    EXPECT_TRUE(m_prompts.TakeBoxes().empty());
}

// ---- disk full

// One scripted answer of the injected writer: fail with an errno, or write at most some bytes.
struct WriteStep {
    int error = 0;
    std::size_t limit = 0;
};

TEST_F(DiskFileTest, DiskFullPausesAndRetriesWithoutLosingBytes)
{
    struct Case {
        const char* name;
        std::vector<WriteStep> script;
        int pauses;
    };
    // Traced for the partial case: 3 bytes go to offset 8, then the disk is full, 5 bytes go to
    // 11, it is full again, and the last 8 bytes go to 16. An interrupted write is simply tried
    // again, without pause or message box.
    const Case cases[] = {
        {"full once", {{ENOSPC, 0}}, 1},
        {"quota twice", {{EDQUOT, 0}, {EDQUOT, 0}}, 2},
        {"partial writes around full disk", {{0, 3}, {ENOSPC, 0}, {0, 5}, {ENOSPC, 0}}, 2},
        {"interrupted", {{EINTR, 0}, {0, 1}}, 0},
    };
    const std::string data = Pattern(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t step = 0;
        std::uint64_t expectedOffset = 8; // where the next attempt must continue
        std::size_t written = 0;
        // Refers to this round's locals, so the next round has to install its own before writing,
        // and TearDown removes the last one.
        DiskFile::SetWriteFunctionForTesting([&](int fd, const void* buffer, std::size_t count, off_t offset) {
            EXPECT_EQ(static_cast<std::uint64_t>(offset), expectedOffset);
            if (step < c.script.size() && c.script[step].error != 0) {
                errno = c.script[step++].error;
                return ssize_t{-1};
            }
            // Once the script is used up, the whole remainder is written, so each case comes to an
            // end.
            const std::size_t limit = step < c.script.size() ? c.script[step++].limit : count;
            const ssize_t n = ::pwrite(fd, buffer, std::min(count, limit), offset);
            if (n > 0) {
                expectedOffset += static_cast<std::uint64_t>(n);
                written += static_cast<std::size_t>(n);
            }
            return n;
        });

        const std::string path = P(c.name);
        DiskFile file(kKey);
        ASSERT_TRUE(file.Create(path, 20));
        // No callback is needed, as the full disk is scripted: resuming is enough for the next
        // attempt to go further.
        ResumingUser user(m_queue, nullptr);
        EXPECT_TRUE(file.Write(8, data.data(), data.size()));
        user.Stop();

        EXPECT_EQ(written, data.size());
        EXPECT_EQ(user.Pauses(), c.pauses);
        EXPECT_TRUE(user.Details().empty());
        // Created with 20 bytes, then 16 written at offset 8: the end moves to 24. The first 8
        // bytes remain the zeros from Create.
        EXPECT_EQ(file.FileSize(), 24u);
        file.Close();
        EXPECT_EQ(ReadFile(path), std::string(8, '\0') + data);
        const auto boxes = m_prompts.TakeBoxes();
        ASSERT_EQ(boxes.size(), static_cast<std::size_t>(c.pauses));
        for (const auto& box : boxes)
            EXPECT_EQ(box, std::make_pair(std::string("Disk space low. Free up more space and unpause Quillet."),
                                          std::string("Quillet")));
    }
}

TEST_F(DiskFileTest, OtherWriteErrorsFailWithoutPause)
{
    // Stands for a fault that waiting cannot cure, so the write has to give up at once. No
    // ResumingUser runs here: a write that paused would find nobody to resume it.
    DiskFile::SetWriteFunctionForTesting([](int, const void*, std::size_t, off_t) {
        errno = EIO;
        return ssize_t{-1};
    });
    DiskFile file(kKey);
    ASSERT_TRUE(file.Create(P("f"), 0));
    const std::string data = Pattern(16);
    EXPECT_FALSE(file.Write(8, data.data(), data.size()));
    EXPECT_EQ(Details(),
              std::vector<std::string>{"Could not write 16 bytes to \"" + P("f") + "\" at offset 8: " + ErrorText(EIO)});
    EXPECT_TRUE(m_prompts.TakeBoxes().empty());
    EXPECT_FALSE(PausedFlag().load());
}

TEST_F(DiskFileTest, RealFullDiskPausesUntilSpaceIsFreed)
{
    SmallFileSystem small(P("small"));
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.Refusal();
    const std::string filler = P("small/filler");
    const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    // Shows that the loop ended because the disk is full and not for another reason. It must
    // precede close, which may change errno.
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);

    DiskFile file(kKey);
    // Works on the full file system because an empty file takes no data page. The 20000 bytes
    // written later need five pages.
    ASSERT_TRUE(file.Create(P("small/target"), 0));
    const std::string data = Pattern(20000);
    // Removing the name frees the space only because the descriptor was closed above; an open one
    // would keep the filler's pages in use.
    ResumingUser user(m_queue, [&] { ::unlink(filler.c_str()); });
    EXPECT_TRUE(file.Write(0, data.data(), data.size()));
    user.Stop();
    file.Close();

    // One pause is enough, since the filler gives back far more than the five pages needed.
    EXPECT_EQ(user.Pauses(), 1);
    EXPECT_TRUE(user.Details().empty());
    EXPECT_EQ(ReadFile(P("small/target")), data);
}

TEST_F(DiskFileTest, RealFullDiskPausesCreateUntilSpaceIsFreed)
{
    SmallFileSystem small(P("small"));
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.Refusal();
    const std::string filler = P("small/filler");
    // 40 KiB of filler leave 24 of the 64 KiB, too few for the 48 KiB reserved below; without the
    // filler they fit. So reserving space in Create must pause and retry just as Write does.
    WriteFile(filler, std::string(40 * 1024, 'f'));
    const std::string path = P("small/big");
    DiskFile file(kKey);
    ResumingUser user(m_queue, [&] { ::unlink(filler.c_str()); });
    EXPECT_TRUE(file.Create(path, 48 * 1024));
    user.Stop();
    file.Close();

    EXPECT_EQ(user.Pauses(), 1);
    EXPECT_TRUE(user.Details().empty());
    EXPECT_EQ(DiskFile::FileLengthOf(path), 48u * 1024);
}

// ---- delete and rename

TEST_F(DiskFileTest, DeleteRemovesTheFileOrReports)
{
    WriteFile(P("gone"), "x");
    DiskFile file(kKey);
    ASSERT_TRUE(file.Open(P("gone")));
    file.Close();
    // Works on the closed file through its remembered name.
    EXPECT_TRUE(file.Delete());
    EXPECT_FALSE(Exists(P("gone")));
    EXPECT_TRUE(Details().empty());

    // The name is kept after deletion, so a second attempt fails and can still say which file it
    // meant. An object that was never given a name fails the same way, with nothing after "Cannot
    // delete".
    EXPECT_FALSE(file.Delete());
    DiskFile unnamed(kKey);
    EXPECT_FALSE(unnamed.Delete());
    EXPECT_EQ(Details(), (std::vector<std::string>{"Cannot delete " + P("gone"), "Cannot delete "}));
}

TEST_F(DiskFileTest, RenameMovesWithoutReplacing)
{
    WriteFile(P("a"), "A");
    WriteFile(P("taken"), "T");
    DiskFile file(kKey);
    ASSERT_TRUE(file.Open(P("a")));
    file.Close();

    // rename() on its own would silently replace the target. Here an existing target is refused,
    // and both files as well as the remembered name stay as they were.
    EXPECT_FALSE(file.Rename(P("taken")));
    EXPECT_EQ(Details(), std::vector<std::string>{P("a") + " cannot be renamed to " + P("taken") + ": " + ErrorText(EEXIST)});
    EXPECT_EQ(ReadFile(P("taken")), "T");
    EXPECT_EQ(file.FileName(), P("a"));

    EXPECT_TRUE(file.Rename(P("b")));
    EXPECT_EQ(file.FileName(), P("b"));
    EXPECT_EQ(ReadFile(P("b")), "A");
    EXPECT_FALSE(Exists(P("a")));
    EXPECT_TRUE(Details().empty());
}

// A repair renames a set's files from the set's directory down: a folder of the set swapped for a
// link to somewhere else (between the scan and the rename) makes the rename fail there, and the
// files behind the link keep their names.
TEST_F(DiskFileTest, RenamesBelowTheSetsDirectoryFollowNoLink)
{
    struct Case {
        const char* what;
        bool aside; // the move to a numbered backup name, else the move into a target name
    };
    const Case cases[] = {{"moved aside", true}, {"moved into its name", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir set;
        TempDir outside;
        ::mkdir(set.File("CD1").c_str(), 0755);
        WriteFile(set.File("CD1/track.bin"), "set");
        WriteFile(set.File("CD1/found.bin"), "found");
        WriteFile(outside.File("track.bin"), "user");
        WriteFile(outside.File("found.bin"), "user's other");
        DiskFile file(kKey);
        // Opened before the swap, so the object remembers a path that afterwards leads through the
        // link.
        ASSERT_TRUE(file.Open(set.File(c.aside ? "CD1/track.bin" : "CD1/found.bin")));
        file.Close();
        // The real folder steps aside and a link takes its name, so the same path now reaches
        // files outside the set that have the same names.
        ASSERT_EQ(::rename(set.File("CD1").c_str(), set.File("CD1.old").c_str()), 0);
        ASSERT_EQ(::symlink(outside.Path().c_str(), set.File("CD1").c_str()), 0);

        // The set's directory is passed as the starting point: below it no link is followed. The
        // outside file of the same name would otherwise be the one renamed.
        EXPECT_FALSE(c.aside ? file.RenameAside(set.Path()) : file.Rename(set.File("CD1/moved.bin"), set.Path()));
        EXPECT_EQ(ReadFile(outside.File("track.bin")), "user");
        EXPECT_EQ(ReadFile(outside.File("found.bin")), "user's other");
        EXPECT_FALSE(Exists(outside.File("track.bin.1")));
        EXPECT_FALSE(Exists(outside.File("moved.bin")));
        EXPECT_EQ(Details().size(), 1u);

        // Without the swap the same renames work below the set's directory.
        ASSERT_EQ(::unlink(set.File("CD1").c_str()), 0);
        ASSERT_EQ(::rename(set.File("CD1.old").c_str(), set.File("CD1").c_str()), 0);
        EXPECT_TRUE(c.aside ? file.RenameAside(set.Path()) : file.Rename(set.File("CD1/moved.bin"), set.Path()));
        EXPECT_EQ(file.FileName(), set.File(c.aside ? "CD1/track.bin.1" : "CD1/moved.bin"));
        EXPECT_TRUE(Details().empty());
    }
}

// Every change a repair makes to a set's files is reached from the monitor directory down: the
// set's own folder swapped for a link to an outside folder (after the set was read) makes each
// change fail, and nothing outside is made, renamed or removed.
TEST_F(DiskFileTest, ChangesBelowTheMonitorDirectoryFollowNoLinkToTheSetsFolder)
{
    struct Case {
        const char* what;
        // Gets the closed track file, the monitor directory as the starting point and the set's
        // path with its final slash. Each change uses what it needs and returns whether it worked.
        std::function<bool(DiskFile& track, const std::string& root, const std::string& set)> change;
    };
    const Case cases[] = {
        {"create", [](DiskFile&, const std::string& root, const std::string& set) {
             DiskFile made(kKey);
             return made.Create(set + "new.bin", 4, root);
         }},
        {"delete", [](DiskFile& track, const std::string& root, const std::string&) { return track.Delete(root); }},
        {"rename", [](DiskFile& track, const std::string& root, const std::string& set) {
             return track.Rename(set + "new.bin", root);
         }},
        {"rename aside", [](DiskFile& track, const std::string& root, const std::string&) {
             return track.RenameAside(root);
         }},
        {"make a folder of the set", [](DiskFile&, const std::string& root, const std::string& set) {
             return MakeTargetDirectories(kKey, set, set + "sub/new.bin", root);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir monitor;
        TempDir outside;
        const std::string set = monitor.File("set/");
        ::mkdir(monitor.File("set").c_str(), 0755);
        WriteFile(set + "track.bin", "set");
        WriteFile(outside.File("track.bin"), "user");
        DiskFile track(kKey);
        ASSERT_TRUE(track.Open(set + "track.bin"));
        track.Close();
        ASSERT_EQ(::rename(monitor.File("set").c_str(), monitor.File("set.old").c_str()), 0);
        ASSERT_EQ(::symlink(outside.Path().c_str(), monitor.File("set").c_str()), 0);

        // The link now sits at the set's folder itself, one level higher than in the test before,
        // so starting from the set's path would already be too late; that is why the monitor
        // directory is passed.
        EXPECT_FALSE(c.change(track, monitor.Path(), set));
        EXPECT_EQ(ReadFile(outside.File("track.bin")), "user");
        // These are the names the five changes would leave behind, had one of them followed the
        // link.
        for (const char* made : {"new.bin", "track.bin.1", "sub"})
            EXPECT_FALSE(Exists(outside.File(made))) << made;
        EXPECT_EQ(Details().size(), 1u);

        // The set's folder back in place: the same change is made there.
        ASSERT_EQ(::unlink(monitor.File("set").c_str()), 0);
        ASSERT_EQ(::rename(monitor.File("set.old").c_str(), monitor.File("set").c_str()), 0);
        // Repeating the same change successfully shows that the link caused the refusal and not a
        // wrong path or argument.
        EXPECT_TRUE(c.change(track, monitor.Path(), set));
        EXPECT_TRUE(Details().empty());
    }
}

TEST_F(DiskFileTest, NumberedBackupTakesTheFirstFreeNumber)
{
    struct Case {
        std::vector<std::string> files, dirs;
        std::string expected;
    };
    // A folder takes up a number as a file does. The search starts at 1 and fills gaps: with 1 and
    // 3 taken the answer is 2, not 4.
    const Case cases[] = {
        {{}, {}, "a.avi.1"},
        {{"a.avi.1"}, {}, "a.avi.2"},
        {{"a.avi.2"}, {"a.avi.1"}, "a.avi.3"},
        {{"a.avi.1", "a.avi.3"}, {}, "a.avi.2"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir.File("a.avi"), "video");
        for (const std::string& name : c.files)
            WriteFile(dir.File(name), "old");
        for (const std::string& name : c.dirs)
            ::mkdir(dir.File(name).c_str(), 0755);
        DiskFile file(kKey);
        ASSERT_TRUE(file.Open(dir.File("a.avi")));
        file.Close();
        EXPECT_TRUE(file.RenameAside());
        EXPECT_EQ(file.FileName(), dir.File(c.expected));
        EXPECT_EQ(ReadFile(dir.File(c.expected)), "video");
        EXPECT_FALSE(Exists(dir.File("a.avi")));
    }
    EXPECT_TRUE(Details().empty());
}

TEST_F(DiskFileTest, NumberedBackupsAreListedInNumericOrder)
{
    TempDir dir;
    // Names that look similar but do not count: a leading zero, a letter after the digit, no
    // number at all, another name before the dot. The folder numbered 3 is left out as well.
    for (const char* name : {"a.avi", "a.avi.10", "a.avi.2", "a.avi.1", "a.avi.001", "a.avi.1x", "a.avi.", "b.avi.1",
                             "xa.avi.1"})
        WriteFile(dir.File(name), "x");
    ::mkdir(dir.File("a.avi.3").c_str(), 0755);
    // Sorted as numbers, 10 comes after 2; sorted as text it would come before it.
    EXPECT_EQ(DiskFile::ListNumberedBackups(dir.File("a.avi")),
              (std::vector<std::string>{dir.File("a.avi.1"), dir.File("a.avi.2"), dir.File("a.avi.10")}));
}

TEST_F(DiskFileTest, NumberedBackupOfOverlongNameIsReported)
{
    // name + ".1" needs one byte more than a path may hold; the file itself cannot exist.
    const std::string name = P(std::string(4096 - 2 - P("").size(), 'n'));
    DiskFile file(kKey);
    // The name fills 4094 bytes, so ".1" makes 4096 and leaves no room for the closing zero byte.
    // Open fails, but the object keeps the name, which is what RenameAside needs.
    EXPECT_FALSE(file.Open(name));
    // Drops the line from the failed Open, so that the check below sees only the one from
    // RenameAside.
    Details();
    EXPECT_FALSE(file.RenameAside());
    EXPECT_EQ(Details(), std::vector<std::string>{name + " cannot be renamed: " + ErrorText(ENAMETOOLONG)});
}

TEST_F(DiskFileTest, RefusedRenamesSayWhy)
{
    // A name of 254 bytes fits; its backup name is one byte longer than the file system allows.
    {
        SCOPED_TRACE("backup name too long");
        const std::string name = P(std::string(254, 'n'));
        WriteFile(name, "data");
        DiskFile file(kKey);
        ASSERT_TRUE(file.Open(name));
        file.Close();
        EXPECT_FALSE(file.RenameAside());
        EXPECT_EQ(Details(), std::vector<std::string>{name + " cannot be renamed: " + ErrorText(ENAMETOOLONG)});
        EXPECT_EQ(ReadFile(name), "data");
    }
    {
        // Permissions do not stop root; a read-only mount does.
        SCOPED_TRACE("read-only directory");
        const std::string dir = P("frozen");
        std::optional<SmallFileSystem> mounted;
        if (::geteuid() == 0) {
            // Mounted writable at first, because the file has to be put there; it is made
            // read-only afterwards by the remount.
            mounted.emplace(dir);
            if (!mounted->Mounted())
                GTEST_SKIP() << "cannot mount a small tmpfs here: " << mounted->Refusal();
        } else {
            ::mkdir(dir.c_str(), 0755);
        }
        WriteFile(dir + "/a", "A");
        int error = EACCES;
        if (mounted) {
            ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
            error = EROFS;
        } else {
            ::chmod(dir.c_str(), 0555);
        }
        DiskFile file(kKey);
        ASSERT_TRUE(file.Open(dir + "/a"));
        file.Close();
        EXPECT_FALSE(file.RenameAside());
        EXPECT_EQ(Details(), std::vector<std::string>{dir + "/a cannot be renamed to " + dir + "/a.1: " + ErrorText(error)});
        // Gives the directory its write permission back, without which an ordinary user could not
        // remove the file in it during cleanup.
        if (!mounted)
            ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(ReadFile(dir + "/a"), "A");
    }
}

// ---- file map

TEST_F(DiskFileTest, FileMapInsertReplaceFindRemove)
{
    for (const char* name : {"b", "a", "B"})
        WriteFile(P(name), name);
    const auto make = [&](const std::string& name) {
        auto file = std::make_unique<DiskFile>(kKey);
        EXPECT_TRUE(file->Open(P(name)));
        return file;
    };

    DiskFileMap map;
    auto first = make("a");
    // Kept as a plain pointer because ownership moves into the map; it serves to compare objects
    // and not just paths.
    DiskFile* firstA = first.get();
    EXPECT_TRUE(map.Insert(std::move(first)));
    EXPECT_TRUE(map.Insert(make("b")));
    EXPECT_TRUE(map.Insert(make("B")));
    EXPECT_EQ(map.Find(P("a")), firstA);
    EXPECT_EQ(map.Find(P("A")), nullptr);
    // Paths come sorted by byte value, so the capital B stands before the small letters. Upper and
    // lower case are different names.
    EXPECT_EQ(map.Paths(), (std::vector<std::string>{P("B"), P("a"), P("b")}));

    // Replacing leaves the old object alive for those who still point at it.
    auto second = make("a");
    DiskFile* secondA = second.get();
    EXPECT_TRUE(map.Insert(std::move(second)));
    EXPECT_EQ(map.Find(P("a")), secondA);
    // Valid only because the map still owns the replaced object; destroying it on Insert would
    // leave this pointer dangling.
    EXPECT_EQ(firstA->FileName(), P("a"));
    // Counts the paths that can be found, not the objects owned: the replaced one is not included.
    EXPECT_EQ(map.Size(), 3u);

    // The remove-rename-insert cycle of moving a damaged file aside.
    std::unique_ptr<DiskFile> removed = map.Remove(secondA);
    ASSERT_EQ(removed.get(), secondA);
    EXPECT_EQ(map.Find(P("a")), nullptr);
    removed->Close();
    // Copied before the rename, so it keeps the old name while the original moves on to a.1.
    DiskFile backupCopy(*removed);
    ASSERT_TRUE(removed->RenameAside());
    EXPECT_TRUE(map.Insert(std::move(removed)));
    EXPECT_EQ(map.Find(P("a.1")), secondA);
    // The copy is not in the map, and nothing is stored under its path any more, so nothing is
    // removed.
    EXPECT_EQ(map.Remove(&backupCopy), nullptr);
    EXPECT_FALSE(backupCopy.IsOpen());
    EXPECT_EQ(backupCopy.FileName(), P("a"));
    // Tells what the object remembers from opening, not the state of the disk: the file a has been
    // renamed by now.
    EXPECT_TRUE(backupCopy.Exists());
    EXPECT_TRUE(Details().empty());
}

// ---- memory limit

TEST(DiskSpace, MemoryLimitIsHalfOfPhysicalMemoryUnlessOverridden)
{
    const std::uint64_t physical = PhysicalMemoryBytes();
    // Falls back to 64 MiB when the amount of physical memory is reported as 0.
    EXPECT_EQ(GetMemoryLimit(), physical ? physical / 2 : 64u * 1024 * 1024);
    SetMemoryLimitOverride(12345);
    // An override is taken as it is, without halving.
    EXPECT_EQ(GetMemoryLimit(), 12345u);
    // The override holds for the whole process, so it has to be cleared or later tests would run
    // with a limit of 12345 bytes.
    SetMemoryLimitOverride(std::nullopt);
    EXPECT_EQ(GetMemoryLimit(), physical ? physical / 2 : 64u * 1024 * 1024);
}

} // namespace
} // namespace quillet
