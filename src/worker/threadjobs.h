#pragma once

#include "control/jobs.h"

#include <functional>

namespace quillet {

// Runs scans, processing runs and delete runs on threads of their own. Nothing waits for them.
class ThreadJobs : public Jobs {
public:
    // Called on the scanner thread when a scan has ended (every report of it has been handled).
    void SetScanFinishedHook(std::function<void()> hook) { m_scanFinished = std::move(hook); }

    void StartScan(const std::string& monitorDir) override;
    void StartProcessRun(bool verifyOnly, std::shared_ptr<SetWorker>& slot, const std::string& name,
                         const std::string& directory, const std::string& relativeDir,
                         const std::string& monitorDir) override;
    void StartDeleteRun(std::shared_ptr<SetWorker>& slot, const std::string& name, const std::string& directory,
                        const std::string& relativeDir, const std::string& monitorDir, bool removeRowWhenDone,
                        std::vector<std::string> deleteList) override;
    void DeleteListedFiles(const std::string& name, const std::string& monitorDir,
                           const std::vector<std::string>& files) override;

private:
    std::function<void()> m_scanFinished;
};

} // namespace quillet
