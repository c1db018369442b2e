#include "worker/threadjobs.h"

#include "app/quilletapp.h"
#include "scan/scandir.h"
#include "worker/setfiles.h"
#include "worker/verifypar.h"

#include <thread>

namespace quillet {

namespace {

// The row's worker, made on first use; a later run reuses it with its engine.
std::shared_ptr<VerifyPar> WorkerIn(std::shared_ptr<SetWorker>& slot)
{
    return std::dynamic_pointer_cast<VerifyPar>(slot);
}

} // namespace

void ThreadJobs::StartScan(const std::string& monitorDir)
{
    std::thread([monitorDir, finished = m_scanFinished] {
        ScanDir scan(monitorDir);
        scan.Run();
        if (finished)
            finished();
    }).detach();
}

void ThreadJobs::StartProcessRun(bool verifyOnly, std::shared_ptr<SetWorker>& slot, const std::string& name,
                                 const std::string& directory, const std::string& relativeDir,
                                 const std::string& monitorDir)
{
    std::shared_ptr<VerifyPar> worker = WorkerIn(slot);
    if (worker) {
        worker->SetVerifyOnly(verifyOnly);
    } else {
        worker = std::make_shared<VerifyPar>(verifyOnly, name, directory, relativeDir, monitorDir);
        slot = worker;
    }
    std::thread([worker] {
        worker->Prepare();
        worker->Process();
    }).detach();
}

void ThreadJobs::StartDeleteRun(std::shared_ptr<SetWorker>& slot, const std::string& name,
                                const std::string& directory, const std::string& relativeDir,
                                const std::string& monitorDir, bool removeRowWhenDone,
                                std::vector<std::string> deleteList)
{
    std::shared_ptr<VerifyPar> worker = WorkerIn(slot);
    if (worker) {
        worker->SetDeleteRun(removeRowWhenDone, std::move(deleteList));
    } else {
        worker = std::make_shared<VerifyPar>(false, name, directory, relativeDir, monitorDir, removeRowWhenDone,
                                             std::move(deleteList));
        slot = worker;
    }
    std::thread([worker] {
        worker->Prepare();
        worker->DeleteSet();
    }).detach();
}

void ThreadJobs::DeleteListedFiles(const std::string& name, const std::string& monitorDir,
                                   const std::vector<std::string>& files)
{
    SetFiles temporary(name, "", monitorDir, TheApp().Settings());
    temporary.DeleteListedFiles(files);
}

} // namespace quillet
