// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/processutils.h"
#include "app/tracelog.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <thread>
#include <vector>

namespace quillet::test {
namespace {

// Opens a private trace file for one test and disables tracing afterwards.
struct TraceFixture : ::testing::Test {
    // Has to be declared before the path, which is built from it.
    TempDir dir;
    std::string path = dir.File("Quillet.log");
    void SetUp() override { TheTraceLog().Open(path); }
    void TearDown() override { TheTraceLog().Close(); }
    // Splits the log at each LF. Text after the last LF is not returned as a line; it makes the
    // size check below fail instead.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        const std::string text = ReadFile(path);
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            EXPECT_FALSE(lines.back().ends_with('\r')) << "lines end in LF alone";
            start = end + 1;
        }
        // start now lies one past the last LF, which equals the size only when nothing follows it.
        // An empty file passes with 0 on both sides.
        EXPECT_EQ(start, text.size()) << "every line ends in LF";
        return lines;
    }
};

TEST_F(TraceFixture, NamesCannotStartALineOfTheirOwn)
{
    // The text carries a line break, an escape sequence and a byte that is not UTF-8. All of them
    // must be written as visible escapes, so that one call stays one line.
    TraceFormat("Found File: %s", "a\r\nforged\x1b[0m\xe9");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] Found File: a\\r\\nforged\\x1B[0m\\xE9")) << lines[0];
}

TEST(TraceLine, Shape)
{
    // A short thread number is padded on the left, so 12 stands after four spaces, while 123456
    // has a single space and is not cut.
    const std::regex shape(R"(\d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d\d\.\d{3} \[thread    12\] Scanning /dl/\n)");
    const std::string line = TraceLog::FormatLine("Scanning /dl/", 12);
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_NE(TraceLog::FormatLine("x", 123456).find("[thread 123456] x"), std::string::npos);
}

TEST_F(TraceFixture, FormatCutsAt1998CharactersButTraceWritesWhole)
{
    const std::string longText(3000, 'x');
    TraceFormat("%s", longText.c_str());
    Trace(longText);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Drops the time and the thread number, which end at the first "] ", so that only the message
    // is measured.
    const auto textOf = [](const std::string& line) { return line.substr(line.find("] ") + 2); };
    EXPECT_EQ(textOf(lines[0]).size(), 1998u);
    EXPECT_EQ(textOf(lines[1]).size(), 3000u);
}

TEST_F(TraceFixture, LinesAreAppendedAndTheFileIsRecreatedWhenDeleted)
{
    // Written after SetUp opened the log, so the next line has to be added behind "old", which
    // makes two.
    WriteFile(path, "old\n");
    Trace("one");
    EXPECT_EQ(Lines().size(), 2u) << "an existing log is kept";
    // On Linux an open file can still be written after its name is gone. Without a check for the
    // name, "two" would vanish along with the deleted file.
    std::remove(path.c_str());
    Trace("two");
    ASSERT_TRUE(Exists(path));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] two"), std::string::npos);
}

// A sync per line made a busy pass wait on the disk dozens of times a second.
TEST_F(TraceFixture, TheFileIsSyncedAtMostOnceASecondOnErrorsAndAtClose)
{
    // The log is shared by all tests in the program, so only differences of this counter mean
    // anything.
    const int before = TheTraceLog().SyncCount();
    for (int i = 0; i < 88; ++i)
        TraceFormat("line %d", i);
    // One sync is allowed because a second may run out during the loop.
    EXPECT_LE(TheTraceLog().SyncCount() - before, 1) << "88 lines within a second";
    const int quiet = TheTraceLog().SyncCount();
    Trace("Error in FindNextFile: 5");
    EXPECT_EQ(TheTraceLog().SyncCount(), quiet + 1) << "an error line is on disk at once";
    // An ordinary line right after a sync must wait. It is still unsynced at Close, which accounts
    // for the one further sync expected there.
    Trace("Scanning /dl/");
    EXPECT_EQ(TheTraceLog().SyncCount(), quiet + 1);
    TheTraceLog().Close();
    EXPECT_EQ(TheTraceLog().SyncCount(), quiet + 2) << "and everything at close";
    // 88 lines from the loop, the error line and the scanning line.
    EXPECT_EQ(Lines().size(), 90u);
}

TEST_F(TraceFixture, ThreadsNeverInterleaveWithinALine)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Four threads with 50 lines each make the 200 expected below, and each thread fills
            // its lines with a letter of its own.
            for (int i = 0; i < 50; ++i)
                TraceFormat("thread %d line %d %s", t, i, std::string(200, static_cast<char>('a' + t)).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 200u);
    // The captured letter and 199 repeats of it make up the 200 written, so a piece of another
    // thread's line would break the match.
    const std::regex shape(R"(.*\] thread (\d) line \d+ ([a-d])\2{199})");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(Trace, WithoutDebugNoFileIsWritten)
{
    TempDir dir;
    // These tests share one log, so it is closed here to start from a known state.
    TheTraceLog().Close();
    Trace("nothing");
    TraceFormat("%s", "nothing");
    EXPECT_FALSE(TheTraceLog().Enabled());
    EXPECT_FALSE(Exists(dir.File("Quillet.log")));
}

TEST(ProcessUtils, ErrorText)
{
    EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(ErrorText(ENOSPC), "No space left on device");
    // A code without a system text is shown by its number, negative ones included.
    EXPECT_EQ(ErrorText(987654), "Unknown error code (987654)");
    EXPECT_EQ(ErrorText(-3), "Unknown error code (-3)");
}

TEST(ProcessUtils, VersionText)
{
    EXPECT_EQ(VersionText(1, 2, 4), "1.2.4");
    EXPECT_EQ(VersionText(1, 0, 10), "1.0.10");
    EXPECT_EQ(VersionText(1, 0, 0), "1.0.0");
    EXPECT_EQ(VersionText(), QUILLET_PROJECT_VERSION); // one version: the build's
}

TEST(ProcessUtils, PriorityNames)
{
    // A lower nice level means more processor time. Names must match in case: "Idle" gives 19, but
    // "idle", like an empty text, falls back to 0.
    const std::pair<const char*, int> cases[] = {
        {"Realtime", -20}, {"High", -10}, {"Above Normal", -5}, {"Normal", 0},
        {"Below Normal", 5}, {"Idle", 19}, {"idle", 0}, {"", 0},
    };
    for (const auto& [name, nice] : cases)
        EXPECT_EQ(NiceLevelForPriority(name), nice) << name;
}

} // namespace
} // namespace quillet::test
