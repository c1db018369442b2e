// SPDX-License-Identifier: GPL-3.0-or-later
// How the PAR 1.0 engine picks up after a repair that did not finish: a file moved aside by a
// repair killed half-way may be a complete file of the set under a numbered backup name; a repair
// that fails gives the originals it moved aside their names back.

#include "app/reports.h"
#include "io/movedaside.h"
#include "repair/par1/par1repairer.h"

#include <algorithm>

namespace quillet {

bool Par1Repairer::ScanNumberedBackups()
{
    std::vector<std::string> paths;
    for (const Par1SetFile& record : m_sourceFiles) {
        if (record.completeFile)
            continue;
        for (std::string& path : DiskFile::ListNumberedBackups(record.targetPath)) {
            // Set files and volumes under such a name were looked at already; backups are looked
            // at again by every run, as the targets are.
            const bool known = m_fileMap.Find(path) && !m_backupMap.Find(path);
            if (!known && std::find(paths.begin(), paths.end(), path) == paths.end())
                paths.push_back(std::move(path));
        }
    }

    bool result = true;
    for (const std::string& path : paths) {
        std::unique_ptr<DiskFile> owned;
        DiskFile* file = m_fileMap.Find(path);
        if (!file) {
            owned = std::make_unique<DiskFile>(m_setKey);
            file = owned.get();
        }
        if (!file->Open(path))
            continue;
        if (!VerifyFile(*file, nullptr))
            result = false;
        file->Close();
        const bool matched = std::any_of(m_sourceFiles.begin(), m_sourceFiles.end(),
                                         [&](const Par1SetFile& record) { return record.completeFile == file; });
        if (!matched || !owned)
            continue;
        m_backupMap.Insert(std::make_unique<DiskFile>(*file));
        m_fileMap.Insert(std::move(owned));
    }
    return result;
}

void Par1Repairer::RestoreOriginals()
{
    RestoreMovedAside(
        m_movedAside, m_fileMap, m_backupMap, m_verifyList, ChangesBelow(m_searchPath),
        [&](const DiskFile* target) {
            return std::any_of(m_sourceFiles.begin(), m_sourceFiles.end(),
                               [&](const Par1SetFile& other) { return other.completeFile == target; });
        },
        [&](Par1SetFile& record) { DeleteCreatedTarget(record); }, [&](const std::string& text) { Detail(text); });
}

} // namespace quillet
