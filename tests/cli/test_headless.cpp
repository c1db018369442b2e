// The quillet program itself, run as a user would run it.
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace quillet::test {
namespace {

struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs the program in `workDir` with a private settings file; stderr joins stdout.
ProgramRun Quillet(const TempDir& workDir, const std::string& args)
{
    const std::string command = "cd '" + workDir.Path() + "' && QUILLET_CONFIG='" + workDir.File("q.conf")
                                + "' timeout 60 " + QUILLET_BINARY + " " + args + " 2>&1 </dev/null";
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

TEST(Headless, OnceOverAnEmptyDirectoryEndsAtOnce)
{
    TempDir work;
    const std::string monitor = work.File("incoming");
    WriteFile(work.File("placeholder"), "");
    std::filesystem::create_directory(monitor);
    const ProgramRun run = Quillet(work, "--headless --once -debug -m " + monitor);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Quillet: Processing"), std::string::npos) << run.output;
    const std::string log = ReadFile(work.File("Quillet.log"));
    EXPECT_NE(log.find("Starting Quillet v1.00"), std::string::npos) << log;
    EXPECT_NE(log.find("Scanning " + monitor + "/"), std::string::npos) << log;
    EXPECT_NE(ReadFile(work.File("q.conf")).find("MonitorDir=" + monitor), std::string::npos);
}

TEST(Headless, AMissingDirectoryIsAnError)
{
    TempDir work;
    const ProgramRun run = Quillet(work, "--headless --once -m " + work.File("nowhere"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Error: Invalid directory."), std::string::npos) << run.output;
    EXPECT_FALSE(Exists(work.File("Quillet.log"))) << "no trace without -debug";
}

TEST(Headless, HelpAndNoWindow)
{
    TempDir work;
    const ProgramRun run = Quillet(work, "-?");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("/debug = log to trace file\n\n/go = start verifying on load\n\n"
                              "/m \"Monitor Directory\" = monitor directory to start at"),
              std::string::npos)
        << run.output;
}

} // namespace
} // namespace quillet::test
