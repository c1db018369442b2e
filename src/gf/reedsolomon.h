// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Reed-Solomon code of the PAR formats: every recovery block is the sum over all source blocks
// of base(block)^exponent times the block. From the blocks that are present and the recovery blocks
// that are read, SolveMatrix() finds the coefficients that give back each missing block;
// MultiplyAdd() then applies them to block data, one (input, output) pair at a time.

#include "gf/galois.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet {

template <typename G>
class ReedSolomon {
public:
    // Reports (details, status, progress) go to the set with this key.
    explicit ReedSolomon(std::string setKey);

    // One flag per source block, in block order. Fails with a detail line when the field has no
    // base left for a block.
    bool MarkSourceBlocks(const std::vector<bool>& present);
    // Appends an output row for the recovery block with this exponent; `present` when it will be
    // read. Present rows are added in ascending exponent order.
    bool AddRecoveryRow(bool present, std::uint32_t exponent);
    // Builds and solves the matrix; false (with a detail line) when it cannot be solved.
    bool SolveMatrix();

    // outBuffer ^= left[outIndex][inIndex] * inBuffer over `size` bytes. Inputs are the present
    // source blocks followed by the read recovery blocks, in that order; outputs are the missing
    // source blocks followed by the missing recovery rows.
    void MultiplyAdd(std::size_t size, std::uint32_t inIndex, const void* inBuffer, std::uint32_t outIndex,
                     void* outBuffer) const;
    // The coefficient MultiplyAdd applies.
    G Factor(std::uint32_t outIndex, std::uint32_t inIndex) const;

    std::size_t InputCount() const { return m_present.size() + m_missing.size(); }
    std::size_t OutputCount() const { return m_missing.size() + m_missingRecoveryRows; }

private:
    struct Row {
        bool present = false;
        std::uint32_t exponent = 0;
    };

    void Detail(const std::string& text) const;
    // The steps of SolveMatrix(). The left side multiplies what is read (present blocks, then read
    // recovery blocks); the right side, `right`, what is wanted (missing blocks, then missing
    // recovery rows). Elimination then leaves the coefficients on the left.
    bool BuildMatrix(std::vector<G>& right);
    bool Eliminate(std::vector<G>& right);

    std::string m_setKey;
    std::vector<std::uint32_t> m_present; // present source blocks, ascending
    std::vector<std::uint32_t> m_missing; // missing source blocks, ascending
    std::vector<G> m_bases;               // one per source block
    std::vector<Row> m_rows;              // in the order added
    std::size_t m_presentRecoveryRows = 0;
    std::size_t m_missingRecoveryRows = 0;
    std::vector<G> m_left; // OutputCount() x InputCount(), row-major
};

extern template class ReedSolomon<Galois16>;
extern template class ReedSolomon<Galois8>;

} // namespace quillet
