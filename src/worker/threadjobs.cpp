#include "worker/threadjobs.h"

#include "app/reports.h"
#include "scan/scandir.h"

#include <thread>

namespace quillet {

void ThreadJobs::StartScan(const std::string& monitorDir)
{
    std::thread([monitorDir, finished = m_scanFinished] {
        ScanDir scan(monitorDir);
        scan.Run();
        if (finished)
            finished();
    }).detach();
}

void ThreadJobs::StartProcessRun(bool, std::shared_ptr<SetWorker>&, const std::string& name, const std::string&,
                                 const std::string&, const std::string&)
{
    // No processing pipeline in this build yet: say so instead of pretending success.
    std::thread([name] {
        ReportDetail(name, "This build cannot process sets yet", true);
        ReportDone(name, "Can not process", false, StatusFinished);
    }).detach();
}

void ThreadJobs::StartDeleteRun(std::shared_ptr<SetWorker>&, const std::string& name, const std::string&,
                                const std::string&, const std::string&, bool removeRowWhenDone,
                                std::vector<std::string>)
{
    // Deleting comes with the processing pipeline; until then nothing is deleted.
    if (removeRowWhenDone)
        std::thread([name] { ReportRemove(name); }).detach();
}

void ThreadJobs::DeleteListedFiles(const std::string&, const std::string&, const std::vector<std::string>&)
{
}

} // namespace quillet
