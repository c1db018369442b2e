// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/datablock.h"

#include "io/diskfile.h"

#include <cassert>
#include <cstring>

namespace quillet {

namespace {

// How many of `size` bytes from `position` lie inside a block of `length` bytes.
std::size_t InsideLength(std::uint64_t position, std::size_t size, std::uint64_t length)
{
    // Checked before the subtraction, which would otherwise wrap around for a position past the
    // end.
    if (position >= length)
        return 0;
    const std::uint64_t left = length - position;
    // With length 1000, position 900 and size 256, the result is 100. The comparison is done in 64
    // bits, so the cast can't truncate.
    return left < size ? static_cast<std::size_t>(left) : size;
}

} // namespace

bool DataBlock::Open()
{
    assert(m_diskfile != nullptr);
    if (m_diskfile->IsOpen())
        return true;
    return m_diskfile->Open();
}

bool DataBlock::ReadRange(std::uint64_t position, std::size_t size, void* buffer) const
{
    assert(m_diskfile != nullptr);
    auto* bytes = static_cast<unsigned char*>(buffer);
    const std::size_t inside = InsideLength(position, size, m_length);
    // A range wholly past the block's end skips the disk and succeeds with zeros alone.
    if (inside != 0 && !m_diskfile->Read(m_offset + position, bytes, inside))
        return false;
    if (inside != size)
        std::memset(bytes + inside, 0, size - inside);
    return true;
}

bool DataBlock::WriteRange(std::uint64_t position, std::size_t size, const void* buffer, std::size_t& written)
{
    assert(m_diskfile != nullptr);
    // Cleared first, so a failed write reports 0 bytes. A range past the end also gives 0, but
    // returns true.
    written = 0;
    const std::size_t inside = InsideLength(position, size, m_length);
    if (inside != 0 && !m_diskfile->Write(m_offset + position, buffer, inside))
        return false;
    written = inside;
    return true;
}

} // namespace quillet
