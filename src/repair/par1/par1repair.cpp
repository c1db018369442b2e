// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par1/par1repairer.h"

#include "app/reports.h"
#include "app/workset.h"
#include "gf/producttiles.h"
#include "io/diskspace.h"
#include "repair/par1/par1file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillet {

namespace {

// Inputs read before their products are added, so that each output tile passes through the caches
// once per group instead of once per input.
constexpr std::uint64_t kInputGroup = 8;

} // namespace

// ---- repair -------------------------------------------------------------------------------------

bool Par1Repairer::RenameDamagedFiles()
{
    // This first pass frees every name that a damaged or foreign file holds before the second pass
    // gives names out. If a.bin and b.bin hold each other's data, both are moved aside here, and
    // only then can each be renamed to its proper name.
    for (Par1SetFile& record : m_sourceFiles) {
        if (!record.targetExists || record.targetFile == record.completeFile)
            continue;
        DiskFile* file = record.targetFile;
        // The map looks files up by path, so the entry is taken out before the path changes and
        // put back afterwards, also when the rename fails. `owned` keeps the DiskFile alive
        // meanwhile, because records point to it.
        std::unique_ptr<DiskFile> owned = m_fileMap.Remove(file);
        const bool moved = file->RenameAside(ChangesBelow(m_searchPath));
        if (moved) {
            // The backup map gets its own copy, since the original object stays in m_fileMap and
            // may be the completeFile of another record.
            m_backupMap.Insert(std::make_unique<DiskFile>(*file));
            m_movedAside.emplace_back(&record, file);
        }
        if (owned)
            m_fileMap.Insert(std::move(owned));
        if (!moved)
            return false;
        record.targetExists = false;
        record.targetFile = nullptr;
    }

    // Complete files under a wrong name take their right one. A record whose own target is
    // complete still has targetFile set and is skipped.
    for (Par1SetFile& record : m_sourceFiles) {
        if (record.targetFile || !record.completeFile)
            continue;
        DiskFile* file = record.completeFile;
        std::unique_ptr<DiskFile> owned = m_fileMap.Remove(file);
        const bool moved = file->Rename(record.targetPath, ChangesBelow(m_searchPath));
        if (owned)
            m_fileMap.Insert(std::move(owned));
        if (!moved)
            return false;
        record.targetExists = true;
        record.targetFile = file;
        // The counters are moved by hand because Repair() compares m_completeCount right after
        // this method, without a CountResults() in between.
        ++m_completeCount;
        --m_misnamedCount;
    }
    return true;
}

bool Par1Repairer::CreateTargets()
{
    // After the renames, a record without a target has no complete data anywhere in the set, so
    // what is created here is exactly what must be rebuilt.
    for (Par1SetFile& record : m_sourceFiles) {
        if (record.targetExists)
            continue;
        auto diskfile = std::make_unique<DiskFile>(m_setKey);
        if (!diskfile->Create(record.targetPath, record.fileLength, ChangesBelow(m_searchPath)))
            return false;
        record.targetExists = true;
        record.targetFile = diskfile.get();
        record.targetBlock.SetLocation(diskfile.get(), 0);
        record.targetBlock.SetLength(record.fileLength);
        m_fileMap.Insert(std::move(diskfile));
        // The position in this list is the output index in ProcessSlice(): m_outputBuffers[j] is
        // written to m_verifyList[j], in the order of m_sourceFiles.
        m_verifyList.push_back(&record);
    }
    return true;
}

// Collects the inputs in the order in which the solver numbers them: first the complete data files
// in list order, then one recovery volume for each incomplete file. With 5 files of which 2 are
// incomplete, that is 3 files and 2 volumes, so there are as many inputs as source files.
bool Par1Repairer::BuildRecoveryMatrix()
{
    m_inputs.clear();
    std::vector<bool> present;
    for (Par1SetFile& record : m_sourceFiles) {
        present.push_back(record.completeFile != nullptr);
        if (!record.completeFile)
            continue;
        if (!record.sourceBlock.Open())
            return false;
        m_inputs.push_back(&record.sourceBlock);
    }

    m_solver.emplace(m_setKey);
    if (!m_solver->MarkSourceBlocks(present))
        return false;
    auto volume = m_volumes.begin();
    // Volumes are taken in ascending key order, and those beyond the need stay unopened. The test
    // for the end comes first, so the iterator is not dereferenced there.
    for (std::size_t needed = IncompleteCount(); needed > 0; --needed, ++volume) {
        if (volume == m_volumes.end() || !volume->second.Open())
            return false;
        m_inputs.push_back(&volume->second);
        m_solver->AddRecoveryRow(true, volume->first);
    }
    return m_verifyList.empty() || m_solver->SolveMatrix();
}

// Splits `limit` between one buffer for each output and a group of input buffers. With a limit of
// 1,000,000, 3 outputs and a block of 1,000,000, the chunk is 333,333 rounded down to 333,332, and
// room is left for one input. With a block of 100,000 the chunk is the whole block and up to 7
// inputs fit.
bool Par1Repairer::ReserveBuffers(std::uint64_t limit)
{
    const std::uint64_t outputs = m_verifyList.size();
    m_chunkSize = m_blockSize;
    if (outputs > 0 && m_blockSize > limit / outputs) {
        // Never below one word, or the slices would not advance.
        m_chunkSize = std::max<std::uint64_t>((limit / outputs) & ~std::uint64_t{3}, 4);
    }
    // A chunk that is the whole block need not be a multiple of four, so the output buffers are
    // rounded up: 10 bytes become 12.
    const std::uint64_t outputSize = (m_chunkSize + 3) & ~std::uint64_t{3};
    // A group of inputs read side by side, as far as the limit leaves room for it.
    const std::uint64_t room = limit / m_chunkSize > outputs ? limit / m_chunkSize - outputs : 1;
    const std::uint64_t group = outputs == 0 ? 1
                                             : std::clamp<std::uint64_t>(std::min<std::uint64_t>(room, m_inputs.size()),
                                                                         1, kInputGroup);
    try {
        m_inputBuffer.resize(static_cast<std::size_t>(m_chunkSize * group));
        m_outputBuffers.assign(static_cast<std::size_t>(outputs), std::vector<std::uint8_t>());
        for (auto& buffer : m_outputBuffers)
            buffer.resize(static_cast<std::size_t>(outputSize));
    } catch (const std::exception&) {
        m_inputBuffer.clear();
        m_outputBuffers.clear();
        Detail("Could not allocate buffer memory.");
        return false;
    }
    return true;
}

bool Par1Repairer::ProcessSlice(std::uint64_t offset, std::uint64_t length)
{
    const auto size = static_cast<std::size_t>(length);
    // MultiplyAdd() accumulates into the outputs, so what the previous slice left must be gone
    // first.
    for (auto& buffer : m_outputBuffers)
        std::memset(buffer.data(), 0, size);

    if (!m_verifyList.empty()) {
        const auto chunk = static_cast<std::size_t>(m_chunkSize);
        // ReserveBuffers() sized the input buffer as chunk times group, so the division gives the
        // group back. With 11 inputs and a group of 8, the loop handles 8 and then 3.
        const std::size_t group = m_inputBuffer.size() / chunk;
        for (std::size_t first = 0; first < m_inputs.size(); first += group) {
            const std::size_t count = std::min(group, m_inputs.size() - first);
            for (std::size_t k = 0; k < count; ++k) {
                ReportStatus(m_setKey, "Repairing");
                // A data file may be shorter than m_blockSize, and its range can then lie beyond
                // its end; PAR 1.0 counts such a file as padded with zeros.
                if (!m_inputs[first + k]->ReadRange(offset, size, m_inputBuffer.data() + k * chunk))
                    return false;
            }
            ForEachProductTile(m_outputBuffers.size(), count, size, 256,
                               [&](std::size_t j, std::size_t k, std::size_t begin, std::size_t end) {
                                   m_solver->MultiplyAdd(end - begin, static_cast<std::uint32_t>(first + k),
                                                         m_inputBuffer.data() + k * chunk + begin,
                                                         static_cast<std::uint32_t>(j), m_outputBuffers[j].data() + begin);
                               });
            // Progress grows by `length` for each pair of input and output, which matches the
            // product Repair() stores in m_total.
            for (std::size_t n = 0; n < count * m_outputBuffers.size(); ++n) {
                m_progress += length;
                m_progressReporter.Update(m_progress, m_total);
            }
        }
    }

    Detail("Writing recovered data");
    std::uint64_t written = 0;
    for (std::size_t j = 0; j < m_verifyList.size(); ++j) {
        std::size_t part = 0;
        // targetBlock has the length of the file, not of the block, so the byte count reported is
        // summed from `part` and not from `size`.
        if (!m_verifyList[j]->targetBlock.WriteRange(offset, size, m_outputBuffers[j].data(), part))
            return false;
        written += part;
    }
    Detail("Wrote " + std::to_string(written) + " bytes to disk");
    return true;
}

bool Par1Repairer::VerifyRepairedFiles()
{
    bool result = true;
    const std::string m = std::to_string(m_verifyList.size());
    std::size_t k = 0;
    for (Par1SetFile* record : m_verifyList) {
        ReportStatus(m_setKey, "Verifying repaired files (" + std::to_string(++k) + "/" + m + ")");
        DiskFile* target = record->targetFile;
        target->Close();
        // The record counts as complete again only if VerifyFile() finds its hashes in the new
        // file. A mismatch is no error there and leaves `result` true; Repair() notices it by the
        // complete count afterwards.
        record->completeFile = nullptr;
        record->sourceBlock.ClearLocation();
        if (!target->Open()) {
            result = false;
        } else {
            if (!VerifyFile(*target, record))
                result = false;
            target->Close();
        }
        CountResults();
    }
    return result;
}

void Par1Repairer::DeleteIncompleteTargets()
{
    // This goes through the whole verify list, so targets that have already verified are removed
    // as well.
    for (Par1SetFile* record : m_verifyList)
        DeleteCreatedTarget(*record);
    CountResults();
}

void Par1Repairer::DeleteCreatedTarget(Par1SetFile& record)
{
    if (!record.targetExists || !record.targetFile)
        return;
    DiskFile* target = record.targetFile;
    target->Close();
    target->Delete(ChangesBelow(m_searchPath));
    // VerifyFile() may have matched the target to another record with the same content, so each
    // reference to it is dropped before the object goes.
    for (Par1SetFile& other : m_sourceFiles) {
        if (other.completeFile == target) {
            other.completeFile = nullptr;
            other.sourceBlock.ClearLocation();
        }
    }
    record.targetExists = false;
    record.targetFile = nullptr;
    record.targetBlock.ClearLocation();
    // This must come last: the returned owner is discarded, which destroys the DiskFile that
    // `target` points to.
    m_fileMap.Remove(target);
}

void Par1Repairer::CloseInputs()
{
    // Closes data files and volumes alike; a block without a location has no file to close.
    for (DataBlock* input : m_inputs)
        if (input->IsSet())
            input->GetDiskFile()->Close();
    m_inputs.clear();
}

} // namespace quillet
