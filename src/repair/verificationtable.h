// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The index of every block the PAR 2.0 set describes, the rule that decides whether the data
// under the scan window is one of them, and the scan of one file that uses both.

#include "repair/datablock.h"
#include "repair/filechecksummer.h"
#include "checksum/md5.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace quillet {

class DiskFile;

// The checksums of one block of a source file, as its verification packet lists them. A last,
// short block is hashed zero padded to the block size.
struct BlockChecksum {
    std::uint32_t crc = 0;
    Md5Digest hash{};
};

// What the scan needs to know of one source file of the set. The verifier's own record can derive
// from it; the table and the scan hand back pointers to this part.
struct ScanSource {
    std::string targetPath;
    std::uint64_t fileLength = 0; // as described
    Md5Digest hashFull{};         // as described
    Md5Digest hash16k{};          // as described
    // The file's blocks in the verifier's source block array, lengths already set; empty until
    // source blocks are allocated (and for files outside the recoverable ones).
    std::span<DataBlock> sourceBlocks;
    // The disk file found to hold this file's complete data, if any.
    DiskFile* completeFile = nullptr;

    std::uint32_t BlockCount() const { return static_cast<std::uint32_t>(sourceBlocks.size()); }
};

// One known block: which file and block it is, its checksums, and where its data was found.
class VerificationEntry {
public:
    ScanSource* Source() const { return m_source; }
    DataBlock& Block() const { return *m_block; }
    std::uint64_t BlockLength() const { return m_block->Length(); }
    bool FirstBlock() const { return m_firstBlock; }
    std::uint32_t Crc() const { return m_crc; }
    const Md5Digest& Hash() const { return m_hash; }
    // The same file's next block; none for the last one.
    VerificationEntry* Next() const { return m_next; }
    // The next entry with the same checksums (identical blocks), in load order.
    VerificationEntry* Same() const { return m_same; }

private:
    friend class VerificationTable;

    ScanSource* m_source = nullptr;
    DataBlock* m_block = nullptr;
    bool m_firstBlock = false;
    std::uint32_t m_crc = 0;
    Md5Digest m_hash{};
    VerificationEntry* m_next = nullptr;
    VerificationEntry* m_lower = nullptr;
    VerificationEntry* m_higher = nullptr;
    VerificationEntry* m_same = nullptr;
};

// Every block of every source file with checksums, found by CRC through a bucket array of search
// trees. Entries keep their addresses until the next SetLimit.
class VerificationTable {
public:
    static constexpr std::size_t kMinBuckets = 256;
    static constexpr std::size_t kMaxBuckets = 65536;

    VerificationTable();
    VerificationTable(const VerificationTable&) = delete;
    VerificationTable& operator=(const VerificationTable&) = delete;

    // Sizes the bucket array for about blockCount entries and empties the table.
    void SetLimit(std::uint64_t blockCount);

    // Adds one entry per checksum, in block order. Entry i records finds in source.sourceBlocks[i];
    // a file with fewer source blocks than checksums (one outside the recoverable files) gets
    // blocks owned by the table for the rest, with lengths from its described length. Load after
    // the source blocks have their lengths.
    void Load(ScanSource& source, std::span<const BlockChecksum> checksums, std::uint64_t blockSize);

    // The entry the window's data is, or none. `suggested` is the block expected after the last
    // match; `source` the file the scanned file is taken to be (may be none). `duplicate` is set
    // when the data is a known block that cannot be used again here.
    VerificationEntry* MatchWindowBlock(VerificationEntry* suggested, const ScanSource* source,
                                        FileChecksummer& checksummer, bool& duplicate);

    std::size_t BucketCount() const { return m_buckets.size(); }
    std::size_t EntryCount() const { return m_entries.size(); }
    // The low 16 bits of every entry's CRC, as bits: a window whose CRC finds no bit here matches
    // nothing, and the test stays in the first-level cache while a damaged stretch is crossed.
    const CrcFilter& KnownCrcs() const { return m_known; }

private:
    VerificationEntry* FindCrc(std::uint32_t crc) const;

    std::vector<VerificationEntry*> m_buckets;
    std::size_t m_bucketMask = 0;
    std::deque<VerificationEntry> m_entries;
    std::deque<DataBlock> m_ownBlocks;
    CrcFilter m_known;
};

enum class MatchKind { None = 0, Partial = 1, Full = 2 };

// What a scan works with; the verifier owns all of it.
struct ScanContext {
    std::string setKey; // reports go to this set
    VerificationTable* table = nullptr;
    const CrcWindowTable* windowTable = nullptr; // for blockSize
    std::uint32_t windowMask = 0;
    std::uint64_t blockSize = 0;
    // When set, every matched block records where it was found.
    bool blocksAllocated = false;
    // Files below this directory are named by their path below it in detail lines.
    std::string directory;
    // The sums of the scanned file's whole-block windows, computed ahead; may be none.
    const AheadFile* ahead = nullptr;
};

// Scans one open disk file for known blocks and sends its classification line. sourceRecord is
// the file it is expected to be (none for an extra file) and receives the file whose block was
// matched first. count receives the number of blocks matched. headDigest is the MD5 of the file's
// first 16 KiB; fullDigest the whole file's when the file was found whole (from its blocks when
// they show it) or when QUILLET_TEST_HASH_WHOLE_FILES has every file hashed whole.
// progressBase and progressDivisor place this file's progress inside a run over several files.
// False only when a read failed.
bool ScanFile(const ScanContext& context, DiskFile& diskfile, ScanSource*& sourceRecord, MatchKind& matchKind,
              Md5Digest& fullDigest, Md5Digest& headDigest, std::uint32_t& count, int progressBase,
              int progressDivisor);

} // namespace quillet
