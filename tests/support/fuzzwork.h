// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The entry side every fuzz target with files shares: a private work directory and the writes into
// it. Header-only, so the fuzz targets need no support library.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillet::test {

// Writes one file of the work directory; a failed write ends the run, as nothing after it means anything.
inline void SaveOrAbort(const std::string& path, const std::string& content)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(content.data(), 1, content.size(), file) != content.size() || std::fclose(file) != 0)
        std::abort();
}

// A private directory in memory where there is one, removed when the process exits. `path` ends
// with a slash.
struct FuzzWorkDirectory {
    explicit FuzzWorkDirectory(const std::string& prefix)
    {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/" + prefix + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern + "/";
    }
    ~FuzzWorkDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    FuzzWorkDirectory(const FuzzWorkDirectory&) = delete;
    FuzzWorkDirectory& operator=(const FuzzWorkDirectory&) = delete;

    std::string path;
};

} // namespace quillet::test
