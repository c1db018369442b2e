// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the field multiply-add kernels (out ^= factor * in), per kernel and buffer size on
// one thread, and of the best kernel over several buffers, on one thread and through ParallelRanges:
//   bench_multiplyadd [benchmark options]
#include "gf/multiplyadd.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using quillet::GfKernel;

// Times the kernels in two settings: one input multiplied into one output with a named kernel, and
// several inputs summed into several outputs with the kernel left to the library. main registers
// the benchmarks at run time, with names built from GfKernelName, and has to do so before running
// them. Each function fills its inputs outside the timed loop, from fixed seeds, so that runs see
// the same bytes. Outputs are not reset between iterations but keep accumulating.
std::vector<std::uint8_t> RandomBuffer(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t x = seed;
    for (auto& b : buffer) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return buffer;
}

void ReportRate(benchmark::State& state, std::size_t size)
{
    // Taken after the loop, when the iteration count is final: 1000 iterations over 1 MiB give
    // 1.048576 GB, which the library divides by the elapsed time.
    const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // Decimal gigabytes of input per second, shown like "GB=8.1/s".
    state.counters["GB"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
}

bool Available(GfKernel kernel)
{
    for (GfKernel k : quillet::AvailableGfKernels())
        if (k == kernel)
            return true;
    return false;
}

void BM_Field16(benchmark::State& state, GfKernel kernel)
{
    if (!Available(kernel)) {
        state.SkipWithError("not available on this CPU");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto in = RandomBuffer(size, 1);
    auto out = RandomBuffer(size, 2);
    std::uint16_t factor = 0x3A7C;
    for (auto _ : state) {
        quillet::GfMultiplyAdd16With(kernel, factor, in.data(), out.data(), size);
        benchmark::ClobberMemory();
        // Setting the low bit keeps the factor from becoming zero, which would add nothing to the
        // output. The first step gives 14972 * 5 + 1 = 74861, cut to 16 bits 9325, already odd;
        // the next gives 46626, made 46627.
        factor = static_cast<std::uint16_t>(factor * 5 + 1) | 1;
    }
    ReportRate(state, size);
}

void BM_Field8(benchmark::State& state, GfKernel kernel)
{
    if (!Available(kernel)) {
        state.SkipWithError("not available on this CPU");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto in = RandomBuffer(size, 1);
    auto out = RandomBuffer(size, 2);
    std::uint8_t factor = 0x5B;
    for (auto _ : state) {
        quillet::GfMultiplyAdd8With(kernel, factor, in.data(), out.data(), size);
        benchmark::ClobberMemory();
        // Wraps at 8 bits: 91 * 5 + 1 = 456 becomes 200, and the low bit makes it 201.
        factor = static_cast<std::uint8_t>(factor * 5 + 1) | 1;
    }
    ReportRate(state, size);
}

// A repair's inner step with the best kernel: several outputs, each the sum of factor * input over
// several inputs, cut into ranges for the pool or run whole on this thread. Counts input bytes times
// outputs, as the single-thread figures do.
void BM_Field16Repair(benchmark::State& state, bool pool)
{
    constexpr std::size_t kInputs = 4;
    constexpr std::size_t kOutputs = 2;
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t i = 0; i < kInputs; ++i)
        inputs.push_back(RandomBuffer(size, static_cast<std::uint32_t>(i + 1)));
    std::vector<std::vector<std::uint8_t>> outputs(kOutputs, std::vector<std::uint8_t>(size));
    // Touches only the bytes from begin up to end of each buffer, so calls on ranges that do not
    // overlap can run at the same time without a lock. Each pair of input and output has its own
    // factor: 4660 to 4663 for the first output, 4737 to 4740 for the second.
    const auto work = [&](std::size_t begin, std::size_t end) {
        for (std::size_t o = 0; o < kOutputs; ++o)
            for (std::size_t i = 0; i < kInputs; ++i)
                quillet::GfMultiplyAdd16(static_cast<std::uint16_t>(0x1234 + 77 * o + i), inputs[i].data() + begin,
                                         outputs[o].data() + begin, end - begin);
    };
    for (auto _ : state) {
        if (pool)
            quillet::ParallelRanges(size, 64, work);
        else
            work(0, size);
        benchmark::ClobberMemory();
    }
    ReportRate(state, size * kInputs * kOutputs);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t size : {64 << 10, 1 << 20})
        b->Arg(size);
}

void RegisterKernels()
{
    // Kernels this CPU lacks are registered too, so they show up in the results as skipped instead
    // of going missing.
    for (GfKernel kernel : {GfKernel::Portable, GfKernel::Ssse3, GfKernel::Avx2, GfKernel::Avx512, GfKernel::Gfni}) {
        const std::string name = quillet::GfKernelName(kernel);
        benchmark::RegisterBenchmark(("BM_Field16/" + name).c_str(), BM_Field16, kernel)->Apply(Sizes);
    }
    for (GfKernel kernel : {GfKernel::Portable, GfKernel::Ssse3, GfKernel::Avx2, GfKernel::Avx512, GfKernel::Gfni}) {
        const std::string name = quillet::GfKernelName(kernel);
        benchmark::RegisterBenchmark(("BM_Field8/" + name).c_str(), BM_Field8, kernel)->Apply(Sizes);
    }
    // Both variants are rated by wall time, since the calling thread's CPU time would leave out
    // work done on pool threads and make that rate look too high.
    for (bool pool : {false, true})
        benchmark::RegisterBenchmark(pool ? "BM_Field16Repair/pool" : "BM_Field16Repair/one_thread", BM_Field16Repair,
                                     pool)
            ->Arg(1 << 20)
            ->Arg(8 << 20)
            ->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    RegisterKernels();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
