// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2repairer.h"

#include "app/asciicase.h"
#include "app/reports.h"
#include "app/workset.h"
#include "io/setpaths.h"
#include "platform/dirlist.h"
#include "repair/par2/par2names.h"

#include <algorithm>
#include <sstream>

namespace quillet {

namespace {

// A file name as a literal part of an fnmatch pattern.
std::string EscapeWildcard(const std::string& text)
{
    // Names go into fnmatch-style patterns, where a bracket in a real file name would open a
    // character class: "a[1].bin" becomes "a\[1].bin" here. A lone closing bracket is literal once
    // its opening one is escaped, so it passes unchanged.
    std::string escaped;
    for (const char c : text) {
        if (c == '[' || c == '\\' || c == '*' || c == '?')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

Par2Repairer::Par2Repairer(std::string setKey)
    : IParRepairer(std::move(setKey))
{
}

Par2Repairer::~Par2Repairer() = default;

// Access to the packet tables goes through here, so they are made on first use. Once m_sourceFiles
// has entries, the tables stay even if the set key changes, because the records hold raw pointers
// to packets inside them.
Par2PacketSet& Par2Repairer::Packets()
{
    // Packet tables report under the key they were made with; remake them for a new key while no
    // run has built anything on them yet.
    if (!m_packets || (m_packetsKey != m_setKey && m_sourceFiles.empty())) {
        // The packet set is built over a reference to the file map, so the old set goes before its
        // map is replaced, and the new map must exist before the new set.
        m_packets.reset();
        m_fileMap = std::make_unique<DiskFileMap>();
        m_packets = std::make_unique<Par2PacketSet>(m_setKey, *m_fileMap);
        m_packetsKey = m_setKey;
    }
    return *m_packets;
}

void Par2Repairer::Detail(const std::string& text) const
{
    ReportDetail(m_setKey, text, true);
}

// ---- the run ------------------------------------------------------------------------------------

bool Par2Repairer::VerifyAndRepair(const std::string& directory, const std::string& fileName,
                                   std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                                   std::vector<std::string>& dataFiles, std::vector<std::string>& extraFiles, bool verifyOnly)
{
    Detail("Checking PAR2 file " + directory + fileName);

    std::string status;
    // RestoreOriginals works on what this run moved aside, so entries left from an earlier run on
    // the same object must be gone before Process starts.
    m_movedAside.clear();
    m_repairedInPlace.clear();
    const int result = Process(fileName, directory + fileName, !verifyOnly, status);
    if (result != ResultSuccess)
        RestoreOriginals();
    m_lastResult = result;
    // EvaluateResults may already have put a more exact text in status, such as "Missing 2
    // Recovery Block(s)". The general texts for an impossible repair or an error therefore fill in
    // only when status is still empty.
    if (result == ResultRepairPossible) {
        status = "Repair Possible";
    } else if (result == ResultRepairNotPossible) {
        if (status.empty())
            status = "Repair not possible";
    } else if (result != ResultSuccess) {
        Detail(std::string("Error verifying PAR2 file: ") + ResultText(result));
        if (status.empty())
            status = "Error";
    }

    // m_fileMap can be dereferenced even after an early failure, because Process calls Packets(),
    // which creates the map, before its first return.
    for (const std::string& path : m_fileMap->Paths())
        processedFiles.push_back(path);
    for (const std::string& path : m_backupMap.Paths()) {
        processedFiles.push_back(path);
        backupFiles.push_back(path);
    }
    for (const SourceRecord* record : m_sourceFiles)
        dataFiles.push_back(record->targetPath);
    // Split pieces are records in m_sourceFiles too, so dataFiles above names both targets and
    // pieces. Once there is a piece, the targets themselves are also listed as extra: with
    // a.bin.001 on disk, a.bin goes into both lists and a.bin.001 only into dataFiles.
    if (!m_splitPieces.empty()) {
        for (const SourceRecord* record : m_sourceFiles) {
            if (!record->splitPiece)
                extraFiles.push_back(record->targetPath);
        }
    }

    // Success leaves status empty, since EvaluateResults writes it only when recovery blocks are
    // short, so no final report is sent from here in that case.
    if (!status.empty()) {
        const bool verifiedOnly = verifyOnly && result != ResultSuccess;
        ReportDone(m_setKey, status, false, verifiedOnly ? StatusVerified : StatusFinished);
    }
    return result == ResultSuccess;
}

// Loads the packets, builds the source records if there are none yet, scans the targets, and then
// looks in further places only while targets remain incomplete. The records and their scan results
// outlive the call, so a later run on the same object can load more recovery files and carry on
// from what was already verified.
int Par2Repairer::Process(const std::string& fileName, const std::string& fullPath,
                          bool repairWanted, std::string& statusText)
{
    m_fileName = fileName;
    std::string name;
    DiskFile::SplitPathName(fullPath, m_searchPath, name);
    Par2PacketSet& packets = Packets();
    if (!RollBackUnfinishedRepair())
        return ResultFileIOError;

    // The set is the one of the file handed in, whichever volume is read first.
    if (!packets.HasSetId()) {
        if (const auto setId = Par2PacketSet::SetIdOf(fullPath))
            packets.ChooseSetId(*setId);
    }

    EarlyDigests early = StartEarlyDigests(fullPath);
    std::uint32_t count = 0;
    // count leaves out the file handed in, which is loaded last as number count + 1. With three
    // volumes found, they report as 1/4 to 3/4 and the file handed in as 4/4.
    LoadSetVolumes(fullPath, count);
    const std::string total = std::to_string(count + 1);
    ReportStatus(m_setKey, "Loading PARs (" + total + "/" + total + ")");
    packets.LoadRecoveryFile(fullPath, true, ProgressBase(count, count + 1), static_cast<int>(count + 1));
    ReportProgress(m_setKey, "100");

    // From here on Main() is dereferenced without a null check, here and in the methods called
    // below, so this test has to come before them.
    if (!packets.CheckCriticalPackets())
        return ResultInsufficientCriticalData;
    // Every block is hashed whole, the zeros past the end of its file included, so a claimed size
    // far beyond any real set would take days for a file of a few bytes.
    if (packets.Main()->BlockSize() > kMaxBlockSize) {
        Detail("The block size of " + std::to_string(packets.Main()->BlockSize()) +
               " bytes is too large to work with (at most " + std::to_string(kMaxBlockSize) + " bytes).");
        return ResultMemoryError;
    }

    // These four steps depend on each other in this order: the list fixes m_blockSize and the
    // recoverable count, the blocks are laid out from the list, the index is loaded from the
    // records, and the window table needs to know whether anything was indexed.
    if (m_sourceFiles.empty()) {
        BuildSourceFileList();
        AssignSourceBlocks();
        BuildVerificationIndex();
        BuildWindowTable();
        Detail("Verifying source files:");
    }

    if (!VerifyTargets(&early))
        return ResultFileIOError;
    ReportProgress(m_setKey, "100");

    // Counted before the extra-files line rather than after it (counting sends nothing): the
    // counters may still hold a previous run's values when no target opened in this one.
    CountResults();
    // This is the count as BuildSourceFileList lowered it, not necessarily the one the set was
    // made with.
    const std::uint32_t recoverable = packets.Main()->RecoverableFileCount();
    // Each stage may find blocks or whole files, so the counts are refreshed after it, and the
    // wider search by other names runs only if the numbered backups were not enough.
    if (m_completeCount < recoverable) {
        Detail("Scanning extra files:");
        if (!ScanNumberedBackups())
            return ResultFileIOError;
        CountResults();
        if (m_completeCount < recoverable) {
            if (!SearchOtherNames())
                return ResultFileIOError;
            CountResults();
        }
    }

    // A refused name ends the run before EvaluateResults is reached, so statusText stays empty and
    // VerifyAndRepair supplies the general text.
    if (m_refusedNames > 0 || !EvaluateResults(statusText))
        return ResultRepairNotPossible;

    // Only files found intact under their own names are in m_completeCount. With three recoverable
    // files, two complete and one intact under another name, no block is missing, yet 2 < 3 still
    // leads to Repair, or to "repair possible" in a verify-only run.
    if (m_completeCount < recoverable)
        return repairWanted ? Repair() : ResultRepairPossible;
    return ResultSuccess;
}

bool Par2Repairer::LoadSetVolumes(const std::string& path, std::uint32_t& count)
{
    std::string directory, name;
    DiskFile::SplitPathName(path, directory, name);
    const std::string base = BaseNameOf(name);

    const std::vector<std::string> files = FindVolumeFiles(directory, base);

    // The caller needs this number for its own progress steps, and the + 1 below reserves the last
    // step for the file it loads itself.
    count = static_cast<std::uint32_t>(files.size());
    const std::string total = std::to_string(count + 1);
    for (std::uint32_t k = 1; k <= count; ++k) {
        ReportStatus(m_setKey, "Loading PARs (" + std::to_string(k) + "/" + total + ")");
        Packets().LoadRecoveryFile(files[k - 1], true, ProgressBase(k - 1, count + 1), static_cast<int>(count + 1));
    }
    return true;
}

void Par2Repairer::BuildSourceFileList()
{
    MainPacket& main = *Packets().Main();
    m_blockSize = main.BlockSize();
    // The loop compares against this fixed number while the other one falls. With three listed
    // files of which the first and last lack checksums, testing i = 2 against the already lowered
    // count of 2 would miss the last one; this way the result is 1.
    const std::uint32_t listedRecoverable = main.RecoverableFileCount();
    std::uint32_t recoverable = listedRecoverable;
    auto& sourceFiles = Packets().SourceFiles();
    for (std::uint32_t i = 0; i < main.TotalFileCount(); ++i) {
        const auto it = sourceFiles.find(main.FileId(i));
        const bool described = it != sourceFiles.end() && it->second.description;
        // A name that leads out of the set's directory, or names no file in it, is refused, and
        // the set can never be complete.
        const std::optional<std::string> target =
            described ? StoredTargetPath(m_searchPath, it->second.description->FileName(),
                                         Packets().UnicodeName(it->first))
                      : std::nullopt;
        const bool refused = described && !target;
        if (refused) {
            Detail("Target: \"" + it->second.description->FileName() + "\" - outside the set's directory.");
            ++m_refusedNames;
        }
        if (described && !refused && it->second.verification) {
            const DescriptionPacket& description = *it->second.description;
            SourceRecord& record = m_recordStore.emplace_back();
            // The record borrows the packets rather than copying them, so the packet tables must
            // live as long as the records do.
            record.description = &description;
            record.verification = it->second.verification.get();
            record.targetPath = *target;
            record.fileLength = description.FileLength();
            record.hashFull = description.HashFull();
            record.hash16k = description.Hash16k();
            // The order of the main packet is kept: the first RecoverableFileCount() records own
            // the set's blocks, and later code tells the groups apart by position alone.
            m_sourceFiles.push_back(&record);
        } else if (i < listedRecoverable && recoverable > 0) {
            // A file without block checksums cannot be verified, so it no longer has to be
            // complete. Only recoverable files lower the count: the records after them must stay
            // outside the set's blocks.
            --recoverable;
        }
    }
    // The lowered count is written back into the main packet, because the block layout, the index
    // and the result checks all read it from there.
    main.SetRecoverableFileCount(recoverable);
}

// Lays the blocks of the recoverable files end to end in two parallel arrays and gives each record
// its slice of both. Records beyond the recoverable count get nothing here; BuildVerificationIndex
// gives them blocks of their own.
void Par2Repairer::AssignSourceBlocks()
{
    const std::size_t files =
        std::min<std::size_t>(Packets().Main()->RecoverableFileCount(), m_sourceFiles.size());
    std::uint64_t blocks = 0;
    for (std::size_t i = 0; i < files; ++i)
        blocks += m_sourceFiles[i]->verification->BlockCount();
    m_sourceBlockCount = static_cast<std::uint32_t>(blocks);
    if (blocks == 0)
        return;

    // Both arrays get their full size before any span is taken. Resizing them later would leave
    // the spans in the records dangling.
    m_sourceBlocks.assign(blocks, DataBlock());
    m_targetBlocks.assign(blocks, DataBlock());
    std::size_t next = 0;
    std::uint64_t totalLength = 0;
    for (std::size_t i = 0; i < files; ++i) {
        SourceRecord& record = *m_sourceFiles[i];
        const std::uint32_t count = record.verification->BlockCount();
        record.sourceBlocks = std::span<DataBlock>(m_sourceBlocks.data() + next, count);
        record.targetBlocks = std::span<DataBlock>(m_targetBlocks.data() + next, count);
        for (std::uint32_t b = 0; b < count; ++b) {
            const std::uint64_t offset = static_cast<std::uint64_t>(b) * m_blockSize;
            // The last block may be short: 2500 bytes in blocks of 1000 give 1000, 1000 and 500.
            // If the packet lists more blocks than the length needs, the test keeps the unsigned
            // subtraction from wrapping and those blocks get length 0.
            const std::uint64_t left = record.fileLength > offset ? record.fileLength - offset : 0;
            const std::uint64_t length = std::min(m_blockSize, left);
            record.sourceBlocks[b].SetLength(length);
            record.targetBlocks[b].SetLength(length);
        }
        next += count;
        totalLength += record.fileLength;
    }

    m_blocksAllocated = true;
    Detail("There are a total of " + std::to_string(m_sourceBlockCount) + " data blocks.");
    Detail("The total size of the data files is " + std::to_string(totalLength) + " bytes.");
}

void Par2Repairer::BuildVerificationIndex()
{
    m_table.SetLimit(m_sourceBlockCount);
    std::vector<BlockChecksum> checksums;
    const std::size_t recoverable = Packets().Main()->RecoverableFileCount();
    for (std::size_t index = 0; index < m_sourceFiles.size(); ++index) {
        SourceRecord* record = m_sourceFiles[index];
        // Each record has a verification packet at this point, because BuildSourceFileList drops
        // files without one. Split pieces have none, so this must run before VerifyTargets can add
        // them.
        const VerificationPacket& packet = *record->verification;
        if (index >= recoverable && packet.BlockCount() > 0) {
            // Blocks of their own let a full scan still find such a file complete; the set's
            // block counts leave them out.
            std::vector<DataBlock>& blocks = m_outsideBlocks.emplace_back(packet.BlockCount());
            for (std::uint32_t b = 0; b < packet.BlockCount(); ++b) {
                const std::uint64_t offset = static_cast<std::uint64_t>(b) * m_blockSize;
                blocks[b].SetLength(std::min(m_blockSize, record->fileLength - std::min(offset, record->fileLength)));
            }
            // The span stays valid as more files are added, since a deque does not move its
            // existing elements when it grows at the end.
            record->sourceBlocks = blocks;
            record->outsideSet = true;
        }
        checksums.resize(packet.BlockCount());
        for (std::uint32_t i = 0; i < packet.BlockCount(); ++i) {
            const Par2BlockChecksum entry = packet.Entry(i);
            checksums[i] = BlockChecksum{entry.crc, entry.hash};
        }
        m_table.Load(*record, checksums, m_blockSize);
        m_blockVerifiable = true;
    }
}

void Par2Repairer::BuildWindowTable()
{
    // Without an indexed file there is nothing to match windows against, and VerifyFile returns
    // before it would use the table.
    if (!m_blockVerifiable)
        return;
    m_windowTable = MakeWindowTable(m_blockSize);
    m_windowMask = MakeWindowMask(m_blockSize);
}

bool Par2Repairer::IsComplete(const std::string& targetPath) const
{
    return std::find(m_completeFiles.begin(), m_completeFiles.end(), targetPath) != m_completeFiles.end();
}

bool Par2Repairer::VerifyTargets(EarlyDigests* early)
{
    bool result = true;
    // A copy is sorted, as the order of m_sourceFiles itself carries meaning: recoverable files
    // come first.
    std::vector<SourceRecord*> sorted = m_sourceFiles;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SourceRecord* a, const SourceRecord* b) { return a->targetPath < b->targetPath; });

    std::unique_ptr<DigestsAhead> ahead;
    // The workers that started before the other recovery files loaded serve if those added or
    // changed nothing they were given; else they stop and others start on the full list.
    if (early && early->ahead && m_blockVerifiable && early->blockSize == m_blockSize &&
        early->targets == AheadTargets(sorted, true))
        ahead = std::move(early->ahead);
    // Workers that were not taken over are stopped before replacements start; after a takeover the
    // pointer is already empty and this does nothing.
    if (early)
        early->ahead.reset();
    if (!ahead)
        ahead = StartDigestsAhead(sorted, true);
    const std::uint64_t n = sorted.size();
    for (std::uint64_t k = 1; k <= n; ++k) {
        SourceRecord& record = *sorted[k - 1];
        ReportStatus(m_setKey, "Verifying (" + std::to_string(k) + "/" + std::to_string(m_sourceFiles.size()) + ")");
        const std::string name = ShownBelow(record.targetPath, m_searchPath);

        auto diskfile = std::make_unique<DiskFile>(m_setKey);
        if (diskfile->Open(record.targetPath)) {
            // A record gets here a second time when the pass restarts after finding split pieces,
            // or in a later run. Its file is not scanned again; the results in the record stand.
            if (record.targetExists) {
                std::ostringstream line;
                line << "Target: \"" << name << "\" - already verified.";
                if (!IsComplete(record.targetPath))
                    line << " File is not complete.";
                Detail(line.str());
                diskfile->Close();
            } else {
                DiskFile* file = diskfile.get();
                record.targetExists = true;
                // The raw pointer is taken first because the map becomes the owner on the next
                // line. The record keeps it, and CountResults compares it with completeFile to
                // tell a file in its place from a misnamed one.
                record.targetFile = file;
                m_fileMap->Insert(std::move(diskfile));
                // The index is the position in sorted, so the workers must have been given their
                // targets in this same order.
                const AheadFile* sums = ahead ? ahead->For(k - 1, *file) : nullptr;
                if (!VerifyFile(*file, &record, ProgressBase(k - 1, n), static_cast<int>(n), nullptr, sums))
                    result = false;
                file->Close();
            }
            // Counting after each file also updates m_completeFiles, which the "already verified"
            // branch asks about if the pass restarts.
            CountResults();
            continue;
        }

        bool foundNew = false;
        FindSplitPieces(record, foundNew);
        // New pieces are now in m_sourceFiles but not in sorted, so the pass starts over with a
        // fresh list. The recursion ends because FindSplitPieces reports a path as new only once.
        if (m_join && foundNew) {
            ahead.reset(); // its list is out of date, and its workers would only compete
            return VerifyTargets();
        }

        // The path may have been recorded as complete by an earlier count, while the file can no
        // longer be opened.
        if (const auto it = std::find(m_completeFiles.begin(), m_completeFiles.end(), record.targetPath);
            it != m_completeFiles.end())
            m_completeFiles.erase(it);
        Detail("Target: \"" + name + "\" - missing.");
    }
    return result;
}

void Par2Repairer::FindSplitPieces(const SourceRecord& record, bool& foundNew)
{
    std::string directory, name;
    DiskFile::SplitPathName(record.targetPath, directory, name);
    // For "data.bin" the pattern is "data.bin.0*", which matches data.bin.001 but not data.bin.1.
    const std::string pattern = EscapeWildcard(name) + ".0*";
    // Directories count too, as in the designed search; they simply fail to open later.
    for (const DirEntry& entry : ListDirectory(directory).entries) {
        if (!WildcardMatch(pattern, entry.name))
            continue;
        m_join = true;
        const std::string path = directory + entry.name;
        if (std::find(m_splitPieces.begin(), m_splitPieces.end(), path) != m_splitPieces.end())
            continue;
        // The record passed in lies in this same deque; adding at the end leaves the reference to
        // it valid. The piece takes over the description, length and hashes of the whole file, but
        // has no checksums or blocks of its own.
        SourceRecord& piece = m_recordStore.emplace_back();
        piece.description = record.description;
        piece.targetPath = path;
        piece.fileLength = record.fileLength;
        piece.hashFull = record.hashFull;
        piece.hash16k = record.hash16k;
        piece.splitPiece = true;
        // Pieces go at the end so that the positions of the set's own records do not shift.
        m_sourceFiles.push_back(&piece);
        m_splitPieces.push_back(path);
        foundNew = true;
    }
}

std::unique_ptr<DigestsAhead> Par2Repairer::StartDigestsAhead(const std::vector<SourceRecord*>& records,
                                                              bool skipVerified) const
{
    if (!m_blockVerifiable)
        return nullptr;
    return StartDigestsAhead(m_blockSize, AheadTargets(records, skipVerified));
}

bool Par2Repairer::VerifyFile(DiskFile& diskfile, SourceRecord* record, int progressBase, int progressDivisor,
                              std::uint32_t* matchedBlocks, const AheadFile* ahead)
{
    // With nothing indexed the file counts as handled without being read, and matchedBlocks is
    // left untouched, so callers should initialise it.
    if (!m_blockVerifiable)
        return true;
    ScanContext context;
    context.setKey = m_setKey;
    context.table = &m_table;
    context.windowTable = &m_windowTable;
    context.windowMask = m_windowMask;
    context.blockSize = m_blockSize;
    context.blocksAllocated = m_blocksAllocated;
    context.directory = m_searchPath;
    context.ahead = ahead;

    // Starts as the expected record, or null for an extra file, and is read back after the scan to
    // see which record a full match belongs to.
    ScanSource* matched = record;
    MatchKind kind = MatchKind::None;
    Md5Digest fullDigest{}, headDigest{};
    std::uint32_t count = 0;
    if (!ScanFile(context, diskfile, matched, kind, fullDigest, headDigest, count, progressBase, progressDivisor))
        return false;
    if (matchedBlocks)
        *matchedBlocks = count;
    // The pointer is stored in the record, so the DiskFile has to outlive this call; VerifyTargets
    // hands it to m_fileMap before scanning.
    if (kind == MatchKind::Full && matched)
        matched->completeFile = &diskfile;
    return true;
}

// Recounts everything from the records, so it can be called at any moment after the lists are
// built and does not add up over repeated calls.
void Par2Repairer::CountResults()
{
    m_completeCount = m_misnamedCount = m_damagedCount = m_missingCount = 0;
    m_availableBlockCount = 0;
    const std::size_t files = std::min<std::size_t>(Packets().Main()->TotalFileCount(), m_sourceFiles.size());
    for (std::size_t i = 0; i < files; ++i) {
        const SourceRecord& record = *m_sourceFiles[i];
        if (record.completeFile) {
            if (record.completeFile == record.targetFile)
                ++m_completeCount;
            else
                ++m_misnamedCount;
            if (!IsComplete(record.targetPath))
                m_completeFiles.push_back(record.targetPath);
            // A complete file contributes all its blocks at once. Otherwise only the blocks
            // located so far count, even for a missing target, as its data may have turned up
            // elsewhere. With files of 6 and 4 blocks, the first complete and the second with 3
            // found, 9 of 10 are available and 1 is missing.
            if (!record.outsideSet)
                m_availableBlockCount += record.BlockCount();
        } else {
            if (!record.outsideSet) {
                m_availableBlockCount += static_cast<std::uint32_t>(
                    std::count_if(record.sourceBlocks.begin(), record.sourceBlocks.end(),
                                  [](const DataBlock& block) { return block.IsSet(); }));
            }
            if (record.targetExists)
                ++m_damagedCount;
            else
                ++m_missingCount;
        }
    }
    m_missingBlockCount = m_sourceBlockCount - m_availableBlockCount;
}

// Returns true both when nothing needs repair and when repair can succeed; Process tells the two
// apart by the complete count. False means that there are too few recovery blocks.
bool Par2Repairer::EvaluateResults(std::string& status)
{
    const std::uint32_t recoverable = Packets().Main()->RecoverableFileCount();
    if (m_completeCount >= recoverable && m_misnamedCount == 0 && m_damagedCount == 0 && m_missingCount == 0) {
        Detail("All files are correct, repair is not required.");
        return true;
    }

    Detail("Repair is required.");
    if (m_misnamedCount > 0)
        Detail(std::to_string(m_misnamedCount) + " file(s) have the wrong name.");
    if (m_missingCount > 0)
        Detail(std::to_string(m_missingCount) + " file(s) are missing.");
    if (m_damagedCount > 0)
        Detail(std::to_string(m_damagedCount) + " file(s) exist but are damaged.");
    if (m_completeCount > 0)
        Detail(std::to_string(m_completeCount) + " file(s) are ok.");
    Detail("You have " + std::to_string(m_availableBlockCount) + " out of " + std::to_string(m_sourceBlockCount) +
           " data blocks available.");

    const std::uint64_t recovery = Packets().RecoveryPackets().size();
    if (recovery > 0)
        Detail("You have " + std::to_string(recovery) + " recovery blocks available.");

    const std::uint64_t missing = m_missingBlockCount;
    // One recovery block makes up for one missing data block, whichever it is. With 5 missing and
    // 3 at hand the set is short by 2; the comparison also keeps the unsigned subtraction from
    // wrapping.
    if (recovery < missing) {
        const std::string shortBy = std::to_string(missing - recovery);
        status = "Missing " + shortBy + " Recovery Block(s)";
        Detail("Repair is not possible. You need " + shortBy + " more recovery blocks to be able to repair.");
        return false;
    }

    Detail("Repair is possible.");
    if (recovery > missing)
        Detail("You have an excess of " + std::to_string(recovery - missing) + " recovery blocks.");
    // Nothing may be missing although repair is required, for instance when files only have the
    // wrong name; the recovery blocks then stay unused.
    if (missing > 0)
        Detail(std::to_string(missing) + " recovery blocks will be used to repair.");
    else if (recovery > 0)
        Detail("None of the recovery blocks will be used for the repair.");
    return true;
}

} // namespace quillet
