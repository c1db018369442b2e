// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private temporary directory with the settings file and XDG directories below it, for one whole
// test program, so no test touches the user's real settings, trash or trace lock, nor shows
// notifications on the desktop. Removed with everything in it when the object goes.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace quillet::test {

class PrivateEnvironment {
public:
    PrivateEnvironment()
    {
        const char* base = std::getenv("TMPDIR");
        std::string root = std::string(base && *base ? base : "/tmp") + "/quillet-run-XXXXXX";
        if (!::mkdtemp(root.data()))
            return;
        m_root = root;
        for (const char* sub : {"/config", "/data", "/runtime", "/tmp"})
            std::filesystem::create_directories(root + sub);
        ::chmod((root + "/runtime").c_str(), 0700);
        ::setenv("QUILLET_CONFIG", (root + "/config/Quillet.conf").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
        ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        // A session bus that is not there, so a notification fails quietly instead of being shown.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/runtime/no-session-bus").c_str(), 1);
    }
    ~PrivateEnvironment()
    {
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

    bool Ready() const { return !m_root.empty(); }

private:
    std::string m_root;
};

} // namespace quillet::test
