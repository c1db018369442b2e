// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2repairer.h"

#include "repair/par2/par2names.h"

#include <algorithm>

namespace quillet {

namespace {

// An index file holds the file descriptions and block checksums, a few kilobytes per thousand
// blocks; a larger file handed in is most likely a volume full of recovery blocks.
constexpr std::uint64_t kEarlyFileLimit = 2u << 20;

} // namespace

std::vector<DigestsAhead::Target> Par2Repairer::AheadTargets(const std::vector<SourceRecord*>& records,
                                                             bool skipVerified)
{
    std::vector<DigestsAhead::Target> targets;
    for (const SourceRecord* record : records) {
        // Files already verified are not scanned again; their place in the list stays.
        const bool skip = skipVerified && record->targetExists;
        DigestsAhead::Target& target = targets.emplace_back();
        target.length = record->fileLength;
        if (!skip) {
            target.path = record->targetPath;
            if (const VerificationPacket* packet = record->verification) {
                target.expected.resize(packet->BlockCount());
                for (std::uint32_t i = 0; i < packet->BlockCount(); ++i) {
                    const Par2BlockChecksum entry = packet->Entry(i);
                    target.expected[i] = {entry.crc, entry.hash};
                }
            }
        }
    }
    return targets;
}

std::unique_ptr<DigestsAhead> Par2Repairer::StartDigestsAhead(std::uint64_t blockSize,
                                                              std::vector<DigestsAhead::Target> targets)
{
    std::uint64_t total = 0;
    for (const DigestsAhead::Target& target : targets)
        total += target.path.empty() ? 0 : target.length;
    if (!DigestsAhead::Worthwhile(total))
        return nullptr;
    try {
        return std::make_unique<DigestsAhead>(blockSize, std::move(targets), DigestsAhead::Threads());
    } catch (const std::bad_alloc&) {
        return nullptr; // the scan reads everything itself
    }
}

Par2Repairer::EarlyDigests Par2Repairer::StartEarlyDigests(const std::string& fullPath) const
{
    EarlyDigests early;
    if (!m_sourceFiles.empty() || !m_packets || DiskFile::FileLengthOf(fullPath) > kEarlyFileLimit)
        return early;
    // Loaded quietly into tables of their own: the run loads and reports every file as before.
    DiskFileMap files;
    Par2PacketSet probe(std::string(), files);
    if (m_packets->HasSetId())
        probe.ChooseSetId(m_packets->SetId());
    probe.LoadRecoveryFile(fullPath, false, 0, 1);
    const MainPacket* main = probe.Main();
    if (!main || main->BlockSize() == 0 || main->BlockSize() > kMaxBlockSize)
        return early;

    // The records the run builds from the same packets, in the order it verifies them.
    std::deque<SourceRecord> store;
    std::vector<SourceRecord*> records;
    for (std::uint32_t i = 0; i < main->TotalFileCount(); ++i) {
        const auto it = probe.SourceFiles().find(main->FileId(i));
        if (it == probe.SourceFiles().end() || !it->second.description || !it->second.verification)
            continue;
        const std::optional<std::string> target =
            StoredTargetPath(m_searchPath, it->second.description->FileName(), probe.UnicodeName(it->first));
        if (!target)
            continue;
        SourceRecord& record = store.emplace_back();
        record.verification = it->second.verification.get();
        record.targetPath = *target;
        record.fileLength = it->second.description->FileLength();
        records.push_back(&record);
    }
    if (records.empty())
        return early;
    std::stable_sort(records.begin(), records.end(),
                     [](const SourceRecord* a, const SourceRecord* b) { return a->targetPath < b->targetPath; });
    early.blockSize = main->BlockSize();
    early.targets = AheadTargets(records, true);
    early.ahead = StartDigestsAhead(early.blockSize, early.targets);
    return early;
}

} // namespace quillet
