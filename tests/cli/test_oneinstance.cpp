// SPDX-License-Identifier: GPL-3.0-or-later
// Two quillet processes on one directory: the second one stops before it touches anything and says
// which process works there.
#include "platform/instancelock.h"
#include "checksum/crc32.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

// Keeps one quillet running in the background, waits until its output shows a finished set, and
// then starts further ones against the same directory. Those must exit with status 3 and name the
// first process, while a subdirectory stays free and the directory itself is free again after the
// first has stopped. The process id ties the parts together: it is taken from the spawn, compared
// with the lock file and looked for in the messages. The two sides use separate configuration
// files.
extern char** environ;

namespace quillet::test {
namespace {

std::string InDir(const TempDir& work, const std::string& args, const std::string& config, const char* runner = "")
{
    // exec makes the program take over the shell's process, so with an empty runner the spawned id
    // is quillet's own, as the lock file check needs. A runner must end in a space. Since 2>&1
    // follows the arguments, a redirection given in them catches the error output too.
    return "cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File(config) + "' exec " + runner + QUILLET_BINARY
           + " " + args + " 2>&1 </dev/null";
}

ProgramRun Quillet(const TempDir& work, const std::string& args)
{
    return RunProgram(InDir(work, args, "second.conf", "timeout 60 "));
}

// A quillet that keeps running (no --once) in the background.
class BackgroundQuillet {
public:
    BackgroundQuillet(const TempDir& work, const std::string& args)
    {
        const std::string command = InDir(work, args + " >'" + work.File("first.out") + "'", "first.conf");
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        // A failed spawn leaves the id unspecified, so it is set back to -1 for Stop and for the
        // test's check.
        if (::posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
    }
    ~BackgroundQuillet() { Stop(); }
    void Stop()
    {
        // The guard matters: kill with -1 would signal all processes the user may signal. It also
        // makes a second Stop, such as the destructor's after an explicit one, do nothing. waitpid
        // returns only once the process has ended.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The background program does not exit by itself, so its output is polled. The file may not exist
// yet on the first rounds; after 30 seconds the answer is false.
bool WaitForOutput(const std::string& file, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Exists(file) && ReadFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(OneInstance, ASecondInstanceOnTheSameDirectoryStopsAndNamesTheFirst)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor + "/sub");
    WriteFile(monitor + "/sub/a.bin", "alpha");
    char line[64];
    std::snprintf(line, sizeof line, "a.bin %08X\r\n", Crc32("alpha", 5));
    WriteFile(monitor + "/sub/a.sfv", line);

    BackgroundQuillet first(work, "--headless -m " + monitor);
    ASSERT_GT(first.Pid(), 0);
    // A finished set proves that the first instance is already at work here, so the second cannot
    // win a race for the directory.
    ASSERT_TRUE(WaitForOutput(work.File("first.out"), "a.sfv done: Done")) << ReadFile(work.File("first.out"));
    EXPECT_EQ(ReadFile(InstanceLock(monitor).File()), std::to_string(first.Pid()) + "\n");

    const std::string named = "is being processed by another instance (process " + std::to_string(first.Pid()) + ")";
    // The same directory, spelled another way.
    const ProgramRun second = Quillet(work, "--headless --once -m " + monitor + "/sub/..");
    EXPECT_EQ(second.status, 3) << second.output;
    EXPECT_NE(second.output.find(named), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("a.sfv"), std::string::npos) << "the second instance touched no set\n" << second.output;

    // The check command takes the lock of its file's directory.
    WriteFile(monitor + "/top.sfv", line);
    WriteFile(monitor + "/a.bin", "alpha");
    const ProgramRun check = Quillet(work, "--check " + monitor + "/top.sfv");
    EXPECT_EQ(check.status, 3) << check.output;
    EXPECT_NE(check.output.find(named), std::string::npos) << check.output;
    // This directory lies below the monitored one, yet the check runs: the lock covers the
    // directory itself, not the tree under it.
    const ProgramRun elsewhere = Quillet(work, "--check " + monitor + "/sub/a.sfv");
    EXPECT_EQ(elsewhere.status, 0) << "another directory is free\n" << elsewhere.output;

    first.Stop();
    const ProgramRun after = Quillet(work, "--headless --once -m " + monitor);
    EXPECT_NE(after.status, 3) << "the directory is free once the first instance has gone\n" << after.output;
    EXPECT_EQ(after.output.find("another instance"), std::string::npos) << after.output;
}

} // namespace
} // namespace quillet::test
