// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/diskspace.h"

#include "app/reports.h"
#include "app/userprompts.h"
#include "platform/system.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>

namespace quillet {

namespace {

// Assumed physical memory when the system does not say.
constexpr std::uint64_t kAssumedPhysicalMemory = 128ull * 1024 * 1024;

// Guards g_memoryLimitOverride, which one thread may set while another asks for the limit.
std::mutex g_overrideMutex;
std::optional<std::uint64_t> g_memoryLimitOverride;

} // namespace

// Asks about the path itself first and climbs one component for each miss: for "/data/new/file"
// with only "/data" present, the third query answers.
std::optional<std::uint64_t> FreeBytesFor(const std::string& path)
{
    std::string at = path.empty() ? std::string(".") : path;
    for (;;) {
        struct statvfs st {};
        if (::statvfs(at.c_str(), &st) == 0)
            return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        // Only a missing entry, or a file where a directory was expected, is a reason to climb;
        // other errors would not be cured by a shorter path.
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        const auto cut = at.find_last_of('/');
        if (cut == std::string::npos)
            at = ".";
        else if (cut == 0)
            at = "/";
        else
            at.resize(cut);
        // "/" and "." cannot be shortened any further, so they get one last query here; going
        // round again would repeat the same path without end.
        if (at == "/" || at == ".") {
            if (::statvfs(at.c_str(), &st) != 0)
                return std::nullopt;
            return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        }
    }
}

bool PauseForDiskSpace(const std::string& message)
{
    if (!WaitsForDiskSpaceFromWorker())
        return false;
    // The flag goes up before the window hears of it, so the window's Continue always clears it.
    PausedFlag() = true;
    ReportPause();
    ShowDiskSpaceLowFromWorker(message, "Quillet");
    WaitWhilePaused();
    return true;
}

std::uint64_t GetMemoryLimit()
{
    {
        // The lock covers just the read of the override and is released before the system is
        // asked.
        std::lock_guard lock(g_overrideMutex);
        if (g_memoryLimitOverride)
            return *g_memoryLimitOverride;
    }
    std::uint64_t total = PhysicalMemoryBytes();
    if (total == 0)
        total = kAssumedPhysicalMemory;
    return total / 2;
}

void SetMemoryLimitOverride(std::optional<std::uint64_t> limit)
{
    std::lock_guard lock(g_overrideMutex);
    g_memoryLimitOverride = limit;
}

} // namespace quillet
