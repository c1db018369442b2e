// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <string>

namespace quillet {

// Keeps one process at a time working in a directory: flock() on a file named after a hash of the
// directory's canonical path, in $XDG_RUNTIME_DIR (else the temporary directory). The holder
// writes its process id into the file, so that a refused process can say who holds it.
class InstanceLock {
public:
    explicit InstanceLock(const std::string& directory);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // 0 when this object holds the lock (now or already), else the process id of the holder (-1 when
    // it cannot be told). A lock file that cannot be made does not stop the work: 0.
    pid_t TryAcquire();
    const std::string& File() const { return m_file; }

private:
    std::string m_file;
    int m_fd = -1;
    bool m_held = false;
};

// What a front-end calls when a pass starts over `directory`: 0 when this process holds that
// directory now (a directory it held before is given up), else the process id of the instance
// that holds it (-1 when unknown); then what this process held before stays held.
pid_t ClaimDirectory(const std::string& directory);

} // namespace quillet
