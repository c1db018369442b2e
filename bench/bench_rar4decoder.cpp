// SPDX-License-Identifier: GPL-3.0-or-later
// Our RAR 1.5-4.x decoder against libarchive's on the corpus archives both can extract: each
// archive is extracted to memory many times through the RAR reader (our decoder behind it) and
// straight through libarchive. A plain main:
//   bench_rar4decoder [repeats=5] [corpus directory=../shared/corpus/rar]
// Prints the best time of each and our time as a ratio to libarchive's (below 1.00x we are faster).
#include "archive/archivereader.h"
#include "support/corpus.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace quillet;

// Unpacked bytes per timed run, so that small archives are timed over many extractions.
constexpr std::uint64_t kBytesPerRun = 256u << 20;

std::uint64_t Ours(const std::string& path)
{
    auto reader = MakeRarReader({});
    if (reader->Open({path}) != ArchiveStatus::Ok)
        return 0;
    std::uint64_t total = 0;
    ArchiveEntry entry;
    while (reader->Next(entry) == ArchiveStatus::Ok) {
        if (entry.kind != ArchiveEntryKind::File)
            continue;
        if (reader->Extract([&](std::uint64_t, const void*, std::size_t length) {
                total += length;
                return true;
            }) != ArchiveStatus::Ok)
            return 0;
    }
    return total;
}

std::uint64_t Library(const std::string& path)
{
    archive* handle = archive_read_new();
    archive_read_support_format_rar(handle);
    std::uint64_t total = 0;
    if (archive_read_open_filename(handle, path.c_str(), 256 * 1024) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        static char buffer[256 * 1024];
        while (archive_read_next_header(handle, &entry) == ARCHIVE_OK) {
            if (archive_entry_filetype(entry) != AE_IFREG)
                continue;
            la_ssize_t got;
            while ((got = archive_read_data(handle, buffer, sizeof buffer)) > 0)
                total += static_cast<std::uint64_t>(got);
            if (got < 0) {
                total = 0;
                break;
            }
        }
    }
    archive_read_free(handle);
    return total;
}

double Best(std::uint64_t (*extract)(const std::string&), const std::string& path, int repeats, std::uint64_t& bytes)
{
    bytes = extract(path);
    if (bytes == 0)
        return -1;
    const std::uint64_t rounds = std::max<std::uint64_t>(1, kBytesPerRun / bytes);
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < rounds; ++i)
            if (extract(path) != bytes)
                return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    bytes *= rounds;
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string corpus = argc > 2 ? argv[2] : test::CorpusDir("rar");
    // Compressed RAR 4.x archives that libarchive 3.6.2 extracts too.
    const char* archives[] = {
        "test_read_format_rar_compress_normal.rar", // LZ
        "test_read_format_rar_compress_best.rar",   // PPMd
        "test_read_format_rar_filter.rar",          // LZ with the x86 filter
    };
    std::printf("%-44s %10s %10s %10s %8s\n", "archive", "MiB", "ours s", "libarch s", "ratio");
    double oursTotal = 0, libraryTotal = 0;
    for (const char* name : archives) {
        const std::string path = corpus + "/" + name;
        std::uint64_t oursBytes = 0, libraryBytes = 0;
        const double ours = Best(Ours, path, repeats, oursBytes);
        const double library = Best(Library, path, repeats, libraryBytes);
        if (ours < 0 || library < 0 || oursBytes != libraryBytes) {
            std::fprintf(stderr, "%s: extraction failed or differs\n", path.c_str());
            return 1;
        }
        oursTotal += ours;
        libraryTotal += library;
        std::printf("%-44s %10.1f %10.3f %10.3f %7.2fx\n", name, oursBytes / 1048576.0, ours, library, ours / library);
    }
    std::printf("%-44s %10s %10.3f %10.3f %7.2fx\n", "all", "", oursTotal, libraryTotal, oursTotal / libraryTotal);
    return 0;
}
