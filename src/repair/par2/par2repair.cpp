// SPDX-License-Identifier: GPL-3.0-or-later
// The repairing half of the PAR 2.0 engine: damaged files go aside under numbered backup names,
// complete copies move into place, missing targets are created at full size, and every slice of
// the blocks streams the found data into the new targets while the solver rebuilds what is missing.

#include "app/reports.h"
#include "io/diskspace.h"
#include "io/setpaths.h"
#include "gf/producttiles.h"
#include "repair/par2/par2repairer.h"

#include <algorithm>
#include <new>

namespace quillet {

namespace {

// Inputs read before their products are added: groups of eight slices take each output tile
// through the caches once per eight inputs instead of once per input.
constexpr std::uint64_t kInputGroup = 8;

// No target is written past its file's last byte, so nothing past the longest block needs
// computing. Rounded up to whole words of the solver; block sizes are multiples of 4 already.
std::uint64_t SliceEnd(const std::vector<DataBlock>& blocks, std::uint64_t blockSize)
{
    std::uint64_t longest = 0;
    for (const DataBlock& block : blocks)
        longest = std::max(longest, block.Length());
    return std::min(blockSize, (longest + 3) & ~std::uint64_t{3});
}

} // namespace

std::size_t Par2Repairer::ListedRecordCount() const
{
    std::size_t count = std::min<std::size_t>(m_packets->Main()->TotalFileCount(), m_sourceFiles.size());
    while (count > 0 && m_sourceFiles[count - 1]->splitPiece)
        --count;
    return count;
}

int Par2Repairer::RepairFiles()
{
    const std::uint32_t recoverable = m_packets->Main()->RecoverableFileCount();

    // 1-2. Renames alone may finish the set.
    if (!RenameDamagedFiles())
        return ResultFileIOError;
    if (m_completeCount < recoverable) {
        // 3-5. New targets, the matrix, the buffers.
        // A name held by a directory or a link is no disk failure: the set cannot be repaired there.
        if (!CreateTargets())
            return m_targetNameTaken ? ResultRepairNotPossible : ResultFileIOError;
        if (!BuildRecoveryMatrix()) {
            DeleteIncompleteTargets();
            return ResultFileIOError;
        }
        if (!ReserveBuffers(GetMemoryLimit())) {
            DeleteIncompleteTargets();
            return ResultMemoryError;
        }
        if (!BeginInPlaceWrites()) {
            DeleteIncompleteTargets();
            return ResultFileIOError;
        }

        // 6-7. Every slice of the blocks.
        m_progress = 0;
        m_lastProgress = -1;
        const std::uint64_t sliceEnd = SliceEnd(m_targetBlocks, m_blockSize);
        m_totalData = sliceEnd * m_sourceBlockCount * std::max<std::uint64_t>(m_outputBlocks.size(), 1);
        for (std::uint64_t offset = 0; offset < sliceEnd;) {
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkSize, sliceEnd - offset));
            if (!ProcessSlice(offset, length)) {
                DeleteIncompleteTargets();
                return ResultFileIOError;
            }
            offset += length;
        }
        if (!SyncInPlaceWrites()) {
            DeleteIncompleteTargets();
            return ResultFileIOError;
        }
        // Nothing reads the buffers again.
        m_inputBuffer.reset();
        m_outputBuffer.reset();

        // 8. The rebuilt files must verify like any other.
        if (!VerifyRepairedFiles()) {
            DeleteIncompleteTargets();
            return ResultFileIOError;
        }
    }

    // 9. The verdict.
    if (m_completeCount < recoverable) {
        Detail("Repair Failed");
        return ResultRepairFailed;
    }
    Detail("Repair complete.");
    ReportProgress(m_setKey, "100");
    return ResultSuccess;
}

bool Par2Repairer::RenameDamagedFiles()
{
    const std::size_t files = ListedRecordCount();

    // Damaged targets, and targets whose right data lies elsewhere, go aside first so that their
    // names are free.
    for (std::size_t i = 0; i < files; ++i) {
        SourceRecord& record = *m_sourceFiles[i];
        if (!record.targetExists || !record.targetFile || record.completeFile == record.targetFile || record.inPlace)
            continue;
        std::unique_ptr<DiskFile> file = m_fileMap->Remove(record.targetFile);
        if (!file)
            continue;
        file->Close();
        if (!file->RenameAside(ChangesBelow(m_searchPath))) {
            m_fileMap->Insert(std::move(file));
            return false;
        }
        m_backupMap.Insert(std::make_unique<DiskFile>(*file));
        m_movedAside.emplace_back(&record, file.get());
        m_fileMap->Insert(std::move(file));
        record.targetExists = false;
        record.targetFile = nullptr;
    }

    // Complete copies under other names (or a single complete split piece) move into place.
    for (std::size_t i = 0; i < files; ++i) {
        SourceRecord& record = *m_sourceFiles[i];
        if (record.targetFile || !record.completeFile)
            continue;
        // Identical files: a copy that is already another file's own target stays where it is.
        if (std::any_of(m_sourceFiles.begin(), m_sourceFiles.begin() + static_cast<std::ptrdiff_t>(files),
                        [&](const SourceRecord* other) { return other->targetFile == record.completeFile; }))
            continue;
        std::unique_ptr<DiskFile> file = m_fileMap->Remove(record.completeFile);
        if (!file)
            continue;
        file->Close();
        const std::string oldName = file->FileName();
        if (!MakeTargetDirectories(m_setKey, m_searchPath, record.targetPath, ChangesBelow(m_searchPath)) ||
            !file->Rename(record.targetPath, ChangesBelow(m_searchPath))) {
            m_fileMap->Insert(std::move(file));
            return false;
        }
        // A file just moved aside that turns out to be this target is no backup any more.
        if (DiskFile* backup = m_backupMap.Find(oldName))
            m_backupMap.Remove(backup);
        record.targetExists = true;
        record.targetFile = file.get();
        m_fileMap->Insert(std::move(file));
        if (!IsComplete(record.targetPath))
            m_completeFiles.push_back(record.targetPath);
        ++m_completeCount;
    }
    return true;
}

bool Par2Repairer::CreateTargets()
{
    const std::size_t files = ListedRecordCount();
    for (std::size_t i = 0; i < files; ++i) {
        SourceRecord& record = *m_sourceFiles[i];
        // Files outside the recoverable ones have no blocks in the set to rebuild them from.
        if (record.targetExists || record.outsideSet)
            continue;
        auto file = std::make_unique<DiskFile>(m_setKey);
        if (!MakeTargetDirectories(m_setKey, m_searchPath, record.targetPath, ChangesBelow(m_searchPath)))
            return false;
        if (!file->Create(record.targetPath, record.fileLength, ChangesBelow(m_searchPath))) {
            m_targetNameTaken = !DiskFile::TakenNameText(record.targetPath).empty();
            return false;
        }
        record.targetExists = true;
        record.targetFile = file.get();
        for (std::size_t b = 0; b < record.targetBlocks.size(); ++b)
            record.targetBlocks[b].SetLocation(file.get(), b * m_blockSize);
        m_fileMap->Insert(std::move(file));
        m_verifyList.push_back(&record);
    }
    return true;
}

bool Par2Repairer::BuildRecoveryMatrix()
{
    m_inputBlocks.clear();
    m_copyBlocks.clear();
    m_outputBlocks.clear();
    m_inputBlocks.reserve(m_sourceBlockCount);
    m_solver = ReedSolomon<Galois16>(m_setKey);

    // Found blocks are read (and copied where their target is new); missing ones are rebuilt.
    std::vector<bool> present(m_sourceBlockCount);
    for (std::uint32_t i = 0; i < m_sourceBlockCount; ++i) {
        DataBlock& source = m_sourceBlocks[i];
        DataBlock& target = m_targetBlocks[i];
        if (source.IsSet()) {
            if (!source.Open())
                return false;
            present[i] = true;
            m_inputBlocks.push_back(&source);
            m_copyBlocks.push_back(&target);
        } else {
            m_outputBlocks.push_back(&target);
        }
    }
    if (!m_solver.MarkSourceBlocks(present))
        return false;

    // As many recovery blocks as there are missing blocks, lowest exponents first.
    m_recoveryBlocks.clear();
    m_recoveryBlocks.reserve(m_outputBlocks.size());
    for (auto& [exponent, packet] : m_packets->RecoveryPackets()) {
        if (m_inputBlocks.size() >= m_sourceBlockCount)
            break;
        DataBlock& block = m_recoveryBlocks.emplace_back();
        block.SetLocation(packet.File(), packet.DataOffset());
        block.SetLength(std::min(m_blockSize, packet.DataLength()));
        if (!block.Open())
            return false;
        m_inputBlocks.push_back(&block);
        m_solver.AddRecoveryRow(true, exponent);
    }

    if (m_outputBlocks.empty())
        return true;
    return m_solver.SolveMatrix();
}

bool Par2Repairer::ReserveBuffers(std::uint64_t memoryLimit)
{
    const std::uint64_t missing = m_outputBlocks.size();
    // Sized by the longest block there is, not by the block size the set claims.
    const std::uint64_t sliceEnd = SliceEnd(m_targetBlocks, m_blockSize);
    m_chunkSize = static_cast<std::size_t>(std::max<std::uint64_t>(sliceEnd, 4));
    if (missing > 0 && sliceEnd > memoryLimit / missing)
        m_chunkSize = std::max<std::size_t>(static_cast<std::size_t>(memoryLimit / missing) & ~std::size_t{3}, 4);
    // Two groups of inputs, as far as the limit leaves room for them: one is read while the
    // products of the other are added.
    const std::uint64_t room = memoryLimit / m_chunkSize > missing ? memoryLimit / m_chunkSize - missing : 1;
    const std::size_t group = missing == 0 ? 1
                                           : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                                 std::min<std::uint64_t>(room / 2, m_inputBlocks.size()), 1, kInputGroup));
    try {
        m_inputBuffer = LargeBuffer(m_chunkSize * group * 2);
        m_outputBuffer = LargeBuffer(m_chunkSize * missing);
    } catch (const std::bad_alloc&) {
        m_inputBuffer.reset();
        m_outputBuffer.reset();
        Detail("Could not allocate buffer memory.");
        return false;
    }
    return true;
}

void Par2Repairer::ReportRepairProgress(std::uint64_t bytes)
{
    m_progress += bytes;
    if (m_totalData == 0)
        return;
    const long long thousandths = static_cast<long long>(m_progress * 1000 / m_totalData);
    if (thousandths != m_lastProgress) {
        m_lastProgress = thousandths;
        ReportProgress(m_setKey, ProgressReporter::Text(thousandths));
    }
}

bool Par2Repairer::ProcessSlice(std::uint64_t blockOffset, std::size_t blockLength)
{
    std::fill(m_outputBuffer.data(), m_outputBuffer.data() + m_outputBuffer.size(), std::uint8_t{0});
    const std::size_t missing = m_outputBlocks.size();
    std::uint64_t written = 0;
    std::size_t wrote = 0;

    if (missing > 0) {
        const std::string status = m_join ? "Joining" : "Repairing";
        const std::size_t group = m_inputBuffer.size() / m_chunkSize / 2;
        const std::size_t inputs = m_inputBlocks.size();
        BackgroundProducts products;
        std::size_t previous = 0; // inputs whose products are being added
        for (std::size_t first = 0; first < inputs; first += group) {
            const std::size_t count = std::min(group, inputs - first);
            std::uint8_t* const base = m_inputBuffer.data() + (first / group % 2) * group * m_chunkSize;
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t i = first + k;
                std::uint8_t* in = base + k * m_chunkSize;
                ReportStatus(m_setKey, status);
                if (!m_inputBlocks[i]->ReadRange(blockOffset, blockLength, in))
                    return false;
                // Found blocks go into a new target on their way past.
                if (i < m_copyBlocks.size() && m_copyBlocks[i]->IsSet()) {
                    if (!m_copyBlocks[i]->WriteRange(blockOffset, blockLength, in, wrote))
                        return false;
                    written += wrote;
                }
            }
            // Every output gets the products of the group, on another thread while the next group
            // is read; the byte range is shared out over the cores in tiles that stay in the caches
            // while the group's inputs pass through them.
            const std::size_t chunk = m_chunkSize;
            std::uint8_t* const out = m_outputBuffer.data();
            products.Start(missing, count, blockLength, 256,
                           [this, base, first, chunk, out](std::size_t m, std::size_t k, std::size_t begin, std::size_t end) {
                               m_solver.MultiplyAdd(end - begin, static_cast<std::uint32_t>(first + k),
                                                    base + k * chunk + begin, static_cast<std::uint32_t>(m),
                                                    out + m * chunk + begin);
                           });
            for (; previous > 0; --previous)
                ReportRepairProgress(static_cast<std::uint64_t>(blockLength) * missing);
            previous = count;
        }
        products.Wait();
        for (; previous > 0; --previous)
            ReportRepairProgress(static_cast<std::uint64_t>(blockLength) * missing);
    } else {
        ReportStatus(m_setKey, "Processing");
        for (std::size_t i = 0; i < m_copyBlocks.size(); ++i) {
            if (m_copyBlocks[i]->IsSet()) {
                if (!m_inputBlocks[i]->ReadRange(blockOffset, blockLength, m_inputBuffer.data()) ||
                    !m_copyBlocks[i]->WriteRange(blockOffset, blockLength, m_inputBuffer.data(), wrote))
                    return false;
                written += wrote;
            }
            ReportRepairProgress(blockLength);
        }
    }

    Detail("Writing recovered data");
    for (std::size_t m = 0; m < missing; ++m) {
        if (!m_outputBlocks[m]->WriteRange(blockOffset, blockLength, m_outputBuffer.data() + m * m_chunkSize, wrote))
            return false;
        written += wrote;
    }
    Detail("Wrote " + std::to_string(written) + " bytes to disk");
    return true;
}

bool Par2Repairer::VerifyRepairedFiles()
{
    std::stable_sort(m_verifyList.begin(), m_verifyList.end(),
                     [](const SourceRecord* a, const SourceRecord* b) { return a->targetPath < b->targetPath; });
    const std::string word = m_join ? "joined" : "repaired";
    Detail("Verifying " + word + " files:");

    bool result = true;
    std::unique_ptr<DigestsAhead> ahead = StartDigestsAhead(m_verifyList, false);
    const std::uint64_t n = m_verifyList.size();
    for (std::uint64_t k = 1; k <= n; ++k) {
        SourceRecord& record = *m_verifyList[k - 1];
        ReportStatus(m_setKey, "Verifying " + word + " files (" + std::to_string(k) + "/" + std::to_string(n) + ")");
        DiskFile& target = *record.targetFile;
        target.Close();
        // What was found before says nothing about the new file.
        for (DataBlock& block : record.sourceBlocks) {
            if (DiskFile* found = block.GetDiskFile())
                found->Close();
            block.ClearLocation();
        }
        record.completeFile = nullptr;
        if (!target.Open()) {
            result = false;
            continue;
        }
        const AheadFile* sums = ahead ? ahead->For(k - 1, target) : nullptr;
        if (!VerifyFile(target, &record, ProgressBase(k - 1, n), static_cast<int>(n), nullptr, sums))
            result = false;
        target.Close();
        CountResults();
    }
    return result;
}

void Par2Repairer::DeleteIncompleteTargets()
{
    for (SourceRecord* record : m_verifyList)
        DeleteCreatedTarget(*record);
    m_verifyList.clear();
}

void Par2Repairer::DeleteCreatedTarget(SourceRecord& record)
{
    // A file repaired in place is the user's own: the journal puts it back instead.
    if (!record.targetExists || !record.targetFile || record.inPlace)
        return;
    DiskFile* file = record.targetFile;
    file->Close();
    file->Delete(ChangesBelow(m_searchPath));
    // Nothing may point at the object once it is gone.
    for (DataBlock& block : m_sourceBlocks)
        if (block.GetDiskFile() == file)
            block.ClearLocation();
    for (DataBlock& block : record.targetBlocks)
        block.ClearLocation();
    for (SourceRecord* other : m_sourceFiles)
        if (other->completeFile == file)
            other->completeFile = nullptr;
    m_fileMap->Remove(file);
    record.targetExists = false;
    record.targetFile = nullptr;
}

} // namespace quillet
