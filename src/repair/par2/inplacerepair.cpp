// SPDX-License-Identifier: GPL-3.0-or-later
// Repairs that write only what changed: a file whose length is right and whose good blocks sit at
// their own places gets its bad blocks rewritten where they are, instead of being rebuilt whole
// beside a backup of the original. The original bytes of every range about to be written go into
// a journal first, flushed; then the ranges are written and flushed; then the journal goes. A run
// that finds a journal puts the original bytes back before it reads the set.

#include "app/reports.h"
#include "platform/dirhandle.h"
#include "platform/rawfile.h"
#include "repair/par2/par2repairer.h"
#include "repair/repairjournal.h"

#include <algorithm>
#include <cerrno>

namespace quillet {

namespace {

bool SameFile(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b)
{
    return a && b && a->device == b->device && a->inode == b->inode && a->size == b->size;
}

} // namespace

bool Par2Repairer::RollBackUnfinishedRepair()
{
    const std::string path = RepairJournalPath(m_searchPath, BaseNameOf(m_fileName));
    const RollbackResult result = RollBackRepairJournal(m_setKey, m_searchPath, path, ChangesBelow(m_searchPath));
    if (result == RollbackResult::RolledBack) {
        // What was verified before describes the files as the repair left them.
        for (SourceRecord* record : m_sourceFiles) {
            if (record->targetFile)
                record->targetFile->Close();
        }
    }
    return result != RollbackResult::Failed;
}

void Par2Repairer::ChooseInPlaceTargets()
{
    m_inPlace.clear();
    for (SourceRecord* record : m_sourceFiles)
        record->inPlace = false;
    // Whatever holds the journal's name (it was left alone before the set was read) keeps the
    // repair to whole rebuilds.
    EntryInfo taken;
    if (!m_repairInPlace || PathInfo(RepairJournalPath(m_searchPath, BaseNameOf(m_fileName)), taken, false) != ENOENT)
        return;

    const std::size_t files = ListedRecordCount();
    for (std::size_t i = 0; i < files; ++i) {
        SourceRecord& record = *m_sourceFiles[i];
        DiskFile* target = record.targetFile;
        // Truncated, grown, missing or found whole elsewhere: rebuilt as a new file.
        if (!record.targetExists || !target || record.completeFile || record.outsideSet || record.splitPiece ||
            record.targetBlocks.empty() || record.targetPath.compare(0, m_searchPath.size(), m_searchPath) != 0 ||
            DiskFile::FileLengthOf(record.targetPath) != record.fileLength)
            continue;
        // A second name of the file may lie anywhere, and would see the writes too.
        EntryInfo info;
        if (PathInfo(record.targetPath, info, false) != 0 || info.kind != EntryInfo::Kind::Regular || info.links != 1)
            continue;
        InPlaceTarget chosen;
        chosen.record = &record;
        for (std::uint32_t b = 0; b < record.BlockCount(); ++b) {
            const DataBlock& found = record.sourceBlocks[b];
            if (found.GetDiskFile() != target || found.Offset() != static_cast<std::uint64_t>(b) * m_blockSize)
                chosen.blocks.push_back(b);
        }
        if (chosen.blocks.empty())
            continue;
        // Data of the set read from this file must not lie in a range written under the reader
        // (a file whose blocks moved keeps the whole rebuild).
        const bool readUnderWrites = std::any_of(m_sourceBlocks.begin(), m_sourceBlocks.end(), [&](const DataBlock& block) {
            if (block.GetDiskFile() != target || block.Length() == 0)
                return false;
            const std::uint64_t begin = block.Offset();
            const std::uint64_t end = begin + block.Length();
            // The first rewritten block ending after `begin` is the only one that can overlap.
            const auto it = std::upper_bound(chosen.blocks.begin(), chosen.blocks.end(), begin,
                                             [&](std::uint64_t offset, std::uint32_t b) {
                                                 return offset < static_cast<std::uint64_t>(b) * m_blockSize +
                                                                     record.targetBlocks[b].Length();
                                             });
            return it != chosen.blocks.end() && static_cast<std::uint64_t>(*it) * m_blockSize < end;
        });
        if (readUnderWrites)
            continue;
        record.inPlace = true;
        m_inPlace.push_back(std::move(chosen));
    }
}

bool Par2Repairer::BeginInPlaceWrites()
{
    if (m_inPlace.empty())
        return true;
    std::vector<JournalTarget> journal;
    for (InPlaceTarget& chosen : m_inPlace) {
        SourceRecord& record = *chosen.record;
        DirHandle parent;
        std::string leaf;
        RawFile file;
        if (!record.targetFile->IsOpen() && !record.targetFile->Open())
            return false;
        if (OpenParentBelow(ChangesBelow(m_searchPath), record.targetPath, parent, leaf) != 0 ||
            file.OpenAt(parent, leaf, RawFile::Mode::Update) != 0 || !file.IsRegular() ||
            !SameFile(IdentityOf(file.Descriptor()), record.targetFile->Identity())) {
            Detail("Could not open \"" + record.targetPath + "\" for repairing it in place.");
            return false;
        }
        const int fd = file.DuplicateDescriptor();
        if (fd < 0) {
            Detail("Could not open \"" + record.targetPath + "\" for repairing it in place.");
            return false;
        }
        chosen.writer = std::make_unique<DiskFile>(m_setKey);
        chosen.writer->Adopt(fd, record.targetPath);
        JournalTarget& entry = journal.emplace_back();
        entry.name = record.targetPath.substr(m_searchPath.size());
        entry.identity = *IdentityOf(fd);
        for (const std::uint32_t b : chosen.blocks)
            entry.ranges.push_back({static_cast<std::uint64_t>(b) * m_blockSize, record.targetBlocks[b].Length()});
    }

    const std::string path = RepairJournalPath(m_searchPath, BaseNameOf(m_fileName));
    const ReadOriginal read = [this](std::size_t index, std::uint64_t offset, void* buffer, std::size_t length) {
        return m_inPlace[index].writer->Read(offset, buffer, length);
    };
    if (!WriteRepairJournal(m_setKey, path, journal, read, ChangesBelow(m_searchPath), &m_journalHold)) {
        for (InPlaceTarget& chosen : m_inPlace)
            chosen.writer->Close();
        return false;
    }
    m_journalPath = path;

    for (InPlaceTarget& chosen : m_inPlace) {
        SourceRecord& record = *chosen.record;
        for (const std::uint32_t b : chosen.blocks)
            record.targetBlocks[b].SetLocation(chosen.writer.get(), static_cast<std::uint64_t>(b) * m_blockSize);
        m_verifyList.push_back(&record);
        Detail("Repairing " + record.targetPath + " in place: " + std::to_string(chosen.blocks.size()) + " of " +
               std::to_string(record.BlockCount()) + " blocks rewritten.");
    }
    return true;
}

bool Par2Repairer::SyncInPlaceWrites()
{
    for (InPlaceTarget& chosen : m_inPlace) {
        if (chosen.writer && chosen.writer->IsOpen() && (!chosen.writer->Sync() || !chosen.writer->CloseAndCheck()))
            return false;
    }
    return true;
}

void Par2Repairer::FinishInPlace(bool success)
{
    for (InPlaceTarget& chosen : m_inPlace) {
        for (const std::uint32_t b : chosen.blocks)
            chosen.record->targetBlocks[b].ClearLocation();
        if (chosen.writer && chosen.writer->IsOpen())
            chosen.writer->Close();
    }
    if (!m_journalPath.empty()) {
        if (success) {
            RemoveRepairJournal(m_setKey, m_journalPath, ChangesBelow(m_searchPath));
            m_journalHold.Close();
            for (const InPlaceTarget& chosen : m_inPlace)
                m_repairedInPlace.push_back(chosen.record->targetPath);
        } else {
            // The files go back to what they were, as a failed rebuild leaves the originals.
            for (InPlaceTarget& chosen : m_inPlace) {
                if (chosen.record->targetFile)
                    chosen.record->targetFile->Close();
            }
            // Its own lock would keep the rollback off.
            m_journalHold.Close();
            RollBackRepairJournal(m_setKey, m_searchPath, m_journalPath, ChangesBelow(m_searchPath));
        }
        m_journalPath.clear();
    }
    std::erase_if(m_verifyList, [](const SourceRecord* record) { return record->inPlace; });
    for (InPlaceTarget& chosen : m_inPlace)
        chosen.record->inPlace = false;
    m_inPlace.clear();
}

int Par2Repairer::Repair()
{
    ChooseInPlaceTargets();
    const int result = RepairFiles();
    FinishInPlace(result == ResultSuccess);
    return result;
}

} // namespace quillet
