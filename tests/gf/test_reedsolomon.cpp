// SPDX-License-Identifier: GPL-3.0-or-later
#include "gf/reedsolomon.h"

#include "app/messages.h"
#include "app/reports.h"
#include "support/par2writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quillet {
namespace {

// Blocks of field elements as bytes, little-endian for GF(2^16).
using Block = std::vector<std::uint8_t>;

// The index counts elements, not bytes: 16-bit element 3 lies in bytes 6 and 7, low byte first, so
// bytes 0x34 0x12 read as 0x1234. The block must reach past the element asked for, as nothing here
// checks its length.
template <typename G>
G ElementAt(const Block& block, std::size_t i)
{
    if constexpr (G::kBits == 16)
        return G(static_cast<std::uint16_t>(block[2 * i] | block[2 * i + 1] << 8));
    else
        return G(block[i]);
}

// Addition in GF(2^n) is XOR, so the value goes into the block byte by byte without carries, in
// the same byte order ElementAt reads. Adding one value twice restores the old element.
template <typename G>
void AddElementAt(Block& block, std::size_t i, G value)
{
    if constexpr (G::kBits == 16) {
        block[2 * i] ^= static_cast<std::uint8_t>(value.Value());
        block[2 * i + 1] ^= static_cast<std::uint8_t>(value.Value() >> 8);
    } else {
        block[i] ^= value.Value();
    }
}

// The two branches return vectors of different field types, so the one not taken has to be
// discarded at compile time; a plain if would not compile for either field.
template <typename G>
std::vector<G> Bases(std::size_t count)
{
    if constexpr (G::kBits == 16)
        return Par2SourceBases(count);
    else
        return Par1SourceBases(count);
}

// The recovery block of one exponent straight from its definition, element by element.
template <typename G>
Block RecoveryBlock(const std::vector<Block>& sources, std::uint32_t exponent)
{
    // Zero is the neutral start for the XOR sums. The length comes from the first source, so the
    // list must not be empty and all sources must be equally long.
    Block result(sources.front().size(), 0);
    const std::vector<G> bases = Bases<G>(sources.size());
    // 256 bytes make 128 elements of GF(2^16), 253 bytes make 253 of GF(2^8). An odd length in the
    // 16-bit field would leave its last byte at zero.
    const std::size_t elements = result.size() / sizeof(typename G::ValueType);
    for (std::size_t s = 0; s < sources.size(); ++s) {
        // Exponent 0 turns each nonzero base into 1, so that recovery block is the plain XOR of
        // all sources; higher exponents weight each source differently.
        const G factor = bases[s].Pow(exponent);
        for (std::size_t i = 0; i < elements; ++i)
            AddElementAt(result, i, factor * ElementAt<G>(sources[s], i));
    }
    return result;
}

// One set to solve. The solver is told of missing blocks through a list of flags, which carries no
// order, so `missing` has to be ascending for output m to be block missing[m]. Each case reads as
// many recovery blocks as it has blocks missing.
struct SolveCase {
    const char* label;
    std::size_t sources;
    std::vector<std::uint32_t> missing;        // source blocks to rebuild
    std::vector<std::uint32_t> exponents;      // recovery blocks read, ascending
    std::vector<std::uint32_t> wantedRecovery; // recovery blocks to compute as well
};

const SolveCase kSolveCases[] = {
    {"one missing, first recovery block", 5, {2}, {0}, {}},
    {"first and last missing", 6, {0, 5}, {0, 1}, {}},
    {"all missing", 3, {0, 1, 2}, {0, 1, 2}, {}},
    {"high exponents", 8, {1, 4, 6}, {7, 100, 255}, {}},
    {"gaps in exponents", 10, {3, 9}, {2, 5}, {}},
    {"missing recovery rows only", 4, {}, {}, {0, 3}},
    {"missing blocks and a recovery row", 7, {0, 6}, {1, 4}, {0}},
    {"wide set", 200, {0, 13, 77, 199}, {3, 4, 5, 6}, {}},
};

// Solves the case and multiplies real data through the result, then compares with the original
// blocks, so that the matrix is judged by what it rebuilds and not by its coefficients. For
// Galois16 the block length must be even.
template <typename G>
void CheckSolves(const SolveCase& c, std::size_t blockBytes)
{
    std::vector<Block> sources;
    for (std::size_t s = 0; s < c.sources; ++s) {
        const std::string bytes = test::TestBytes(blockBytes, static_cast<std::uint32_t>(s + 1));
        sources.emplace_back(bytes.begin(), bytes.end());
    }

    std::vector<bool> present(c.sources, true);
    for (const std::uint32_t m : c.missing)
        present[m] = false;
    ReedSolomon<G> solver("set");
    ASSERT_TRUE(solver.MarkSourceBlocks(present));
    // True marks a recovery block that can be read and becomes an input; false, below, marks one
    // that is to be computed and becomes an output.
    for (const std::uint32_t e : c.exponents)
        ASSERT_TRUE(solver.AddRecoveryRow(true, e));
    for (const std::uint32_t e : c.wantedRecovery)
        ASSERT_TRUE(solver.AddRecoveryRow(false, e));
    ASSERT_TRUE(solver.SolveMatrix());

    // Inputs: present source blocks, then the recovery blocks read.
    std::vector<Block> inputs;
    // Input numbers follow this order. With 7 sources, 0 and 6 missing and exponents 1 and 4 read,
    // sources 1 to 5 are inputs 0 to 4 and the recovery blocks are inputs 5 and 6.
    for (std::size_t s = 0; s < c.sources; ++s)
        if (present[s])
            inputs.push_back(sources[s]);
    for (const std::uint32_t e : c.exponents)
        inputs.push_back(RecoveryBlock<G>(sources, e));
    ASSERT_EQ(solver.InputCount(), inputs.size());
    ASSERT_EQ(solver.OutputCount(), c.missing.size() + c.wantedRecovery.size());

    // MultiplyAdd adds to what the output already holds, so the outputs must start at zero.
    std::vector<Block> outputs(solver.OutputCount(), Block(blockBytes, 0));
    for (std::uint32_t in = 0; in < inputs.size(); ++in)
        for (std::uint32_t out = 0; out < outputs.size(); ++out)
            solver.MultiplyAdd(blockBytes, in, inputs[in].data(), out, outputs[out].data());

    for (std::size_t m = 0; m < c.missing.size(); ++m)
        EXPECT_EQ(outputs[m], sources[c.missing[m]]) << "missing block " << c.missing[m];
    // Rebuilt blocks come first among the outputs, so the computed recovery blocks start at index
    // missing.size().
    for (std::size_t r = 0; r < c.wantedRecovery.size(); ++r)
        EXPECT_EQ(outputs[c.missing.size() + r], RecoveryBlock<G>(sources, c.wantedRecovery[r]))
            << "recovery exponent " << c.wantedRecovery[r];
}

// The solver's reports go to whatever queue SetMainWindow was given. That is a member of the
// fixture here, so TearDown has to unset it before the queue is destroyed.
class ReedSolomonTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override { SetMainWindow(nullptr); }

    // Empties the queue: messages with another id are taken and dropped too, so a later call sees
    // just what was sent after this one.
    std::vector<std::string> Texts(MessageId id)
    {
        std::vector<std::string> texts;
        while (auto message = m_queue.TryTake()) {
            if (message->id != id)
                continue;
            if (const auto* report = std::get_if<KeyTextReport>(&message->payload))
                texts.push_back(report->text);
        }
        return texts;
    }

    MessageQueue m_queue;
};

TEST_F(ReedSolomonTest, RebuildsMissingBlocksInBothFields)
{
    for (const SolveCase& c : kSolveCases) {
        // Names the case in failures raised inside CheckSolves. A failed ASSERT there returns from
        // that function alone, and the loop goes on with the next case.
        SCOPED_TRACE(c.label);
        CheckSolves<Galois16>(c, 256);
        // GF(2^8) has 255 bases; its odd block lengths are the PAR 1.0 tails.
        if (c.sources <= kPar1MaxSourceBlocks)
            CheckSolves<Galois8>(c, 253);
    }
}

TEST_F(ReedSolomonTest, SolvingReportsItsSteps)
{
    ReedSolomon<Galois16> solver("set");
    ASSERT_TRUE(solver.MarkSourceBlocks({true, false, true, false}));
    solver.AddRecoveryRow(true, 0);
    solver.AddRecoveryRow(true, 1);
    ASSERT_TRUE(solver.SolveMatrix());
    std::vector<std::string> details, statuses, progress;
    while (auto message = m_queue.TryTake()) {
        const auto* report = std::get_if<KeyTextReport>(&message->payload);
        // Applies to each message whatever its id, so a report of another kind fails the test even
        // though its text would not be collected below.
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->key, "set");
        if (message->id == MessageId::ParAddDetails)
            details.push_back(report->text);
        else if (message->id == MessageId::ParStatus)
            statuses.push_back(report->text);
        else if (message->id == MessageId::ParProgress)
            progress.push_back(report->text);
    }
    EXPECT_EQ(details, (std::vector<std::string>{"Computing Reed Solomon matrix.", "Constructing: done.",
                                                 "Solving: done.", "GaussElim done", "Exiting RS::Compute"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Constructing Matrix", "Solving Matrix"}));
    // Two rows built, then pivots 0 and 1 each eliminate the other row.
    EXPECT_EQ(progress, (std::vector<std::string>{"0.0", "50.0", "100", "25.0", "50.0", "100"}));
}

// Each block has its own solver, and Texts empties the queue at its end, so the lines of one
// failure do not leak into the next check.
TEST_F(ReedSolomonTest, UnsolvableSetsFailWithTheirLine)
{
    {
        ReedSolomon<Galois16> solver("set");
        ASSERT_TRUE(solver.MarkSourceBlocks({false, false, true}));
        solver.AddRecoveryRow(true, 0);
        // Two blocks are missing and one recovery block is there: one equation for two unknowns.
        EXPECT_FALSE(solver.SolveMatrix());
        EXPECT_EQ(Texts(MessageId::ParAddDetails), std::vector<std::string>{"Not enough recovery blocks."});
    }
    {
        ReedSolomon<Galois16> solver("set");
        // Nothing is missing and the one recovery block is present, so no output is left to
        // compute, which counts as a failure.
        ASSERT_TRUE(solver.MarkSourceBlocks({true, true}));
        solver.AddRecoveryRow(true, 0);
        EXPECT_FALSE(solver.SolveMatrix());
        EXPECT_EQ(Texts(MessageId::ParAddDetails), std::vector<std::string>{"No output blocks."});
    }
    {
        // The same recovery row twice: two equations for two unknowns, but only one of them says
        // anything.
        ReedSolomon<Galois16> solver("set");
        ASSERT_TRUE(solver.MarkSourceBlocks({false, false, true}));
        solver.AddRecoveryRow(true, 0);
        solver.AddRecoveryRow(true, 0);
        EXPECT_FALSE(solver.SolveMatrix());
        const std::vector<std::string> details = Texts(MessageId::ParAddDetails);
        // Keeps end() - 2 below inside the vector. The lines before the last two tell of the steps
        // up to the failure and are not compared.
        ASSERT_GE(details.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(details.end() - 2, details.end()),
                  (std::vector<std::string>{"RS computation error.", "The recovery matrix is singular: these recovery "
                                                                     "blocks cannot rebuild the missing blocks."}));
    }
}

// Tries both sides of each field's limit: the full count is accepted, one block more is refused.
// Two lines in the queue at the end show that the accepted calls reported nothing.
TEST_F(ReedSolomonTest, FieldsRunOutOfBases)
{
    const std::string line = "Too many input blocks for Reed Solomon matrix.";
    ReedSolomon<Galois16> wide("set");
    EXPECT_TRUE(wide.MarkSourceBlocks(std::vector<bool>(kPar2MaxSourceBlocks, true)));
    EXPECT_FALSE(wide.MarkSourceBlocks(std::vector<bool>(kPar2MaxSourceBlocks + 1, true)));
    ReedSolomon<Galois8> narrow("set");
    EXPECT_TRUE(narrow.MarkSourceBlocks(std::vector<bool>(kPar1MaxSourceBlocks, true)));
    EXPECT_FALSE(narrow.MarkSourceBlocks(std::vector<bool>(kPar1MaxSourceBlocks + 1, true)));
    EXPECT_EQ(Texts(MessageId::ParAddDetails), (std::vector<std::string>{line, line}));
}

} // namespace
} // namespace quillet
