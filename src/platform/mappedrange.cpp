// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mappedrange.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <mutex>
#include <utility>

namespace quillet {

// Maps part of a file for reading, and turns a page that fails under such a read into a plain
// false. The constructor leaves the object empty on failure, and the destructor or reset() unmaps.
// ReadMappedImpl sets a jump point for its thread and calls the reader; when a page fails, SIGBUS
// brings OnBusError up on that same thread, and it jumps back there. A SIGBUS outside such a read
// goes to the handler that was there before.
MappedRange::MappedRange(int fd, std::uint64_t offset, std::size_t length)
{
    if (fd < 0 || length == 0)
        return;
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // mmap takes only offsets that are whole pages: with 4096-byte pages, offset 5000 maps from
    // 4096, and data() points 904 bytes in.
    const std::uint64_t start = offset - offset % page;
    const std::uint64_t lead = offset - start;
    // The start must fit a signed off_t, and lead plus length must not wrap.
    if (start > static_cast<std::uint64_t>(INT64_MAX) || length > SIZE_MAX - lead)
        return;
    const std::size_t mapping = static_cast<std::size_t>(lead) + length;
    void* address = ::mmap(nullptr, mapping, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (address == MAP_FAILED)
        return;
    m_mapping = address;
    m_mappingSize = mapping;
    m_data = static_cast<const unsigned char*>(address) + lead;
    m_size = length;
}

MappedRange::~MappedRange()
{
    reset();
}

MappedRange::MappedRange(MappedRange&& other) noexcept
    : m_mapping(std::exchange(other.m_mapping, nullptr))
    , m_mappingSize(std::exchange(other.m_mappingSize, 0))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedRange& MappedRange::operator=(MappedRange&& other) noexcept
{
    if (this != &other) {
        reset();
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappingSize = std::exchange(other.m_mappingSize, 0);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void MappedRange::reset()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappingSize);
    m_mapping = nullptr;
    m_mappingSize = 0;
    m_data = nullptr;
    m_size = 0;
}

namespace detail {

namespace {

// Where the thread's innermost ReadMapped goes on when a mapped page fails; none outside one.
thread_local sigjmp_buf* t_onFailedPage = nullptr;
// Filled in when the handler is installed, and read by OnBusError to pass on signals that are not
// for us.
struct sigaction g_previousBusAction = {};

void OnBusError(int signal, siginfo_t* info, void* context)
{
    if (sigjmp_buf* jump = t_onFailedPage)
        siglongjmp(*jump, 1);
    // Not a read of ours: as if this handler had never been installed.
    if ((g_previousBusAction.sa_flags & SA_SIGINFO) && g_previousBusAction.sa_sigaction) {
        g_previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previousBusAction.sa_handler != SIG_DFL && g_previousBusAction.sa_handler != SIG_IGN) {
        g_previousBusAction.sa_handler(signal);
        return;
    }
    // Delivered again, with the default action, once this handler returns.
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void InstallBusHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        // SA_SIGINFO selects the three-argument handler; SA_ONSTACK uses a thread's alternate
        // signal stack if it has set one.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

} // namespace

bool ReadMappedImpl(void (*read)(void*), void* context)
{
    InstallBusHandler();
    sigjmp_buf jump;
    sigjmp_buf* const outer = t_onFailedPage;
    // Gives 0 when the point is set and 1 when OnBusError jumps here. The second argument saves
    // the signal mask too: without it SIGBUS would stay blocked after a jump out of the handler.
    if (sigsetjmp(jump, 1) != 0) {
        // `outer` is set before sigsetjmp and not changed since, so it still holds its value after
        // the jump; an enclosing read gets its own point back.
        t_onFailedPage = outer;
        return false;
    }
    t_onFailedPage = &jump;
    read(context);
    t_onFailedPage = outer;
    return true;
}

} // namespace detail

} // namespace quillet
