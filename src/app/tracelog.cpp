#include "app/tracelog.h"

#include "platform/namedlock.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

namespace quillet {

namespace {

constexpr const char* kTraceLockName = "QUILLET_TRACE_MUTEX";
constexpr int kLockTimeoutMs = 60000;
constexpr std::size_t kFormatBufferSize = 2000;

int OpenForAppend(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
}

bool WriteAll(int fd, const std::string& data)
{
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

TraceLog& TheTraceLog()
{
    static TraceLog* log = new TraceLog; // never destroyed: threads may trace while the process ends
    return *log;
}

void TraceLog::Open(const std::string& path)
{
    std::lock_guard lock(m_fdMutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_path = path;
    m_fd = OpenForAppend(path);
    m_enabled = true;
}

void TraceLog::Close()
{
    std::lock_guard lock(m_fdMutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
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
    std::snprintf(line.data(), line.size(), "%d/%d/%d %02d:%02d:%02d.%03d [thread %5d] %s\r\n",
                  local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis), threadId, shown.c_str());
    return line.data();
}

void TraceLog::Write(const std::string& text)
{
    if (!m_enabled)
        return;
    const std::string line = FormatLine(text, CurrentThreadId());

    std::lock_guard lock(m_fdMutex);
    if (m_fd < 0)
        return;
    NamedLock processLock(kTraceLockName);
    if (!processLock.IsOpen() || !processLock.Acquire(kLockTimeoutMs))
        return;
    struct stat st;
    if (::stat(m_path.c_str(), &st) != 0) {
        // Deleted or moved away while we run: start a new file under the same name.
        ::close(m_fd);
        m_fd = OpenForAppend(m_path);
        if (m_fd < 0)
            return;
    }
    ::lseek(m_fd, 0, SEEK_END);
    if (WriteAll(m_fd, line))
        ::fdatasync(m_fd);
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
    std::vsnprintf(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    Trace(buffer);
}

} // namespace quillet
