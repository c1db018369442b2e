// SPDX-License-Identifier: GPL-3.0-or-later
// Trashing items of one name into one trash: the cost of the unique-name search as the trash fills
// with that name. Uses a private trash below the work directory. A plain main:
//   bench_trash [items=1000] [work directory=$TMPDIR or /tmp]
// Prints the time of every tenth of the items, so growth with the number already there shows.
#include "platform/trash.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const int items = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* temp = std::getenv("TMPDIR");
    const fs::path root = fs::path(argc > 2 ? argv[2] : (temp && *temp ? temp : "/tmp")) / "quillet-bench-trash";
    fs::remove_all(root);
    fs::create_directories(root / "src");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const std::string path = (root / "src" / (std::string(246, 'n') + ".mkv")).string();
    const int step = items >= 10 ? items / 10 : 1;
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= items; ++i) {
        std::ofstream(path) << i;
        if (const int error = quillet::TrashItem(path)) {
            std::printf("item %d: error %d\n", i, error);
            return 1;
        }
        if (i % step == 0) {
            const auto now = std::chrono::steady_clock::now();
            std::printf("items %5d-%5d: %8.3f ms per item\n", i - step + 1, i,
                        std::chrono::duration<double, std::milli>(now - start).count() / step);
            start = now;
        }
    }
    fs::remove_all(root);
    return 0;
}
