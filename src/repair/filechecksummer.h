// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sliding window the PAR 2.0 block scan moves through a file: a CRC-32 that follows the window
// byte by byte in constant time, the window's MD5 on demand (with the windows one block apart
// after it hashed in the same batch), and the whole-file and first-16-KiB MD5 taken from the same
// single sequential read.

#include "checksum/md5.h"
#include "platform/largebuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillet {

class AheadFile;
class DiskFile;

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrc32ByteTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
        table[i] = r;
    }
    return table;
}
} // namespace detail

// One byte of the reflected CRC-32 (0xEDB88320) per lookup; the rolling update steps with it.
inline constexpr std::array<std::uint32_t, 256> kCrc32ByteTable = detail::MakeCrc32ByteTable();

using CrcWindowTable = std::array<std::uint32_t, 256>;

// Entry i is kCrc32ByteTable[i] carried through windowSize zero bytes: what byte i still adds to
// the CRC once it has passed through a whole window, so it can be taken out again.
CrcWindowTable MakeWindowTable(std::uint64_t windowSize);
// The CRC-32 of windowSize zero bytes (0 for an empty window).
std::uint32_t MakeWindowMask(std::uint64_t windowSize);

// The CRC-32 of the window after it moved on by one byte: `out` left at the front and `in` came
// in at the back. Inline because the scan calls it for every byte of a damaged file.
inline std::uint32_t RollCrc(std::uint32_t checksum, unsigned char in, unsigned char out,
                             const CrcWindowTable& windowTable, std::uint32_t windowMask)
{
    std::uint32_t c = windowMask ^ checksum;
    c = (c >> 8) ^ kCrc32ByteTable[(c ^ in) & 0xFFu] ^ windowTable[out];
    return windowMask ^ c;
}

// The CRC-32 of some data followed by `zeros` zero bytes, from the CRC of the data alone.
std::uint32_t Crc32WithZeros(std::uint32_t crc, std::uint64_t zeros);
// Feeds `count` zero bytes to md5 (short blocks are hashed zero padded).
void Md5UpdateZeros(Md5& md5, std::uint64_t count);

// The MD5 of the first 16 KiB and of the whole file, fed with the file's bytes in order. Kept
// apart from the window so that this hashing can move to another thread fed with the same chunks.
class FileHashes {
public:
    static constexpr std::uint64_t kHeadLength = 16384;

    // Whether Feed hashes the whole file or only its first kHeadLength bytes (then Take gives the
    // head's digest for both of a longer file).
    void HashWholeFile(bool whole) { m_whole = whole; }
    void Reset();
    // The next `length` bytes of the file.
    void Feed(const unsigned char* data, std::size_t length);
    // Both digests of everything fed so far; for less than 16 KiB they are the same.
    void Take(Md5Digest& fullDigest, Md5Digest& headDigest) const;

private:
    Md5 m_head;
    Md5 m_full; // starts as a copy of m_head once exactly kHeadLength bytes were fed
    std::uint64_t m_fed = 0;
    bool m_whole = true;
};

// A set of CRC-32 values kept by their low 16 bits only: "may hold" can be wrong, "does not hold"
// never is.
class CrcFilter {
public:
    void Clear() { m_bits.fill(0); }
    void Add(std::uint32_t crc) { m_bits[(crc & 0xFFFFu) >> 6] |= std::uint64_t{1} << (crc & 63u); }
    bool MayHold(std::uint32_t crc) const { return (m_bits[(crc & 0xFFFFu) >> 6] >> (crc & 63u)) & 1u; }

private:
    std::array<std::uint64_t, 1024> m_bits{};
};

// What a checksummer hashes besides its window.
enum class FileDigests {
    HeadAndWhole,
    // The first 16 KiB only: for scans that can show the whole file intact from its blocks.
    HeadOnly,
};

// One pass over one file with a window one block long. The buffer holds the window (no more of it
// than the file holds) and the data read ahead of it; the window never leaves the buffer, and past
// the end of the file it reads as zeros. The disk file must be open and outlive the checksummer, as
// must the window table.
//
// On a large file with two CPUs online the file hashes run on a second thread, fed with each chunk
// right after it was read into the buffer, so that they overlap the window's CRC and MD5. Reads,
// reports and results are the same either way; only this thread's waits differ.
class FileChecksummer {
public:
    // With `ahead` (used only for HeadOnly) the window takes its sums at whole-block offsets from
    // there and reads the file only where it leaves them.
    FileChecksummer(DiskFile& diskfile, std::uint64_t blockSize, const CrcWindowTable& windowTable,
                    std::uint32_t windowMask, FileDigests digests = FileDigests::HeadAndWhole,
                    const AheadFile* ahead = nullptr);
    ~FileChecksummer();
    FileChecksummer(const FileChecksummer&) = delete;
    FileChecksummer& operator=(const FileChecksummer&) = delete;

    // Which files hash on a second thread: those of at least minimumFileSize bytes, when two CPUs
    // are usable or evenOnOneCpu. Small files gain too little to pay for starting a thread.
    struct HashThreadPolicy {
        std::uint64_t minimumFileSize = 4u << 20;
        bool evenOnOneCpu = false;
    };
    // For tests and benchmarks; applies to checksummers made afterwards. Returns the old policy.
    static HashThreadPolicy SetHashThreadPolicy(HashThreadPolicy policy);
    // Whether this checksummer's file hashes run on a second thread.
    bool HashesOnSecondThread() const { return m_hasher != nullptr; }

    // Reads the start of the file and puts the window at offset 0. False when the read failed
    // (the disk file has sent its detail line), as for the slides.
    bool Begin();
    bool SlideOne();
    // Slides one byte at a time while the window's CRC is not in `known`, up to offset `limit` at
    // the most; the window stays before the end of the file. False when a read failed.
    bool SlidePastUnknown(const CrcFilter& known, std::uint64_t limit);
    // Moves the window by 1 .. block size bytes; returns false for 0 or at the end of the file.
    bool SlideBy(std::uint64_t distance);

    std::uint64_t WindowOffset() const { return m_offset; }
    std::uint64_t WindowLength() const
    {
        const std::uint64_t left = m_fileSize - m_offset;
        return left < m_blockSize ? left : m_blockSize;
    }
    bool ShortBlock() const { return WindowLength() < m_blockSize; }
    // The CRC-32 of the window (block size bytes, zero padded past the end of the file).
    std::uint32_t Checksum() const { return m_checksum; }

    Md5Digest WindowDigest() const;
    // The CRC-32 and MD5 of the window's first `length` bytes followed by block size - length
    // zero bytes: how the last, short block of a file was hashed. They may have to read; when that
    // fails the values mean nothing and the next slide returns false.
    std::uint32_t TailWindowCrc(std::uint64_t length);
    Md5Digest TailWindowMd5(std::uint64_t length);

    void TakeFileDigests(Md5Digest& fullDigest, Md5Digest& headDigest) const;
    // False when TakeFileDigests' full digest is not the whole file's (HeadOnly, over 16 KiB).
    bool HasWholeFileDigest() const;

    DiskFile& SourceFile() const { return m_diskfile; }
    std::uint64_t FileSize() const { return m_fileSize; }
    std::uint64_t BlockSize() const { return m_blockSize; }

private:
    class Hasher;

    bool Refill();
    // Reads the buffer afresh from the window on; false (and every later slide too) on failure.
    bool Materialize();
    // Takes the window's sums from the ahead file when it has them for this offset.
    bool EnterAhead();
    bool LeaveAheadAndSlideOne();
    Md5Digest BufferedTailMd5(std::uint64_t length) const;
    // Fewer whole windows lie buffered ahead than a batch of digests takes, and the file has more.
    bool WantsBatchRoom() const;
    const Md5Digest* CachedDigest() const;
    // The CRC-32 of the window from its buffered span and the zeros after it.
    std::uint32_t WindowCrc() const;
    // Returns once the second thread no longer reads the buffer, before the buffer or the hashes
    // are touched by this one.
    void WaitForHasher() const;
    // Moves the data from the window on to the buffer start and reads behind it.
    bool Compact();
    void MarkEnd();

    DiskFile& m_diskfile;
    const std::uint64_t m_blockSize;
    const CrcWindowTable& m_windowTable;
    const std::uint32_t m_windowMask;
    const std::uint64_t m_fileSize;
    // How much of a window can hold file data: the block size, or the whole file when it is
    // shorter. The rest of a window is zeros and never sits in the buffer.
    const std::uint64_t m_span;

    std::uint64_t m_offset = 0;     // file offset of the window start
    std::uint64_t m_readOffset = 0; // file offset of m_tail
    LargeBuffer m_buffer;
    std::size_t m_bufferSize = 0;
    // The buffer's end as far as it is used now: short after a read in the middle of a file, so
    // that the scan reads little where it only crosses a damaged block.
    unsigned char* m_bufferEnd = nullptr;
    unsigned char* m_out = nullptr;  // window start
    unsigned char* m_in = nullptr;   // just after the window
    unsigned char* m_tail = nullptr; // end of the data read; zeros follow up to m_bufferEnd
    bool m_bufferWritten = false;    // else it holds the zeros it was made with
    std::uint32_t m_checksum = 0;
    // Windows one block apart hashed in one batch: the next ones of an intact stretch of file.
    const std::size_t m_batchWindows;
    struct BatchDigest {
        std::uint64_t offset;
        Md5Digest digest;
    };
    mutable std::array<BatchDigest, 16> m_batch;
    mutable std::size_t m_batchCount = 0;
    // The window got here one byte at a time: a CRC that matched here is as likely chance as the
    // start of a run of blocks, so its digest is not worth a batch.
    bool m_byteSlid = false;
    const FileDigests m_digests;
    const AheadFile* m_ahead; // none once its head digest could not be had
    // The window's sums came from m_ahead and the buffer holds nothing of it.
    bool m_skipping = false;
    Md5Digest m_aheadDigest{};
    bool m_failed = false; // a read failed where no slide could report it
    FileHashes m_hashes; // fed by the hasher when there is one
    // Declared after the buffer so that it goes first: its thread may still be reading the buffer.
    std::unique_ptr<Hasher> m_hasher;
};

inline bool FileChecksummer::SlideOne()
{
    if (m_offset >= m_fileSize)
        return false;
    if (m_skipping || m_failed)
        return LeaveAheadAndSlideOne();
    if (++m_offset == m_fileSize) {
        MarkEnd();
        return true;
    }
    m_byteSlid = true;
    const unsigned char in = *m_in++;
    const unsigned char out = *m_out++;
    m_checksum = RollCrc(m_checksum, in, out, m_windowTable, m_windowMask);
    // The byte after the window must be in the buffer for the next slide.
    if (m_in != m_bufferEnd)
        return true;
    return Compact();
}

} // namespace quillet
