// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// PPMd variant H with the range coder of the RAR 2.9-4.x method.

#include "archive/rarbitinput.h"

#include <cstdint>
#include <memory>

namespace quillet::rarunpack {

class PpmdModel {
public:
    PpmdModel();
    ~PpmdModel();
    // Starts a block: `flags` is its first byte; the model restarts when the flags ask for it.
    // False on damage or a model larger than the bound.
    bool Start(unsigned flags, BitInput& in, int& escape);
    // The next byte; -1 on damage.
    int DecodeChar();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillet::rarunpack
