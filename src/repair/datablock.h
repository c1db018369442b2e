// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

class DiskFile;

// Where one block of data lives: a range of a disk file. A block may be shorter than the set's
// block size (the last block of a file); reads beyond its length give zeros, as the block's
// checksums and the recovery data treat it as zero padded. The disk file is not owned.
class DataBlock {
public:
    void SetLocation(DiskFile* diskfile, std::uint64_t offset)
    {
        m_diskfile = diskfile;
        m_offset = offset;
    }
    void ClearLocation()
    {
        m_diskfile = nullptr;
        m_offset = 0;
    }
    void SetLength(std::uint64_t length) { m_length = length; }

    // Set once the block's data has a place on disk.
    bool IsSet() const { return m_diskfile != nullptr; }
    DiskFile* GetDiskFile() const { return m_diskfile; }
    std::uint64_t Offset() const { return m_offset; }
    std::uint64_t Length() const { return m_length; }

    // Opens the disk file under its name unless it is open already.
    bool Open();

    // Fills buffer with `size` bytes from `position` inside the block; what lies past the block's
    // length reads as zeros. False when the read failed (the disk file sent the detail line).
    bool ReadRange(std::uint64_t position, std::size_t size, void* buffer) const;
    // Writes the part of the range that lies inside the block; `written` receives its length.
    bool WriteRange(std::uint64_t position, std::size_t size, const void* buffer, std::size_t& written);

private:
    DiskFile* m_diskfile = nullptr;
    std::uint64_t m_offset = 0;
    std::uint64_t m_length = 0;
};

} // namespace quillet
