// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the checksum module per method and buffer size, and a file mode for timing it end
// to end against md5sum and cksfv (see checksums_vs_tools.sh):
//   bench_checksums [benchmark options]
//   bench_checksums --file PATH [md5|crc32|both]
#include "checksum/crc32.h"
#include "checksum/md5.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using quillet::Crc32Method;

// Measures hashing speed in two separate ways, chosen in main. By default the benchmark library
// runs the registered functions, which hash the start of one shared in-memory buffer and pass
// their byte count to ReportRate once the timed loop is over. The buffer only grows and may be
// longer than asked for, so callers hand their own size to the hash. With a file argument,
// HashFile reads and hashes that file once without using the benchmark library.
const std::vector<unsigned char>& Buffer(std::size_t size)
{
    static std::vector<unsigned char> buffer;
    if (buffer.size() < size) {
        // Growing may move the bytes, which invalidates references handed out earlier. The whole
        // buffer is refilled from the same seed, so its first 4096 bytes are the same whichever
        // size was asked for first.
        buffer.resize(size);
        std::uint32_t x = 12345;
        for (auto& b : buffer) {
            x = x * 1103515245u + 12345u;
            b = static_cast<unsigned char>(x >> 24);
        }
    }
    return buffer;
}

void ReportRate(benchmark::State& state, std::size_t size)
{
    const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // Decimal megabytes per second, shown like "MB=2.45k/s".
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_Crc32(benchmark::State& state, Crc32Method method)
{
    if (!quillet::Crc32Available(method)) {
        state.SkipWithError("not available on this CPU");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& data = Buffer(size);
    std::uint32_t crc = 0;
    for (auto _ : state) {
        // Each result is the starting value of the next call, so the iterations depend on each
        // other and cannot be merged.
        crc = quillet::Crc32Using(method, data.data(), size, crc);
        benchmark::DoNotOptimize(crc);
    }
    ReportRate(state, size);
}

void BM_Md5(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& data = Buffer(size);
    for (auto _ : state) {
        auto digest = quillet::Md5Of(data.data(), size);
        benchmark::DoNotOptimize(digest);
    }
    ReportRate(state, size);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t size : {4 << 10, 64 << 10, 1 << 20, 16 << 20})
        b->Arg(size);
}

BENCHMARK_CAPTURE(BM_Crc32, table, Crc32Method::Table)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Crc32, clmul, Crc32Method::Clmul)->Apply(Sizes);
BENCHMARK(BM_Md5)->Apply(Sizes);

// Hashes a whole file the way a verifier would: large sequential reads, both sums in one pass if
// asked. Prints md5sum's format for MD5 and SFV's for CRC-32.
int HashFile(const char* path, const std::string& what)
{
    const bool md5 = what == "md5" || what == "both";
    const bool crc = what == "crc32" || what == "both";
    if (!md5 && !crc) {
        std::fprintf(stderr, "unknown checksum '%s' (md5, crc32 or both)\n", what.c_str());
        return 2;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return 1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr std::size_t kChunk = 1 << 20;
    const auto buffer = std::make_unique<unsigned char[]>(kChunk);
    quillet::Md5 hasher;
    std::uint32_t crc32 = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The message is printed before the close, which could overwrite errno.
            std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
            ::close(fd);
            return 1;
        }
        // Short reads need no special care, since both sums carry over from chunk to chunk. An
        // empty file ends here at once and gets the sums of zero bytes.
        if (got == 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        if (md5)
            hasher.Update(buffer.get(), n);
        if (crc)
            crc32 = quillet::Crc32(buffer.get(), n, crc32);
    }
    ::close(fd);
    if (md5)
        std::printf("%s  %s\n", quillet::Md5Hex(hasher.Final()).c_str(), path);
    // Zero padding keeps eight digits: a sum of 0x1A2B prints as 00001A2B.
    if (crc)
        std::printf("%s %08X\n", path, crc32);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // --file counts only as the first argument with a path after it. Alone it goes to the
    // benchmark library, which reports it as unrecognized, and the exit code is 1.
    if (argc >= 3 && std::strcmp(argv[1], "--file") == 0)
        return HashFile(argv[2], argc >= 4 ? argv[3] : "md5");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
