// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/instancelock.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace quillet {

namespace {

std::string LockDirectory()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' && IsDirectory(runtime))
        return runtime;
    if (const char* temp = std::getenv("TMPDIR"); temp && *temp)
        return temp;
    return "/tmp";
}

// The directory with links resolved; one that does not exist is only made absolute and normal.
std::string CanonicalDirectory(const std::string& directory)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(directory.c_str(), nullptr), &std::free);
    if (real)
        return real.get();
    std::string absolute = directory;
    if (absolute.empty() || absolute.front() != kPathSeparator)
        absolute = WithTrailingSeparator(CurrentDirectory()) + absolute;
    std::string normal = std::filesystem::path(absolute).lexically_normal().string();
    if (normal.size() > 1 && EndsWithSeparator(normal))
        normal.pop_back();
    return normal;
}

// FNV-1a over the bytes of the path: the lock file's name needs no more than a stable spread.
std::string HashName(const std::string& text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char name[48];
    std::snprintf(name, sizeof name, "quillet-dir-%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

// The holder writes its id right after it got the lock; give it a moment to do so.
pid_t ReadHolder(int fd)
{
    for (int tries = 0; tries < 100; ++tries) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0) {
            char* end = nullptr;
            const long pid = std::strtol(text, &end, 10);
            if (end != text && pid > 0)
                return static_cast<pid_t>(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

} // namespace

InstanceLock::InstanceLock(const std::string& directory)
    : m_file(WithTrailingSeparator(LockDirectory()) + HashName(CanonicalDirectory(directory)))
{
    m_fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with its descriptor
}

pid_t InstanceLock::TryAcquire()
{
    if (m_held || m_fd < 0)
        return 0;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? ReadHolder(m_fd) : 0;
    }
    m_held = true;
    const std::string text = std::to_string(::getpid()) + "\n";
    // Without the id the lock is held all the same; others only cannot tell by whom.
    [[maybe_unused]] const bool written = ::ftruncate(m_fd, 0) == 0
                                          && ::pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    return 0;
}

pid_t ClaimDirectory(const std::string& directory)
{
    static std::mutex mutex;
    static std::unique_ptr<InstanceLock> held;
    const std::lock_guard<std::mutex> guard(mutex);
    auto next = std::make_unique<InstanceLock>(directory);
    if (held && held->File() == next->File())
        return 0;
    if (const pid_t holder = next->TryAcquire())
        return holder;
    held = std::move(next);
    return 0;
}

} // namespace quillet
