// SPDX-License-Identifier: GPL-3.0-or-later
// The window, the output and the file boundaries every method shares.

#include "archive/rarunpack.h"

#include "archive/rarppmd.h"

#include <algorithm>
#include <cstring>

namespace quillet::rarunpack {

namespace {

constexpr std::size_t kMinWindow = 64 * 1024;
// Far beyond any real file, and far from wrapping the stream's 64-bit positions.
constexpr std::uint64_t kMaxFileSize = std::uint64_t(1) << 56;
// Room kept free in the window ahead of what is not yet handed on: the longest match.
constexpr std::size_t kMargin = 0x1000;
// Unpacked bytes decoded per Read at most, so output flows while a large file decodes.
constexpr std::uint64_t kStep = 1 << 20;
// What the data of a solid file may hold past its size before its end mark.
constexpr std::uint64_t kTrailLimit = 0x10000;

} // namespace

bool VersionSupported(unsigned version)
{
    return version == 20 || version == 26 || version == 29 || version == 36;
}

Unpacker::Unpacker() = default;
Unpacker::~Unpacker() = default;

bool Unpacker::Fail(const char* why)
{
    if (m_error.empty())
        m_error = why;
    return false;
}

bool Unpacker::StartFile(unsigned version, bool solid, std::size_t window, std::uint64_t size, PackedSource source)
{
    if (!m_error.empty())
        return false;
    Method method = Method::None;
    if (version == 29 || version == 36)
        method = Method::Lz29;
    else if (version == 20 || version == 26)
        method = Method::Rar20;
    if (method == Method::None)
        return Fail("This RAR compression method is not supported");
    if (size > kMaxFileSize)
        return Fail("The archive declares a file size that is not valid");
    if (window < kMinWindow || window > kMaxWindow || (window & (window - 1)) != 0)
        return Fail("The archive declares a dictionary size that is not valid");
    if (solid && (!m_started || method != m_method))
        return Fail("A solid file has no file before it to continue");
    if (solid && !m_fileDone && m_method == Method::Lz29 && m_error.empty()) {
        // The previous file's data goes on to its end mark, which keeps a solid stream's state
        // in step with the archiver's.
        // Without one, whatever was read past the size is taken back, as far as it can be.
        const std::uint64_t pos = m_pos;
        std::uint32_t oldDist[4];
        std::copy(std::begin(m_oldDist), std::end(m_oldDist), oldDist);
        const std::uint32_t lastDist = m_lastDist, lastLength = m_lastLength, prevLowDist = m_prevLowDist;
        const unsigned lowDistRep = m_lowDistRep;
        const FilterSet filters = m_filters;
        Lz29Decode(m_pos + kTrailLimit);
        if (!m_fileDone) {
            m_error.clear();
            m_pos = pos;
            std::copy(std::begin(oldDist), std::end(oldDist), m_oldDist);
            m_lastDist = lastDist;
            m_lastLength = lastLength;
            m_prevLowDist = prevLowDist;
            m_lowDistRep = lowDistRep;
            m_filters = filters;
        }
    }
    if (m_window.size() < window) {
        std::vector<std::uint8_t> grown(window, 0);
        if (solid) {
            // The bytes a match may reach keep their distance from the current position.
            const std::size_t old = m_window.size();
            for (std::size_t i = 0; i < old; ++i) {
                const std::uint64_t at = m_pos - old + i;
                grown[at & (window - 1)] = m_window[at & m_mask];
            }
        }
        m_window.swap(grown);
        m_mask = window - 1;
    }
    if (!solid) {
        m_oldDist[0] = m_oldDist[1] = m_oldDist[2] = m_oldDist[3] = 0;
        m_oldDistPtr = 0;
        m_lastDist = m_lastLength = 0;
        if (method == Method::Lz29)
            ResetLz29();
        else
            ResetRar20();
    }
    m_blockNeeded = !m_tablesRead;
    m_method = method;
    m_started = true;
    m_in.Start(std::move(source));
    m_written = m_pos;
    m_fileStart = m_pos;
    m_fileEnd = m_pos + size;
    m_fileDone = false;
    m_out.clear();
    m_outAt = 0;
    return true;
}

void Unpacker::Copy(std::uint32_t length, std::uint32_t distance)
{
    const std::size_t size = m_window.size();
    std::size_t dst = m_pos & m_mask;
    std::size_t src = (m_pos - distance) & m_mask;
    m_pos += length;
    // A source at least `length` behind, or ahead of the destination (bytes a window old, or a
    // distance beyond the window), is read before it is written: one move does it. A source just
    // behind repeats what the copy itself writes, byte by byte.
    if (src + length <= size && dst + length <= size && (src >= dst || dst - src >= length)) {
        std::memmove(&m_window[dst], &m_window[src], length);
        return;
    }
    std::uint8_t* w = m_window.data();
    while (length--) {
        w[dst] = w[src];
        dst = (dst + 1) & m_mask;
        src = (src + 1) & m_mask;
    }
}

bool Unpacker::Decode(std::uint64_t limit)
{
    switch (m_method) {
    case Method::Lz29:
        return Lz29Decode(limit);
    case Method::Rar20:
        return Rar20Decode(limit);
    default:
        return Fail("This RAR compression method is not supported");
    }
}

void Unpacker::Emit(std::uint64_t from, std::uint64_t to)
{
    to = std::min(to, m_fileEnd);
    while (from < to) {
        const std::size_t at = from & m_mask;
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, m_window.size() - at));
        m_out.insert(m_out.end(), m_window.begin() + at, m_window.begin() + at + part);
        from += part;
    }
}

bool Unpacker::Flush()
{
    std::deque<PendingFilter>& pending = m_filters.Pending();
    while (!pending.empty()) {
        const PendingFilter filter = pending.front();
        if (filter.start < m_written)
            return Fail("The compressed data is damaged (a filter out of place)");
        if (filter.start >= m_pos)
            break;
        Emit(m_written, filter.start);
        m_written = filter.start;
        if (filter.start + filter.length > m_pos)
            return true; // the block is not whole yet
        m_block.resize(filter.length);
        for (std::uint32_t i = 0; i < filter.length; ++i)
            m_block[i] = m_window[(filter.start + i) & m_mask];
        const std::uint64_t fileOffset = filter.start - m_fileStart;
        const std::uint8_t* result = FilterSet::Run(filter, m_block.data(), m_spare, fileOffset);
        pending.pop_front();
        // Filters for the same block apply one after the other.
        while (!pending.empty() && pending.front().start == filter.start && pending.front().length == filter.length) {
            if (result != m_block.data())
                std::memcpy(m_block.data(), result, filter.length);
            result = FilterSet::Run(pending.front(), m_block.data(), m_spare, fileOffset);
            pending.pop_front();
        }
        const std::uint64_t end = std::min<std::uint64_t>(filter.start + filter.length, m_fileEnd);
        if (end > filter.start)
            m_out.insert(m_out.end(), result, result + (end - filter.start));
        m_written = filter.start + filter.length;
    }
    Emit(m_written, m_pos);
    m_written = m_pos;
    return true;
}

bool Unpacker::Read(const std::uint8_t*& data, std::size_t& length)
{
    if (!m_error.empty())
        return false;
    if (m_outAt >= m_out.size()) {
        m_out.clear();
        m_outAt = 0;
        const std::uint64_t room = m_window.size() - kMargin;
        while (m_out.empty() && m_written < m_fileEnd) {
            if (m_fileDone || m_pos - m_written >= room)
                return Fail(m_fileDone ? "The compressed data ends before the file does"
                                       : "The compressed data is damaged (a filter block too large)");
            const std::uint64_t limit = std::min({m_fileEnd, m_written + room, m_pos + kStep});
            if (!Decode(limit) || !Flush())
                return false;
        }
    }
    data = m_out.data() + m_outAt;
    length = m_out.size() - m_outAt;
    m_outAt = m_out.size();
    return true;
}

} // namespace quillet::rarunpack
