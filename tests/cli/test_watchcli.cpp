// SPDX-License-Identifier: GPL-3.0-or-later
// Watch mode in the console program: after its first pass it waits, and a set that arrives in a
// new subdirectory is processed without a restart countdown. The waits are hang guards.
#include "checksum/crc32.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

std::string SfvLine(const std::string& name, const std::string& content)
{
    char line[128];
    std::snprintf(line, sizeof line, "%s %08X\r\n", name.c_str(), Crc32(content.data(), content.size()));
    return line;
}

TEST(WatchCli, ASetArrivingAfterTheFirstPassIsProcessedOnceSettled)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    WriteFile(work.File("q.conf"), "[General]\nRestartDelay=3600\nWatchSettleSeconds=1\n");
    BackgroundProgram program("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' exec " +
                                  QUILLET_BINARY + " --headless --watch -m " + monitor,
                              work.File("output.txt"));
    ASSERT_TRUE(program.WaitForOutput("Restarting in 3599 second(s)", 60s)) << program.Output();

    const std::string dir = monitor + "/Show/CD1/";
    std::filesystem::create_directories(dir);
    WriteFile(dir + "a.bin", "alpha");
    WriteFile(dir + "show.sfv", SfvLine("a.bin", "alpha"));
    EXPECT_TRUE(program.WaitForOutput("show.sfv done: Done", 60s)) << program.Output();
    program.Signal(SIGTERM);
    program.Wait(30s);
}

} // namespace
} // namespace quillet::test
