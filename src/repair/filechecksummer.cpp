// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/filechecksummer.h"

#include "checksum/crc32.h"
#include "checksum/md5multi.h"
#include "io/diskfile.h"
#include "repair/digestsahead.h"
#include "platform/system.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>


namespace quillet {

namespace {

// Small blocks would otherwise mean one small read per block; the buffer always has room to read
// at least this much ahead of the window.
constexpr std::uint64_t kMinReadAhead = 1u << 20;
// Windows hashed in one batch: as many as the widest MD5 kernel has lanes, within this much data.
constexpr std::size_t kMaxBatchWindows = 16;
constexpr std::uint64_t kMaxBatchBytes = 16u << 20;
// Read past the window and the next one where a scan with sums ahead must read for itself.
constexpr std::uint64_t kDamageReadExtra = 64u << 10;
// DiskFile::Read takes at most 4 GiB at a time.
constexpr std::uint64_t kMaxReadPiece = 1u << 30;

alignas(64) const unsigned char kZeros[16384] = {};

#ifdef QUILLET_HASH_THREAD_ALWAYS
// A build option that takes every file of every test through the second thread.
std::atomic<std::uint64_t> g_hashThreadThreshold{0};
std::atomic<bool> g_hashThreadOnOneCpu{true};
#else
std::atomic<std::uint64_t> g_hashThreadThreshold{FileChecksummer::HashThreadPolicy{}.minimumFileSize};
std::atomic<bool> g_hashThreadOnOneCpu{FileChecksummer::HashThreadPolicy{}.evenOnOneCpu};
#endif

} // namespace

// Hashes the chunks posted to it, in order, into the checksummer's FileHashes on its own thread.
// The checksummer posts a chunk only after reading it and changes neither that part of the buffer
// nor the hashes until Wait returned; the mutex orders the hasher's work before whatever the
// checksummer does after Wait.
class FileChecksummer::Hasher {
public:
    explicit Hasher(FileHashes& hashes)
        : m_hashes(hashes)
        , m_thread([this] { Run(); })
    {
    }

    ~Hasher()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Post(const unsigned char* data, std::size_t length)
    {
        {
            std::lock_guard lock(m_mutex);
            m_chunks.push_back({data, length});
        }
        m_wake.notify_one();
    }

    // Rethrows on the checksummer's thread what hashing threw on this one.
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_chunks.empty() && !m_busy; });
        if (std::exception_ptr error = std::exchange(m_error, nullptr))
            std::rethrow_exception(error);
    }

private:
    struct Chunk {
        const unsigned char* data;
        std::size_t length;
    };

    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_chunks.empty(); });
            // Stopping means the digests are no longer wanted; the buffer may be about to go.
            if (m_stop)
                return;
            const Chunk chunk = m_chunks.front();
            m_chunks.pop_front();
            m_busy = true;
            lock.unlock();
            std::exception_ptr error;
            try {
                m_hashes.Feed(chunk.data, chunk.length);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !m_error)
                m_error = error;
            m_busy = false;
            if (m_chunks.empty())
                m_idle.notify_all();
        }
    }

    FileHashes& m_hashes;
    std::mutex m_mutex;
    std::condition_variable m_wake; // a chunk was posted or the hasher must stop
    std::condition_variable m_idle; // every posted chunk was hashed
    std::deque<Chunk> m_chunks;
    bool m_busy = false; // a chunk taken off the queue is being hashed
    bool m_stop = false;
    std::exception_ptr m_error; // the first thing hashing threw, until Wait passes it on
    std::thread m_thread; // last: starts once everything above exists
};

FileChecksummer::HashThreadPolicy FileChecksummer::SetHashThreadPolicy(HashThreadPolicy policy)
{
    HashThreadPolicy old;
    old.minimumFileSize = g_hashThreadThreshold.exchange(policy.minimumFileSize, std::memory_order_relaxed);
    old.evenOnOneCpu = g_hashThreadOnOneCpu.exchange(policy.evenOnOneCpu, std::memory_order_relaxed);
    return old;
}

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
    if (!m_whole)
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeadLength - std::min(m_fed, kHeadLength)));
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
                                 std::uint32_t windowMask, FileDigests digests, const AheadFile* ahead)
    : m_diskfile(diskfile)
    , m_blockSize(blockSize)
    , m_windowTable(windowTable)
    , m_windowMask(windowMask)
    , m_fileSize(diskfile.FileSize())
    , m_span(std::min(blockSize, m_fileSize))
    , m_batchWindows(m_span == blockSize ? static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                              kMaxBatchBytes / blockSize, 1, kMaxBatchWindows))
                                        : 1)
    , m_digests(digests)
    , m_ahead(digests == FileDigests::HeadOnly ? ahead : nullptr)
{
    assert(blockSize > 0);
    m_hashes.HashWholeFile(digests == FileDigests::HeadAndWhole);
    // Sized by the data the file holds, never by the block size alone: a window reaching past the
    // end of the file holds the rest of the file and zeros. Room for a batch of windows ahead.
    const auto size = static_cast<std::size_t>(m_span + std::max(m_span * m_batchWindows, kMinReadAhead));
    // Refill reads or zeroes every byte of it before the window sees it.
    m_buffer = LargeBuffer(size);
    m_bufferSize = size;
    m_bufferEnd = m_buffer.data() + size;
    m_out = m_buffer.data();
    m_in = m_out + m_span;
    m_tail = m_out;

    if (digests == FileDigests::HeadAndWhole && m_fileSize >= g_hashThreadThreshold.load(std::memory_order_relaxed)
        && (UsableCpuCount() >= 2 || g_hashThreadOnOneCpu.load(std::memory_order_relaxed))) {
        try {
            m_hasher = std::make_unique<Hasher>(m_hashes);
        } catch (const std::system_error&) {
            // No thread to be had: hash on this one, as for small files.
        }
    }
}

FileChecksummer::~FileChecksummer()
{
    // Stop the hasher while the buffer it may be reading still exists.
    m_hasher.reset();
}

void FileChecksummer::WaitForHasher() const
{
    if (m_hasher)
        m_hasher->Wait();
}

bool FileChecksummer::Begin()
{
    WaitForHasher();
    m_offset = 0;
    m_byteSlid = false;
    m_skipping = false;
    m_failed = false;
    m_hashes.Reset();
    // The first 16 KiB are hashed from the reads only when they start at the file's start.
    if (m_ahead && !m_ahead->Head())
        m_ahead = nullptr;
    if (EnterAhead())
        return true;
    m_diskfile.AdviseSequential();
    return Materialize();
}

bool FileChecksummer::Materialize()
{
    WaitForHasher();
    m_skipping = false;
    m_readOffset = m_offset;
    m_batchCount = 0;
    // With sums ahead the scan reads only where the file is damaged: the window, the next one
    // (where the sums most likely take over again) and a little. The first compaction reads on.
    const std::size_t used = std::min<std::size_t>(m_bufferSize, 2 * m_span + kDamageReadExtra);
    m_bufferEnd = m_buffer.data() + (m_ahead ? used : m_bufferSize);
    m_out = m_buffer.data();
    m_in = m_out + m_span;
    m_tail = m_out;
    if (!Refill()) {
        m_failed = true;
        return false;
    }
    m_checksum = WindowCrc();
    return true;
}

bool FileChecksummer::EnterAhead()
{
    if (!m_ahead || m_offset % m_blockSize != 0)
        return false;
    const WindowSums* sums = m_ahead->At(m_offset / m_blockSize);
    if (!sums)
        return false;
    m_skipping = true;
    m_checksum = sums->crc;
    m_aheadDigest = sums->md5;
    return true;
}

bool FileChecksummer::LeaveAheadAndSlideOne()
{
    if (m_failed || !Materialize())
        return false;
    return SlideOne();
}

std::uint32_t FileChecksummer::WindowCrc() const
{
    const std::uint32_t crc = Crc32(m_out, static_cast<std::size_t>(m_span));
    return m_span == m_blockSize ? crc : Crc32WithZeros(crc, m_blockSize - m_span);
}

bool FileChecksummer::Refill()
{
    m_bufferWritten = true;
    if (m_readOffset < m_fileSize) {
        const std::uint64_t room = static_cast<std::uint64_t>(m_bufferEnd - m_tail);
        std::uint64_t want = std::min(m_fileSize - m_readOffset, room);
        while (want != 0) {
            const auto piece = static_cast<std::size_t>(std::min(want, kMaxReadPiece));
            if (!m_diskfile.Read(m_readOffset, m_tail, piece))
                return false;
            if (m_hasher)
                m_hasher->Post(m_tail, piece);
            else if (!m_ahead)
                m_hashes.Feed(m_tail, piece);
            m_readOffset += piece;
            m_tail += piece;
            want -= piece;
        }
    }
    // Past the end of the file the window must read zeros, whatever the buffer held before. The
    // hasher only reads what lies before m_tail.
    if (m_tail != m_bufferEnd)
        std::memset(m_tail, 0, static_cast<std::size_t>(m_bufferEnd - m_tail));
    return true;
}

bool FileChecksummer::Compact()
{
    assert(m_out <= m_tail);
    // The move and the read after it overwrite bytes the hasher may not have hashed yet; every
    // Refill thus starts with nothing pending.
    WaitForHasher();
    const auto kept = static_cast<std::size_t>(m_tail - m_out);
    std::memmove(m_buffer.data(), m_out, kept);
    m_bufferEnd = m_buffer.data() + m_bufferSize;
    m_out = m_buffer.data();
    m_in = m_out + m_span;
    m_tail = m_out + kept;
    return Refill();
}

void FileChecksummer::MarkEnd()
{
    WaitForHasher(); // the window start is zeroed below
    m_skipping = false;
    m_offset = m_fileSize;
    m_out = m_buffer.data();
    m_in = m_out + m_span;
    m_tail = m_out;
    // A scan that took every window's sums from ahead never wrote the buffer, which is still
    // zeros: touching it would only cost its pages.
    if (m_bufferWritten)
        std::memset(m_out, 0, static_cast<std::size_t>(m_span));
    m_checksum = 0;
}

bool FileChecksummer::SlidePastUnknown(const CrcFilter& known, std::uint64_t limit)
{
    if (m_failed || (m_skipping && !Materialize()))
        return false;
    if (m_fileSize == 0)
        return true;
    limit = std::min(limit, m_fileSize - 1);
    while (m_offset < limit && !known.MayHold(m_checksum)) {
        m_byteSlid = true;
        // As SlideOne, with the register kept in a local across a run of steps.
        const auto steps = static_cast<std::size_t>(
            std::min<std::uint64_t>(limit - m_offset, static_cast<std::uint64_t>(m_bufferEnd - m_in)));
        const unsigned char* in = m_in;
        const unsigned char* out = m_out;
        std::uint32_t c = m_windowMask ^ m_checksum;
        std::size_t i = 0;
        while (i < steps) {
            c = (c >> 8) ^ kCrc32ByteTable[(c ^ in[i]) & 0xFFu] ^ m_windowTable[out[i]];
            ++i;
            if (known.MayHold(m_windowMask ^ c))
                break;
        }
        m_in += i;
        m_out += i;
        m_offset += i;
        m_checksum = m_windowMask ^ c;
        if (m_in == m_bufferEnd && !Compact())
            return false;
    }
    return true;
}

bool FileChecksummer::SlideBy(std::uint64_t distance)
{
    if (m_offset >= m_fileSize || distance == 0 || m_failed)
        return false;
    if (distance == 1)
        return SlideOne();
    assert(distance <= m_blockSize);
    distance = std::min(distance, m_blockSize);
    m_byteSlid = false;

    m_offset += distance;
    if (m_offset >= m_fileSize) {
        MarkEnd();
        return true;
    }
    if (EnterAhead())
        return true;
    if (m_skipping)
        return Materialize();
    m_out += distance;
    assert(m_out <= m_tail);
    // Only a window whose next byte would lie past the buffer end needs the data moved; otherwise
    // the bytes are already there (or are the zeros after the end of the file).
    if (static_cast<std::uint64_t>(m_bufferEnd - m_out) <= m_span || WantsBatchRoom()) {
        if (!Compact())
            return false;
    } else {
        m_in = m_out + m_span;
    }
    m_checksum = WindowCrc();
    return true;
}

bool FileChecksummer::WantsBatchRoom() const
{
    return m_batchWindows > 1 && m_readOffset < m_fileSize && !CachedDigest()
           && static_cast<std::uint64_t>(m_tail - m_out) < m_batchWindows * m_span;
}

const Md5Digest* FileChecksummer::CachedDigest() const
{
    for (std::size_t i = 0; i < m_batchCount; ++i)
        if (m_batch[i].offset == m_offset)
            return &m_batch[i].digest;
    return nullptr;
}

// A window whose CRC matched is most often the first of a run of intact blocks, so the whole
// windows one block apart after it are hashed with it, side by side.
Md5Digest FileChecksummer::WindowDigest() const
{
    if (m_skipping)
        return m_aheadDigest;
    // A window that got to a whole-block offset one byte at a time.
    if (m_ahead && m_offset % m_blockSize == 0)
        if (const WindowSums* sums = m_ahead->At(m_offset / m_blockSize))
            return sums->md5;
    if (const Md5Digest* cached = CachedDigest())
        return *cached;
    std::size_t count = 0;
    if (m_span == m_blockSize && m_offset < m_fileSize && m_tail > m_out && !m_byteSlid) {
        const std::uint64_t buffered = static_cast<std::uint64_t>(m_tail - m_out) / m_blockSize;
        const std::uint64_t inFile = (m_fileSize - m_offset) / m_blockSize;
        count = static_cast<std::size_t>(std::min<std::uint64_t>({m_batchWindows, buffered, inFile}));
    }
    if (count < 2)
        return BufferedTailMd5(m_span);
    std::array<Md5Input, kMaxBatchWindows> inputs;
    std::array<Md5Digest, kMaxBatchWindows> digests;
    const auto length = static_cast<std::size_t>(m_blockSize);
    for (std::size_t i = 0; i < count; ++i)
        inputs[i] = {m_out + i * length, length};
    Md5Many(std::span(inputs.data(), count), digests.data());
    for (std::size_t i = 0; i < count; ++i)
        m_batch[i] = {m_offset + i * m_blockSize, digests[i]};
    m_batchCount = count;
    return digests[0];
}

// Past the buffered span the window holds only zeros, so lengths beyond it count as zeros.
// Past the end of the file the window holds zeros, so any length from the window's on gives the
// whole window's sums.
std::uint32_t FileChecksummer::TailWindowCrc(std::uint64_t length)
{
    if (m_skipping) {
        if (length >= WindowLength())
            return m_checksum;
        if (!Materialize())
            return m_checksum;
    }
    length = std::min(length, m_span);
    return Crc32WithZeros(Crc32(m_out, static_cast<std::size_t>(length)), m_blockSize - length);
}

Md5Digest FileChecksummer::TailWindowMd5(std::uint64_t length)
{
    if (m_skipping) {
        if (length >= WindowLength())
            return m_aheadDigest;
        if (!Materialize())
            return {};
    }
    return BufferedTailMd5(length);
}

Md5Digest FileChecksummer::BufferedTailMd5(std::uint64_t length) const
{
    length = std::min(length, m_span);
    Md5 md5;
    md5.Update(m_out, static_cast<std::size_t>(length));
    Md5UpdateZeros(md5, m_blockSize - length);
    return md5.Final();
}

bool FileChecksummer::HasWholeFileDigest() const
{
    return m_digests == FileDigests::HeadAndWhole || m_fileSize <= FileHashes::kHeadLength;
}

void FileChecksummer::TakeFileDigests(Md5Digest& fullDigest, Md5Digest& headDigest) const
{
    // HeadOnly: the full digest stands for the whole file only when the head is all of it.
    if (const Md5Digest* head = m_ahead ? m_ahead->Head() : nullptr) {
        headDigest = fullDigest = *head;
        return;
    }
    WaitForHasher();
    m_hashes.Take(fullDigest, headDigest);
}

} // namespace quillet
