// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/workset.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

// The reason of the exception being handled, for a detail line; call only inside a catch block.
std::string CurrentExceptionText();

// Runs one step of a set on the calling thread. An exception it throws ends the set instead of the
// thread: a detail line with the reason, then the done report "Error".
void RunSetStep(const std::string& key, const std::function<void()>& step);

// Runs scans, processing runs and delete runs on threads of their own. Nothing waits for them.
// The session's jobs are these.
class ThreadJobs {
public:
    // Called on the scanner thread when a scan has ended (every report of it has been handled).
    void SetScanFinishedHook(std::function<void()> hook) { m_scanFinished = std::move(hook); }

    void StartScan(const std::string& monitorDir, bool nameVolumes);
    void StartProcessRun(bool verifyOnly, std::shared_ptr<SetWorker>& slot, const std::string& name,
                         const std::string& directory, const std::string& relativeDir,
                         const std::string& monitorDir);
    void StartDeleteRun(std::shared_ptr<SetWorker>& slot, const std::string& name, const std::string& directory,
                        const std::string& relativeDir, const std::string& monitorDir, bool removeRowWhenDone,
                        std::vector<std::string> deleteList);
    void DeleteListedFiles(const std::string& key, const std::string& monitorDir,
                           const std::vector<std::string>& files);

private:
    std::function<void()> m_scanFinished;
};

} // namespace quillet
