// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracelog.h"

#include "platform/namedlock.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

namespace quillet {

namespace {

// Appends time-stamped lines to one trace file that several threads and processes may share. Trace
// and TraceFormat both end in Write on the single log object, which formats the line first, then
// takes the mutex against other threads and the named lock against other processes, in that order.
// Nothing is written before Open, and Close turns tracing off again. No timer runs, so a sync
// happens only while a line is being written or at Close.
constexpr const char* kTraceLockName = "QUILLET_TRACE_MUTEX";
constexpr int kLockTimeoutMs = 60000;
constexpr std::size_t kFormatBufferSize = 2000;

} // namespace

TraceLog& TheTraceLog()
{
    static TraceLog* log = new TraceLog; // never destroyed: threads may trace while the process ends
    return *log;
}

void TraceLog::Open(const std::string& path)
{
    std::lock_guard lock(m_fileMutex);
    m_path = path;
    m_file.Open(path, RawFile::Mode::Write, 0644);
    m_enabled = true;
}

// Expects m_fileMutex to be held, as Write and Close do; locking it here again would deadlock,
// because std::mutex is not recursive.
void TraceLog::Sync()
{
    if (m_file.IsOpen())
        m_file.SyncData();
    m_lastSync = std::chrono::steady_clock::now();
    m_unsynced = false;
    ++m_syncs;
}

void TraceLog::Close()
{
    std::lock_guard lock(m_fileMutex);
    if (m_unsynced)
        Sync();
    m_file.Close();
    m_enabled = false;
}

std::string TraceLog::FormatLine(const std::string& text, int threadId)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);

    // A control character in a name must not start a line of its own.
    const std::string shown = EscapeForDisplay(text);
    std::vector<char> line(shown.size() + 256);
    std::snprintf(line.data(), line.size(), "%d/%d/%d %02d:%02d:%02d.%03d [thread %5d] %s\n",
                  local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis), threadId, shown.c_str());
    return line.data();
}

void TraceLog::Write(const std::string& text)
{
    if (!m_enabled)
        return;
    const std::string line = FormatLine(text, CurrentThreadId());

    std::lock_guard lock(m_fileMutex);
    if (!m_file.IsOpen())
        return;
    NamedLock processLock(kTraceLockName);
    if (!processLock.IsOpen() || !processLock.Acquire(kLockTimeoutMs))
        return;
    // Deleted or moved away while we run: start a new file under the same name.
    if (!PathExists(m_path) && m_file.Open(m_path, RawFile::Mode::Write, 0644) != 0)
        return;
    // Another process may have appended since our last write, so the end is looked up anew under
    // the named lock.
    m_file.SeekToEnd();
    m_unsynced = true;
    const bool written = m_file.WriteAll(line.data(), line.size()) == 0;
    // Without the first letter, "Error" and "error", "Failed" and "failed" all match; "available"
    // matches too, at the cost of an early sync.
    const bool tellsOfError = text.find("rror") != std::string::npos || text.find("ail") != std::string::npos;
    if (!written || tellsOfError || std::chrono::steady_clock::now() - m_lastSync >= std::chrono::seconds(1))
        Sync();
}

void Trace(const std::string& text)
{
    TheTraceLog().Write(text);
}

void TraceFormat(const char* format, ...)
{
    if (!TheTraceLog().Enabled())
        return;
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    // Given 1999 bytes, vsnprintf keeps one for the terminator, which leaves 1998 characters.
    std::vsnprintf(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    Trace(buffer);
}

} // namespace quillet
