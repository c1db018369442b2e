// SPDX-License-Identifier: GPL-3.0-or-later
// PPMd blocks inside the RAR 2.9-4.x method: escapes to filters, matches and new tables.

#include "archive/rarppmd.h"
#include "archive/rarunpack.h"

namespace quillet::rarunpack {

bool Unpacker::PpmReadStart(unsigned flags)
{
    if (!m_ppm)
        m_ppm = std::make_unique<PpmdModel>();
    if (!m_ppm->Start(flags, m_in, m_ppmEsc)) {
        m_ppm.reset();
        return Fail("The compressed data is damaged or not supported (PPMd)");
    }
    // Unlike LZ tables, a PPMd block is started again by the next file of a solid archive.
    return true;
}

bool Unpacker::PpmDecode(std::uint64_t limit)
{
    const auto damaged = [this] { return Fail("The compressed data is damaged (PPMd)"); };
    while (m_pos < limit) {
        int c = m_ppm->DecodeChar();
        if (c < 0 || m_in.Overrun())
            return damaged();
        if (c != m_ppmEsc) {
            Put(static_cast<std::uint8_t>(c));
            continue;
        }
        const int code = m_ppm->DecodeChar();
        switch (code) {
        case 0: // new tables (or a new PPMd block)
            return Lz29ReadTables();
        case 2: // the file's end
            m_fileDone = true;
            return true;
        case 3:
            if (!Lz29ReadFilter(true))
                return false;
            break;
        case 4: { // a match: three bytes of distance, one of length
            std::uint32_t distance = 0;
            for (int i = 0; i < 3; ++i) {
                const int b = m_ppm->DecodeChar();
                if (b < 0)
                    return damaged();
                distance = (distance << 8) | static_cast<std::uint32_t>(b);
            }
            const int length = m_ppm->DecodeChar();
            if (length < 0)
                return damaged();
            Copy(static_cast<std::uint32_t>(length) + 32, distance + 2);
            break;
        }
        case 5: { // a run of the last byte
            const int length = m_ppm->DecodeChar();
            if (length < 0)
                return damaged();
            Copy(static_cast<std::uint32_t>(length) + 4, 1);
            break;
        }
        default:
            if (code < 0)
                return damaged();
            Put(static_cast<std::uint8_t>(c)); // the escape byte itself
            break;
        }
    }
    return true;
}

} // namespace quillet::rarunpack
