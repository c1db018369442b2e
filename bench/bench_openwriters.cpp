// SPDX-License-Identifier: GPL-3.0-or-later
// The open-writer check of watch mode: one walk of every process's descriptors, whatever the
// number of files asked about. A plain main:
//   bench_openwriters [files=10000] [rounds=20] [work directory=$TMPDIR or /tmp]
// Prints the time of one check with 1 and with `files` candidates (none of them open), and how many
// descriptors the walk met.
#include "platform/openwriters.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::size_t DescriptorsOnTheSystem()
{
    std::size_t count = 0;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        std::error_code ignored;
        for (auto it = std::filesystem::directory_iterator(process.path() / "fd", ignored);
             it != std::filesystem::directory_iterator(); it.increment(ignored))
            ++count;
    }
    return count;
}

double MillisecondsPerCheck(const std::string& root, const std::vector<quillet::FileNode>& files, int rounds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        if (quillet::FirstOpenForWriting(root, files)) {
            std::printf("a candidate is open for writing\n");
            std::exit(1);
        }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    const char* temp = std::getenv("TMPDIR");
    const fs::path root = fs::path(argc > 3 ? argv[3] : (temp && *temp ? temp : "/tmp")) / "quillet-bench-writers";
    fs::remove_all(root);
    fs::create_directories(root);
    std::vector<quillet::FileNode> files;
    for (int i = 0; i < count; ++i) {
        const std::string path = (root / std::to_string(i)).string();
        std::ofstream(path) << i;
        struct stat st {};
        ::stat(path.c_str(), &st);
        files.push_back({st.st_dev, st.st_ino});
    }
    const double one = MillisecondsPerCheck(root.string(), {files.front()}, rounds);
    const double all = MillisecondsPerCheck(root.string(), files, rounds);
    std::printf("descriptors on the system: %zu\n", DescriptorsOnTheSystem());
    std::printf("one check, 1 candidate:  %8.3f ms\n", one);
    std::printf("one check, %d candidates: %8.3f ms\n", count, all);
    fs::remove_all(root);
    return 0;
}
