#include "repair/filechecksummer.h"

#include "repair/crc32.h"
#include "repair/diskfile.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace quillet {

namespace {

// Small blocks would otherwise mean one small read per block; the buffer always has room to read
// at least this much ahead of the window.
constexpr std::uint64_t kMinReadAhead = 1u << 20;
// DiskFile::Read takes at most 4 GiB at a time.
constexpr std::uint64_t kMaxReadPiece = 1u << 30;

alignas(64) const unsigned char kZeros[16384] = {};

} // namespace

// Moving a register through n zero bytes is linear, and Crc32Combine(r, 0, n) is exactly that
// move, so each entry costs log2(n) steps instead of n.
CrcWindowTable MakeWindowTable(std::uint64_t windowSize)
{
    CrcWindowTable table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = Crc32Combine(kCrc32ByteTable[i], 0, windowSize);
    return table;
}

std::uint32_t MakeWindowMask(std::uint64_t windowSize)
{
    return Crc32WithZeros(0, windowSize);
}

std::uint32_t Crc32WithZeros(std::uint32_t crc, std::uint64_t zeros)
{
    // The register is the complement of the CRC; zeros only move it.
    return ~Crc32Combine(~crc, 0, zeros);
}

void Md5UpdateZeros(Md5& md5, std::uint64_t count)
{
    while (count != 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof kZeros));
        md5.Update(kZeros, piece);
        count -= piece;
    }
}

void FileHashes::Reset()
{
    m_head.Reset();
    m_full.Reset();
    m_fed = 0;
}

void FileHashes::Feed(const unsigned char* data, std::size_t length)
{
    if (m_fed < kHeadLength) {
        const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeadLength - m_fed));
        m_head.Update(data, head);
        m_fed += head;
        data += head;
        length -= head;
        // The whole-file hash continues from the 16 KiB state instead of hashing those bytes twice.
        if (m_fed == kHeadLength)
            m_full = m_head;
    }
    if (length != 0) {
        m_full.Update(data, length);
        m_fed += length;
    }
}

void FileHashes::Take(Md5Digest& fullDigest, Md5Digest& headDigest) const
{
    Md5 head = m_head;
    headDigest = head.Final();
    if (m_fed < kHeadLength) {
        fullDigest = headDigest;
        return;
    }
    Md5 full = m_full;
    fullDigest = full.Final();
}

FileChecksummer::FileChecksummer(DiskFile& diskfile, std::uint64_t blockSize, const CrcWindowTable& windowTable,
                                 std::uint32_t windowMask)
    : m_diskfile(diskfile)
    , m_blockSize(blockSize)
    , m_windowTable(windowTable)
    , m_windowMask(windowMask)
    , m_fileSize(diskfile.FileSize())
{
    assert(blockSize > 0);
    const auto size = static_cast<std::size_t>(blockSize + std::max(blockSize, kMinReadAhead));
    m_buffer = std::make_unique<unsigned char[]>(size); // zeroed
    m_bufferEnd = m_buffer.get() + size;
    m_out = m_buffer.get();
    m_in = m_out + m_blockSize;
    m_tail = m_out;
}

bool FileChecksummer::Begin()
{
    m_offset = 0;
    m_readOffset = 0;
    m_hashes.Reset();
    m_out = m_buffer.get();
    m_in = m_out + m_blockSize;
    m_tail = m_out;
    if (!Refill())
        return false;
    m_checksum = Crc32(m_out, static_cast<std::size_t>(m_blockSize));
    return true;
}

bool FileChecksummer::Refill()
{
    if (m_readOffset < m_fileSize) {
        const std::uint64_t room = static_cast<std::uint64_t>(m_bufferEnd - m_tail);
        std::uint64_t want = std::min(m_fileSize - m_readOffset, room);
        while (want != 0) {
            const auto piece = static_cast<std::size_t>(std::min(want, kMaxReadPiece));
            if (!m_diskfile.Read(m_readOffset, m_tail, piece))
                return false;
            m_hashes.Feed(m_tail, piece);
            m_readOffset += piece;
            m_tail += piece;
            want -= piece;
        }
    }
    // Past the end of the file the window must read zeros, whatever the buffer held before.
    if (m_tail != m_bufferEnd)
        std::memset(m_tail, 0, static_cast<std::size_t>(m_bufferEnd - m_tail));
    return true;
}

bool FileChecksummer::Compact()
{
    assert(m_out <= m_tail);
    const auto kept = static_cast<std::size_t>(m_tail - m_out);
    std::memmove(m_buffer.get(), m_out, kept);
    m_out = m_buffer.get();
    m_in = m_out + m_blockSize;
    m_tail = m_out + kept;
    return Refill();
}

void FileChecksummer::MarkEnd()
{
    m_offset = m_fileSize;
    m_out = m_buffer.get();
    m_in = m_out + m_blockSize;
    m_tail = m_out;
    std::memset(m_out, 0, static_cast<std::size_t>(m_blockSize));
    m_checksum = 0;
}

bool FileChecksummer::SlideBy(std::uint64_t distance)
{
    if (m_offset >= m_fileSize || distance == 0)
        return false;
    if (distance == 1)
        return SlideOne();
    assert(distance <= m_blockSize);
    distance = std::min(distance, m_blockSize);

    m_offset += distance;
    if (m_offset >= m_fileSize) {
        MarkEnd();
        return true;
    }
    m_out += distance;
    assert(m_out <= m_tail);
    // Only a window whose next byte would lie past the buffer end needs the data moved; otherwise
    // the bytes are already there (or are the zeros after the end of the file).
    if (static_cast<std::uint64_t>(m_bufferEnd - m_out) <= m_blockSize) {
        if (!Compact())
            return false;
    } else {
        m_in = m_out + m_blockSize;
    }
    m_checksum = Crc32(m_out, static_cast<std::size_t>(m_blockSize));
    return true;
}

Md5Digest FileChecksummer::WindowDigest() const
{
    return Md5Of(m_out, static_cast<std::size_t>(m_blockSize));
}

std::uint32_t FileChecksummer::TailWindowCrc(std::uint64_t length) const
{
    length = std::min(length, m_blockSize);
    return Crc32WithZeros(Crc32(m_out, static_cast<std::size_t>(length)), m_blockSize - length);
}

Md5Digest FileChecksummer::TailWindowMd5(std::uint64_t length) const
{
    length = std::min(length, m_blockSize);
    Md5 md5;
    md5.Update(m_out, static_cast<std::size_t>(length));
    Md5UpdateZeros(md5, m_blockSize - length);
    return md5.Final();
}

void FileChecksummer::TakeFileDigests(Md5Digest& fullDigest, Md5Digest& headDigest) const
{
    m_hashes.Take(fullDigest, headDigest);
}

} // namespace quillet
