// SPDX-License-Identifier: GPL-3.0-or-later
// Extraction speed of one large stored RAR file, plain and encrypted, through ExtractArchive: what
// the decrypting rewrite costs on top of libarchive. A plain main:
//   bench_rarextract [MiB=256] [repeats=3] [work directory=$TMPDIR or /tmp]
// Prints the best time of each kind and its ratio to the plain archive of the same format.
#include "app/quilletapp.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "worker/rarextract.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quillet;
using namespace quillet::test;

// One row of the result table. `headers` is used only when `encrypted` is set.
struct Kind {
    const char* name;
    RarFormat format;
    bool encrypted;
    bool headers;
};

// Times a single extraction into an emptied directory. Clearing it happens before the clock
// starts, so deleting the previous run's output isn't counted. `volumes` must not be empty, and an
// empty result from ExtractArchive counts as failure and ends the program.
double Seconds(const std::vector<std::string>& volumes, const fs::path& out)
{
    fs::remove_all(out);
    fs::create_directories(out);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> consumed = ExtractArchive("bench", volumes.front(), out.string());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (consumed.empty()) {
        std::fprintf(stderr, "extraction failed: %s\n", volumes.front().c_str());
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    const char* tmp = std::getenv("TMPDIR");
    // The fixed subdirectory matters: the remove_all below then deletes only this benchmark's
    // files, not the work directory the user named. An empty TMPDIR is treated like an unset one.
    const fs::path base = fs::path(argc > 3 ? argv[3] : (tmp && *tmp ? tmp : "/tmp")) / "quillet-bench-rar";
    fs::remove_all(base);
    fs::create_directories(base);

    // The password comes from the password file, so nobody is asked.
    const std::string password = "bench-password";
    const fs::path config = base / "Quillet.conf";
    ::setenv("QUILLET_CONFIG", config.c_str(), 1);
    // The temporary stream closes at the end of this statement, so the password is on disk before
    // the settings point to it.
    std::ofstream(base / "passwords.txt") << password << "\n";
    TheApp().Settings().SetPasswordFile((base / "passwords.txt").string());

    const std::size_t size = mib * 1024 * 1024;
    // Each format's plain archive must come before its encrypted ones, which are compared with the
    // latest plain time.
    const Kind kinds[] = {
        {"RAR5 plain", RarFormat::Rar5, false, false}, {"RAR5 -p", RarFormat::Rar5, true, false},
        {"RAR5 -hp", RarFormat::Rar5, true, true},     {"RAR4 plain", RarFormat::Rar4, false, false},
        {"RAR4 -p", RarFormat::Rar4, true, false},
    };
    std::printf("%zu MiB stored file, best of %d\n", mib, repeats);
    double plain = 0;
    for (const Kind& kind : kinds) {
        const fs::path dir = base / "archive";
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> volumes;
        if (kind.encrypted) {
            volumes = WriteLargeEncryptedRar(dir.string() + "/", "big", size, password, kind.format, kind.headers);
        } else {
            RarOptions options;
            options.format = kind.format;
            volumes = WriteRar(dir.string() + "/", "big", {{"big.bin", TestBytes(size, 7)}}, options);
        }
        // Larger than any real time, so the first run replaces it.
        double best = 1e30;
        for (int i = 0; i < repeats; ++i)
            best = std::min(best, Seconds(volumes, base / "out"));
        // Set before printing, so a plain row shows 1.00x and "RAR4 -p" is measured against RAR4
        // plain, not RAR5.
        if (!kind.encrypted)
            plain = best;
        // Decimal megabytes: 256 MiB is 268435456 bytes, so 0.5 s gives 536.9 MB/s.
        const double rate = static_cast<double>(size) / best / 1e6;
        std::printf("%-11s %8.3f s %9.1f MB/s   %.2fx the plain time\n", kind.name, best, rate, best / plain);
        std::fflush(stdout);
    }
    fs::remove_all(base);
    return 0;
}
