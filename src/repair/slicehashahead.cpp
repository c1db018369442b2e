#include "repair/slicehashahead.h"

#include "checksum/crc32.h"
#include "checksum/md5multi.h"
#include "io/diskfile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <system_error>

#include <sched.h>

namespace quillet {

namespace {

// Slices read and hashed at a time: as many as the widest MD5 kernel has lanes, within this much.
constexpr std::size_t kMaxChunkSlices = 16;
constexpr std::uint64_t kMaxChunkBytes = 16u << 20;
// The workers' buffers together; a scan's own buffer and the loaded set come on top.
constexpr std::uint64_t kMaxWorkerBytes = 32u << 20;

std::atomic<int> g_workers{0};

int UsableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

} // namespace

int SliceHashAhead::SetWorkersForTesting(int workers)
{
    return g_workers.exchange(workers);
}

std::unique_ptr<SliceHashAhead> SliceHashAhead::Start(const DiskFile& diskfile, std::uint64_t blockSize)
{
    const int forced = g_workers.load();
    if (forced < 0 || blockSize == 0 || blockSize > kMaxChunkBytes)
        return nullptr;
    const std::uint64_t slices = diskfile.FileSize() / blockSize;
    if (slices < 2)
        return nullptr;
    const auto perChunk = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(kMaxChunkBytes / blockSize, 1, std::min<std::uint64_t>(kMaxChunkSlices, slices)));
    const auto byMemory = static_cast<int>(std::max<std::uint64_t>(1, kMaxWorkerBytes / (perChunk * blockSize)));
    const int workers = forced > 0 ? forced : std::min(UsableCpus() - 1, byMemory);
    if (workers < 1)
        return nullptr;

    std::unique_ptr<SliceHashAhead> ahead(new SliceHashAhead(diskfile, blockSize, slices, perChunk));
    // Room for every worker's chunk in flight and as much again ready for the scan.
    ahead->m_ring.resize(perChunk * 2 * (static_cast<std::size_t>(workers) + 1));
    try {
        for (int i = 0; i < workers; ++i)
            ahead->m_threads.emplace_back([raw = ahead.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        // Fewer workers than asked for, or none: the destructor stops those already started.
        if (ahead->m_threads.empty())
            return nullptr;
    }
    return ahead;
}

SliceHashAhead::SliceHashAhead(const DiskFile& diskfile, std::uint64_t blockSize, std::uint64_t slices,
                               std::size_t perChunk)
    : m_diskfile(diskfile)
    , m_blockSize(blockSize)
    , m_slices(slices)
    , m_perChunk(perChunk)
{
}

SliceHashAhead::~SliceHashAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool SliceHashAhead::InFlight(std::uint64_t index) const
{
    return std::any_of(m_inFlight.begin(), m_inFlight.end(),
                       [&](std::uint64_t first) { return index >= first && index - first < m_perChunk; });
}

std::optional<SliceHashAhead::SliceHash> SliceHashAhead::Lookup(std::uint64_t index)
{
    std::unique_lock lock(m_mutex);
    if (index > m_scanAt) {
        m_scanAt = index;
        m_changed.notify_all(); // the ring has room again
    }
    if (index >= m_slices)
        return std::nullopt;
    m_changed.wait(lock, [&] { return m_stop || m_failed || (index < m_next && !InFlight(index)); });
    const Entry& entry = m_ring[index % m_ring.size()];
    if (entry.index != index)
        return std::nullopt;
    return entry.hash;
}

bool SliceHashAhead::Claim(std::uint64_t& first, std::uint64_t& count)
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t ring = m_ring.size();
    // A scan that went past the workers needs nothing behind it; a worker stays within a ring of it.
    m_changed.wait(lock, [&] {
        return m_stop || m_failed || m_next >= m_slices || std::max(m_next, m_scanAt) + m_perChunk <= m_scanAt + ring;
    });
    if (m_stop || m_failed || m_next >= m_slices)
        return false;
    first = std::max(m_next, m_scanAt);
    if (first >= m_slices)
        return false;
    count = std::min<std::uint64_t>(m_perChunk, m_slices - first);
    m_next = first + count;
    m_inFlight.push_back(first);
    return true;
}

bool SliceHashAhead::HashChunk(std::uint64_t first, std::uint64_t count, unsigned char* buffer,
                               std::vector<Entry>& out) const
{
    const auto length = static_cast<std::size_t>(m_blockSize);
    if (!m_diskfile.ReadAside(first * m_blockSize, buffer, static_cast<std::size_t>(count) * length))
        return false;
    std::array<Md5Input, kMaxChunkSlices> inputs;
    std::array<Md5Digest, kMaxChunkSlices> digests;
    for (std::size_t i = 0; i < count; ++i)
        inputs[i] = {buffer + i * length, length};
    Md5Many(std::span(inputs.data(), static_cast<std::size_t>(count)), digests.data());
    out.clear();
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({first + i, {Crc32(inputs[i].data, length), digests[i]}});
    return true;
}

void SliceHashAhead::Finish(std::uint64_t first, const std::vector<Entry>& done, bool ok)
{
    {
        std::lock_guard lock(m_mutex);
        m_inFlight.erase(std::find(m_inFlight.begin(), m_inFlight.end(), first));
        if (!ok)
            m_failed = true;
        for (const Entry& entry : done)
            if (entry.index >= m_scanAt) // below it the slot may hold what the scan wants next
                m_ring[entry.index % m_ring.size()] = entry;
    }
    m_changed.notify_all();
}

void SliceHashAhead::Run()
{
    std::unique_ptr<unsigned char[]> buffer;
    std::vector<Entry> done;
    try {
        // Not zeroed: every byte hashed was read first.
        buffer.reset(new unsigned char[m_perChunk * static_cast<std::size_t>(m_blockSize)]);
        done.reserve(m_perChunk);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        m_changed.notify_all();
        return;
    }
    try {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        while (Claim(first, count)) {
            bool ok = false;
            done.clear();
            try {
                ok = HashChunk(first, count, buffer.get(), done);
            } catch (...) {
                ok = false;
            }
            Finish(first, done, ok);
        }
    } catch (...) {
        // Only the locking can throw here; the scan then hashes for itself.
        std::lock_guard lock(m_mutex);
        m_failed = true;
    }
    // Wake a scan waiting for slices no worker will hash any more.
    m_changed.notify_all();
}

} // namespace quillet
