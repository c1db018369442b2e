// Every test binary gets a private temporary directory, settings file and XDG directories, so no
// test touches the user's real settings, trash or trace lock, nor shows notifications on the desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    std::string root = std::string(base && *base ? base : "/tmp") + "/quillet-run-XXXXXX";
    if (!::mkdtemp(root.data()))
        return 2;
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

    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
