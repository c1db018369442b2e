// The quillet program itself, run as a user would run it.
#include "repair/crc32.h"
#include "repair/md5.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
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

// A monitor tree of checksum sets: good, damaged and missing files, a subdirectory, a hidden one.
struct ChecksumTree {
    TempDir work;
    std::string monitor = work.File("dl");

    ChecksumTree()
    {
        Add("good.sfv", "", {{"a.bin", "alpha"}, {"b.bin", "beta"}}, {});
        Add("bad.sfv", "", {{"c.bin", "gamma"}}, {{"c.bin", "gamma!"}});
        Add("gone.md5", "sub/", {{"d.bin", "delta"}}, {{"d.bin", ""}});
        Add("fine.md5", "sub/deep/", {{"e.bin", "epsilon"}}, {});
        Add("secret.sfv", ".hidden/", {{"f.bin", "phi"}}, {{"f.bin", "wrong"}});
    }

    // Writes a list naming `files` (name, content), then the files as on disk (`disk` overrides a
    // file's content; an empty override leaves the file missing).
    void Add(const std::string& list, const std::string& sub, const std::vector<std::pair<std::string, std::string>>& files,
             const std::map<std::string, std::string>& disk)
    {
        const std::string dir = monitor + "/" + sub;
        std::filesystem::create_directories(dir);
        std::string text = list.ends_with(".sfv") ? "; made by the test\r\n" : "";
        for (const auto& [name, content] : files) {
            char line[128];
            if (list.ends_with(".sfv"))
                std::snprintf(line, sizeof line, "%s %08X\r\n", name.c_str(), Crc32(content.data(), content.size()));
            else
                std::snprintf(line, sizeof line, "%s  %s\n", Md5Hex(Md5Of(content.data(), content.size())).c_str(),
                              name.c_str());
            text += line;
            const auto over = disk.find(name);
            if (over == disk.end())
                WriteFile(dir + name, content);
            else if (!over->second.empty())
                WriteFile(dir + name, over->second);
        }
        WriteFile(dir + list, text);
    }
};

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

TEST(Headless, ChecksumSetsEndToEnd)
{
    ChecksumTree tree;
    const ProgramRun run = Quillet(tree.work, "--headless --once -m " + tree.monitor);
    EXPECT_EQ(run.status, 1) << "two sets failed";
    for (const char* line : {"good.sfv done: Done", "bad.sfv done: Failed Verification",
                             "gone.md5 done: Failed Verification", "fine.md5 done: Done",
                             "good.sfv: Passed Verification", "good.sfv: No RAR file found to unRAR"})
        EXPECT_TRUE(Contains(run.output, line)) << line << "\n" << run.output;
    EXPECT_FALSE(Contains(run.output, "secret.sfv")) << "hidden directories are not entered";

    // Kept files and markers: the next pass does not read the good sets again.
    EXPECT_TRUE(Exists(tree.monitor + "/a.bin"));
    EXPECT_EQ(ReadFile(tree.monitor + "/good.qlt").size(), 9u);
    EXPECT_FALSE(Exists(tree.monitor + "/bad.qlt"));
    const ProgramRun again = Quillet(tree.work, "--headless --once -m " + tree.monitor);
    EXPECT_TRUE(Contains(again.output, "good.sfv done: Already Verified")) << again.output;
    EXPECT_TRUE(Contains(again.output, "fine.md5 done: Already Verified")) << again.output;
    EXPECT_FALSE(Contains(again.output, "good.sfv: Passed Verification")) << again.output;
}

TEST(Headless, VerifiedFilesMoveToTheNonRarDirectory)
{
    ChecksumTree tree;
    const std::string done = tree.work.File("done");
    WriteFile(tree.work.File("q.conf"), "[General]\nNonRarDir=" + done + "/%s\n");
    const ProgramRun run = Quillet(tree.work, "--headless --once -m " + tree.monitor);
    EXPECT_TRUE(Contains(run.output, "fine.md5 done: Done")) << run.output;
    EXPECT_EQ(ReadFile(done + "/good/a.bin"), "alpha");
    EXPECT_EQ(ReadFile(done + "/fine/e.bin"), "epsilon");
    EXPECT_FALSE(Exists(tree.monitor + "/good.sfv")) << "the list went to the trash";
    EXPECT_FALSE(Exists(tree.monitor + "/sub/deep")) << "the emptied directory is removed";
    EXPECT_TRUE(Exists(tree.monitor + "/sub/gone.md5")) << "a failed set stays";
    EXPECT_TRUE(Exists(tree.monitor));
}

} // namespace
} // namespace quillet::test
