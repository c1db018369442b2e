// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/largebuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace quillet {

namespace {

// Gives each object one anonymous private mapping of its own. From 2 MiB up, the usable part is
// moved to a huge page boundary inside a larger mapping, so the object keeps both the address to
// unmap and the address to hand out. Moves pass all four fields on and leave the source empty, so
// that reset(), which the destructor and move assignment share, unmaps each mapping once.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

LargeBuffer::LargeBuffer(std::size_t size)
{
    if (size == 0)
        return;
    // Huge pages need aligned ranges: a large buffer gets room to start on a huge page.
    const bool huge = size >= kHugePage;
    // A size of 3 MiB rounds up to 4 MiB and maps 6 MiB: wherever the system puts it, an aligned 4
    // MiB fits inside.
    const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    const std::size_t mapping = huge ? rounded + kHugePage : size;
    // Near the top of the range either sum wraps round to a smaller number, which would map too
    // little.
    if (rounded < size || mapping < size)
        throw std::bad_alloc();
    void* address = ::mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        throw std::bad_alloc();
    m_mapping = address;
    m_mappingSize = mapping;
    auto start = reinterpret_cast<std::uintptr_t>(address);
    if (huge) {
        start = (start + kHugePage - 1) & ~(kHugePage - 1);
        // Only advice: without huge pages the buffer works as well, just with more faults.
        ::madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
    }
    m_data = reinterpret_cast<unsigned char*>(start);
    m_size = size;
}

LargeBuffer::~LargeBuffer()
{
    reset();
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapping(std::exchange(other.m_mapping, nullptr))
    , m_mappingSize(std::exchange(other.m_mappingSize, 0))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        // The old mapping has to go before its address is overwritten.
        reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappingSize = std::exchange(other.m_mappingSize, 0);
    }
    return *this;
}

void LargeBuffer::reset()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappingSize);
    m_data = nullptr;
    m_size = 0;
    m_mapping = nullptr;
    m_mappingSize = 0;
}

} // namespace quillet
