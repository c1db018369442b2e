// SPDX-License-Identifier: GPL-3.0-or-later
// Programs run without a shell: input, output lines, exit, the time limit.
#include "platform/childprocess.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

struct ChildRun {
    ChildResult result;
    std::vector<std::string> lines;
};

ChildRun RunIt(ChildRequest request, std::size_t maxLine = 4096)
{
    ChildRun run;
    run.result = RunChild(request, [&](const std::string& line) { run.lines.push_back(line); }, maxLine);
    return run;
}

TEST(ChildProcess, InputOutputAndExit)
{
    // More input than a pipe holds, read back whole; a program that never reads it does not hurt us.
    const std::string big(1 << 20, 'x');
    const ChildRun cat = RunIt({{"cat"}, {}, {}, big + "\nlast", 10s}, 2 << 20);
    ASSERT_TRUE(cat.result.started);
    EXPECT_EQ(cat.result.exitStatus, 0);
    ASSERT_EQ(cat.lines.size(), 2u);
    EXPECT_EQ(cat.lines[0], big);
    EXPECT_EQ(cat.lines[1], "last") << "a last line without its end";

    const ChildRun ignoring = RunIt({{"true"}, {}, {}, big, 10s});
    EXPECT_EQ(ignoring.result.exitStatus, 0);

    // Arguments as bytes, the environment set over ours, the directory, the status.
    TempDir dir;
    const ChildRun sh = RunIt({{"sh", "-c", "printf '%s|%s|' \"$1\" \"$QT\"; pwd; echo err >&2; exit 7", "zero",
                           "a b\n$(x)\xff"},
                          dir.Path(),
                          {{"QT", "v"}},
                          {},
                          10s});
    EXPECT_EQ(sh.result.exitStatus, 7);
    ASSERT_EQ(sh.lines.size(), 3u);
    EXPECT_EQ(sh.lines[0], "a b");
    EXPECT_EQ(sh.lines[1], "$(x)\xff|v|" + dir.Path().substr(0, dir.Path().size() - 1));
    EXPECT_EQ(sh.lines[2], "err");

    const ChildRun longLine = RunIt({{"cat"}, {}, {}, std::string(100, 'y'), 10s}, 10);
    ASSERT_EQ(longLine.lines.size(), 1u);
    EXPECT_EQ(longLine.lines[0], std::string(10, 'y'));
}

TEST(ChildProcess, ProgramsThatCannotStartOrRunTooLong)
{
    const ChildRun missing = RunIt({{"/nonexistent/program"}, {}, {}, {}, 10s});
    EXPECT_FALSE(missing.result.started);
    EXPECT_EQ(missing.result.startError, ENOENT);

    // The time limit ends the program and what it started, which holds its output open.
    const auto start = std::chrono::steady_clock::now();
    const ChildRun slow = RunIt({{"sh", "-c", "sleep 30 & echo started; sleep 30"}, {}, {}, {}, 300ms});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(slow.result.timedOut);
    EXPECT_EQ(slow.lines, std::vector<std::string>{"started"});

    const ChildRun killed = RunIt({{"sh", "-c", "kill -TERM $$"}, {}, {}, {}, 10s});
    EXPECT_EQ(killed.result.signal, 15);
}

} // namespace
} // namespace quillet::test
