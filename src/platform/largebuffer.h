// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace quillet {

// Zeroed memory for large read, hash and repair buffers, straight from the system and backed by
// huge pages where it has them: every first touch of a small page costs a fault, and on a virtual
// machine a costly one (tens of milliseconds for a few dozen mebibytes).
class LargeBuffer {
public:
    LargeBuffer() = default;
    // Throws std::bad_alloc when the system has no room.
    explicit LargeBuffer(std::size_t size);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Gives the memory back.
    void reset();

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
};

} // namespace quillet
