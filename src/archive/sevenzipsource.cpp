// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/sevenzipsource.h"

#include "archive/rarcrypto.h"
#include "platform/readfile.h"

#include <algorithm>
#include <cstring>

namespace quillet {

// Gives the 7z code random access to bytes, from memory, from numbered pieces joined end to end,
// or from a plain archive assembled out of segments. The plain archive owns its literals but not
// the source: a range or encrypted segment keeps an offset and is fetched from the source passed
// to each read. Pieces must be measured before they are read, since measuring sets their start
// offsets and the total. Source reads are all or nothing, while a plain read may stop early at a
// segment's end.
bool SevenZipMemorySource::Read(std::uint64_t offset, void* out, std::size_t length)
{
    if (offset > m_bytes.size() || length > m_bytes.size() - offset)
        return false;
    std::memcpy(out, m_bytes.data() + offset, length);
    return true;
}

SevenZipPieces::SevenZipPieces(const std::vector<std::string>& paths, std::vector<std::string>& consumed)
    : m_consumed(consumed)
{
    for (const std::string& path : paths)
        m_pieces.push_back({path, 0, 0, std::make_unique<ReadOnlyFile>()});
}

// Defined here, where ReadOnlyFile is a complete type, because destroying the unique_ptr in each
// piece needs that.
SevenZipPieces::~SevenZipPieces() = default;

// Lays the pieces end to end: sizes 100 and 50 give starts 0 and 100 and a total of 150. Until
// this succeeds the total does not cover the whole archive, so Read refuses ranges past it.
bool SevenZipPieces::Measure(std::string& error)
{
    m_total = 0;
    for (Piece& piece : m_pieces) {
        const std::optional<std::uint64_t> size = RegularFileSize(piece.path);
        if (!size) {
            error = "Cannot open " + piece.path;
            return false;
        }
        piece.start = m_total;
        piece.size = *size;
        m_total += *size;
    }
    return true;
}

bool SevenZipPieces::Read(std::uint64_t offset, void* out, std::size_t length)
{
    // Subtracting instead of adding keeps a huge offset plus length from wrapping round and
    // passing the check.
    if (offset > m_total || length > m_total - offset)
        return false;
    auto* to = static_cast<std::uint8_t*>(out);
    for (Piece& piece : m_pieces) {
        if (length == 0)
            break;
        // Passes over pieces that end before the offset, and empty ones too. After a partial copy
        // the offset equals the next piece's start, so the copy goes on there at 0.
        if (offset >= piece.start + piece.size)
            continue;
        if (!piece.file->IsOpen()) {
            if (!piece.file->Open(piece.path))
                return false;
            // Reached only when the piece is opened; the file then stays open, so a path is listed
            // once per piece.
            m_consumed.push_back(piece.path);
        }
        const std::uint64_t within = offset - piece.start;
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size - within));
        // A piece shorter than it was when measured is as bad as an unreadable one.
        if (!piece.file->ReadAt(within, to, step))
            return false;
        to += step;
        offset += step;
        length -= step;
    }
    return length == 0;
}

SevenZipPlainArchive::~SevenZipPlainArchive()
{
    for (SevenZipSegment& segment : m_segments)
        WipeString(segment.literal);
}

void SevenZipPlainArchive::Add(SevenZipSegment segment)
{
    m_starts.push_back(m_size);
    // Starts are running totals in step with m_segments, which the binary search in Read relies
    // on.
    m_size += segment.literal.empty() ? segment.length : segment.literal.size();
    m_segments.push_back(std::move(segment));
}

void SevenZipPlainArchive::AddLiteral(std::string bytes)
{
    SevenZipSegment segment;
    segment.literal = std::move(bytes);
    segment.length = segment.literal.size();
    Add(std::move(segment));
}

void SevenZipPlainArchive::AddRange(std::uint64_t sourceOffset, std::uint64_t length)
{
    SevenZipSegment segment;
    segment.sourceOffset = sourceOffset;
    segment.length = length;
    Add(std::move(segment));
}

void SevenZipPlainArchive::AddDecrypted(std::uint64_t sourceOffset, std::uint64_t length, const SevenZipKey& key,
                                        const std::array<std::uint8_t, 16>& iv)
{
    SevenZipSegment segment;
    segment.sourceOffset = sourceOffset;
    segment.length = length;
    segment.key = key;
    segment.iv = iv;
    Add(std::move(segment));
}

std::int64_t SevenZipPlainArchive::Read(SevenZipSource& source, std::uint64_t offset, std::uint8_t* out,
                                        std::size_t length) const
{
    if (offset >= m_size || length == 0)
        return 0;
    // The segment holding `offset`; literal segments may be empty, so the last start not past it.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    // The first start is 0 and the offset is below the total, so upper_bound never returns the
    // beginning and the subtraction cannot wrap.
    std::size_t index = static_cast<std::size_t>(after - m_starts.begin()) - 1;
    while (index + 1 < m_segments.size() && m_starts[index + 1] <= offset)
        ++index;
    const SevenZipSegment& segment = m_segments[index];
    const std::uint64_t within = offset - m_starts[index];
    const std::uint64_t segmentLength = segment.literal.empty() ? segment.length : segment.literal.size();
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length, segmentLength - within));
    if (!segment.literal.empty()) {
        std::memcpy(out, segment.literal.data() + within, step);
        return static_cast<std::int64_t>(step);
    }
    if (!segment.key) {
        return source.Read(segment.sourceOffset + within, out, step) ? static_cast<std::int64_t>(step) : -1;
    }
    // Whole cipher blocks around the range, chained from the block before the first.
    const std::uint64_t first = within & ~std::uint64_t{15};
    // For 10 bytes at 20 within the segment, first is 16 and end is 32: one block is decrypted,
    // chained from the ciphertext at 0 to 15, and the copy starts 4 bytes into it. Blocks starting
    // at 0 use the segment's own iv.
    const std::uint64_t end = (within + step + 15) & ~std::uint64_t{15};
    std::array<std::uint8_t, 16> iv = segment.iv;
    if (first > 0 && !source.Read(segment.sourceOffset + first - 16, iv.data(), 16))
        return -1;
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(end - first));
    if (!source.Read(segment.sourceOffset + first, blocks.data(), blocks.size()) ||
        !SevenZipAesDecrypt(*segment.key, iv.data(), blocks.data(), blocks.data(), blocks.size()))
        return -1;
    std::memcpy(out, blocks.data() + (within - first), step);
    // The scratch buffer holds whole decrypted blocks, possibly more than the caller asked for, so
    // it is cleared before its memory is released.
    WipeBytes(blocks.data(), blocks.size());
    return static_cast<std::int64_t>(step);
}

} // namespace quillet
