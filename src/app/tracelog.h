#pragma once

#include "platform/rawfile.h"

#include <atomic>
#include <mutex>
#include <string>

namespace quillet {

// The debug trace: time-stamped lines appended to one file, shared between threads and processes
// through a named lock. Every failure drops the line silently.
class TraceLog {
public:
    // Opens (creating if missing, keeping if present) and enables tracing.
    void Open(const std::string& path);
    void Close();
    bool Enabled() const { return m_enabled; }
    const std::string& Path() const { return m_path; }

    void Write(const std::string& text);

    // The line as written, without the file: exposed for tests.
    static std::string FormatLine(const std::string& text, int threadId);

private:
    std::atomic<bool> m_enabled{false};
    std::string m_path;
    std::mutex m_fileMutex;
    RawFile m_file;
};

TraceLog& TheTraceLog();

void Trace(const std::string& text);
// printf-style; the result is cut to 1998 characters.
void TraceFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace quillet
