// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace quillet {

// Answers questions about the machine and the calling thread, adjusts priority and starts other
// programs, through Linux and glibc calls and QProcess. The functions don't call one another, and
// the only state kept between calls is the cached processor count.
unsigned UsableCpuCount()
{
    static const unsigned count = [] {
        long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        cpu_set_t set;
        CPU_ZERO(&set);
        // The affinity mask can only lower the count: 16 processors online with 4 allowed gives 4.
        // If the call fails, the online count stands.
        if (::sched_getaffinity(0, sizeof set, &set) == 0)
            online = std::min<long>(online, CPU_COUNT(&set));
        // sysconf returns -1 on failure, which would become a huge unsigned number without this
        // lower bound.
        return static_cast<unsigned>(std::max<long>(online, 1));
    }();
    return count;
}

int CurrentThreadId()
{
    return static_cast<int>(::gettid());
}

std::optional<std::string> SystemErrorMessage(int code)
{
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    // glibc still returns a text for a code it doesn't know, so such codes are recognised by that
    // text's first 13 characters.
    if (!text || std::strncmp(text, "Unknown error", 13) == 0)
        return std::nullopt;
    return std::string(text);
}

std::uint64_t PhysicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

void SetNiceLevel(int nice, bool idleIo)
{
    ::setpriority(PRIO_PROCESS, 0, nice);
    // glibc has no wrapper for this call. The class sits above the 13 data bits, so idle is 3 <<
    // 13 = 24576.
    if (idleIo) {
        constexpr int kIoprioWhoProcess = 1;
        constexpr int kIoprioClassIdle = 3;
        constexpr int kIoprioClassShift = 13;
        ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
    }
}

bool RequestSystemPowerOff(std::string& why)
{
    QProcess process;
    process.setProgram(QStringLiteral("systemctl"));
    process.setArguments(QStringList{QStringLiteral("poweroff")});
    if (process.startDetached())
        return true;
    why = "systemctl poweroff: " + process.errorString().toStdString();
    return false;
}

void ExecSiblingProgram(const char* name, char** argv)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    // readlink writes no terminating zero, so the returned length must bound the string.
    std::string path(self, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    // The slash is kept: "/opt/bin/a" with the name "b" gives "/opt/bin/b".
    path = path.substr(0, slash + 1) + name;
    if (::access(path.c_str(), X_OK) == 0)
        ::execv(path.c_str(), argv);
}

} // namespace quillet
