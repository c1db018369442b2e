#pragma once

#include <string>

namespace quillet {

// Walks the monitor directory and reports every set it finds, one at a time, to the main window.
class ScanDir {
public:
    explicit ScanDir(std::string monitorDir);

    // The whole scan, on the calling (scanner) thread.
    void Run();

    int Count() const { return m_count; }

private:
    std::string m_monitorDir;
    int m_count = 0;
};

} // namespace quillet
