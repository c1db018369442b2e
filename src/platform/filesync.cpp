// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filesync.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace quillet {

namespace {

// Flushes files and directories to the disk and holds the hooks that tests use to fail a flush or
// kill the process. Each flush asks Observe first and reaches fsync only if that returns 0. This
// mutex is held while the observer runs, so an observer must not flush or replace itself through
// these functions: it would wait for itself.
std::mutex g_observerMutex;
std::function<int(const std::string&)> g_observer;

int Observe(const std::string& path)
{
    const std::lock_guard lock(g_observerMutex);
    return g_observer ? g_observer(path) : 0;
}

int FsyncRetrying(int fd)
{
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int SyncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return errno;
    // Asked after the open, so a path that cannot be opened returns its errno without the observer
    // seeing it.
    int error = Observe(path);
    if (error == 0)
        error = FsyncRetrying(fd);
    ::close(fd);
    return error;
}

long KillLimit(const char* name = "QUILLET_TEST_KILL_AFTER_WRITES")
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    const long limit = std::strtol(text, &end, 10);
    // The whole text must be a positive number: "3" gives 3, while "3x", "-1" and "0" turn the
    // kill off.
    return *end == '\0' && limit > 0 ? limit : 0;
}

} // namespace

int SyncFile(int fd, const std::string& path)
{
    const int error = Observe(path);
    return error != 0 ? error : FsyncRetrying(fd);
}

int SyncFile(const std::string& path)
{
    return SyncPath(path, 0);
}

int SyncDirectory(int dirFd, const std::string& path)
{
    const int error = Observe(path);
    return error != 0 ? error : FsyncRetrying(dirFd);
}

int SyncDirectory(const std::string& path)
{
    return SyncPath(path, O_DIRECTORY);
}

void SetSyncObserverForTesting(std::function<int(const std::string& path)> observer)
{
    const std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

void KillPointAfterWrite()
{
    // Read once, at the first call; later changes to the environment have no effect.
    static const long limit = KillLimit();
    static std::atomic<long> writes{0};
    if (limit > 0 && ++writes >= limit)
        ::raise(SIGKILL);
}

void KillPointAfterStep()
{
    static const long limit = KillLimit("QUILLET_TEST_KILL_AFTER_STEPS");
    static std::atomic<long> steps{0};
    if (limit > 0 && ++steps >= limit)
        ::raise(SIGKILL);
}

} // namespace quillet
