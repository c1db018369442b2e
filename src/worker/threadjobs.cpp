// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/threadjobs.h"

#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/tracelog.h"
#include "app/workset.h"
#include "scan/scandir.h"
#include "worker/rarextract.h"
#include "worker/setfiles.h"
#include "worker/verifypar.h"

#include <exception>
#include <new>
#include <thread>

namespace quillet {

namespace {

// The row's worker, made on first use; a later run reuses it with its engine.
std::shared_ptr<VerifyPar> WorkerIn(std::shared_ptr<SetWorker>& slot)
{
    // The cast gives null for an empty slot and for a worker of another type; both callers then
    // create a VerifyPar and store it in the slot.
    return std::dynamic_pointer_cast<VerifyPar>(slot);
}

} // namespace

std::string CurrentExceptionText()
{
    try {
        // Rethrowing the current exception lets the handlers below sort it by type. With no
        // exception in flight this would terminate the process. bad_alloc has to be caught before
        // its base std::exception.
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

void RunSetStep(const std::string& key, const std::function<void()>& step)
{
    try {
        step();
    } catch (...) {
        // Reporting allocates too; if even that fails there is nothing left to tell.
        try {
            // The outer exception is still being handled inside this inner try, so
            // CurrentExceptionText can rethrow it here.
            ReportDetail(key, "Processing stopped: " + CurrentExceptionText(), false);
            ReportDone(key, "Error", false, StatusFinished);
        } catch (...) {
        }
    }
}

void ThreadJobs::StartScan(const std::string& monitorDir, bool nameVolumes)
{
    // The thread is detached and may outlive this call, so everything is captured by value. The
    // hook is copied too: setting another one later does not affect a scan already started.
    std::thread([monitorDir, nameVolumes, finished = m_scanFinished] {
        try {
            ScanDir scan(monitorDir, nameVolumes);
            scan.SetVolumePasswords(&ArchivePasswordCandidates);
            scan.Run();
        } catch (...) {
            // The sets reported so far go on; the next scan starts afresh.
            try {
                ReportError("Scan stopped: " + CurrentExceptionText());
            } catch (...) {
            }
        }
        // Placed after the try block so that the hook also runs when the scan threw. An empty
        // std::function would throw when called, hence the test.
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
        // A reused worker takes over only the new mode; the name and directories passed to this
        // call are ignored in favour of those it was built with.
        worker->SetVerifyOnly(verifyOnly);
    } else {
        worker = std::make_shared<VerifyPar>(verifyOnly, name, directory, relativeDir, monitorDir);
        slot = worker;
    }
    // The captured shared_ptr keeps the worker alive until the run ends, even if the slot is
    // cleared meanwhile.
    std::thread([worker] {
        RunSetStep(worker->Key(), [&] {
            try {
                // Prepare splits the name into the base name and extension that Process needs for
                // the marker path and the engine choice.
                worker->Prepare();
                worker->Process();
            } catch (...) {
                // The worker stays in the slot after a failure, so its engine is released here
                // before RunSetStep, which receives the rethrown exception, reports the error.
                worker->ReleaseEngine();
                throw;
            }
        });
    }).detach();
}

void ThreadJobs::StartDeleteRun(std::shared_ptr<SetWorker>& slot, const std::string& name,
                                const std::string& directory, const std::string& relativeDir,
                                const std::string& monitorDir, bool removeRowWhenDone,
                                std::vector<std::string> deleteList)
{
    std::shared_ptr<VerifyPar> worker = WorkerIn(slot);
    if (worker) {
        // The list is moved in just one of the two branches, so neither sees it already emptied.
        worker->SetDeleteRun(removeRowWhenDone, std::move(deleteList));
    } else {
        worker = std::make_shared<VerifyPar>(false, name, directory, relativeDir, monitorDir, removeRowWhenDone,
                                             std::move(deleteList));
        slot = worker;
    }
    std::thread([worker] {
        // The set's row is already gone, so the trace is the only place left for the reason.
        try {
            // DeleteSet builds the ".qlt" path from the base name and picks the engine by
            // extension, so Prepare has to run first.
            worker->Prepare();
            worker->DeleteSet();
        } catch (...) {
            // An exception that leaves a thread's function terminates the process, so even a
            // failing trace is swallowed.
            try {
                Trace("Deleting " + worker->Name() + " stopped: " + CurrentExceptionText());
            } catch (...) {
            }
        }
    }).detach();
}

void ThreadJobs::DeleteListedFiles(const std::string& key, const std::string& monitorDir,
                                   const std::vector<std::string>& files)
{
    // This runs on the calling thread, unlike the runs above. The key stands in for the set's
    // name, and no engine callback is passed because no worker is involved.
    SetFiles temporary(key, "", monitorDir, TheApp().Settings());
    temporary.DeleteListedFiles(files);
}

} // namespace quillet
