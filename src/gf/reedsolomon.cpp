// SPDX-License-Identifier: GPL-3.0-or-later
#include "gf/reedsolomon.h"

#include "app/progressreporter.h"
#include "app/reports.h"
#include "gf/multiplyadd.h"

#include <bit>
#include <cassert>
#include <new>

namespace quillet {

namespace {

template <typename G>
std::vector<G> SourceBases(std::size_t count)
{
    // The element width picks the PAR version's base sequence at compile time, so only the chosen
    // call has to return a std::vector<G>.
    if constexpr (G::kBits == 16)
        return Par2SourceBases(count);
    else
        return Par1SourceBases(count);
}

// dst ^= factor * src over a row of field elements, with the fast kernels: a row of the matrix is
// laid out like block data.
template <typename G>
void AddScaledRow(G factor, const G* src, G* dst, std::size_t count)
{
    // The casts below read elements as raw bytes, so an element must hold its value and nothing
    // else, with no padding or extra member.
    static_assert(sizeof(G) == sizeof(typename G::ValueType));
    static_assert(std::endian::native == std::endian::little, "rows are read as little-endian elements");
    const auto* in = reinterpret_cast<const std::uint8_t*>(src);
    auto* out = reinterpret_cast<std::uint8_t*>(dst);
    if constexpr (G::kBits == 16)
        GfMultiplyAdd16(factor.Value(), in, out, count * sizeof(G));
    else
        GfMultiplyAdd8(factor.Value(), in, out, count);
}

} // namespace

template <typename G>
ReedSolomon<G>::ReedSolomon(std::string setKey)
    : m_setKey(std::move(setKey))
{
}

template <typename G>
void ReedSolomon<G>::Detail(const std::string& text) const
{
    ReportDetail(m_setKey, text, true);
}

template <typename G>
bool ReedSolomon<G>::MarkSourceBlocks(const std::vector<bool>& present)
{
    m_present.clear();
    m_missing.clear();
    for (std::uint32_t i = 0; i < present.size(); ++i)
        (present[i] ? m_present : m_missing).push_back(i);

    m_bases = SourceBases<G>(present.size());
    // A list shorter than the request means the field ran out of bases. Going on would index
    // m_bases past its end in BuildMatrix.
    if (m_bases.size() < present.size()) {
        Detail("Too many input blocks for Reed Solomon matrix.");
        return false;
    }
    return true;
}

template <typename G>
bool ReedSolomon<G>::AddRecoveryRow(bool present, std::uint32_t exponent)
{
    // Only the low 16 bits of the exponent are kept, so 0x10003 is stored as 3. The two counters
    // must match the flags in m_rows, because they set the matrix size and how many rows
    // BuildMatrix takes from each group.
    m_rows.push_back(Row{present, exponent & 0xFFFF});
    (present ? m_presentRecoveryRows : m_missingRecoveryRows) += 1;
    return true;
}

template <typename G>
G ReedSolomon<G>::Factor(std::uint32_t outIndex, std::uint32_t inIndex) const
{
    assert(outIndex < OutputCount() && inIndex < InputCount());
    // Row-major lookup: with 7 inputs, output 2 and input 3 is cell 2 * 7 + 3 = 17. The
    // coefficients are final only after SolveMatrix has returned true.
    return m_left[static_cast<std::size_t>(outIndex) * InputCount() + inIndex];
}

template <typename G>
void ReedSolomon<G>::MultiplyAdd(std::size_t size, std::uint32_t inIndex, const void* inBuffer,
                                 std::uint32_t outIndex, void* outBuffer) const
{
    const G factor = Factor(outIndex, inIndex);
    // A zero coefficient contributes nothing to an XOR sum, so the output stays as it is.
    if (factor.Value() == 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(inBuffer);
    auto* out = static_cast<std::uint8_t*>(outBuffer);
    if constexpr (G::kBits == 16)
        GfMultiplyAdd16(factor.Value(), in, out, size);
    else
        GfMultiplyAdd8(factor.Value(), in, out, size);
}

template <typename G>
bool ReedSolomon<G>::SolveMatrix()
{
    const std::size_t missing = m_missing.size();
    // Each missing block is one unknown and needs one read recovery row. Surplus read rows are
    // left out: the first ones added are used, and InputCount() leaves no column for the others.
    if (missing > m_presentRecoveryRows) {
        Detail("Not enough recovery blocks.");
        return false;
    }
    if (missing + m_missingRecoveryRows == 0) {
        Detail("No output blocks.");
        return false;
    }

    Detail("Computing Reed Solomon matrix.");
    ReportStatus(m_setKey, "Constructing Matrix");
    // Needed only while solving; the result stays in m_left.
    std::vector<G> right;
    if (!BuildMatrix(right))
        return false;
    // With no source block missing, the left side already holds the plain powers that recompute
    // the recovery blocks, so there is nothing to eliminate.
    if (missing > 0 && !Eliminate(right))
        return false;
    Detail("GaussElim done");
    Detail("Exiting RS::Compute");
    return true;
}

template <typename G>
bool ReedSolomon<G>::BuildMatrix(std::vector<G>& right)
{
    const std::size_t present = m_present.size();
    const std::size_t missing = m_missing.size();
    const std::size_t rows = missing + m_missingRecoveryRows;
    const std::size_t columns = present + missing;
    try {
        // The zero fill matters: the loop below writes the powers and a single 1 per row, and
        // relies on the other cells being zero.
        m_left.assign(rows * columns, G(0));
        if (missing > 0)
            right.assign(rows * rows, G(0));
    } catch (const std::bad_alloc&) {
        Detail("Could not allocate buffer memory.");
        return false;
    }
    G* const left = m_left.data();

    std::vector<const Row*> presentRows;
    std::vector<const Row*> missingRows;
    for (const Row& row : m_rows)
        (row.present ? presentRows : missingRows).push_back(&row);

    // Read rows come first so that row r < missing can serve as the pivot row for missing block r.
    // With 5 present blocks, 2 missing and 1 missing recovery row, the left side is 3 x 7 and the
    // right side 3 x 3.
    for (std::size_t r = 0; r < rows; ++r) {
        ReportProgress(m_setKey, ProgressReporter::Text(static_cast<long long>(r * 1000 / rows)));
        const bool readRow = r < missing;
        const std::uint32_t exponent = readRow ? presentRows[r]->exponent : missingRows[r - missing]->exponent;
        G* leftRow = left + r * columns;
        for (std::size_t c = 0; c < present; ++c)
            leftRow[c] = m_bases[m_present[c]].Pow(exponent);
        // Input present + r is the read recovery block of this row. Addition is XOR, so moving
        // terms across the equation needs no sign change.
        if (readRow)
            leftRow[present + r] = G(1);
        if (missing > 0) {
            G* rightRow = right.data() + r * rows;
            for (std::size_t c = 0; c < missing; ++c)
                rightRow[c] = m_bases[m_missing[c]].Pow(exponent);
            // The recovery block to be computed is itself an unknown, with a column of its own on
            // the right.
            if (!readRow)
                rightRow[r] = G(1);
        }
    }
    Detail("Constructing: done.");
    ReportProgress(m_setKey, "100");
    return true;
}

template <typename G>
bool ReedSolomon<G>::Eliminate(std::vector<G>& right)
{
    const std::size_t missing = m_missing.size();
    const std::size_t rows = missing + m_missingRecoveryRows;
    const std::size_t columns = m_present.size() + missing;
    G* const left = m_left.data();

    // Gauss-Jordan on the right side, mirrored on the left. The bases make every pivot non-zero,
    // so rows are never swapped.
    ReportStatus(m_setKey, "Solving Matrix");
    long long lastProgress = -1;
    // Only the missing-block columns need pivots; those of the missing recovery rows are unit
    // columns from the start. With one missing block and a read exponent of 0, the pivot and all
    // left cells are 1, so the block is the XOR of all inputs.
    for (std::size_t r = 0; r < missing; ++r) {
        G* leftPivotRow = left + r * columns;
        G* rightPivotRow = right.data() + r * rows;
        const G pivot = rightPivotRow[r];
        // The recovery rows read are not independent; files decide that, so it is no
        // programming error.
        if (pivot.Value() == 0) {
            Detail("RS computation error.");
            Detail("The recovery matrix is singular: these recovery blocks cannot rebuild the missing blocks.");
            return false;
        }
        // The pivot must become 1, because the elimination below clears a cell by adding scale
        // times the pivot row.
        if (pivot.Value() != 1) {
            const G inverse = pivot.Inverse();
            for (std::size_t c = 0; c < columns; ++c)
                if (leftPivotRow[c].Value() != 0)
                    leftPivotRow[c] *= inverse;
            rightPivotRow[r] = G(1);
            for (std::size_t c = r + 1; c < rows; ++c)
                if (rightPivotRow[c].Value() != 0)
                    rightPivotRow[c] *= inverse;
        }
        // Rows above the pivot are cleared as well as those below, so no back substitution
        // follows. Missing recovery rows are included, which rewrites them in terms of the inputs
        // read.
        for (std::size_t r2 = 0; r2 < rows; ++r2) {
            if (r2 == r)
                continue;
            // For 2 missing blocks and 3 rows, r = 1 and r2 = 0 give 3 * 1000 / 6 = 500. Unchanged
            // values are not reported again.
            const long long thousandths = static_cast<long long>(
                (static_cast<unsigned long long>(r) * rows + r2) * 1000 / (static_cast<unsigned long long>(missing) * rows));
            if (thousandths != lastProgress) {
                lastProgress = thousandths;
                ReportProgress(m_setKey, ProgressReporter::Text(thousandths));
            }
            G* rightRow = right.data() + r2 * rows;
            // Taken by value, since the second AddScaledRow call overwrites this cell with zero.
            const G scale = rightRow[r];
            if (scale.Value() == 0)
                continue;
            // Columns left of r are zero in the pivot row by now, so whole-row arithmetic
            // changes exactly what the pivot row's non-zero columns touch.
            AddScaledRow(scale, leftPivotRow, left + r2 * columns, columns);
            AddScaledRow(scale, rightPivotRow + r, rightRow + r, rows - r);
        }
    }
    Detail("Solving: done.");
    ReportProgress(m_setKey, "100");
    return true;
}

// The member definitions live in this file, so a further field type needs an instantiation here
// and an extern declaration in the header.
template class ReedSolomon<Galois16>;
template class ReedSolomon<Galois8>;

} // namespace quillet
