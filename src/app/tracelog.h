// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/rawfile.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace quillet {

// The debug trace: time-stamped lines appended to one file, shared between threads and processes
// through a named lock. Every failure drops the line silently. Each line is written whole at once;
// the file is synced to disk at most once a second, at once for a line that tells of an error or
// failure, and at close.
class TraceLog {
public:
    // Opens (creating if missing, keeping if present) and enables tracing.
    void Open(const std::string& path);
    void Close();
    bool Enabled() const { return m_enabled; }
    const std::string& Path() const { return m_path; }

    void Write(const std::string& text);
    // How often the file has been synced to disk: exposed for tests.
    int SyncCount() const { return m_syncs; }

    // The line as written, without the file: exposed for tests.
    static std::string FormatLine(const std::string& text, int threadId);

private:
    std::atomic<bool> m_enabled{false};
    std::string m_path;
    std::mutex m_fileMutex;
    RawFile m_file;
    std::chrono::steady_clock::time_point m_lastSync{};
    bool m_unsynced = false;
    std::atomic<int> m_syncs{0};

    void Sync();
};

TraceLog& TheTraceLog();

void Trace(const std::string& text);
// printf-style; the result is cut to 1998 characters.
void TraceFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace quillet
