// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The PAR 2.0 engine: finds and loads every recovery file of a set, checks each target file block
// by block (also in numbered split pieces of a missing file) and decides whether the set is
// complete, repairable or not; when repair is wanted and possible, rebuilds damaged and missing
// files from the recovery blocks (par2repair.cpp).

#include "repair/datablock.h"
#include "io/diskfile.h"
#include "platform/largebuffer.h"
#include "platform/rawfile.h"
#include "repair/digestsahead.h"
#include "repair/filechecksummer.h"
#include "repair/par2/par2loader.h"
#include "repair/parrepairer.h"
#include "gf/reedsolomon.h"
#include "repair/verificationtable.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

class Par2Repairer : public IParRepairer {
public:
    // The largest block size a set may use; larger ones end the run with a memory error.
    static constexpr std::uint64_t kMaxBlockSize = std::uint64_t{1} << 32;

    explicit Par2Repairer(std::string setKey);
    ~Par2Repairer() override;
    Par2Repairer(const Par2Repairer&) = delete;
    Par2Repairer& operator=(const Par2Repairer&) = delete;

    std::set<std::string> ListDataFiles(const std::string& path) override;
    std::vector<std::string> ListRecoveryVolumes(const std::string& path) override;
    bool VerifyAndRepair(const std::string& directory, const std::string& fileName,
                         std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                         std::vector<std::string>& dataFiles, std::vector<std::string>& extraFiles, bool verifyOnly) override;

    // The set's base name from a recovery file's name (no directory): name.vol03+04.par2 and
    // name.par2 both give "name".
    static std::string BaseNameOf(const std::string& fileName);
    // The recovery files of the set `base` in `directory` (ending with a separator) other than
    // base.par2 itself, in directory order, those ending ".par2" before those ending ".PAR2".
    static std::vector<std::string> FindVolumeFiles(const std::string& directory, const std::string& base);

private:
    // One source file of the set, or one split piece of a missing one.
    struct SourceRecord : ScanSource {
        const DescriptionPacket* description = nullptr;
        const VerificationPacket* verification = nullptr; // none for split pieces
        std::span<DataBlock> targetBlocks;
        bool targetExists = false;
        DiskFile* targetFile = nullptr;
        bool splitPiece = false;
        // Listed beyond the recoverable files: its blocks are its own, not the set's.
        bool outsideSet = false;
        // Its damaged ranges are rewritten in the file itself under the repair journal.
        bool inPlace = false;
    };

    // The whole verify run; returns its result code and may set the status text.
    int Process(const std::string& fileName, const std::string& fullPath, bool repairWanted,
                std::string& statusText);

    // (Re)creates the packet tables under the current set key while nothing has been loaded
    // for a run yet.
    Par2PacketSet& Packets();

    bool LoadSetVolumes(const std::string& path, std::uint32_t& count);
    void BuildSourceFileList();
    void AssignSourceBlocks();
    void BuildVerificationIndex();
    void BuildWindowTable();
    // Workers hashing the data files while the recovery files load, started on the file
    // descriptions of the one handed in, with what they were given.
    struct EarlyDigests {
        std::uint64_t blockSize = 0;
        std::vector<DigestsAhead::Target> targets;
        std::unique_ptr<DigestsAhead> ahead;
    };
    // Verifying intact data needs only the file descriptions and block checksums, which the small
    // index file handed in usually holds: hashing starts from them while the recovery blocks
    // load. None for a large file handed in (reading it twice would cost more) or a later run.
    EarlyDigests StartEarlyDigests(const std::string& fullPath) const;
    bool VerifyTargets(EarlyDigests* early = nullptr);
    // record: the file diskfile is expected to be; none for an extra file. ahead: its window
    // sums computed ahead, if any.
    bool VerifyFile(DiskFile& diskfile, SourceRecord* record, int progressBase, int progressDivisor,
                    std::uint32_t* matchedBlocks = nullptr, const AheadFile* ahead = nullptr);
    // Workers that compute the window sums of these records' files while the scan goes through
    // them in this order (leaving out targets already verified when skipVerified); none when that
    // would not pay.
    std::unique_ptr<DigestsAhead> StartDigestsAhead(const std::vector<SourceRecord*>& records,
                                                    bool skipVerified) const;
    static std::unique_ptr<DigestsAhead> StartDigestsAhead(std::uint64_t blockSize,
                                                           std::vector<DigestsAhead::Target> targets);
    // What the workers get for these records: each file's path (none for one skipped), described
    // length and block checksums.
    static std::vector<DigestsAhead::Target> AheadTargets(const std::vector<SourceRecord*>& records,
                                                          bool skipVerified);
    // Numbered backups of incomplete files (left by an interrupted repair) are scanned as extra
    // files; those holding data of the set join the file map and the backup list.
    bool ScanNumberedBackups();
    // The other files of the set's directory, searched for the set's blocks when files are still
    // missing (par2namesearch.cpp).
    struct NameCandidate {
        std::string path;
        std::uint64_t size = 0;
        bool headMatches = false; // length and 16 KiB hash of a missing file
    };
    std::vector<NameCandidate> OtherNameCandidates() const;
    bool SearchOtherNames();
    bool IsLent(const std::string& path) const;
    void CountResults();
    bool EvaluateResults(std::string& status);

    // The repair, in the order the run calls them.
    int Repair();
    int RepairFiles();
    bool RenameDamagedFiles();
    bool CreateTargets();
    bool BuildRecoveryMatrix();
    bool ReserveBuffers(std::uint64_t memoryLimit);
    bool ProcessSlice(std::uint64_t blockOffset, std::size_t blockLength);
    bool VerifyRepairedFiles();
    void DeleteIncompleteTargets();
    void DeleteCreatedTarget(SourceRecord& record);
    // After a failed repair: originals moved aside by it take their names back where no complete
    // new file took them.
    void RestoreOriginals();
    void ReportRepairProgress(std::uint64_t bytes);

    // Repairs in place (inplacerepair.cpp): a journal left by a killed repair is rolled back
    // before the set is read; files damaged in place are chosen, journalled, written and flushed.
    bool RollBackUnfinishedRepair();
    void ChooseInPlaceTargets();
    bool BeginInPlaceWrites();
    bool SyncInPlaceWrites();
    void FinishInPlace(bool success);
    // The records the set lists: the first (total file count) ones, never split pieces.
    std::size_t ListedRecordCount() const;

    void FindSplitPieces(const SourceRecord& record, bool& foundNew);
    bool IsComplete(const std::string& targetPath) const;
    void Detail(const std::string& text) const;

    bool m_targetNameTaken = false; // a target could not be made: its name is held by something else
    std::string m_searchPath;
    // The recovery file the run was asked for; the report key is the set's, which may differ.
    std::string m_fileName;
    std::unique_ptr<DiskFileMap> m_fileMap;
    std::unique_ptr<Par2PacketSet> m_packets;
    std::string m_packetsKey;
    DiskFileMap m_backupMap; // filled by the repair
    // Files under other names that hold some of the set's blocks: read by the repair, never
    // renamed or deleted.
    std::deque<std::unique_ptr<DiskFile>> m_lentFiles;

    std::deque<SourceRecord> m_recordStore; // stable addresses: the table points into it
    std::vector<SourceRecord*> m_sourceFiles;
    std::vector<std::string> m_completeFiles;
    std::vector<std::string> m_splitPieces;
    bool m_join = false;

    std::uint32_t m_refusedNames = 0; // files of the set whose stored name names no file here
    std::uint32_t m_completeCount = 0;
    std::uint32_t m_misnamedCount = 0;
    std::uint32_t m_damagedCount = 0;
    std::uint32_t m_missingCount = 0;
    std::uint32_t m_sourceBlockCount = 0;
    std::uint32_t m_availableBlockCount = 0;
    std::uint32_t m_missingBlockCount = 0;

    std::uint64_t m_blockSize = 0;
    std::vector<DataBlock> m_sourceBlocks;
    std::vector<DataBlock> m_targetBlocks;
    std::deque<std::vector<DataBlock>> m_outsideBlocks;
    bool m_blocksAllocated = false;

    // Repair state.
    std::vector<SourceRecord*> m_verifyList; // targets this repair created, in creation order
    std::vector<std::pair<SourceRecord*, DiskFile*>> m_movedAside; // originals this repair moved aside
    std::vector<DataBlock*> m_inputBlocks;   // found source blocks, then the recovery blocks read
    std::vector<DataBlock*> m_copyBlocks;    // per found source block: its place in a created target
    std::vector<DataBlock*> m_outputBlocks;  // the places of the missing source blocks
    std::vector<DataBlock> m_recoveryBlocks;
    std::size_t m_chunkSize = 0;
    LargeBuffer m_inputBuffer;
    LargeBuffer m_outputBuffer;
    std::uint64_t m_progress = 0;
    std::uint64_t m_totalData = 0;
    long long m_lastProgress = -1;
    ReedSolomon<Galois16> m_solver{std::string()};
    struct InPlaceTarget {
        SourceRecord* record = nullptr;
        std::vector<std::uint32_t> blocks; // rewritten, ascending
        std::unique_ptr<DiskFile> writer;
    };
    std::vector<InPlaceTarget> m_inPlace;
    std::string m_journalPath; // while a journal of this repair is on disk
    RawFile m_journalHold;     // its lock, for as long

    VerificationTable m_table;
    CrcWindowTable m_windowTable{};
    std::uint32_t m_windowMask = 0;
    bool m_blockVerifiable = false;
};

} // namespace quillet
