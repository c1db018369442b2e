// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Part of a file read in place through the page cache: hashing it there costs no copy into a
// buffer of our own. A page the system cannot supply (the file was cut short since, or the disk
// failed) would end the process with SIGBUS, so every read of a mapping runs under ReadMapped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace quillet {

class MappedRange {
public:
    MappedRange() = default;
    // Maps `length` bytes at `offset` of the open descriptor for reading; empty when the system
    // refuses (a file system without mappings, no address space left) or length is 0.
    MappedRange(int fd, std::uint64_t offset, std::size_t length);
    ~MappedRange();
    MappedRange(MappedRange&& other) noexcept;
    MappedRange& operator=(MappedRange&& other) noexcept;
    MappedRange(const MappedRange&) = delete;
    MappedRange& operator=(const MappedRange&) = delete;

    explicit operator bool() const { return m_data != nullptr; }
    // The byte at the offset asked for.
    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    void reset();

private:
    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

namespace detail {
bool ReadMappedImpl(void (*read)(void*), void* context);
} // namespace detail

// Runs `read` and returns true, or returns false as soon as it touches a mapped page the system
// cannot supply. `read` is left halfway then, so it must hold nothing that needs destroying (no
// allocation, no lock) and its results must be thrown away. Nests; each thread has its own.
template <typename Read>
bool ReadMapped(Read&& read)
{
    using Callable = std::remove_reference_t<Read>;
    return detail::ReadMappedImpl([](void* context) { (*static_cast<Callable*>(context))(); },
                                  const_cast<void*>(static_cast<const void*>(std::addressof(read))));
}

} // namespace quillet
