// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/namedlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace quillet {

namespace {

// Locks by name through flock() on a file in $TMPDIR, or in /tmp when that is unset or empty. The
// constructor opens the file, Acquire() polls for the lock, and Release() gives it up but keeps
// the file open for another Acquire().
std::string TempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return (dir && *dir) ? dir : "/tmp";
}

} // namespace

NamedLock::NamedLock(const std::string& name)
{
    const std::string path = TempDirectory() + "/" + name;
    // flock() belongs to this open, not to the process, so two objects in one process exclude each
    // other too.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

NamedLock::~NamedLock()
{
    Release();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool NamedLock::Acquire(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return true;
        }
        // Held elsewhere or interrupted by a signal: try again. Other errors would not pass with
        // waiting.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // Checked after an attempt, so a timeout of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void NamedLock::Release()
{
    if (m_held) {
        ::flock(m_fd, LOCK_UN);
        m_held = false;
    }
}

} // namespace quillet
