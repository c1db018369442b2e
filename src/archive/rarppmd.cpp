// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rarppmdimpl.h"

namespace quillet::rarunpack {

// Reads the parameters that open a PPMd block and passes decoding on to Impl. Start has to succeed
// before DecodeChar is called, and it takes the memory byte, the escape byte and the coder's first
// bytes in that order.
PpmdModel::PpmdModel()
    : m_impl(std::make_unique<Impl>())
{
}

PpmdModel::~PpmdModel() = default;

bool PpmdModel::Start(unsigned flags, BitInput& in, int& escape)
{
    Impl& m = *m_impl;
    m.in = &in;
    const bool reset = (flags & 0x20) != 0;
    unsigned megabytes = 0;
    if (reset)
        megabytes = in.Bits(8) + 1;
    else if (!m.heap)
        return false; // a block that continues a model nothing started
    if (flags & 0x40)
        escape = static_cast<int>(in.Bits(8));
    m.InitCoder();
    if (reset) {
        // Orders up to 16 stand as sent; above that they step by three, so field 16 gives 19 and
        // 31 gives 64.
        unsigned order = (flags & 0x1F) + 1;
        if (order > 16)
            order = 16 + (order - 16) * 3;
        if (order == 1 || !m.StartAllocator(std::size_t(megabytes) << 20))
            return false;
        m.StartModel(order);
    }
    return m.minContext != 0 && !in.Overrun();
}

int PpmdModel::DecodeChar()
{
    return m_impl->DecodeChar();
}

} // namespace quillet::rarunpack
