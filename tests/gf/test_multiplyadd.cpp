// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracelog.h"
#include "gf/galois.h"
#include "gf/multiplyadd.h"
#include "gf/producttiles.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillet {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed)
{
    // The seed alone decides the content, so a failing case comes back with the same bytes on the
    // next run.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// Edge values of each field plus a few random ones.
std::vector<std::uint16_t> Factors16()
{
    std::vector<std::uint16_t> factors = {0, 1, 2, 3, 0x0080, 0x0100, 0x8000, 0x100B, 0x00FF, 0xFF00, 0xFFFF};
    // Seeded with a constant, so the random factors named in a failure message turn up again.
    std::mt19937 rng(16);
    for (int i = 0; i < 5; ++i)
        factors.push_back(static_cast<std::uint16_t>(rng()));
    return factors;
}

std::vector<std::uint8_t> Factors8()
{
    std::vector<std::uint8_t> factors = {0, 1, 2, 3, 0x10, 0x80, 0x1D, 0xFF};
    std::mt19937 rng(8);
    for (int i = 0; i < 5; ++i)
        factors.push_back(static_cast<std::uint8_t>(rng()));
    return factors;
}

// A buffer pair at given offsets into larger buffers, so misaligned pointers and writes outside
// [0, bytes) both show: the whole output buffer is compared with the reference's.
struct Placement {
    std::size_t inOffset;
    std::size_t outOffset;
};
// Apart from the first pair, the two offsets differ, so input and output are also misaligned
// against each other.
constexpr Placement kPlacements[] = {{0, 0}, {1, 3}, {64, 17}, {6, 2}};
// Spare bytes in the output buffer, which must exceed the largest outOffset. With offset 17 there
// are 17 bytes in front of the range and 63 behind it to catch stray writes.
constexpr std::size_t kGuard = 80;

// Random bytes enough for the largest case at any of a few thousand starting points, made once.
const std::vector<std::uint8_t>& Noise()
{
    // The largest case needs 2^20 + 4 bytes plus the guard and 4096 starting points, 4180 bytes
    // over 2^20, so 8192 extra is enough. A longer test length needs a larger buffer.
    static const std::vector<std::uint8_t> noise = RandomBytes((1u << 20) + 8192, 1);
    return noise;
}

template <class Factor, class Kernel, class Reference>
::testing::AssertionResult SameAsReference(Factor factor, std::size_t bytes, Placement at, Kernel kernel,
                                           Reference reference)
{
    const auto& noise = Noise();
    // Keeps every read below inside the noise: a start is at most 4095, and kGuard also covers the
    // largest inOffset, 64. Too long a case fails with a message instead of reading past the end.
    if (bytes + kGuard + 4096 > noise.size())
        return ::testing::AssertionFailure() << "no noise for " << bytes << " bytes";
    // The starting points shift with length and factor, so content and alignment vary between
    // cases. For 300 bytes and factor 2 the input starts at 9302 % 4096 = 1110 and the output at
    // 5105 % 4096 = 1009.
    const std::uint8_t* in = noise.data() + (bytes * 31 + factor) % 4096;
    const auto outStart = noise.begin() + static_cast<std::ptrdiff_t>((bytes * 17 + 5) % 4096);
    std::vector<std::uint8_t> out(outStart, outStart + static_cast<std::ptrdiff_t>(bytes + kGuard));
    // Both copies start from the same random bytes, not zeros, so a kernel that stores the product
    // instead of adding it is caught.
    auto expected = out;
    kernel(factor, in + at.inOffset, out.data() + at.outOffset, bytes);
    reference(factor, in + at.inOffset, expected.data() + at.outOffset, bytes);
    if (out == expected)
        return ::testing::AssertionSuccess();
    // The unary plus turns an 8-bit factor into an int, which prints as a number and not as a
    // character.
    return ::testing::AssertionFailure() << "factor " << +factor << ", " << bytes << " bytes, in +" << at.inOffset
                                         << ", out +" << at.outOffset;
}

std::vector<std::size_t> LargeLengths16()
{
    // All even, since an element takes two bytes. The lengths lie just beside powers of two such
    // as 128, 256, 65536 and 2^20, so that a tail is left after whole blocks.
    return {4, 64, 126, 130, 254, 258, 65536 + 126, (1u << 20) + 4};
}

std::vector<std::size_t> LargeLengths8()
{
    // Bytes are whole elements here, so odd lengths are allowed and leave odd tails.
    return {4, 63, 65, 127, 129, 65536 + 61, (1u << 20) + 3};
}

class KernelTest : public ::testing::TestWithParam<GfKernel> {
protected:
    // The forced kernel is state of the whole process. It is reset here and not in the test
    // bodies, because a failed ASSERT leaves the body early while TearDown still runs.
    void TearDown() override { ForceGfKernelForTesting(std::nullopt); }
};

TEST_P(KernelTest, Field16MatchesReferenceForShortLengths)
{
    const GfKernel kernel = GetParam();
    // Binds the kernel as an argument, which gives the four-parameter form SameAsReference calls
    // and leaves the process-wide choice alone.
    auto run = [kernel](std::uint16_t f, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
        GfMultiplyAdd16With(kernel, f, in, out, n);
    };
    for (std::uint16_t factor : Factors16())
        for (std::size_t bytes = 0; bytes <= 300; bytes += 2)
            for (Placement at : kPlacements)
                ASSERT_TRUE(SameAsReference(factor, bytes, at, run, MultiplyAddScalar16));
}

TEST_P(KernelTest, Field8MatchesReferenceForShortLengths)
{
    const GfKernel kernel = GetParam();
    auto run = [kernel](std::uint8_t f, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
        GfMultiplyAdd8With(kernel, f, in, out, n);
    };
    // Includes length 0, where the output must stay as it was, and steps by one because each byte
    // is an element.
    for (std::uint8_t factor : Factors8())
        for (std::size_t bytes = 0; bytes <= 300; ++bytes)
            for (Placement at : kPlacements)
                ASSERT_TRUE(SameAsReference(factor, bytes, at, run, MultiplyAddScalar8));
}

// Through the dispatching entry points with the kernel forced.
TEST_P(KernelTest, LargeBuffersMatchReference)
{
    ForceGfKernelForTesting(GetParam());
    // Without this the comparisons could pass while another kernel did the work.
    ASSERT_EQ(ActiveGfKernel(), GetParam());
    for (std::uint16_t factor : {std::uint16_t{1}, std::uint16_t{0x8000}, std::uint16_t{0xFFFF}, std::uint16_t{0x3A7C}})
        for (std::size_t bytes : LargeLengths16())
            for (Placement at : {kPlacements[0], kPlacements[1]})
                ASSERT_TRUE(SameAsReference(factor, bytes, at, GfMultiplyAdd16, MultiplyAddScalar16));
    for (std::uint8_t factor : {std::uint8_t{1}, std::uint8_t{0x80}, std::uint8_t{0xFF}, std::uint8_t{0x5B}})
        for (std::size_t bytes : LargeLengths8())
            for (Placement at : {kPlacements[0], kPlacements[1]})
                ASSERT_TRUE(SameAsReference(factor, bytes, at, GfMultiplyAdd8, MultiplyAddScalar8));
}

// Every recovery output is the sum over all inputs of factor * input; cut across threads, each
// piece must give the bytes one thread gives.
TEST_P(KernelTest, ParallelMultiplyAddOfManyOutputsEqualsOneThread)
{
    ForceGfKernelForTesting(GetParam());
    constexpr std::size_t kInputs = 5;
    constexpr std::size_t kOutputs = 3;
    // Not a multiple of 65536, but a multiple of 4, so the last piece also holds whole 16-bit
    // words.
    constexpr std::size_t kBytes = 3 * 65536 + 1000;
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t i = 0; i < kInputs; ++i)
        inputs.push_back(RandomBytes(kBytes, static_cast<std::uint32_t>(i)));
    std::mt19937 rng(3);
    std::uint16_t factors[kOutputs][kInputs];
    for (auto& row : factors)
        for (auto& f : row)
            f = static_cast<std::uint16_t>(rng());
    // Puts the factors 0 and 1 into the sums for certain, next to the random ones.
    factors[0][0] = 0;
    factors[1][2] = 1;

    std::vector<std::vector<std::uint8_t>> parallel(kOutputs, std::vector<std::uint8_t>(kBytes));
    std::vector<std::vector<std::uint8_t>> single = parallel;
    // Pieces don't overlap and each writes only its own part of the outputs, so no lock is needed.
    // Alignment to 4 keeps a cut from splitting a 16-bit word.
    ParallelRanges(kBytes, 4, [&](std::size_t begin, std::size_t end) {
        for (std::size_t o = 0; o < kOutputs; ++o)
            for (std::size_t i = 0; i < kInputs; ++i)
                GfMultiplyAdd16(factors[o][i], inputs[i].data() + begin, parallel[o].data() + begin, end - begin);
    });
    // The reference takes the scalar routine over the full length, so a difference may come from
    // the kernel or from the cutting.
    for (std::size_t o = 0; o < kOutputs; ++o)
        for (std::size_t i = 0; i < kInputs; ++i)
            MultiplyAddScalar16(factors[o][i], inputs[i].data(), single[o].data(), kBytes);
    // Compared inside EXPECT_TRUE so that a failure names the output instead of printing nearly
    // 200000 bytes.
    for (std::size_t o = 0; o < kOutputs; ++o)
        EXPECT_TRUE(parallel[o] == single[o]) << "output " << o;
}

INSTANTIATE_TEST_SUITE_P(Available, KernelTest, ::testing::ValuesIn(AvailableGfKernels()),
                         [](const ::testing::TestParamInfo<GfKernel>& info) {
                             // GoogleTest uses this as part of the test name, so it must be unique
                             // for each kernel and hold only letters, digits and underscores.
                             return std::string(GfKernelName(info.param));
                         });

TEST(GfKernelChoice, PortableFirstAndForcingSwitchesTheActiveKernel)
{
    const auto kernels = AvailableGfKernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.front(), GfKernel::Portable);
    // Expects the last kernel in the list when nothing is forced. This holds only if tests that
    // ran earlier in the process have undone their own choice.
    EXPECT_EQ(ActiveGfKernel(), kernels.back());
    ForceGfKernelForTesting(GfKernel::Portable);
    EXPECT_EQ(ActiveGfKernel(), GfKernel::Portable);
    ForceGfKernelForTesting(std::nullopt);
    EXPECT_EQ(ActiveGfKernel(), kernels.back());
}

// The setting's names; one this processor cannot run, or does not know, gives the best kernel and
// says so in the trace.
TEST(GfKernelChoice, SettingNamesTheKernelOrFallsBackToTheBestWithATraceLine)
{
    test::TempDir dir;
    const std::string trace = dir.File("Quillet.log");
    TheTraceLog().Open(trace);
    const auto available = AvailableGfKernels();
    const GfKernel best = available.back();
    struct Case {
        const char* name;
        std::optional<GfKernel> kernel; // nullopt: not a kernel's name
    };
    const Case cases[] = {
        {"scalar", GfKernel::Portable}, {"ssse3", GfKernel::Ssse3}, {"avx2", GfKernel::Avx2},
        {"avx512", GfKernel::Avx512},   {"gfni", GfKernel::Gfni},   {"", std::nullopt},
        {"AVX2", std::nullopt},         {"portable", std::nullopt}, {"sse9", std::nullopt},
    };
    for (const Case& c : cases) {
        // The first operand guards the dereference: names that belong to no kernel count as not
        // runnable.
        const bool runs = c.kernel && std::find(available.begin(), available.end(), *c.kernel) != available.end();
        // Measured before the call, so that growth of the file shows a line was written. The line
        // has to reach the file by the time ChooseGfKernel returns.
        const std::size_t traced = test::ReadFile(trace).size();
        EXPECT_EQ(ChooseGfKernel(c.name), runs ? *c.kernel : best) << c.name;
        EXPECT_EQ(ActiveGfKernel(), runs ? *c.kernel : best) << c.name;
        // An empty name asks for the best kernel and is no fallback, so it must leave no line.
        // "AVX2" is one, as names are matched with their case.
        const bool fellBack = !runs && *c.name != '\0';
        EXPECT_EQ(test::ReadFile(trace).size() > traced, fellBack) << c.name;
    }
    // Takes back the last choice for the tests that follow, and the log is closed while its
    // directory still exists.
    ChooseGfKernel("");
    TheTraceLog().Close();
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

Ranges CollectRanges(std::size_t bytes, std::size_t align)
{
    // Pieces may run at the same time, so appending needs the lock, and they may finish in any
    // order, hence the sort. Reading without the lock afterwards relies on ParallelRanges
    // returning only when every piece is done.
    std::mutex mutex;
    Ranges ranges;
    ParallelRanges(bytes, align, [&](std::size_t begin, std::size_t end) {
        std::lock_guard lock(mutex);
        ranges.emplace_back(begin, end);
    });
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// Pieces are non-empty, start on an aligned offset, end on one or at the end, and follow each other
// from 0 to bytes without gap or overlap.
void ExpectExactAlignedCover(const Ranges& ranges, std::size_t bytes, std::size_t align)
{
    // An empty range must produce no call at all, not one call with an empty piece.
    if (bytes == 0) {
        EXPECT_TRUE(ranges.empty());
        return;
    }
    // Where the next piece has to start. A higher begin would be a gap, a lower one an overlap,
    // and the check after the loop finds a missing end. A failed ASSERT leaves only this helper;
    // the calling test goes on.
    std::size_t next = 0;
    for (const auto& [begin, end] : ranges) {
        ASSERT_EQ(begin, next) << bytes << " bytes by " << align;
        ASSERT_LT(begin, end);
        EXPECT_EQ(begin % align, 0u);
        EXPECT_TRUE(end == bytes || end % align == 0) << end;
        next = end;
    }
    EXPECT_EQ(next, bytes);
}

TEST(ParallelRanges, CoversTheRangeOnceWithAlignedBounds)
{
    // Lengths from empty to 10 MiB, some no multiple of their alignment. 5000000 by 1048576 allows
    // cuts only at four inner offsets, so at most five pieces.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 4},       {1, 1},       {100, 4},        {65534, 2},     {131072, 4},
        {262147, 4},  {1048582, 4}, {3145729, 4096}, {10485760, 1},  {5000000, 1048576},
    };
    for (const auto& [bytes, align] : cases)
        ExpectExactAlignedCover(CollectRanges(bytes, align), bytes, align);
}

// A call from inside a piece, and calls from several threads at once, each still get their whole
// range exactly once.
TEST(ParallelRanges, NestedAndConcurrentCallsCoverTheirRanges)
{
    constexpr std::size_t kBytes = 1 << 20;
    // Atomic because pieces add to it from several threads. It compares the total length only, not
    // the positions; a nested call that waited forever for a busy pool would show as a hang.
    std::atomic<std::size_t> nestedBytes{0};
    ParallelRanges(kBytes, 4, [&](std::size_t begin, std::size_t end) {
        ParallelRanges(end - begin, 4, [&](std::size_t b, std::size_t e) { nestedBytes += e - b; });
    });
    EXPECT_EQ(nestedBytes.load(), kBytes);

    constexpr std::size_t kCallers = 4;
    constexpr std::size_t kRounds = 10;
    // Sized before the threads start: each caller writes only its own row and nothing is
    // reallocated, so the rows need no lock.
    std::vector<std::vector<Ranges>> results(kCallers, std::vector<Ranges>(kRounds));
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < kCallers; ++t)
        callers.emplace_back([&results, t] {
            // Each caller uses its own length, kBytes + 2t, so ranges mixed up between callers
            // would end in the wrong place.
            for (auto& ranges : results[t])
                ranges = CollectRanges(kBytes + t * 2, 2);
        });
    for (auto& caller : callers)
        caller.join();
    for (std::size_t t = 0; t < kCallers; ++t)
        for (const auto& ranges : results[t])
            ExpectExactAlignedCover(ranges, kBytes + t * 2, 2);
}

TEST(ParallelRanges, ExceptionFromAPieceReachesTheCallerAndThePoolStaysUsable)
{
    constexpr std::size_t kBytes = 1 << 20;
    EXPECT_THROW(ParallelRanges(kBytes, 4,
                                [](std::size_t, std::size_t end) {
                                    // Only the last piece ends at kBytes, so exactly one piece
                                    // throws while the others finish normally.
                                    if (end == kBytes)
                                        throw std::runtime_error("piece failed");
                                }),
                 std::runtime_error);
    // A full cover after the failure shows that no worker was lost and no leftover piece or
    // exception reaches the next call.
    ExpectExactAlignedCover(CollectRanges(kBytes, 4), kBytes, 4);
}

// Every (output, input) pair gets the whole range exactly once in aligned tiles, and within a tile
// one output takes every input before the next output.
TEST(ForEachProductTile, EveryPairCoversTheRangeOnceAndAnOutputTakesAllInputsInTurn)
{
    struct Case {
        std::size_t outputs, inputs, bytes, align;
    };
    // With no outputs, no inputs or no bytes there is nothing to do. 70000 by 65536 has a single
    // possible cut, so its tiles are uneven.
    for (const Case c : {Case{0, 3, 4096, 4}, Case{3, 0, 4096, 4}, Case{1, 1, 0, 4}, Case{1, 1, 100, 4},
                         Case{20, 8, 1048576, 256}, Case{3, 5, 1000003, 256}, Case{2, 2, 70000, 65536}}) {
        SCOPED_TRACE(std::to_string(c.outputs) + " x " + std::to_string(c.inputs) + ", " + std::to_string(c.bytes));
        std::mutex mutex;
        std::vector<std::vector<Ranges>> ranges(c.outputs, std::vector<Ranges>(c.inputs));
        // Tiles of different threads may interleave, so calls are grouped by where the tile
        // begins; within a group they stay in the order they came.
        std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> orderByTile;
        ForEachProductTile(c.outputs, c.inputs, c.bytes, c.align,
                           [&](std::size_t output, std::size_t input, std::size_t begin, std::size_t end) {
                               std::lock_guard lock(mutex);
                               ranges[output][input].emplace_back(begin, end);
                               orderByTile[begin].emplace_back(output, input);
                           });
        for (auto& byOutput : ranges)
            for (auto& pair : byOutput) {
                std::sort(pair.begin(), pair.end());
                ExpectExactAlignedCover(pair, c.bytes, c.align);
            }
        for (const auto& [begin, order] : orderByTile) {
            ASSERT_EQ(order.size(), c.outputs * c.inputs) << begin;
            // Call k of a tile must be for output k / inputs and input k % inputs: with 3 outputs
            // and 5 inputs, call 7 is output 1, input 2.
            for (std::size_t k = 0; k < order.size(); ++k)
                EXPECT_EQ(order[k], std::make_pair(k / c.inputs, k % c.inputs)) << begin;
        }
    }
}

} // namespace
} // namespace quillet
