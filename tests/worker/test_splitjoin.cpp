// SPDX-License-Identifier: GPL-3.0-or-later
// Joining name.ext.001, .002, ... into one file: the pieces used, the reports, and the ways a join
// stops short without letting its pieces be deleted.
#include "worker/splitjoin.h"

#include "worker/piececopy.h"

#include "app/messages.h"
#include "app/reports.h"
#include "io/diskfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Passed to each join and expected back in each report by Record().
constexpr const char* kKey = "movie.par2";

// Repeatable bytes that show misplaced data. i * 13 alone repeats every 256 bytes; adding i / 509
// shifts the sequence by one every 509 bytes, so a block copied to a wrong offset is noticed. With
// seed 1 the first bytes are 101 and 114, and byte 509 is 6719 & 0xFF = 63.
std::string Pattern(std::size_t length, unsigned seed)
{
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<char>((i * 13 + seed * 101 + i / 509) & 0xFF);
    return data;
}

// What one join posted, sorted by kind. The order within each list is kept, the order between the
// lists is not.
struct Reports {
    std::vector<std::string> statuses;
    std::vector<std::string> progress;
    std::vector<std::string> details; // without the directory creation lines
    int pauses = 0;
};

void Record(Reports& reports, const Message& message)
{
    // Counted and done with before the payload is read, because a pause is not treated as a
    // KeyTextReport.
    if (message.id == MessageId::Pause) {
        ++reports.pauses;
        return;
    }
    const auto& report = std::get<KeyTextReport>(message.payload);
    EXPECT_EQ(report.key, kKey);
    if (message.id == MessageId::ParStatus)
        reports.statuses.push_back(report.text);
    else if (message.id == MessageId::ParProgress)
        reports.progress.push_back(report.text);
    else if (!report.text.starts_with("Creating    ") && report.text != " Done")
        reports.details.push_back(report.text);
}

// Shares a directory for pieces and output and a queue that receives the reports. Tests may
// replace the kernel copy and DiskFile's write and close with functions of their own, which
// TearDown undoes.
class SplitJoinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainWindow(&m_window);
    }
    void TearDown() override
    {
        // The replacements are global and many capture locals of the test by reference, which are
        // gone by now. They have to be reset before another test copies or writes anything.
        SetKernelCopyForTesting({});
        DiskFile::SetWriteFunctionForTesting({});
        DiskFile::SetCloseFunctionForTesting({});
        PausedFlag() = false;
        SetMainWindow(nullptr);
    }

    // Every byte goes through the buffer and DiskFile's writes.
    static void NoKernelCopy()
    {
        // Fails every call the way a copy between two file systems can, so the join falls back to
        // its buffer. Tests that replace DiskFile's write function need this, as a kernel copy
        // would bypass it.
        SetKernelCopyForTesting([](int, off_t*, int, off_t*, std::size_t) -> ssize_t {
            errno = EXDEV;
            return -1;
        });
    }

    Reports Take()
    {
        Reports reports;
        while (auto message = m_window.TryTake())
            Record(reports, *message);
        return reports;
    }

    // Writes the pieces with distinct contents and returns their paths.
    std::vector<std::string> Pieces(const std::string& stem, const std::vector<int>& numbers, std::size_t size = 5000)
    {
        std::vector<std::string> paths;
        for (const int n : numbers) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, ".%03d", n);
            paths.push_back(m_dir.File(stem + suffix));
            // The number also goes into the length, so piece 1 has 5001 bytes and piece 3 has
            // 5003. A swapped or repeated piece then shows in size as well as in content.
            WriteFile(paths.back(), Pattern(size + static_cast<std::size_t>(n), static_cast<unsigned>(n)));
        }
        return paths;
    }

    static std::string Concatenated(const std::vector<std::string>& paths)
    {
        std::string all;
        for (const auto& path : paths)
            all += ReadFile(path);
        return all;
    }

    TempDir m_dir;
    MessageQueue m_window;
};

TEST_F(SplitJoinTest, JoinsEveryPieceInOrder)
{
    // The middle piece spans more than one copy buffer.
    auto pieces = Pieces("movie.avi", {1, 3});
    const auto big = Pieces("movie.avi", {2}, 1024 * 1024 + 333);
    // Puts .002 between .001 and .003, because the result and the expected content are both
    // compared in piece order.
    pieces.insert(pieces.begin() + 1, big.front());
    const std::string outDir = m_dir.File("out/sub");

    // The return value lists the pieces that are in the output, and it is empty when the join
    // failed. Neither out nor out/sub exists beforehand, so the join has to make both.
    EXPECT_EQ(JoinSplitFiles(kKey, pieces.front(), outDir), pieces);
    const std::string output = outDir + "/movie.avi";
    EXPECT_EQ(ReadFile(output), Concatenated(pieces));

    const Reports reports = Take();
    EXPECT_EQ(reports.statuses, std::vector<std::string>{"Joining"});
    EXPECT_EQ(reports.progress.front(), "0");
    EXPECT_EQ(reports.progress.back(), "100");
    EXPECT_EQ(reports.details, (std::vector<std::string>{"Assuming .001 means split file set.",
                                                         "Creating joined file " + output, "Joining " + pieces[0],
                                                         "Joining " + pieces[1], "Joining " + pieces[2]}));
}

// Progress is the share of all bytes, not of pieces: after 1000 of 4000 bytes it says 25.0. The
// plain "0" and "100" frame the run, so a complete set ends with both "100.0" and "100". With two
// empty pieces there is no total to divide by, and only the frame is left.
TEST_F(SplitJoinTest, ProgressCountsBytes)
{
    const struct {
        std::vector<std::size_t> sizes;
        std::vector<std::string> progress;
    } cases[] = {
        {{1000, 3000}, {"0", "25.0", "100.0", "100"}},
        {{10}, {"0", "100.0", "100"}},
        {{0, 0}, {"0", "100"}},
    };
    // Numbers the file names of each row, so that no row finds the output of an earlier one under
    // its own name.
    int set = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(set);
        std::vector<std::string> pieces;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            pieces.push_back(m_dir.File("p" + std::to_string(set) + ".bin.00" + std::to_string(i + 1)));
            WriteFile(pieces.back(), Pattern(c.sizes[i], static_cast<unsigned>(i)));
        }
        EXPECT_EQ(JoinSplitFiles(kKey, pieces.front(), m_dir.File("out")), pieces);
        EXPECT_EQ(Take().progress, c.progress);
        ++set;
    }
}

// The kernel copies file to file; where it declines, at the start or half-way, or fails, the
// rest goes through the buffer and the output is the same.
TEST_F(SplitJoinTest, TheKernelCopiesWhereItCanAndTheBufferDoesTheRest)
{
    struct Case {
        const char* name;
        int failAtCall; // 0: never
        int error;
        // 1 << 30 is more than a whole piece of 300000 bytes. With 1000 the second call comes
        // while 299000 bytes of the first piece are still to copy, and the buffer has to go on
        // from there without repeating or skipping any.
        std::size_t firstStep; // bytes the first call copies at most
        int kernelCalls;       // at least
    };
    const Case cases[] = {
        {"kernel", 0, 0, 1 << 30, 2},
        {"other file system", 1, EXDEV, 1 << 30, 1},
        {"declines half-way", 2, EINVAL, 1000, 2},
        {"fails half-way", 2, EIO, 1000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> pieces;
        for (const char* suffix : {".001", ".002"}) {
            pieces.push_back(dir.File(std::string("movie.avi") + suffix));
            // The piece is already in the list, so the seeds are 1 and 2 and the two contents
            // differ although their sizes are equal.
            WriteFile(pieces.back(), Pattern(300000, static_cast<unsigned>(pieces.size())));
        }
        int calls = 0;
        SetKernelCopyForTesting([&](int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length) -> ssize_t {
            ++calls;
            if (calls == c.failAtCall) {
                errno = c.error;
                return -1;
            }
            // The real call, shortened only the first time. It moves both offsets on by what it
            // copied, which is what the rest of the copy has to continue from.
            return ::copy_file_range(in, inOffset, out, outOffset, calls == 1 ? std::min(length, c.firstStep) : length, 0);
        });
        EXPECT_EQ(JoinSplitFiles(kKey, pieces[0], dir.File("out")), pieces);
        EXPECT_EQ(ReadFile(dir.File("out/movie.avi")), Concatenated(pieces));
        EXPECT_GE(calls, c.kernelCalls);
        Take();
    }
}

// The joined file is made from the monitor directory down without following a link: a set's
// folder that is a link to a folder elsewhere gets no file there, also for an output folder to be
// made below it.
TEST_F(SplitJoinTest, NoOutputGoesThroughALinkBelowTheMonitorDirectory)
{
    const auto pieces = Pieces("movie.avi", {1, 2});
    // "set" is the link itself as the output folder, "set/out" a folder that would have to be made
    // behind it.
    for (const char* out : {"set", "set/out"}) {
        SCOPED_TRACE(out);
        TempDir monitor;
        // The link leads to the directory that holds the pieces, so an output that followed it
        // would appear next to them.
        ASSERT_EQ(::symlink(m_dir.Path().c_str(), monitor.File("set").c_str()), 0);
        // The fourth argument is the monitor directory, from which the path is walked without
        // following links. The other tests leave it out.
        EXPECT_TRUE(JoinSplitFiles(kKey, monitor.File("set/movie.avi.001"), monitor.File(out), monitor.Path()).empty());
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // The full listing is compared, so a folder "out" or a leftover partial file would be
        // noticed as well as the joined file.
        EXPECT_EQ(names, (std::vector<std::string>{"movie.avi.001", "movie.avi.002"}));
        Take();

        // A real folder in its place: the join is made there.
        TempDir other;
        fs::create_directory(other.File("set"));
        for (const std::string& piece : pieces)
            fs::copy_file(piece, other.File("set/") + fs::path(piece).filename().string());
        EXPECT_EQ(JoinSplitFiles(kKey, other.File("set/movie.avi.001"), other.File(out), other.Path()).size(), 2u);
        EXPECT_EQ(ReadFile(other.File(out) + "/movie.avi"), Concatenated(pieces));
        Take();
    }
}

// Pieces are taken by counting up from .001 until one is absent. With .002 missing the output is
// .001 alone, and .003 is not in the result, so a caller that deletes what was joined keeps it.
TEST_F(SplitJoinTest, MissingPieceEndsTheSet)
{
    const auto pieces = Pieces("movie.avi", {1, 3});
    EXPECT_EQ(JoinSplitFiles(kKey, pieces[0], m_dir.File("out")), std::vector<std::string>{pieces[0]});
    EXPECT_EQ(ReadFile(m_dir.File("out/movie.avi")), ReadFile(pieces[0]));
    EXPECT_TRUE(Exists(pieces[1]));
}

// The last four characters must be exactly ".001": four digits, two digits, another number, the
// digits in the middle or a missing dot all fail. The refusal comes before any report and before
// the output directory is made.
TEST_F(SplitJoinTest, OnlyNamesEndingInDot001AreJoined)
{
    for (const char* name : {"movie.avi.0001", "movie.avi.002", "movie.avi.01", "movie.001.avi", "a001"}) {
        SCOPED_TRACE(name);
        WriteFile(m_dir.File(name), "data");
        EXPECT_TRUE(JoinSplitFiles(kKey, m_dir.File(name), m_dir.File("out")).empty());
    }
    EXPECT_TRUE(JoinSplitFiles(kKey, ".001", m_dir.File("out")).empty()); // too short to be a piece
    const Reports reports = Take();
    EXPECT_TRUE(reports.details.empty());
    EXPECT_TRUE(reports.statuses.empty());
    EXPECT_FALSE(Exists(m_dir.File("out")));
}

// Whatever holds the output's name stays as it is: the join takes the first free " (n)" name,
// unless the same bytes are there already.
TEST_F(SplitJoinTest, ExistingOutputIsNeverReplaced)
{
    struct Case {
        const char* name;
        bool link;           // movie.avi is a link to outside; else a file of its own
        bool sameContent;    // the file already holds the joined bytes
        std::string written; // where the join ends up
    };
    const Case cases[] = {
        {"user's file", false, false, "movie (1).avi"},
        {"link", true, false, "movie (1).avi"},
        {"identical file", false, true, "movie.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> pieces;
        for (const char* suffix : {".001", ".002"}) {
            pieces.push_back(dir.File(std::string("movie.avi") + suffix));
            WriteFile(pieces.back(), Pattern(4000, pieces.size()));
        }
        const std::string joined = Concatenated(pieces);
        // 100000 bytes against the 8000 of the two pieces, so the foreign file differs from the
        // join in size and content.
        const std::string before = c.sameContent ? joined : std::string(100000, 'o');
        WriteFile(dir.File("outside"), before);
        if (c.link)
            fs::create_symlink(dir.File("outside"), dir.File("movie.avi"));
        else
            WriteFile(dir.File("movie.avi"), before);

        EXPECT_EQ(JoinSplitFiles(kKey, pieces[0], dir.Path()), pieces);
        EXPECT_EQ(ReadFile(dir.File(c.written)), joined);
        EXPECT_EQ(ReadFile(dir.File("movie.avi")), before);
        EXPECT_EQ(ReadFile(dir.File("outside")), before);
        EXPECT_EQ(fs::is_symlink(dir.File("movie.avi")), c.link);
        const Reports reports = Take();
        // The first detail is the line about .001, so this is the second. Even for an identical
        // file the join announces "movie (1).avi"; the match is reported only later as "Already
        // present", and no numbered file remains.
        EXPECT_EQ(reports.details[1], "Creating joined file " + dir.File(c.sameContent ? "movie (1).avi" : c.written));
        EXPECT_EQ(std::count(reports.details.begin(), reports.details.end(), "Already present: " + dir.File("movie.avi")),
                  c.sameContent ? 1 : 0);
        // For the identical file the numbered name must be gone again; for the others no number
        // beyond the first may be used.
        EXPECT_FALSE(Exists(dir.File(c.sameContent ? "movie (1).avi" : "movie (2).avi")));
    }
}

// The joined file has its name only once every piece is in it; a join that stops leaves nothing.
TEST_F(SplitJoinTest, OutputAppearsWholeOrNotAtAll)
{
    // The check below sits in DiskFile's write function, which runs only if the data goes through
    // the buffer.
    NoKernelCopy();
    const auto pieces = Pieces("movie.avi", {1, 2, 3}, 300000);
    const std::string output = m_dir.File("out/movie.avi");
    const std::string partial = m_dir.File("out/.movie.avi.quillet-part");
    bool finalSeenEarly = false;
    bool partialSeen = false;
    // Looks at the directory before each write: the hidden partial file must be seen at least once
    // and the final name not at all while data is still being written.
    DiskFile::SetWriteFunctionForTesting([&](int fd, const void* buffer, std::size_t count, off_t offset) -> ssize_t {
        finalSeenEarly = finalSeenEarly || Exists(output);
        partialSeen = partialSeen || Exists(partial);
        return ::pwrite(fd, buffer, count, offset);
    });
    EXPECT_EQ(JoinSplitFiles(kKey, pieces[0], m_dir.File("out")), pieces);
    EXPECT_FALSE(finalSeenEarly);
    EXPECT_TRUE(partialSeen);
    EXPECT_FALSE(Exists(partial));
    EXPECT_EQ(ReadFile(output), Concatenated(pieces));
}

TEST_F(SplitJoinTest, OutputThatCannotBeCreatedFails)
{
    // A piece called just ".001" leaves no output name: the output path is the directory itself.
    WriteFile(m_dir.File(".001"), "data");
    EXPECT_TRUE(JoinSplitFiles(kKey, m_dir.File(".001"), m_dir.File("out")).empty());
    const Reports reports = Take();
    ASSERT_FALSE(reports.details.empty());
    EXPECT_EQ(reports.details.back(), "Failed to created joined file!");
    // Not even the starting "0" was posted, as the failure comes before progress begins. The
    // output directory has been made by then and stays.
    EXPECT_TRUE(reports.progress.empty());
    EXPECT_TRUE(fs::is_directory(m_dir.File("out")));
}

TEST_F(SplitJoinTest, UnreadablePieceFailsAndLeavesNoOutput)
{
    const auto pieces = Pieces("movie.avi", {1, 3});
    fs::create_directory(m_dir.File("movie.avi.002")); // present, but no file to read
    // The first piece could be read, but a result that named it would let it be deleted although
    // there is no output, so the whole list is empty.
    EXPECT_TRUE(JoinSplitFiles(kKey, pieces[0], m_dir.File("out")).empty());
    EXPECT_TRUE(fs::is_empty(m_dir.File("out")));
    // No line for .002 and no failure text follow: the last thing reported is the piece before it.
    EXPECT_EQ(Take().details.back(), "Joining " + pieces[0]);
}

TEST_F(SplitJoinTest, WriteErrorFails)
{
    NoKernelCopy();
    const auto pieces = Pieces("movie.avi", {1, 2});
    DiskFile::SetWriteFunctionForTesting([](int, const void*, std::size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    EXPECT_TRUE(JoinSplitFiles(kKey, pieces[0], m_dir.File("out")).empty());
    EXPECT_EQ(Take().details.back(), "Failed to write to joined file!");
    EXPECT_TRUE(fs::is_empty(m_dir.File("out")));
}

TEST_F(SplitJoinTest, AFailedCloseFailsTheJoin)
{
    const auto pieces = Pieces("movie.avi", {1, 2});
    // The descriptor is really closed, so none leaks, and only then is the error reported. Some
    // file systems report a failed write only at close, so a join that ignored this result could
    // give up its pieces for a damaged file.
    DiskFile::SetCloseFunctionForTesting([](int fd) {
        ::close(fd);
        errno = EIO;
        return -1;
    });
    EXPECT_TRUE(JoinSplitFiles(kKey, pieces[0], m_dir.File("out")).empty());
    DiskFile::SetCloseFunctionForTesting({});
    // A failed close is reported with the same text as a failed write.
    EXPECT_EQ(Take().details.back(), "Failed to write to joined file!");
    EXPECT_TRUE(fs::is_empty(m_dir.File("out")));
}

TEST_F(SplitJoinTest, AFullDiskPausesTheKernelCopyAndItCompletes)
{
    const auto pieces = Pieces("movie.avi", {1, 2}, 300000);
    std::atomic<int> calls{0};
    SetKernelCopyForTesting([&](int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length) -> ssize_t {
        // Just the second call finds the disk full. The first copied at most 100000 of the 300001
        // bytes of piece 1, so the pause falls in the middle of a piece.
        if (++calls == 2) {
            errno = ENOSPC;
            return -1;
        }
        return ::copy_file_range(in, inOffset, out, outOffset, std::min<std::size_t>(length, 100000), 0);
    });
    std::atomic<bool> stop{false};
    Reports reports;
    // Plays the user who makes room and resumes, by clearing the flag on each pause message. It
    // needs its own thread because this one is inside JoinSplitFiles until the join is over.
    std::thread user([&] {
        while (!stop) {
            // Waits 20 ms at most, so that the loop looks at stop again even when no message
            // comes.
            auto message = m_window.WaitTake(std::chrono::milliseconds(20));
            if (!message)
                continue;
            if (message->id == MessageId::Pause)
                PausedFlag() = false;
            Record(reports, *message);
        }
    });
    const auto joined = JoinSplitFiles(kKey, pieces[0], m_dir.File("out"));
    stop = true;
    // The thread fills reports without a lock, so they may be read here only after it has ended.
    user.join();
    EXPECT_EQ(joined, pieces);
    // One full disk gives one pause; the attempt is repeated after it and not announced again.
    EXPECT_EQ(reports.pauses, 1);
    EXPECT_EQ(ReadFile(m_dir.File("out/movie.avi")), Concatenated(pieces));
}

TEST_F(SplitJoinTest, FullDiskPausesAndTheWriteCompletes)
{
    NoKernelCopy();
    const auto pieces = Pieces("movie.avi", {1, 2, 3}, 300000);
    std::atomic<int> calls{0};
    DiskFile::SetWriteFunctionForTesting([&](int fd, const void* buffer, std::size_t count, off_t offset) -> ssize_t {
        // The number is taken once into a local, so that both comparisons below see the same call.
        const int call = ++calls;
        if (call == 2) {
            errno = ENOSPC;
            return -1;
        }
        // The attempt after the pause takes only 777 bytes. The write has to go on with the
        // remainder of its buffer instead of counting it as written.
        if (call == 3)
            return ::pwrite(fd, buffer, std::min<std::size_t>(count, 777), offset);
        return ::pwrite(fd, buffer, count, offset);
    });

    std::atomic<bool> stop{false};
    Reports reports;
    std::thread user([&] {
        while (!stop) {
            auto message = m_window.WaitTake(std::chrono::milliseconds(20));
            if (!message)
                continue;
            if (message->id == MessageId::Pause)
                PausedFlag() = false;
            Record(reports, *message);
        }
    });
    const auto joined = JoinSplitFiles(kKey, pieces[0], m_dir.File("out"));
    stop = true;
    user.join();
    // The thread may see stop while messages are still queued. Taking the rest here, after it has
    // ended, makes sure the final "100" is among the reports.
    while (auto message = m_window.TryTake())
        Record(reports, *message);

    EXPECT_EQ(joined, pieces);
    EXPECT_EQ(reports.pauses, 1);
    // Comparing all bytes shows that neither the failed nor the shortened write left a gap or
    // wrote something twice.
    EXPECT_EQ(ReadFile(m_dir.File("out/movie.avi")), Concatenated(pieces));
    EXPECT_EQ(reports.progress.back(), "100");
}

} // namespace
} // namespace quillet::test
