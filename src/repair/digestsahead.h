// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The CRC-32 and MD5 a block scan wants at each whole-block offset of the files it is about to
// scan, computed ahead of it on other threads. An intact file is then read once, by every core,
// and the scan only looks its blocks up; where a file is damaged the scan reads for itself.

#include "checksum/md5.h"
#include "checksum/md5multi.h"
#include "platform/largebuffer.h"
#include "platform/readfile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillet {

class DiskFile;

// The checksums of the window at one whole-block offset: block size bytes, zero padded past the
// end of the file, as the scan's window holds them there.
struct WindowSums {
    std::uint32_t crc = 0;
    Md5Digest md5{};

    bool operator==(const WindowSums&) const = default;
};

class DigestsAhead;

// One file's sums, filled by the workers batch by batch and read by the scan.
class AheadFile {
public:
    // The sums of the window at block * block size. Waits until they are known; none when their
    // read failed, the block lies past what is computed, or the work was stopped.
    const WindowSums* At(std::uint64_t block) const;
    // The MD5 of the first 16 KiB (all of a shorter file); waits; none when its read failed.
    const Md5Digest* Head() const;

private:
    friend class DigestsAhead;
    enum class State : unsigned char { Pending, Done, Failed };
    const WindowSums* Described(std::uint64_t block) const;

    DigestsAhead* m_owner = nullptr;
    std::string m_path;
    std::uint64_t m_length = 0; // as described; no sums are computed for windows past it
    std::vector<WindowSums> m_expected; // the described blocks' sums, in order
    bool m_opened = false;      // the open was tried
    std::optional<FileIdentity> m_identity;
    std::unique_ptr<DiskFile> m_file; // while batches of it are left
    std::uint64_t m_size = 0;
    std::uint64_t m_blocks = 0; // windows with sums
    std::vector<WindowSums> m_sums;
    std::vector<State> m_batches;
    std::size_t m_finished = 0; // batches no longer pending
    State m_head = State::Pending;
    Md5Digest m_headDigest{};
};

class DigestsAhead {
public:
    struct Target {
        Target() = default;
        Target(std::string path_, std::uint64_t length_, std::vector<WindowSums> expected_ = {})
            : path(std::move(path_))
            , length(length_)
            , expected(std::move(expected_))
        {
        }

        std::string path;
        std::uint64_t length = 0; // as described
        // The sums of the blocks the file is described with, in order (may be fewer or none). A
        // window whose MD5 is the one described at its place has that block's CRC-32 too, so only
        // the other windows have theirs computed.
        std::vector<WindowSums> expected;

        bool operator==(const Target&) const = default;
    };

    // Starts `threads` workers (at least one) over the targets, in their order.
    DigestsAhead(std::uint64_t blockSize, std::vector<Target> targets, unsigned threads);
    // Stops the workers and waits for them.
    ~DigestsAhead();
    DigestsAhead(const DigestsAhead&) = delete;
    DigestsAhead& operator=(const DigestsAhead&) = delete;

    // The sums of targets[index] when `file` is the very file the workers read (same device,
    // inode, size and modification time), else none. Waits until the workers opened it.
    const AheadFile* For(std::size_t index, const DiskFile& file) const;

    // Whether a verification of these files on this machine is worth the threads: two usable
    // processors and enough data. QUILLET_TEST_DIGESTS_AHEAD=1 or 0 decides for tests.
    static bool Worthwhile(std::uint64_t totalBytes);
    static unsigned Threads();

private:
    friend class AheadFile;
    struct Work {
        AheadFile* file = nullptr;
        std::uint64_t batch = 0;
    };

    // What a worker computes in, made before any mapped read: a failed page leaves the computation
    // halfway, with nothing to destroy.
    struct Scratch {
        LargeBuffer buffer; // for reads where the system maps nothing
        std::vector<unsigned char> tail; // the zero-padded end of a file read in place
        std::vector<Md5Input> inputs;
        std::vector<Md5Digest> digests;
    };

    void Run();
    // The next batch to compute, opening its file first; false when there is none or on stop.
    bool Take(std::unique_lock<std::mutex>& lock, Work& work);
    void OpenLocked(AheadFile& file);
    // Computes a batch into the file's sums without the lock: until the batch is marked done
    // nobody else touches them. False when a read failed or on stop.
    bool Compute(AheadFile& file, std::uint64_t batch, Scratch& scratch) const;
    // The same from the mapping of the batch's data when there is one, else by reading.
    bool ComputeFrom(AheadFile& file, std::uint64_t batch, const unsigned char* mapped, Scratch& scratch) const;
    // Bytes of each of `lanes` large blocks hashed at a time.
    static std::size_t Piece(std::size_t lanes);
    bool ComputeHead(const AheadFile& file, Md5Digest& digest) const;
    // The CRC-32 of the window at `start`, from the mapping (of the file from mappedAt on) or read
    // again a buffer's worth at a time.
    bool CrcByReading(const AheadFile& file, std::uint64_t start, const unsigned char* mapped,
                      std::uint64_t mappedAt, unsigned char* buffer, std::uint32_t& crc) const;

    const std::uint64_t m_blockSize;
    const std::uint64_t m_batchBlocks; // windows per batch
    const bool m_contiguous;           // a batch is read in one piece (small blocks)

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed; // a batch, a head or an open finished
    std::deque<AheadFile> m_files;
    std::size_t m_nextFile = 0;
    std::uint64_t m_nextBatch = 0;
    bool m_stop = false;
    unsigned m_running = 0;              // workers not yet returned
    std::uint64_t m_blocksTaken = 0;     // windows with sums in all files
    std::atomic<bool> m_stopping{false}; // m_stop for the middle of a batch
    std::vector<std::thread> m_threads; // last: the workers start once everything above exists
};

} // namespace quillet
