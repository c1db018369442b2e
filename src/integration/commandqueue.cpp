// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/commandqueue.h"

#include "app/processutils.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace quillet {

// Runs queued programs one by one on a detached thread and turns their output and their end into
// lines of text. The thread and the queue object share this state through a shared_ptr, so it
// lasts until both have let go. The mutex guards the jobs and the stop flag; the two callbacks are
// set before the thread starts. Each job is taken from the front under the lock and run without
// it, so Add does not wait for a program.
struct CommandQueue::Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Job> jobs;
    bool stopping = false;
    Report report;
    std::function<void()> finished;
};

namespace {

void RunJobs(const std::shared_ptr<CommandQueue::Shared>& shared)
{
    for (;;) {
        CommandQueue::Job job;
        {
            std::unique_lock lock(shared->mutex);
            shared->arrived.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
            // Checked before the queue is read: the wait also ends on a stop with no job left,
            // where front() would be undefined.
            if (shared->stopping)
                return;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        try {
            const auto say = [&](const std::string& line) { shared->report(job.key, job.label + ": " + line); };
            const ChildResult result = RunChild(job.request, say);
            const long long seconds =
                std::chrono::duration_cast<std::chrono::seconds>(job.request.timeout).count();
            if (const std::string end = EndLine(job.label, result, seconds); !end.empty())
                shared->report(job.key, end);
        } catch (const std::exception& e) {
            // Nothing leaves the thread; the next job still runs.
            try {
                shared->report(job.key, job.label + " failed: " + e.what());
            } catch (...) {
            }
        } catch (...) {
        }
        // Also reached after a failure, so a caller that counts its jobs gets one call for each
        // job taken.
        try {
            shared->finished();
        } catch (...) {
        }
    }
}

} // namespace

std::string EndLine(const std::string& label, const ChildResult& result, long long timeoutSeconds)
{
    // The first match wins, so a run stopped by its limit is told as a timeout even if a signal is
    // set too.
    if (!result.started)
        return label + " could not be started: " + ErrorText(result.startError);
    if (result.timedOut)
        return label + " was stopped after " + std::to_string(timeoutSeconds) + " s";
    if (result.signal != 0)
        return label + " was ended by signal " + std::to_string(result.signal);
    if (result.exitStatus != 0)
        return label + " exited with status " + std::to_string(result.exitStatus);
    return {};
}

CommandQueue::CommandQueue(Report report, std::function<void()> finished)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->report = std::move(report);
    m_shared->finished = std::move(finished);
    std::thread([shared = m_shared] { RunJobs(shared); }).detach();
}

CommandQueue::~CommandQueue()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        // Waiting jobs are dropped without a report or a call to `finished`; a job already running
        // still makes its calls.
        m_shared->jobs.clear();
    }
    m_shared->arrived.notify_all();
}

void CommandQueue::Add(Job job)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->arrived.notify_all();
}

} // namespace quillet
