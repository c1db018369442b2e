// SPDX-License-Identifier: GPL-3.0-or-later
// Joining numbered pieces (name.001, name.002, ...) through JoinSplitFiles beside
// `cat pieces > out` over the same pieces, from the page cache. A plain main:
//   bench_join [MiB=1024] [pieces=10] [repeats=3] [work directory=$TMPDIR or /tmp]
// Prints the best time of each way and its ratio to cat; "buffer" is the join with the kernel's
// file-to-file copy turned off, as on file systems that do not offer it.
#include "app/quilletapp.h"
#include "worker/piececopy.h"
#include "worker/splitjoin.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quillet;

double Best(int repeats, const std::function<bool()>& run, const fs::path& out)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        fs::remove_all(out);
        fs::create_directories(out);
        const auto start = std::chrono::steady_clock::now();
        if (!run()) {
            std::fprintf(stderr, "join failed\n");
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const int pieces = argc > 2 ? std::atoi(argv[2]) : 10;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = fs::path(argc > 4 ? argv[4] : (tmp && *tmp ? tmp : "/tmp")) / "quillet-bench-join";
    if (pieces < 1 || pieces > 999 || mib == 0) {
        std::fprintf(stderr, "usage: bench_join [MiB] [pieces 1..999] [repeats] [directory]\n");
        return 2;
    }
    fs::remove_all(base);
    fs::create_directories(base / "in");
    // The settings of a default install: deleted pieces go to the trash, so the output is not
    // flushed to the disk before it counts (that would measure the disk, not the join).
    ::setenv("QUILLET_CONFIG", (base / "Quillet.conf").c_str(), 1);
    TheApp().Settings().SetUseRecycleBin(true);

    const std::size_t size = mib * 1024 * 1024;
    const std::size_t pieceSize = (size + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
    std::vector<char> block(1024 * 1024);
    std::uint32_t state = 12345;
    std::string list;
    std::size_t left = size;
    for (int i = 1; i <= pieces && left > 0; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%03d", i);
        const fs::path piece = base / "in" / (std::string("movie.mkv") + suffix);
        std::ofstream out(piece, std::ios::binary);
        for (std::size_t written = 0; written < pieceSize && left > 0;) {
            for (char& c : block) {
                state = state * 1664525u + 1013904223u;
                c = static_cast<char>(state >> 24);
            }
            const std::size_t n = std::min({block.size(), pieceSize - written, left});
            out.write(block.data(), static_cast<std::streamsize>(n));
            written += n;
            left -= n;
        }
        list += " '" + piece.string() + "'";
    }
    const std::string first = (base / "in" / "movie.mkv.001").string();
    const fs::path out = base / "out";

    std::printf("%zu MiB in %d pieces, best of %d\n", mib, pieces, repeats);
    const double cat = Best(repeats, [&] {
        return std::system(("cat" + list + " > '" + (out / "movie.mkv").string() + "'").c_str()) == 0;
    }, out);
    const double kernel = Best(repeats, [&] { return !JoinSplitFiles("bench", first, out.string()).empty(); }, out);
    SetKernelCopyForTesting([](int, off_t*, int, off_t*, std::size_t) -> ssize_t {
        errno = EXDEV;
        return -1;
    });
    const double buffer = Best(repeats, [&] { return !JoinSplitFiles("bench", first, out.string()).empty(); }, out);
    SetKernelCopyForTesting({});
    for (const auto& [name, seconds] : {std::pair{"cat", cat}, std::pair{"join", kernel}, std::pair{"buffer", buffer}})
        std::printf("%-7s %8.3f s %9.1f MB/s   %.2fx the time of cat\n", name, seconds,
                    static_cast<double>(size) / seconds / 1e6, seconds / cat);
    fs::remove_all(base);
    return 0;
}
