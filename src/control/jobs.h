// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/workset.h"

#include <memory>
#include <string>
#include <vector>

namespace quillet {

// The background work the controller starts: scans, processing runs and delete runs. The
// front-end wires in the real scanner and worker; tests use fakes.
class Jobs {
public:
    virtual ~Jobs() = default;

    // Starts a scanner thread on the monitor directory; the caller does not wait. `nameVolumes`:
    // the scan may give archive volumes found by their bytes names of their own (never in a pass
    // that only verifies).
    virtual void StartScan(const std::string& monitorDir, bool nameVolumes) = 0;
    // Whether a scan started here has not ended yet.
    virtual bool ScanRunning() const { return false; }

    // Starts processing a set on a thread of its own; `slot` is the row's worker.
    virtual void StartProcessRun(bool verifyOnly, std::shared_ptr<SetWorker>& slot, const std::string& name,
                                 const std::string& directory, const std::string& relativeDir,
                                 const std::string& monitorDir) = 0;

    // Starts deleting a set's files on a thread of its own.
    virtual void StartDeleteRun(std::shared_ptr<SetWorker>& slot, const std::string& name,
                                const std::string& directory, const std::string& relativeDir,
                                const std::string& monitorDir, bool removeRowWhenDone,
                                std::vector<std::string> deleteList) = 0;

    // Deletes every listed path that still exists, on the calling (UI) thread.
    virtual void DeleteListedFiles(const std::string& key, const std::string& monitorDir,
                                   const std::vector<std::string>& files) = 0;
};

} // namespace quillet
