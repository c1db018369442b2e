// SPDX-License-Identifier: GPL-3.0-or-later
// The RAR 2.9-4.x method: blocks of LZ matches coded with four Huffman tables, or of PPMd, and
// filter records between them.

#include "archive/rarppmd.h"
#include "archive/rarunpack.h"

#include <cstring>

namespace quillet::rarunpack {

namespace {

// Decodes blocks until the output reaches a limit or the stream marks the end of a file.
// Lz29ReadTables opens each block and sets m_ppmBlock, by which Lz29Decode either hands over to
// PpmDecode or reads Huffman symbols itself. Those symbols are literals, matches, block ends or
// filter records, which Lz29ReadFilter measures and ReadFilterRecord passes to m_filters. Code
// lengths, recent distances and the last match are members, because later blocks and calls refer
// back to them.
constexpr std::size_t kMainSymbols = 299;
constexpr std::size_t kDistSymbols = 60;
constexpr std::size_t kLowDistSymbols = 17;
constexpr std::size_t kRepSymbols = 28;
constexpr std::size_t kTableSize = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepSymbols;
constexpr unsigned kLowDistRepeats = 16;

constexpr std::uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                          24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: four without extra bits, two for each count from 1 to 15, fourteen with 16
// and twelve with 18, so that the slots reach 4 MiB.
struct DistanceSlots {
    std::uint32_t base[kDistSymbols];
    std::uint8_t bits[kDistSymbols];
    constexpr DistanceSlots() : base(), bits()
    {
        // The counts must add up to kDistSymbols: 4 + 30 + 14 + 12 = 60. As kSlots is constexpr,
        // one slot too many fails to compile instead of writing past the array.
        std::size_t slot = 0;
        const auto add = [&](unsigned count, std::uint8_t width) {
            for (unsigned i = 0; i < count; ++i, ++slot)
                bits[slot] = width;
        };
        add(4, 0);
        for (std::uint8_t width = 1; width <= 15; ++width)
            add(2, width);
        add(14, 16);
        add(12, 18);
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < kDistSymbols; ++i) {
            base[i] = next;
            next += 1u << bits[i];
        }
    }
};
constexpr DistanceSlots kSlots;

} // namespace

// Drops the PPMd model along with the tables, so m_ppm has to be set up again before a filter
// record can be read through it.
void Unpacker::ResetLz29()
{
    std::memset(m_oldTable, 0, sizeof m_oldTable);
    m_tablesRead = false;
    m_ppmBlock = false;
    m_prevLowDist = 0;
    m_lowDistRep = 0;
    m_filters.Reset();
    m_ppm.reset();
    m_ppmEsc = 2;
}

bool Unpacker::Lz29ReadTables()
{
    m_in.AlignToByte();
    // The flag bit is only peeked at, because for a PPMd block it is part of the byte that
    // PpmReadStart receives. An LZ block skips it as a bit of its own.
    if (m_in.Peek(1)) {
        m_ppmBlock = true;
        return PpmReadStart(m_in.Bits(8));
    }
    m_in.Skip(1);
    m_ppmBlock = false;
    m_prevLowDist = 0;
    m_lowDistRep = 0;
    if (!m_in.Bit())
        std::memset(m_oldTable, 0, sizeof m_oldTable);

    std::uint8_t bitLengths[20] = {};
    for (std::size_t i = 0; i < 20;) {
        const std::uint8_t length = static_cast<std::uint8_t>(m_in.Bits(4));
        // 15 is an escape. A following 0 means a real length of 15; another value n stands for n +
        // 2 zeros, so 15 then 4 writes six of them.
        if (length != 15) {
            bitLengths[i++] = length;
            continue;
        }
        unsigned zeros = m_in.Bits(4);
        if (zeros == 0) {
            bitLengths[i++] = 15;
            continue;
        }
        for (zeros += 2; zeros > 0 && i < 20; --zeros)
            bitLengths[i++] = 0;
    }
    HuffmanCode lengths;
    if (!lengths.Build(bitLengths, 20))
        return Fail("The compressed data is damaged (bad code lengths)");
    std::uint8_t table[kTableSize];
    for (std::size_t i = 0; i < kTableSize;) {
        const int symbol = lengths.Decode(m_in);
        if (symbol < 0 || m_in.Overrun())
            return Fail("The compressed data is damaged (bad code table)");
        if (symbol < 16) {
            // Lengths are sent as differences modulo 16 from the previous table: an old 14 and
            // symbol 3 give 1.
            table[i] = static_cast<std::uint8_t>((m_oldTable[i] + symbol) & 0xF);
            ++i;
        } else if (symbol < 18) {
            unsigned count = symbol == 16 ? m_in.Bits(3) + 3 : m_in.Bits(7) + 11;
            // A repeat copies the entry before it, which the first position doesn't have.
            if (i == 0)
                return Fail("The compressed data is damaged (bad code table)");
            for (; count > 0 && i < kTableSize; --count, ++i)
                table[i] = table[i - 1];
        } else {
            unsigned count = symbol == 18 ? m_in.Bits(3) + 3 : m_in.Bits(7) + 11;
            for (; count > 0 && i < kTableSize; --count)
                table[i++] = 0;
        }
    }
    // The four codes lie back to back in the table, starting at 0, 299, 359 and 376; the order
    // must match the one the lengths were sent in.
    if (!m_ld.Build(table, kMainSymbols) || !m_dd.Build(table + kMainSymbols, kDistSymbols) ||
        !m_ldd.Build(table + kMainSymbols + kDistSymbols, kLowDistSymbols) ||
        !m_rd.Build(table + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepSymbols))
        return Fail("The compressed data is damaged (bad code table)");
    std::memcpy(m_oldTable, table, sizeof table);
    m_tablesRead = true;
    return true;
}

// Collects the record's body from whichever coder is active and registers it with the current
// output position. It writes no output itself. A length of at most 65535, as Lz29ReadFilter
// computes it, bounds the buffer.
bool Unpacker::ReadFilterRecord(std::uint8_t firstByte, std::uint32_t length, bool fromPpm)
{
    std::vector<std::uint8_t> body(length);
    for (std::uint8_t& byte : body) {
        if (fromPpm) {
            const int c = m_ppm->DecodeChar();
            if (c < 0)
                return Fail("The compressed data is damaged (PPMd)");
            byte = static_cast<std::uint8_t>(c);
        } else {
            byte = static_cast<std::uint8_t>(m_in.Bits(8));
        }
    }
    if (!m_filters.Add(firstByte, body.data(), body.size(), m_pos))
        return Fail("The archive uses a filter that is damaged or not supported");
    return true;
}

bool Unpacker::Lz29ReadFilter(bool fromPpm)
{
    const auto next = [&]() -> int { return fromPpm ? m_ppm->DecodeChar() : static_cast<int>(m_in.Bits(8)); };
    const int first = next();
    if (first < 0)
        return Fail("The compressed data is damaged (PPMd)");
    // The low three bits give lengths 1 to 6 directly. A 6 there means one more byte plus 7, so 7
    // to 262; a 7 means a 16-bit length follows, high byte first.
    std::uint32_t length = (first & 7) + 1;
    if (length == 7) {
        const int b = next();
        if (b < 0)
            return Fail("The compressed data is damaged (PPMd)");
        length = b + 7;
    } else if (length == 8) {
        // Read in separate statements because C++ leaves the evaluation order of the operands of |
        // open, and the high byte must leave the stream first.
        const int hi = next();
        const int lo = fromPpm ? next() : 0;
        if (hi < 0 || lo < 0)
            return Fail("The compressed data is damaged (PPMd)");
        length = fromPpm ? (hi << 8 | lo) : ((hi << 8) | m_in.Bits(8));
    }
    return ReadFilterRecord(static_cast<std::uint8_t>(first), length, fromPpm);
}

// Returns true in two cases: m_pos reached the limit, or the end of the file was read and
// m_fileDone is set. Callers have to look at m_fileDone to tell them apart.
bool Unpacker::Lz29Decode(std::uint64_t limit)
{
    if (m_blockNeeded) {
        m_blockNeeded = false;
        if (!Lz29ReadTables())
            return false;
    }
    while (m_pos < limit) {
        if (m_in.Overrun())
            return Fail("The compressed data ends early or is damaged");
        if (m_ppmBlock) {
            if (!PpmDecode(limit))
                return false;
            if (m_fileDone)
                return true;
            continue;
        }
        const int symbol = m_ld.Decode(m_in);
        if (symbol < 0)
            return Fail("The compressed data is damaged (bad code)");
        if (symbol < 256) {
            Put(static_cast<std::uint8_t>(symbol));
            continue;
        }
        if (symbol >= 271) {
            const unsigned slot = symbol - 271;
            std::uint32_t length = kLengthBase[slot] + 3;
            if (const unsigned bits = kLengthBits[slot])
                length += m_in.Bits(bits);
            const int distSlot = m_dd.Decode(m_in);
            if (distSlot < 0)
                return Fail("The compressed data is damaged (bad code)");
            std::uint32_t distance = kSlots.base[distSlot] + 1;
            const unsigned bits = kSlots.bits[distSlot];
            // From slot 10 on the low four bits have a Huffman code of their own. Slot 12 has base
            // 64 and five bits: one plain bit of 1 adds 16, a low value of 3 adds 3, so the
            // distance is 65 + 16 + 3 = 84.
            if (distSlot > 9) {
                if (bits > 4)
                    distance += m_in.Bits(bits - 4) << 4;
                if (m_lowDistRep > 0) {
                    --m_lowDistRep;
                    distance += m_prevLowDist;
                } else {
                    const int low = m_ldd.Decode(m_in);
                    if (low < 0)
                        return Fail("The compressed data is damaged (bad code)");
                    // Symbol 16 reuses the previous low value here and in the next 15 matches that
                    // need one; those read no low code at all.
                    if (low == 16) {
                        m_lowDistRep = kLowDistRepeats - 1;
                        distance += m_prevLowDist;
                    } else {
                        distance += low;
                        m_prevLowDist = low;
                    }
                }
            } else if (bits > 0) {
                distance += m_in.Bits(bits);
            }
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000)
                    ++length;
            }
            // Newest first, moved from the back so that no entry is overwritten before it is
            // copied.
            m_oldDist[3] = m_oldDist[2];
            m_oldDist[2] = m_oldDist[1];
            m_oldDist[1] = m_oldDist[0];
            m_oldDist[0] = distance;
            m_lastDist = distance;
            m_lastLength = length;
            Copy(length, distance);
            continue;
        }
        if (symbol == 256) {
            bool newTable = false;
            // A set bit means new tables follow at once and the file goes on. A clear bit ends the
            // file, and a second bit then tells whether the tables stay valid; that is only noted
            // in m_tablesRead, nothing more is read here.
            if (m_in.Bit()) {
                newTable = true;
            } else {
                newTable = m_in.Bit() != 0;
                m_tablesRead = !newTable;
                m_fileDone = true;
                return true;
            }
            m_tablesRead = !newTable;
            if (!Lz29ReadTables())
                return false;
            continue;
        }
        if (symbol == 257) {
            if (!Lz29ReadFilter(false))
                return false;
            continue;
        }
        if (symbol == 258) {
            // Zero means there is no earlier match to repeat. The distance history stays as it is.
            if (m_lastLength != 0)
                Copy(m_lastLength, m_lastDist);
            continue;
        }
        if (symbol < 263) {
            const unsigned index = symbol - 259;
            const std::uint32_t distance = m_oldDist[index];
            // Moves the chosen distance to the front: index 2 turns a, b, c, d into c, a, b, d.
            for (unsigned i = index; i > 0; --i)
                m_oldDist[i] = m_oldDist[i - 1];
            m_oldDist[0] = distance;
            const int slot = m_rd.Decode(m_in);
            if (slot < 0)
                return Fail("The compressed data is damaged (bad code)");
            // Unlike a new match, a repeat gets no extra length for a far distance.
            std::uint32_t length = kLengthBase[slot] + 2;
            if (const unsigned bits = kLengthBits[slot])
                length += m_in.Bits(bits);
            m_lastDist = distance;
            m_lastLength = length;
            Copy(length, distance);
            continue;
        }
        // Symbols 263 to 270 are two-byte matches at distances 1 to 256; slot 3 covers 17 to 32.
        const unsigned slot = symbol - 263;
        std::uint32_t distance = kShortBase[slot] + 1;
        if (const unsigned bits = kShortBits[slot])
            distance += m_in.Bits(bits);
        m_oldDist[3] = m_oldDist[2];
        m_oldDist[2] = m_oldDist[1];
        m_oldDist[1] = m_oldDist[0];
        m_oldDist[0] = distance;
        m_lastDist = distance;
        m_lastLength = 2;
        Copy(2, distance);
    }
    return true;
}

} // namespace quillet::rarunpack
