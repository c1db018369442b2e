// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The way both engines give a failed repair's originals their names back, over either engine's
// file records.

#include "io/diskfile.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// Renames every original in `movedAside` back to its target name, unless it has moved on to be
// another file or its target is now complete. A target in the way gives way only when this repair
// created it (it is in `verifyList`) and no other record found it complete (`usedElsewhere`);
// `deleteCreated` removes it and `detail` reports each rename. Names are reached from `below`, the
// monitor directory, without following a link.
template <typename Record, typename UsedElsewhere, typename DeleteCreated, typename Report>
void RestoreMovedAside(std::vector<std::pair<Record*, DiskFile*>>& movedAside, DiskFileMap& fileMap,
                       DiskFileMap& backupMap, std::vector<Record*>& verifyList, const std::string& below,
                       UsedElsewhere usedElsewhere, DeleteCreated deleteCreated, Report detail)
{
    for (auto [record, original] : movedAside) {
        const std::string backupName = original->FileName();
        if (!backupMap.Find(backupName) || (record->targetFile && record->completeFile == record->targetFile))
            continue;
        if (record->targetFile) {
            const bool created = std::find(verifyList.begin(), verifyList.end(), record) != verifyList.end();
            if (!created || usedElsewhere(record->targetFile))
                continue;
            deleteCreated(*record);
            std::erase(verifyList, record);
        }
        original->Close();
        std::unique_ptr<DiskFile> owned = fileMap.Remove(original);
        const bool moved = original->Rename(record->targetPath, below);
        if (owned)
            fileMap.Insert(std::move(owned));
        if (!moved)
            continue;
        if (DiskFile* backup = backupMap.Find(backupName))
            backupMap.Remove(backup);
        record->targetExists = true;
        record->targetFile = original;
        detail(backupName + " renamed back to " + record->targetPath);
    }
    movedAside.clear();
}

} // namespace quillet
