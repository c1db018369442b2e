// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the multi-buffer MD5 per kernel: as many 1 MiB (or 64 KiB) buffers as the kernel
// has lanes, times four, hashed in one call, next to the scalar MD5 over the same buffers. GB/s
// are 10^9 bytes of input per second of CPU time.
#include "checksum/md5multi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using quillet::Md5Kernel;

const std::vector<unsigned char>& Buffer(std::size_t size)
{
    static std::vector<unsigned char> buffer;
    if (buffer.size() < size) {
        buffer.resize(size);
        std::uint32_t x = 12345;
        for (auto& b : buffer) {
            x = x * 1103515245u + 12345u;
            b = static_cast<unsigned char>(x >> 24);
        }
    }
    return buffer;
}

void BM_Md5Many(benchmark::State& state, Md5Kernel kernel)
{
    const auto available = quillet::AvailableMd5Kernels();
    if (std::find(available.begin(), available.end(), kernel) == available.end()) {
        state.SkipWithError("not available on this CPU");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    // Four batches of lanes, so the scalar figure covers the same bytes.
    const std::size_t count = 4 * quillet::Md5KernelLanes(Md5Kernel::Avx512);
    const auto& data = Buffer(size * count);
    std::vector<quillet::Md5Input> inputs;
    for (std::size_t i = 0; i < count; ++i)
        inputs.push_back({data.data() + i * size, size});
    std::vector<quillet::Md5Digest> digests(count);
    for (auto _ : state) {
        quillet::Md5ManyWith(kernel, inputs, digests.data());
        benchmark::DoNotOptimize(digests.data());
        benchmark::ClobberMemory();
    }
    const double bytes = static_cast<double>(size * count) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["GB"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
    state.counters["lanes"] = static_cast<double>(quillet::Md5KernelLanes(kernel));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64 << 10)->Arg(1 << 20);
}

} // namespace

BENCHMARK_CAPTURE(BM_Md5Many, scalar, Md5Kernel::Scalar)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Md5Many, sse2, Md5Kernel::Sse2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Md5Many, avx2, Md5Kernel::Avx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Md5Many, avx512, Md5Kernel::Avx512)->Apply(Sizes);

BENCHMARK_MAIN();
