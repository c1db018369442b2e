// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quillet {

// A lock shared by every thread and process that uses the same name: flock() on a file of that name
// in the temporary directory. Each object is one "handle"; hold it for as short a time as possible.
class NamedLock {
public:
    explicit NamedLock(const std::string& name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Waits at most timeoutMs; false when the lock could not be had in time.
    bool Acquire(int timeoutMs);
    void Release();

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace quillet
