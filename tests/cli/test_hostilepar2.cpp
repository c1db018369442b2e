// SPDX-License-Identifier: GPL-3.0-or-later
// PAR 2.0 recovery files that lie, checked by the program from start to end: claimed sizes cost only
// the data there is, junk scans in linear time, and sets missing critical packets are never complete.
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quillet::test {
namespace {

// At most 256 MiB of address space: a window or buffer sized by a claimed block size fails at once.
ProgramRun Check(const std::string& par2)
{
    // ulimit counts in KiB, so 262144 is the 256 MiB. The && keeps the program from starting
    // uncapped if the limit can't be set. Sanitizer builds go without the cap because a sanitizer
    // may reserve far more address space than that for itself.
    const std::string cap = kProgramUnderSanitizer ? "" : "ulimit -v 262144 && ";
    // A hang ends after 60 seconds with timeout's own status 124, which matches none of the
    // statuses expected here. The path goes between single quotes, so it must not contain one.
    return RunProgram(cap + "timeout 60 " + std::string(QUILLET_BINARY) + " --check '" + par2 +
                      "' 2>&1 </dev/null");
}

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

TEST(HostilePar2, ClaimedBlockSizesEndCleanly)
{
    const Par2Input data{"data.bin", TestBytes(10240, 5)};
    // At 2^31 the block is already eight times the address space cap, yet the run has to reach a
    // normal result. The 10240 bytes of data fit in one such block, hence the count of 1. From
    // 2^40 on, the size itself must be refused with status 3.
    const struct {
        int exponent;
        int status;
        const char* line;
    } cases[] = {
        {31, 2, "Result: Missing 1 Recovery Block(s)"},
        {40, 3, "The block size of 1099511627776 bytes is too large to work with"},
        {62, 3, "The block size of 4611686018427387904 bytes is too large to work with"},
        {63, 3, "The block size of 9223372036854775808 bytes is too large to work with"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exponent);
        TempDir dir;
        Par2Claims claims;
        // The shift needs the unsigned 64-bit type: 1 << 63 gives 9223372036854775808, which a
        // signed 64-bit integer can't hold.
        claims.sliceSize = std::uint64_t{1} << c.exponent;
        WriteFile(dir.File("set.par2"), Par2IndexWithClaims(data, claims));
        WriteFile(dir.File("data.bin"), data.data);
        const ProgramRun run = Check(dir.File("set.par2"));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(Contains(run.output, c.line)) << run.output;
    }
}

TEST(HostilePar2, HeaderJunkScansInLinearTime)
{
    // A packet header every 16 bytes, each claiming the rest of the file.
    TempDir dir;
    // 1 MiB holds 65536 headers 16 bytes apart. Reading the full claim of each would come to about
    // 32 GiB, which is what makes a quadratic scan show up in the time.
    constexpr std::size_t kSize = 1 << 20;
    std::string junk(kSize, '\0');
    for (std::size_t at = 0; at + 16 <= kSize; at += 16) {
        // The explicit length of 8 keeps the zero byte inside the magic; without it the string
        // would end after "PAR2".
        junk.replace(at, 8, std::string("PAR2\0PKT", 8));
        std::uint64_t length = (kSize - at) & ~std::uint64_t{3};
        // The length is stored low byte first. At offset 16 the claim is 1048560, or 0xFFFF0,
        // written as F0 FF 0F and five zero bytes.
        for (int i = 0; i < 8; ++i, length >>= 8)
            junk[at + 8 + i] = static_cast<char>(length & 0xFF);
    }
    WriteFile(dir.File("junk.par2"), junk);
    // The measured time includes starting the shell and the program, so the limit below has to
    // leave room for both.
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = Check(dir.File("junk.par2"));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_TRUE(Contains(run.output, "Main packet not found.")) << run.output;
    EXPECT_LT(seconds, 10.0) << "a guard against a quadratic scan, not a performance claim";
}

TEST(HostilePar2, SetsLackingCriticalPacketsAreNeverComplete)
{
    const Par2Input data{"data.bin", TestBytes(10240, 3)};
    const struct {
        const char* name;
        std::function<void(const TempDir&)> make;
    } cases[] = {
        {"every copy of a description damaged",
         [](const TempDir& dir) {
             Par2Options options;
             options.recoveryBlocks = 2;
             const Par2Set set = MakeIntactSet(
                 dir, "set", {{"a.bin", TestBytes(3000, 7)}, {"b.bin", TestBytes(3000, 8)}}, options);
             // Damaging the packet in just one output would leave intact copies in the others. A
             // failed ASSERT returns from this lambda only, so the check further down still runs.
             for (const Par2File& file : set.outputs)
                 ASSERT_TRUE(DamagePacket(dir.File(file.name), Par2Packet::FileDesc, 0));
             // With a data file changed too, a report that all is correct would be plainly false.
             InvertBytes(dir.File(set.files[0].name), 10, 1);
         }},
        {"main lists a file no description names",
         [&](const TempDir& dir) {
             Par2Claims claims;
             claims.describe = false;
             WriteFile(dir.File("set.par2"), Par2IndexWithClaims(data, claims));
             // The data is written whole, so the refusal has to come from the packets and not from
             // a damaged file.
             WriteFile(dir.File("data.bin"), data.data);
         }},
        {"checksums that do not fit the file",
         [&](const TempDir& dir) {
             Par2Claims claims;
             claims.checksums = 11;
             WriteFile(dir.File("set.par2"), Par2IndexWithClaims(data, claims));
             WriteFile(dir.File("data.bin"), data.data);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        const ProgramRun run = Check(dir.File("set.par2"));
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_TRUE(Contains(run.output, "Error verifying PAR2 file: Insufficient Critical Data")) << run.output;
        EXPECT_FALSE(Contains(run.output, "All files are correct")) << run.output;
    }
}

// Headless, such a set is not finished and leaves no marker that would skip it later.
TEST(HostilePar2, NoMarkerForASetLackingCriticalPackets)
{
    TempDir work;
    const std::string monitor = work.File("dl");
    std::filesystem::create_directory(monitor);
    Par2Claims claims;
    claims.describe = false;
    const Par2Input data{"data.bin", TestBytes(10240, 3)};
    WriteFile(monitor + "/set.par2", Par2IndexWithClaims(data, claims));
    WriteFile(monitor + "/data.bin", data.data);
    // Check() can't serve here, as it runs --check on one file and this needs a pass over a
    // directory. The configuration path lies in the temporary directory, outside the monitored
    // one, and the test writes no file there.
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 60 " + QUILLET_BINARY + " --headless --once -m " + monitor +
                                      " 2>&1 </dev/null");
    EXPECT_TRUE(Contains(run.output, "Insufficient Critical Data")) << run.output;
    // The marker would carry the set's base name, so set.par2 would leave set.qlt.
    EXPECT_FALSE(std::filesystem::exists(monitor + "/set.qlt")) << run.output;
    EXPECT_TRUE(std::filesystem::exists(monitor + "/data.bin")) << run.output;
}

} // namespace
} // namespace quillet::test
