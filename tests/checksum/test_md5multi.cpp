// SPDX-License-Identifier: GPL-3.0-or-later
#include "checksum/md5multi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quillet {
namespace {

std::vector<unsigned char> RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

std::string Describe(const std::vector<std::size_t>& lengths)
{
    std::string text;
    for (std::size_t length : lengths)
        text += std::to_string(length) + " ";
    return text;
}

// Batches of buffer lengths: equal lanes, the padding edges (a partial block that leaves room
// for the length or not), odd lengths, lanes that end at very different times, and more buffers
// than the widest kernel has lanes so that lanes are refilled.
const std::vector<std::vector<std::size_t>>& Batches()
{
    static const std::vector<std::vector<std::size_t>> batches = [] {
        std::vector<std::vector<std::size_t>> list = {
            {0},
            {0, 0, 0, 0, 0},
            {55, 56, 57, 63, 64, 65},
            {119, 120, 121, 127, 128, 129, 183, 184},
            {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33},
            {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096},
            {100003, 0, 64, 5, 1000, 55, 56, 70001, 3, 128},
            {1, 200000},
        };
        std::mt19937 rng(5);
        std::vector<std::size_t> many;
        for (int i = 0; i < 53; ++i)
            many.push_back(rng() % 3000);
        list.push_back(many);
        return list;
    }();
    return batches;
}

// Each buffer starts at an odd offset into one shared random buffer, so pointers are misaligned
// and lanes read overlapping memory.
TEST(Md5Many, EveryKernelMatchesTheScalarDigests)
{
    const auto data = RandomBytes(300000, 1);
    for (Md5Kernel kernel : AvailableMd5Kernels()) {
        SCOPED_TRACE(Md5KernelName(kernel));
        for (const auto& lengths : Batches()) {
            SCOPED_TRACE(Describe(lengths));
            std::vector<Md5Input> inputs;
            for (std::size_t i = 0; i < lengths.size(); ++i)
                inputs.push_back({data.data() + (i * 977 + 1) % 1000, lengths[i]});
            std::vector<Md5Digest> digests(inputs.size());
            Md5ManyWith(kernel, inputs, digests.data());
            for (std::size_t i = 0; i < inputs.size(); ++i)
                EXPECT_EQ(Md5Hex(digests[i]), Md5Hex(Md5Of(inputs[i].data, inputs[i].length))) << "buffer " << i;
        }
    }
}

TEST(Md5Many, TheSameBufferInSeveralLanes)
{
    const auto data = RandomBytes(5000, 2);
    const std::vector<Md5Input> inputs(9, Md5Input{data.data(), data.size()});
    const std::string expected = Md5Hex(Md5Of(data.data(), data.size()));
    for (Md5Kernel kernel : AvailableMd5Kernels()) {
        SCOPED_TRACE(Md5KernelName(kernel));
        std::vector<Md5Digest> digests(inputs.size());
        Md5ManyWith(kernel, inputs, digests.data());
        for (const auto& digest : digests)
            EXPECT_EQ(Md5Hex(digest), expected);
    }
}

// Streams fed in pieces: every kernel, counts up to and past its lanes (those hash one by one),
// lengths around the padding edges, and pieces of one, two or many blocks before the rest.
TEST(Md5Lanes, StreamsFedInPiecesMatchTheScalarDigests)
{
    const auto data = RandomBytes(400000, 3);
    for (Md5Kernel kernel : AvailableMd5Kernels()) {
        SCOPED_TRACE(Md5KernelName(kernel));
        for (std::size_t count : {std::size_t{1}, std::size_t{3}, Md5KernelLanes(kernel), std::size_t{16}}) {
            for (std::size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 4099, 20000}) {
                for (std::size_t piece : {64, 128, 4096}) {
                    SCOPED_TRACE(testing::Message() << count << " streams of " << length << " in pieces of " << piece);
                    std::vector<const unsigned char*> streams;
                    for (std::size_t i = 0; i < count; ++i)
                        streams.push_back(data.data() + (i * 24571 + 3) % 300000);
                    Md5Lanes lanes(kernel, count);
                    for (int round = 0; round < 2; ++round) { // Final leaves it ready for more
                        std::vector<const unsigned char*> at = streams;
                        std::size_t left = length;
                        while (left != 0) {
                            const std::size_t now = left > piece ? piece : left;
                            lanes.Update(at.data(), now);
                            for (auto& pointer : at)
                                pointer += now;
                            left -= now;
                        }
                        std::vector<Md5Digest> digests(count);
                        lanes.Final(digests.data());
                        for (std::size_t i = 0; i < count; ++i)
                            ASSERT_EQ(Md5Hex(digests[i]), Md5Hex(Md5Of(streams[i], length))) << "stream " << i;
                    }
                }
            }
        }
    }
}

// The chosen kernel (forced or picked by the number of buffers) gives the same digests, and an
// empty batch writes nothing.
TEST(Md5Many, ForcedAndAutomaticChoice)
{
    const auto data = RandomBytes(70000, 3);
    for (Md5Kernel kernel : AvailableMd5Kernels()) {
        SCOPED_TRACE(Md5KernelName(kernel));
        ForceMd5KernelForTesting(kernel);
        EXPECT_EQ(ActiveMd5Kernel(), kernel);
        for (std::size_t count : {1u, 2u, 5u, 8u, 16u, 17u}) {
            std::vector<Md5Input> inputs;
            for (std::size_t i = 0; i < count; ++i)
                inputs.push_back({data.data() + i, 65536 - 7 * i});
            std::vector<Md5Digest> digests(count);
            Md5Many(inputs, digests.data());
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(Md5Hex(digests[i]), Md5Hex(Md5Of(inputs[i].data, inputs[i].length)))
                    << count << " buffers, buffer " << i;
        }
    }
    ForceMd5KernelForTesting(std::nullopt);
    EXPECT_EQ(ActiveMd5Kernel(), AvailableMd5Kernels().back());

    Md5Digest untouched{};
    untouched.fill(0xAB);
    Md5Many({}, &untouched);
    EXPECT_EQ(untouched[0], 0xAB);
}

// The field kernel setting caps the many-buffer MD5 at its instruction set; names it does not cap
// at, unknown names and kernels this processor lacks give the best.
TEST(Md5Many, KernelSettingCapsTheKernel)
{
    const auto available = AvailableMd5Kernels();
    const Md5Kernel best = available.back();
    const auto have = [&](Md5Kernel kernel) {
        return std::find(available.begin(), available.end(), kernel) != available.end() ? kernel : best;
    };
    const std::pair<const char*, Md5Kernel> cases[] = {
        {"scalar", Md5Kernel::Scalar}, {"ssse3", have(Md5Kernel::Sse2)}, {"avx2", have(Md5Kernel::Avx2)},
        {"avx512", best},              {"gfni", best},                   {"", best},
        {"AVX2", best},
    };
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting);
        EXPECT_EQ(ChooseMd5Kernel(setting), expected);
        EXPECT_EQ(ActiveMd5Kernel(), expected);
    }
    ChooseMd5Kernel("");
}

} // namespace
} // namespace quillet
