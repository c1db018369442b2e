// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/runprogram.h"

#include "support/tempdir.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillet::test {

// Runs shell command lines for tests, either to the end through a pipe or beside the test as a
// forked child whose output goes to a file. The background part turns on m_pid: the non-blocking
// check reaps the child, stores its status and sets m_pid to -1, and signalling, waiting and
// destruction go by that field, so a reaped process id is not signalled. Watching for text rereads
// the whole file at each poll.
ProgramRun RunProgram(const std::string& command)
{
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

BackgroundProgram::BackgroundProgram(const std::string& command, const std::string& outputFile)
    : m_outputFile(outputFile)
{
    m_pid = ::fork();
    // The parent returns here, and so does a failed fork: its -1 reads as not running.
    if (m_pid != 0)
        return;
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stdio flushes that the child copied from the test process.
    if (out < 0 || in < 0)
        ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

BackgroundProgram::~BackgroundProgram()
{
    if (Running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool BackgroundProgram::Running()
{
    if (m_pid <= 0)
        return false;
    int raw = 0;
    // With WNOHANG, waitpid gives 0 while the child lives.
    if (::waitpid(m_pid, &raw, WNOHANG) != m_pid)
        return true;
    m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    m_pid = -1;
    return false;
}

std::string BackgroundProgram::Output() const
{
    return Exists(m_outputFile) ? ReadFile(m_outputFile) : std::string();
}

bool BackgroundProgram::WaitForOutput(const std::string& text, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Output().find(text) != std::string::npos)
            return true;
        // The program may print the text and end after the search above, so the file is read once
        // more.
        if (!Running())
            return Output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void BackgroundProgram::Signal(int signal) const
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

ProgramRun BackgroundProgram::Wait(std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        m_status = -1;
    }
    return {m_status, Output()};
}

} // namespace quillet::test
