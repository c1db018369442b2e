// SPDX-License-Identifier: GPL-3.0-or-later
// Names that are not UTF-8, from the monitor directory down to the files of a set: every file the
// program extracts, moves or trashes is the one of that name, never one whose name only looks the
// same once decoded.
#include "checksum/crc32.h"
#include "support/rarwriter.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace quillet::test {
namespace {

// "caf\xe9" is Latin-1; "caf\xef\xbf\xbd" is what a lossy decoding makes of it (U+FFFD).
const std::string kLatin1 = "caf\xe9";
const std::string kReplaced = "caf\xef\xbf\xbd";

std::string SfvLine(const std::string& name, const std::string& content)
{
    char crc[16];
    std::snprintf(crc, sizeof crc, " %08X\r\n", Crc32(content.data(), content.size()));
    return name + crc;
}

void RunSetsNamedInLatin1(const std::string& monitorName)
{
    TempDir work;
    const std::string monitor = work.File(monitorName);
    const std::string rar = monitor + "/rar/";
    const std::string sfv = monitor + "/sfv/";
    std::filesystem::create_directories(rar);
    std::filesystem::create_directories(sfv);

    // A good archive and a good list beside look-alikes that fail: a damaged archive and a list
    // whose file does not match.
    const std::string text = "extracted from the Latin-1 archive";
    WriteRar(rar, kLatin1, {{kLatin1 + ".txt", text}});
    WriteRar(rar, kReplaced, {{kReplaced + ".txt", "from the look-alike", false, true}});
    WriteFile(sfv + kLatin1 + ".bin", "listed data");
    WriteFile(sfv + kLatin1 + ".sfv", SfvLine(kLatin1 + ".bin", "listed data"));
    WriteFile(sfv + kReplaced + ".bin", "look-alike data");
    WriteFile(sfv + kReplaced + ".sfv", SfvLine(kReplaced + ".bin", "other data"));
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash");
    const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/";
    std::map<std::string, std::string> kept;
    for (const std::string& path : {rar + kReplaced + ".rar", sfv + kReplaced + ".bin", sfv + kReplaced + ".sfv"})
        kept[path] = ReadFile(path);
    const std::map<std::string, std::string> trashed = {{kLatin1 + ".rar", ReadFile(rar + kLatin1 + ".rar")},
                                                        {kLatin1 + ".sfv", ReadFile(sfv + kLatin1 + ".sfv")}};

    const std::string out = work.File("out");
    const std::string done = work.File("done");
    WriteFile(work.File("q.conf"), "[General]\nExtractDir=" + out + "\nNonRarDir=" + done + "/%s\n");
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf")
                                      + "' timeout 60 " + QUILLET_BINARY + " --headless --once -m '" + monitor
                                      + "' 2>&1 </dev/null");
    EXPECT_EQ(run.status, 1) << "the look-alike sets fail\n" << run.output;

    EXPECT_EQ(ReadFile(out + "/" + kLatin1 + ".txt"), text) << run.output;
    EXPECT_FALSE(Exists(out + "/" + kReplaced + ".txt"));
    EXPECT_EQ(ReadFile(done + "/" + kLatin1 + "/" + kLatin1 + ".bin"), "listed data") << run.output;
    for (const auto& [name, bytes] : trashed) {
        EXPECT_EQ(ReadFile(trash + name), bytes) << name;
        EXPECT_FALSE(Exists(trash + kReplaced + name.substr(kLatin1.size()))) << name;
    }
    EXPECT_FALSE(Exists(rar + kLatin1 + ".rar"));
    EXPECT_FALSE(Exists(sfv + kLatin1 + ".sfv"));
    for (const auto& [path, bytes] : kept)
        EXPECT_EQ(ReadFile(path), bytes) << path << "\n" << run.output;
}

TEST(ByteNames, OnlyTheNamedFileIsExtractedMovedAndTrashed)
{
    for (const char* monitor : {"dl", "dl\xff"}) {
        SCOPED_TRACE(monitor);
        RunSetsNamedInLatin1(monitor);
    }
}

} // namespace
} // namespace quillet::test
