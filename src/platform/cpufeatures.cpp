// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cpufeatures.h"

namespace quillet {

namespace {

CpuFeatures Probe()
{
    CpuFeatures features;
#if defined(__x86_64__)
    // The runtime may not have probed the CPU yet when a static initialiser asks.
    __builtin_cpu_init();
    features.ssse3 = __builtin_cpu_supports("ssse3");
    features.avx2 = __builtin_cpu_supports("avx2");
    features.avx512f = __builtin_cpu_supports("avx512f");
    features.avx512bw = __builtin_cpu_supports("avx512bw");
    features.avx512vl = __builtin_cpu_supports("avx512vl");
    features.gfni = __builtin_cpu_supports("gfni");
    features.pclmul = __builtin_cpu_supports("pclmul");
#endif
    return features;
}

} // namespace

const CpuFeatures& Cpu()
{
    static const CpuFeatures features = Probe();
    return features;
}

} // namespace quillet
