// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/digestsahead.h"

#include "app/reports.h"
#include "checksum/crc32.h"
#include "checksum/md5multi.h"
#include "io/diskfile.h"
#include "platform/system.h"
#include "repair/filechecksummer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace quillet {

namespace {

// What one worker reads into at a time: a batch of small blocks in one piece, or a piece of each
// of a batch of large blocks, hashed side by side.
constexpr std::uint64_t kWorkerBuffer = 4u << 20;
constexpr std::uint64_t kHeadLength = 16384;
// Zeros past the end of a file hashed for its last window at the most.
constexpr std::uint64_t kMaxPadding = kWorkerBuffer;
// Below this much data the threads cost more than they save.
constexpr std::uint64_t kMinAheadBytes = 8u << 20;
// Sums for more windows than this in all get none: a PAR 2.0 set has at most 32768 source blocks,
// so only a set that claims tiny blocks over large files gets here, and its table would outgrow
// the scan's own memory.
constexpr std::uint64_t kMaxBlocks = 1u << 16;
// Small blocks are hashed this many to a batch at most, a list of inputs for each.
constexpr std::uint64_t kMaxContiguousBatch = 4096;
constexpr unsigned kMaxThreads = 8;

// -1 unless a test decides: 1 always, 0 never.
int ForcedByTest()
{
    static const int forced = [] {
        const char* text = std::getenv("QUILLET_TEST_DIGESTS_AHEAD");
        if (!text || !*text)
            return -1;
        return std::string_view(text) == "0" ? 0 : 1;
    }();
    return forced;
}

std::uint64_t CeilDiv(std::uint64_t value, std::uint64_t divisor)
{
    return value == 0 ? 0 : (value - 1) / divisor + 1;
}

} // namespace

const WindowSums* AheadFile::Described(std::uint64_t block) const
{
    return block < m_expected.size() ? &m_expected[static_cast<std::size_t>(block)] : nullptr;
}

const WindowSums* AheadFile::At(std::uint64_t block) const
{
    if (block >= m_blocks)
        return nullptr;
    const std::size_t batch = static_cast<std::size_t>(block / m_owner->m_batchBlocks);
    std::unique_lock lock(m_owner->m_mutex);
    m_owner->m_changed.wait(lock, [&] { return m_batches[batch] != State::Pending || m_owner->m_stop; });
    return m_batches[batch] == State::Done ? &m_sums[static_cast<std::size_t>(block)] : nullptr;
}

const Md5Digest* AheadFile::Head() const
{
    std::unique_lock lock(m_owner->m_mutex);
    m_owner->m_changed.wait(lock, [&] { return m_head != State::Pending || m_owner->m_stop; });
    return m_head == State::Done ? &m_headDigest : nullptr;
}

DigestsAhead::DigestsAhead(std::uint64_t blockSize, std::vector<Target> targets, unsigned threads)
    : m_blockSize(std::max<std::uint64_t>(blockSize, 1))
    , m_batchBlocks(m_blockSize * Md5Lanes::kMaxStreams <= kWorkerBuffer
                        ? std::min(kWorkerBuffer / m_blockSize, kMaxContiguousBatch)
                        : std::max<std::size_t>(Md5KernelLanes(ActiveMd5Kernel()), 1))
    , m_contiguous(m_blockSize * Md5Lanes::kMaxStreams <= kWorkerBuffer)
{
    for (Target& target : targets) {
        AheadFile& file = m_files.emplace_back();
        file.m_owner = this;
        file.m_path = std::move(target.path);
        file.m_length = target.length;
        file.m_expected = std::move(target.expected);
    }
    const unsigned wanted = std::clamp(threads, 1u, kMaxThreads);
    std::lock_guard lock(m_mutex);
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            m_threads.emplace_back([this] { Run(); });
            ++m_running;
        } catch (const std::system_error&) {
            break; // as many workers as could be had
        }
    }
    // Nobody would ever finish a batch: every wait must end at once.
    if (m_running == 0)
        m_stop = true;
}

DigestsAhead::~DigestsAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopping.store(true, std::memory_order_relaxed);
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool DigestsAhead::Worthwhile(std::uint64_t totalBytes)
{
    if (const int forced = ForcedByTest(); forced >= 0)
        return forced == 1;
    return UsableCpuCount() >= 2 && totalBytes >= kMinAheadBytes;
}

unsigned DigestsAhead::Threads()
{
    const unsigned usable = std::min(UsableCpuCount(), kMaxThreads);
    return ForcedByTest() == 1 ? std::max(usable, 2u) : usable;
}

const AheadFile* DigestsAhead::For(std::size_t index, const DiskFile& file) const
{
    if (index >= m_files.size())
        return nullptr;
    const AheadFile& ahead = m_files[index];
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return ahead.m_opened || m_stop; });
        if (!ahead.m_opened || !ahead.m_identity || ahead.m_blocks == 0)
            return nullptr;
    }
    // Another file under the same name since the workers opened theirs: their sums are not its.
    const std::optional<FileIdentity> identity = file.Identity();
    // The size too as the scan took it, which sets where its windows end.
    return identity && *identity == *ahead.m_identity && file.FileSize() == ahead.m_size ? &ahead : nullptr;
}

void DigestsAhead::Run()
{
    Scratch scratch;
    std::unique_lock lock(m_mutex);
    Work work;
    while (Take(lock, work)) {
        lock.unlock();
        AheadFile& file = *work.file;
        bool ok = false;
        bool headOk = false;
        Md5Digest head{};
        try {
            if (m_contiguous && scratch.inputs.empty()) {
                scratch.inputs.resize(static_cast<std::size_t>(m_batchBlocks));
                scratch.digests.resize(static_cast<std::size_t>(m_batchBlocks));
            }
            ok = Compute(file, work.batch, scratch);
            if (work.batch == 0)
                headOk = ComputeHead(file, head);
        } catch (...) {
            // Nothing may leave the thread; the scan reads these blocks for itself.
            ok = false;
        }
        lock.lock();
        if (work.batch == 0) {
            file.m_headDigest = head;
            file.m_head = headOk ? AheadFile::State::Done : AheadFile::State::Failed;
        }
        file.m_batches[static_cast<std::size_t>(work.batch)] = ok ? AheadFile::State::Done : AheadFile::State::Failed;
        if (++file.m_finished == file.m_batches.size())
            file.m_file.reset();
        m_changed.notify_all();
    }
    if (--m_running == 0)
        m_stop = true;
    m_changed.notify_all();
}

bool DigestsAhead::Take(std::unique_lock<std::mutex>& lock, Work& work)
{
    // A paused run reads nothing, here as on the scan's thread.
    while (!m_stop && PausedFlag().load())
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
    while (!m_stop && m_nextFile < m_files.size()) {
        AheadFile& file = m_files[m_nextFile];
        if (!file.m_opened)
            OpenLocked(file);
        if (m_nextBatch < file.m_batches.size()) {
            work = {&file, m_nextBatch++};
            return true;
        }
        ++m_nextFile;
        m_nextBatch = 0;
    }
    return false;
}

void DigestsAhead::OpenLocked(AheadFile& file)
{
    file.m_opened = true;
    try {
        auto disk = std::make_unique<DiskFile>(std::string());
        if (disk->OpenQuietly(file.m_path)) {
            file.m_identity = disk->Identity();
            file.m_size = disk->FileSize();
            // A last window mostly past the end of the file would cost its whole block size in
            // hashing zeros; the scan hashes it only if its CRC matches, so it gets no sums here.
            const std::uint64_t covered = std::min(file.m_size, file.m_length);
            const std::uint64_t rest = covered % m_blockSize;
            const std::uint64_t blocks =
                covered / m_blockSize + (rest != 0 && m_blockSize - rest <= kMaxPadding ? 1 : 0);
            if (file.m_identity && blocks <= kMaxBlocks - m_blocksTaken) {
                m_blocksTaken += blocks;
                file.m_sums.resize(static_cast<std::size_t>(blocks));
                file.m_batches.assign(static_cast<std::size_t>(CeilDiv(blocks, m_batchBlocks)),
                                      AheadFile::State::Pending);
                file.m_blocks = blocks;
                file.m_file = std::move(disk);
            }
        }
    } catch (const std::bad_alloc&) {
        file.m_sums.clear();
        file.m_batches.clear();
        file.m_blocks = 0;
        file.m_file.reset();
    }
    if (file.m_blocks == 0)
        file.m_head = AheadFile::State::Failed;
    m_changed.notify_all();
}

namespace {

// `length` bytes of the file at `at`, zeros past its end: in place when the mapping (of the file
// from `mappedAt` on) holds all of them, else copied or read into `scratch`. Null when a read
// failed.
const unsigned char* BytesAt(const DiskFile& disk, const unsigned char* mapped, std::uint64_t mappedAt,
                             std::uint64_t size, std::uint64_t at, std::size_t length, unsigned char* scratch)
{
    const auto have = static_cast<std::size_t>(at < size ? std::min<std::uint64_t>(length, size - at) : 0);
    if (mapped && have == length)
        return mapped + (at - mappedAt);
    if (have != 0) {
        if (mapped)
            std::memcpy(scratch, mapped + (at - mappedAt), have);
        else if (disk.ReadQuietly(at, scratch, have) != static_cast<std::int64_t>(have))
            return nullptr;
    }
    std::memset(scratch + have, 0, length - have);
    return scratch;
}

} // namespace

bool DigestsAhead::Compute(AheadFile& file, std::uint64_t batch, Scratch& scratch) const
{
    const DiskFile& disk = *file.m_file;
    const std::uint64_t first = batch * m_batchBlocks;
    const auto count = static_cast<std::size_t>(std::min(m_batchBlocks, file.m_blocks - first));
    const std::uint64_t start = first * m_blockSize;
    const std::uint64_t windowsEnd = start + count * m_blockSize;
    const std::uint64_t dataEnd = std::min(windowsEnd, file.m_size);
    if (!m_contiguous) {
        // The system is told the whole batch up front so that a cold file still streams.
        disk.AdviseReadSoon(start, dataEnd - start);
    }
    // Hashed in place where the system maps the batch: nothing is copied out of the page cache.
    const MappedRange mapped = disk.MapQuietly(start, static_cast<std::size_t>(dataEnd - start));
    if (!mapped) {
        if (scratch.buffer.empty())
            scratch.buffer = LargeBuffer(static_cast<std::size_t>(kWorkerBuffer));
        return ComputeFrom(file, batch, nullptr, scratch);
    }
    // Only the window at the end of the file is copied, to be padded with zeros: a piece of it at a
    // time, or all of a small one. Small memory, so that its first touch costs little.
    const auto tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize, Piece(count)));
    if (windowsEnd > file.m_size && scratch.tail.size() < tailLength)
        scratch.tail.resize(tailLength);
    bool ok = false;
    return ReadMapped([&] { ok = ComputeFrom(file, batch, mapped.data(), scratch); }) && ok;
}

std::size_t DigestsAhead::Piece(std::size_t lanes)
{
    return static_cast<std::size_t>(kWorkerBuffer / lanes) & ~std::size_t{63};
}

bool DigestsAhead::ComputeFrom(AheadFile& file, std::uint64_t batch, const unsigned char* mapped,
                               Scratch& scratch) const
{
    const DiskFile& disk = *file.m_file;
    const std::uint64_t first = batch * m_batchBlocks;
    const auto count = static_cast<std::size_t>(std::min(m_batchBlocks, file.m_blocks - first));
    const std::uint64_t start = first * m_blockSize;
    const std::uint64_t size = file.m_size;
    WindowSums* const sums = file.m_sums.data() + first;
    unsigned char* const buffer = scratch.buffer.data();
    // In place, every window but the file's last has all its bytes in the mapping.
    unsigned char* const tail = scratch.tail.data();

    if (m_contiguous) {
        const auto length = static_cast<std::size_t>(m_blockSize);
        Md5Input* const inputs = scratch.inputs.data();
        Md5Digest* const digests = scratch.digests.data();
        if (mapped) {
            for (std::size_t i = 0; i < count; ++i)
                inputs[i] = {BytesAt(disk, mapped, start, size, start + i * length, length, tail), length};
        } else {
            const unsigned char* data = BytesAt(disk, nullptr, start, size, start, count * length, buffer);
            if (!data)
                return false;
            for (std::size_t i = 0; i < count; ++i)
                inputs[i] = {data + i * length, length};
        }
        Md5Many(std::span<const Md5Input>(inputs, count), digests);
        for (std::size_t i = 0; i < count; ++i) {
            sums[i].md5 = digests[i];
            const WindowSums* described = file.Described(first + i);
            sums[i].crc = described && described->md5 == digests[i] ? described->crc : Crc32(inputs[i].data, length);
        }
        return true;
    }

    // Large blocks: a piece of each at a time, so that the buffer stays small whatever the block
    // size.
    Md5Lanes lanes(count);
    const std::size_t piece = Piece(count);
    std::array<std::uint32_t, Md5Lanes::kMaxStreams> crcs{};
    // Lanes with a described block take their CRC-32 from it when their MD5 matches.
    std::array<bool, Md5Lanes::kMaxStreams> crcNow{};
    for (std::size_t i = 0; i < count; ++i)
        crcNow[i] = file.Described(first + i) == nullptr;
    std::array<const unsigned char*, Md5Lanes::kMaxStreams> pointers{};
    for (std::uint64_t position = 0; position < m_blockSize;) {
        if (m_stopping.load(std::memory_order_relaxed))
            return false;
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(piece, m_blockSize - position));
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t at = start + i * m_blockSize + position;
            const unsigned char* data = BytesAt(disk, mapped, start, size, at, length, mapped ? tail : buffer + i * piece);
            if (!data)
                return false;
            if (crcNow[i])
                crcs[i] = Crc32(data, length, crcs[i]);
            pointers[i] = data;
        }
        lanes.Update(pointers.data(), length);
        position += length;
    }
    std::array<Md5Digest, Md5Lanes::kMaxStreams> digests;
    lanes.Final(digests.data());
    for (std::size_t i = 0; i < count; ++i) {
        if (!crcNow[i]) {
            const WindowSums& described = *file.Described(first + i);
            if (described.md5 == digests[i])
                crcs[i] = described.crc;
            else if (!CrcByReading(file, start + i * m_blockSize, mapped, start, buffer, crcs[i]))
                return false;
        }
        sums[i] = {crcs[i], digests[i]};
    }
    return true;
}

bool DigestsAhead::CrcByReading(const AheadFile& file, std::uint64_t start, const unsigned char* mapped,
                                std::uint64_t mappedAt, unsigned char* buffer, std::uint32_t& crc) const
{
    crc = 0;
    const std::uint64_t size = file.m_size;
    for (std::uint64_t position = 0; position < m_blockSize;) {
        if (m_stopping.load(std::memory_order_relaxed))
            return false;
        const std::uint64_t at = start + position;
        const std::uint64_t step = mapped ? m_blockSize - position : kWorkerBuffer;
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(step, m_blockSize - position));
        const auto have = static_cast<std::size_t>(at < size ? std::min<std::uint64_t>(length, size - at) : 0);
        const unsigned char* data = mapped ? mapped + (at - mappedAt) : buffer;
        if (have != 0 && !mapped && file.m_file->ReadQuietly(at, buffer, have) != static_cast<std::int64_t>(have))
            return false;
        crc = Crc32(data, have, crc);
        if (have < length) {
            // Only zeros are left of the window.
            crc = Crc32WithZeros(crc, m_blockSize - position - have);
            break;
        }
        position += length;
    }
    return true;
}

bool DigestsAhead::ComputeHead(const AheadFile& file, Md5Digest& digest) const
{
    std::array<unsigned char, kHeadLength> head;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(file.m_size, kHeadLength));
    if (file.m_file->ReadQuietly(0, head.data(), length) != static_cast<std::int64_t>(length))
        return false;
    digest = Md5Of(head.data(), length);
    return true;
}

} // namespace quillet
