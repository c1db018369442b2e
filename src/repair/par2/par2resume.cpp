// SPDX-License-Identifier: GPL-3.0-or-later
// How the PAR 2.0 engine picks up after a repair that did not finish: a repair killed half-way
// leaves the original under a numbered backup name, so the next run scans such backups for the
// set's blocks; a repair that fails gives the originals it moved aside their names back.

#include "app/reports.h"
#include "io/movedaside.h"
#include "repair/par2/par2repairer.h"

#include <algorithm>

namespace quillet {

bool Par2Repairer::ScanNumberedBackups()
{
    std::vector<std::string> paths;
    const std::size_t files = ListedRecordCount();
    for (std::size_t i = 0; i < files; ++i) {
        const SourceRecord& record = *m_sourceFiles[i];
        if (record.completeFile || record.outsideSet)
            continue;
        for (std::string& path : DiskFile::ListNumberedBackups(record.targetPath)) {
            // Files already known (a backup made by this engine, a set file) were looked at.
            if (!m_fileMap->Find(path) && std::find(paths.begin(), paths.end(), path) == paths.end())
                paths.push_back(std::move(path));
        }
    }

    bool result = true;
    const std::uint64_t n = paths.size();
    for (std::uint64_t k = 1; k <= n; ++k) {
        auto owned = std::make_unique<DiskFile>(m_setKey);
        if (!owned->Open(paths[k - 1]))
            continue;
        // Found blocks point at the object, so the map holds it while it is scanned.
        DiskFile* file = owned.get();
        m_fileMap->Insert(std::move(owned));
        std::uint32_t matched = 0;
        const bool scanned = VerifyFile(*file, nullptr, ProgressBase(k - 1, n), static_cast<int>(n), &matched);
        file->Close();
        if (!scanned) {
            result = false;
        } else if (matched == 0) {
            m_fileMap->Remove(file);
        } else {
            // What an interrupted repair left aside goes where a finished one would have put it.
            m_backupMap.Insert(std::make_unique<DiskFile>(*file));
        }
    }
    return result;
}

void Par2Repairer::RestoreOriginals()
{
    RestoreMovedAside(
        m_movedAside, *m_fileMap, m_backupMap, m_verifyList, ChangesBelow(m_searchPath),
        [&](const DiskFile* target) {
            return std::any_of(m_sourceFiles.begin(), m_sourceFiles.end(),
                               [&](const SourceRecord* other) { return other->completeFile == target; });
        },
        [&](SourceRecord& record) { DeleteCreatedTarget(record); }, [&](const std::string& text) { Detail(text); });
}

} // namespace quillet
