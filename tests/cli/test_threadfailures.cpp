// SPDX-License-Identifier: GPL-3.0-or-later
// A set whose processing throws on its thread ends that set only; the program goes on.
#include "checksum/md5.h"
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillet::test {
namespace {

// A set whose Main packet claims a slice size of 2^40 bytes, with a correct packet hash; its data
// one block of data (so its checksum packet still fits) is damaged, so it has to be read.
void WriteHugeSliceSet(const std::string& dir, const std::string& base)
{
    const std::string data = TestBytes(1000, 5);
    WriteFile(dir + base + ".bin", data.substr(0, 500) + "x" + data.substr(501));
    Par2Options options;
    options.sliceSize = 1024;
    Par2Set set = BuildPar2Set(base, {{base + ".bin", data}}, options);
    for (Par2File& file : set.outputs) {
        for (const Par2PacketInfo& packet : ScanPar2Packets(file.bytes)) {
            if (packet.kind != "Main")
                continue;
            const std::uint64_t claimed = std::uint64_t{1} << 40;
            for (int i = 0; i < 8; ++i)
                file.bytes[packet.offset + 64 + i] = static_cast<char>(claimed >> (8 * i));
            const Md5Digest hash = Md5Of(file.bytes.data() + packet.offset + 32, packet.length - 32);
            file.bytes.replace(packet.offset + 16, 16, std::string(hash.begin(), hash.end()));
        }
    }
    WritePar2Files(dir, set);
}

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

TEST(ThreadFailures, AnImpossibleSliceSizeEndsItsSetAndTheNextSetIsDone)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directories(monitor);
    WriteHugeSliceSet(monitor + "/", "huge");
    // Found after the huge set in the same pass.
    WriteFile(monitor + "/zz.bin", "zz");
    WriteFile(monitor + "/zz.sfv", "zz.bin 24D91BA1\n");

    const ProgramRun check = RunProgram(std::string(QUILLET_BINARY) + " --check --verify-only " + monitor +
                                        "/huge.par2 2>&1 </dev/null");
    EXPECT_TRUE(check.status == 2 || check.status == 3) << check.status << "\n" << check.output;
    EXPECT_FALSE(Contains(check.output, "Result: Success")) << check.output;

    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 60 " + QUILLET_BINARY + " --headless --once -m " + monitor +
                                      " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(Contains(run.output, "huge.par2 done: Done")) << run.output;
    EXPECT_TRUE(Contains(run.output, "zz.sfv done: Done")) << run.output;
    EXPECT_TRUE(Exists(monitor + "/huge.bin"));
}

} // namespace
} // namespace quillet::test
