// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/verificationtable.h"

#include "app/reports.h"
#include "io/diskfile.h"
#include "io/setpaths.h"
#include "repair/parrepairer.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quillet {

namespace {

// Built piece by piece: GCC 12 misreads '"' + name + '"' as an overlapping copy (-Wrestrict).
std::string Quoted(const std::string& text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

// The hash as an unsigned 128-bit little-endian number: the last byte weighs most.
int CompareHash(const Md5Digest& a, const Md5Digest& b)
{
    // The test reads i before lowering it, so the body sees 15 down to 0 and the unsigned index
    // ends the loop without being used after it wraps.
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Orders entries by CRC, then by hash.
int Compare(std::uint32_t crcA, const Md5Digest& hashA, std::uint32_t crcB, const Md5Digest& hashB)
{
    // With the CRC as the leading key, FindCrc can walk a tree by CRC alone, before a hash has
    // been computed.
    if (crcA != crcB)
        return crcA < crcB ? -1 : 1;
    return CompareHash(hashA, hashB);
}

} // namespace

VerificationTable::VerificationTable()
{
    // Lookups and Load mask into the bucket array without checking its size, so even a new table
    // needs its 256 empty buckets.
    SetLimit(0);
}

void VerificationTable::SetLimit(std::uint64_t blockCount)
{
    // Doubling from 256 keeps the size a power of two, which lets size - 1 serve as a bit mask:
    // 1000 blocks give 512, then 1024 buckets and mask 1023. From 65536 on the array stops growing
    // and the trees get deeper instead.
    std::size_t size = kMinBuckets;
    while (size < kMaxBuckets && size < blockCount)
        size <<= 1;
    m_buckets.assign(size, nullptr);
    m_bucketMask = size - 1;
    // Entry pointers handed out earlier dangle from here on; the buckets, which held such pointers
    // too, were reset above.
    m_entries.clear();
    m_ownBlocks.clear();
    m_known.Clear();
}

void VerificationTable::Load(ScanSource& source, std::span<const BlockChecksum> checksums, std::uint64_t blockSize)
{
    // Starts at none for each file, so the chain of next blocks never runs from one file into
    // another.
    VerificationEntry* previous = nullptr;
    for (std::size_t i = 0; i < checksums.size(); ++i) {
        // Appending to a deque leaves existing elements where they are, so the pointers held in
        // the buckets, the trees and the m_next and m_same chains stay good while more files are
        // loaded.
        VerificationEntry& entry = m_entries.emplace_back();
        entry.m_source = &source;
        entry.m_firstBlock = i == 0;
        entry.m_crc = checksums[i].crc;
        entry.m_hash = checksums[i].hash;
        if (i < source.sourceBlocks.size()) {
            entry.m_block = &source.sourceBlocks[i];
        } else {
            // A block nobody else keeps; it still records where the data was seen.
            DataBlock& block = m_ownBlocks.emplace_back();
            // Only the last block is cut short: with 1000-byte blocks and a 2500-byte file, block
            // 2 starts at 2000 and gets length 500. A block that would start at or past the
            // described end gets the full block size.
            const std::uint64_t start = i * blockSize;
            block.SetLength(start < source.fileLength ? std::min(blockSize, source.fileLength - start) : blockSize);
            entry.m_block = &block;
        }
        if (previous)
            previous->m_next = &entry;
        previous = &entry;
        m_known.Add(entry.m_crc);

        // Points at the slot to fill, be it the bucket or a child pointer, so an empty bucket
        // needs no case of its own.
        VerificationEntry** link = &m_buckets[entry.m_crc & m_bucketMask];
        while (*link) {
            const int order = Compare((*link)->m_crc, (*link)->m_hash, entry.m_crc, entry.m_hash);
            if (order == 0) {
                // Only the first of several identical blocks sits in the tree. Later ones go to
                // the end of its m_same chain, which keeps them in load order, and their own child
                // pointers stay null.
                VerificationEntry* last = *link;
                while (last->m_same)
                    last = last->m_same;
                last->m_same = &entry;
                // Tells the code after the loop that the entry already has its place; it must not
                // be hung into the tree as well.
                link = nullptr;
                break;
            }
            link = order < 0 ? &(*link)->m_higher : &(*link)->m_lower;
        }
        if (link)
            *link = &entry;
    }
}

// Returns the topmost node with this CRC. Others with the same CRC but a different hash can only
// lie beneath it, so the caller can continue its search by hash from there.
VerificationEntry* VerificationTable::FindCrc(std::uint32_t crc) const
{
    VerificationEntry* node = m_buckets[crc & m_bucketMask];
    while (node && node->m_crc != crc)
        node = node->m_crc < crc ? node->m_higher : node->m_lower;
    return node;
}

// Tries the expected entry first, then the tree by CRC, and asks for the MD5 only once a CRC
// agrees. ScanFile acts on the difference between two kinds of null: with duplicate false it moves
// on byte by byte, with duplicate true it jumps a whole block.
VerificationEntry* VerificationTable::MatchWindowBlock(VerificationEntry* suggested, const ScanSource* source,
                                                       FileChecksummer& checksummer, bool& duplicate)
{
    duplicate = false;
    const std::uint32_t crc = checksummer.Checksum();
    // The window's MD5 is costly; it is computed at most once per window.
    std::optional<Md5Digest> digest;

    if (suggested) {
        // A file's last block may be shorter than the window, so its sums are requested for its
        // own length. The CRC is compared first, so most mismatches cost no MD5.
        if (!suggested->m_next) {
            const std::uint64_t length = suggested->BlockLength();
            if (checksummer.TailWindowCrc(length) == suggested->m_crc
                && checksummer.TailWindowMd5(length) == suggested->m_hash)
                return suggested;
        } else if (!suggested->m_block->IsSet() && crc == suggested->m_crc) {
            // Kept even when the hash differs, since the tree search below needs the same digest.
            digest = checksummer.WindowDigest();
            // Preferring the expected entry keeps a run of identical blocks in file order. The
            // tree search could hand out another entry with the same sums, and ScanFile would then
            // count the file as a partial match.
            if (*digest == suggested->m_hash)
                return suggested;
        }
    }

    VerificationEntry* node = FindCrc(crc);
    if (!node)
        return nullptr;
    if (!digest)
        digest = checksummer.WindowDigest();
    // Nodes with this CRC lie below the first one found, ordered by hash.
    while (node) {
        // Nodes with other CRCs can lie between those with this one, so both keys are compared on
        // the way down.
        const int order = Compare(node->m_crc, node->m_hash, crc, *digest);
        if (order == 0)
            break;
        node = order < 0 ? node->m_higher : node->m_lower;
    }
    if (!node)
        return nullptr;

    const bool shortWindow = checksummer.ShortBlock();
    const std::uint64_t windowLength = checksummer.WindowLength();
    // Sums cover the zero padding, so a 300-byte block and a 400-byte block that adds 100 zero
    // bytes have equal sums. A short window therefore has to agree in length too, and a block
    // already located is not handed out again.
    const auto fits = [&](const VerificationEntry* entry) {
        return !entry->m_block->IsSet() && (!shortWindow || entry->BlockLength() == windowLength);
    };

    if (node->m_same) {
        // Identical blocks: hand out a different unused one each time, the expected file's first.
        VerificationEntry* start = node;
        if (source) {
            VerificationEntry* noted = nullptr;
            // Say the chain holds a used block of file A, an unused one of B and an unused one of
            // A. When A is expected, B's is noted but A's second is returned; when C is expected,
            // B's is used.
            for (VerificationEntry* entry = node; entry; entry = entry->m_same) {
                if (!fits(entry))
                    continue;
                if (entry->m_source == source)
                    return entry;
                if (!noted)
                    noted = entry;
            }
            // Null when nothing in the chain fits, which makes the loop below end at once and the
            // window count as a duplicate.
            start = noted;
        }
        for (VerificationEntry* entry = start; entry; entry = entry->m_same)
            if (fits(entry))
                return entry;
        duplicate = true;
        return nullptr;
    }

    // The data of this block is already available from the complete file, so the window is
    // reported as a duplicate rather than a find.
    if (node->m_source->completeFile) {
        duplicate = true;
        return nullptr;
    }
    // Leaves duplicate false: equal padded sums with another length are not this block, so the
    // scan goes on searching byte by byte.
    if (shortWindow && windowLength != node->BlockLength())
        return nullptr;
    const DataBlock& block = *node->m_block;
    // A block already located is still accepted in two cases, so that a second copy of a file can
    // be followed from start to end: its first block at offset 0, then each expected block whose
    // recorded place is in another disk file. A repeat within the same disk file falls through to
    // duplicate.
    if ((node->m_firstBlock && checksummer.WindowOffset() == 0) || !block.IsSet()
        || (node == suggested && block.GetDiskFile() != &checksummer.SourceFile()))
        return node;
    duplicate = true;
    return nullptr;
}

namespace {

// A file whose every block matched at its own offset, at its stated length, has the whole-file
// MD5 its blocks imply, so the scan hashes only its first 16 KiB. Tests set this variable to hash
// every file whole and compare the outcomes.
FileDigests ScanDigests()
{
    // Evaluated once per process, so changing the variable after the first scan has no effect.
    // Unset, empty and "0" all mean head only.
    static const bool whole = [] {
        const char* text = std::getenv("QUILLET_TEST_HASH_WHOLE_FILES");
        return text && *text && std::string_view(text) != "0";
    }();
    return whole ? FileDigests::HeadAndWhole : FileDigests::HeadOnly;
}

// Progress of one file's scan in thousandths of its size. Knows where the value next changes, so
// the byte loop needs no division.
class ScanProgress {
public:
    // The key is held by reference and must outlive this object. The file size must not be zero,
    // because At divides by it; ScanFile returns early for empty files. A divisor of zero or less
    // becomes 1.
    ScanProgress(const std::string& setKey, std::uint64_t fileSize, int progressBase, int progressDivisor)
        : m_setKey(setKey)
        , m_fileSize(fileSize)
        , m_base(progressBase)
        , m_divisor(progressDivisor > 0 ? progressDivisor : 1)
    {
    }

    // The first offset at which the shown value may change.
    std::uint64_t NextOffset() const { return m_nextOffset; }

    void At(std::uint64_t offset)
    {
        if (offset < m_nextOffset)
            return;
        // The product is formed in 128 bits because offset * 1000 could overflow 64 bits for a
        // huge file.
        const auto thousandths = static_cast<long long>(static_cast<unsigned __int128>(offset) * 1000 / m_fileSize);
        if (thousandths != m_last) {
            m_last = thousandths;
            // Base and divisor map one file into a larger run: with divisor 2 and base 500,
            // halfway through the file gives 500 / 2 + 500 = 750.
            ReportProgress(m_setKey, ProgressReporter::Text(thousandths / m_divisor + m_base));
        }
        // Rounds up to the smallest offset that reaches the next thousandth. For 1500 bytes at
        // value 0 this is (1500 + 999) / 1000 = 2: offset 1 still gives 0, offset 2 gives 1.
        m_nextOffset = static_cast<std::uint64_t>(
            (static_cast<unsigned __int128>(thousandths + 1) * m_fileSize + 999) / 1000);
    }

private:
    const std::string& m_setKey;
    std::uint64_t m_fileSize;
    int m_base;
    int m_divisor;
    // No real value is negative, so the first call, at offset 0, reports the start.
    long long m_last = -1;
    std::uint64_t m_nextOffset = 0;
};

// What the scan of one file found, before its verdict.
struct ScanTally {
    // Windows holding known data that could not be used again; they do not add to the match count.
    std::uint32_t duplicates = 0;
    bool severalTargets = false;
};

// The detail line of a scanned file and its final match kind.
void ReportScan(const ScanContext& context, const std::string& name, const ScanSource* expectedFile,
                const ScanSource* sourceRecord, std::uint32_t count, const ScanTally& tally,
                std::uint64_t fileSize, bool wholeDigestTaken, Md5Digest& fullDigest,
                const Md5Digest& headDigest, MatchKind& matchKind)
{
    const auto detail = [&](const std::string& text) { ReportDetail(context.setKey, text, true); };
    const std::string quoted = Quoted(name);
    if (count == 0) {
        matchKind = MatchKind::None;
        if (tally.duplicates > 0)
            detail("File: " + quoted + " - found " + std::to_string(tally.duplicates) + " duplicate data blocks.");
        else
            detail("File: " + quoted + " - no data found.");
        return;
    }

    // Not null here: a count above zero means ScanFile stored the source of the first match.
    const ScanSource& matched = *sourceRecord;
    const std::string target = Quoted(ShownBelow(matched.targetPath, context.directory));
    // The scan leaves Full standing as long as nothing broke the sequence, which is also true of a
    // file cut off cleanly after 3 of 5 blocks. The count and the size rule that out, and the head
    // digest is checked in either mode.
    if (matchKind == MatchKind::Full && count == matched.BlockCount() && fileSize == matched.fileLength
        && (!wholeDigestTaken || fullDigest == matched.hashFull) && headDigest == matched.hash16k) {
        // With only the head hashed, the caller still needs a whole-file MD5; the described one
        // stands in, as the blocks, size and head all agree with it.
        fullDigest = matched.hashFull;
        if (sourceRecord == expectedFile)
            detail("Target: " + quoted + " - found.");
        else if (expectedFile)
            detail("Target: " + quoted + " - is a match for " + target + ".");
        else
            detail("File: " + quoted + " - is a match for " + target + ".");
        return;
    }

    matchKind = MatchKind::Partial;
    const std::string found = std::to_string(count);
    const std::string of = found + " of " + std::to_string(matched.BlockCount()) + " data blocks";
    if (tally.severalTargets) {
        if (expectedFile)
            detail("Target: " + quoted + " - damaged, found " + found + " data blocks from several target files.");
        else
            detail("File: " + quoted + " - found " + found + " data blocks from several target files.");
    } else if (sourceRecord == expectedFile) {
        detail("Target: " + quoted + " - damaged. Found " + of + ".");
    } else if (expectedFile) {
        detail("Target: " + quoted + " - damaged. Found " + of + " from " + target + ".");
    } else {
        detail("File: " + quoted + " - found " + of + " from " + target + ".");
    }
}

} // namespace

bool ScanFile(const ScanContext& context, DiskFile& diskfile, ScanSource*& sourceRecord, MatchKind& matchKind,
              Md5Digest& fullDigest, Md5Digest& headDigest, std::uint32_t& count, int progressBase,
              int progressDivisor)
{
    assert(context.table && context.windowTable && context.blockSize > 0);
    matchKind = MatchKind::None;
    count = 0;
    const std::uint64_t fileSize = diskfile.FileSize();
    if (fileSize == 0) {
        // An empty file gets the MD5 of no bytes for both digests and succeeds with kind None, no
        // detail line and sourceRecord unchanged.
        fullDigest = headDigest = Md5().Final();
        return true;
    }

    const std::string name = ShownBelow(diskfile.FileName(), context.directory);
    FileChecksummer checksummer(diskfile, context.blockSize, *context.windowTable, context.windowMask, ScanDigests(),
                                context.ahead);
    if (!checksummer.Begin())
        return false;

    VerificationTable& table = *context.table;
    // Saved now because the first match overwrites sourceRecord, while ReportScan needs both to
    // tell a damaged target from a file that holds another target's data.
    const ScanSource* const expectedFile = sourceRecord;
    // Assumed until disproved: the loop only ever lowers this to Partial, and ReportScan gives the
    // final verdict.
    matchKind = MatchKind::Full;
    ScanTally tally;
    VerificationEntry* expected = nullptr;
    ScanProgress progress(context.setKey, fileSize, progressBase, progressDivisor);

    while (checksummer.WindowOffset() < fileSize) {
        const std::uint64_t offset = checksummer.WindowOffset();
        progress.At(offset);

        bool duplicate = false;
        // The preferred source is the expected file until the first match and the file matched
        // first from then on.
        VerificationEntry* entry = table.MatchWindowBlock(expected, sourceRecord, checksummer, duplicate);
        bool moved;
        if (entry) {
            if (count == 0) {
                sourceRecord = entry->Source();
                if (!(entry->FirstBlock() && offset == 0))
                    matchKind = MatchKind::Partial;
            } else {
                // After a file's last block the expected entry is null, so any further match also
                // makes the result partial.
                if (entry != expected)
                    matchKind = MatchKind::Partial;
                if (entry->Source() != sourceRecord)
                    tally.severalTargets = true;
            }
            if (context.blocksAllocated)
                entry->Block().SetLocation(&diskfile, offset);
            ++count;
            expected = entry->Next();
            // A zero length would stall the scan; blocks of real files are never empty.
            moved = checksummer.SlideBy(std::max<std::uint64_t>(entry->BlockLength(), 1));
        } else {
            matchKind = MatchKind::Partial;
            // The sequence is broken, so the next window is looked up with no suggestion.
            expected = nullptr;
            if (duplicate) {
                ++tally.duplicates;
                // The whole window is known data, so it is passed over in one step instead of
                // being searched byte by byte.
                moved = checksummer.SlideBy(context.blockSize);
            } else {
                // No window whose CRC is unknown can match, so the byte loop skips them; it stops
                // where the progress shown changes, so that each value is still reported.
                moved = checksummer.SlideOne()
                        && checksummer.SlidePastUnknown(table.KnownCrcs(), progress.NextOffset());
            }
        }
        if (!moved)
            return false;
    }

    checksummer.TakeFileDigests(fullDigest, headDigest);

    // Runs after the digests are taken, since it compares them and may replace the full one with
    // the described MD5.
    ReportScan(context, name, expectedFile, sourceRecord, count, tally, fileSize, checksummer.HasWholeFileDigest(),
               fullDigest, headDigest, matchKind);
    return true;
}

} // namespace quillet
