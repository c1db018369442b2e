// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the processor offers to the checksum and field kernels. Probed once, on first use, which
// may come from a static initialiser of any file.

namespace quillet {

struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vl = false;
    bool gfni = false;
    bool pclmul = false;
};

// All false on processors other than x86-64.
const CpuFeatures& Cpu();

} // namespace quillet
