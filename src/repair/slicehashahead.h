#pragma once

// The CRC-32 and MD5 of a file's whole blocks at their own offsets (0, b, 2b, ...), computed by
// worker threads a little ahead of the block scan, each with its own reads and buffer. The scan
// still reads and judges every window itself; where a window sits at one of these offsets and its
// own CRC equals the one computed ahead, it takes the MD5 from here instead of hashing the same
// bytes again. Nothing here changes what the scan finds, only which thread hashed an intact block.

#include "checksum/md5.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillet {

class DiskFile;

class SliceHashAhead {
public:
    struct SliceHash {
        std::uint32_t crc;
        Md5Digest md5;
    };

    // Workers for a scan of this file, or none (null) when the file has fewer than two whole
    // blocks, the blocks are too large to buffer, only one CPU is usable, or no thread could be
    // started. The disk file must stay open until the object is gone.
    static std::unique_ptr<SliceHashAhead> Start(const DiskFile& diskfile, std::uint64_t blockSize);

    // Workers used from now on: 0 takes the default (one less than the usable CPUs, within the
    // memory bound), a negative count none. For tests and benchmarks; returns the old value.
    static int SetWorkersForTesting(int workers);

    ~SliceHashAhead(); // stops and joins every worker
    SliceHashAhead(const SliceHashAhead&) = delete;
    SliceHashAhead& operator=(const SliceHashAhead&) = delete;

    // The hashes of the block at offset index * block size, waiting for a worker that has it in
    // hand or will reach it; nothing when the workers skipped it, failed or stopped. Indexes asked
    // for must not decrease: the workers drop everything below the last one.
    std::optional<SliceHash> Lookup(std::uint64_t index);

private:
    struct Entry {
        std::uint64_t index = UINT64_MAX;
        SliceHash hash{};
    };

    SliceHashAhead(const DiskFile& diskfile, std::uint64_t blockSize, std::uint64_t slices, std::size_t perChunk);
    void Run();
    // Claims the next chunk of slices; false when the worker is to stop.
    bool Claim(std::uint64_t& first, std::uint64_t& count);
    bool HashChunk(std::uint64_t first, std::uint64_t count, unsigned char* buffer, std::vector<Entry>& out) const;
    void Finish(std::uint64_t first, const std::vector<Entry>& done, bool ok);
    bool InFlight(std::uint64_t index) const;

    const DiskFile& m_diskfile;
    const std::uint64_t m_blockSize;
    const std::uint64_t m_slices;   // whole blocks in the file
    const std::size_t m_perChunk;   // slices per read, hashed side by side
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_ring;      // slice i at i % size, for i within a ring of the scan
    std::vector<std::uint64_t> m_inFlight; // first slice of each chunk being hashed
    std::uint64_t m_next = 0;       // first slice not claimed
    std::uint64_t m_scanAt = 0;     // last index looked up
    bool m_stop = false;
    bool m_failed = false;
    std::vector<std::thread> m_threads; // last: joined before the rest goes
};

} // namespace quillet
