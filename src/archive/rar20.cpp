// SPDX-License-Identifier: GPL-3.0-or-later
// The RAR 2.0 method: LZ matches with three Huffman tables, or a multimedia mode that predicts
// each byte of up to four interleaved channels and codes the error.

#include "archive/rarunpack.h"

#include <cstdlib>
#include <cstring>

namespace quillet::rarunpack {

namespace {

// Turns a bit stream into output bytes up to a given position. Rar20Decode gets tables from
// Rar20ReadTables when none are loaded, then loops over symbols that stand for literals, matches
// or new tables; the mode bit read with the tables picks the branch. In audio mode Rar20Audio
// turns symbols into bytes and adapts its weights to them. Tables, distance history and channel
// state are members, so a later call resumes where the last one stopped.
constexpr std::size_t kMainSymbols = 298;
constexpr std::size_t kDistSymbols = 48;
constexpr std::size_t kRepSymbols = 28;
constexpr std::size_t kAudioSymbols = 257;
constexpr std::size_t kTableSize = kMainSymbols + kDistSymbols + kRepSymbols;

// Slot 12 has base 16 and two extra bits and so spans 16 to 19; with the 3 added for a new match
// that gives lengths 19 to 22.
constexpr std::uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                          24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Four slots without extra bits, two for each count from 1 to 15, fourteen with 16: 1 MiB.
struct DistanceSlots {
    std::uint32_t base[kDistSymbols];
    std::uint8_t bits[kDistSymbols];
    constexpr DistanceSlots() : base(), bits()
    {
        std::size_t slot = 0;
        for (unsigned i = 0; i < 4; ++i)
            bits[slot++] = 0;
        for (std::uint8_t width = 1; width <= 15; ++width) {
            bits[slot++] = width;
            bits[slot++] = width;
        }
        while (slot < kDistSymbols)
            bits[slot++] = 16;
        // Each base is the sum of the ranges before it, so the slots join without gaps: slots 4
        // and 5 have one bit and start at 4 and 6, slot 6 starts at 8.
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < kDistSymbols; ++i) {
            base[i] = next;
            next += 1u << bits[i];
        }
    }
};
constexpr DistanceSlots kSlots;

} // namespace

void Unpacker::ResetRar20()
{
    std::memset(m_oldTable20, 0, sizeof m_oldTable20);
    m_tablesRead = false;
    m_audio = false;
    m_channels = 1;
    m_channel = 0;
    m_channelDelta = 0;
    for (AudioState& state : m_audioState)
        state = AudioState();
}

bool Unpacker::Rar20ReadTables()
{
    const auto damaged = [this] { return Fail("The compressed data is damaged (bad code table)"); };
    m_audio = m_in.Bit() != 0;
    // A clear bit makes the new lengths absolute; a set bit keeps the old ones as the base that
    // symbols below 16 are added to.
    if (!m_in.Bit())
        std::memset(m_oldTable20, 0, sizeof m_oldTable20);
    std::size_t tableSize = kTableSize;
    if (m_audio) {
        m_channels = m_in.Bits(2) + 1;
        // The rotation may stand on a channel the new tables lack. Rar20Decode wraps on equality
        // with m_channels, so a higher index would never wrap.
        if (m_channel >= m_channels)
            m_channel = 0;
        tableSize = kAudioSymbols * m_channels;
    }
    std::uint8_t bitLengths[19];
    for (std::uint8_t& length : bitLengths)
        length = static_cast<std::uint8_t>(m_in.Bits(4));
    HuffmanCode lengths;
    if (!lengths.Build(bitLengths, 19))
        return damaged();
    std::uint8_t table[kAudioSymbols * 4];
    for (std::size_t i = 0; i < tableSize;) {
        const int symbol = lengths.Decode(m_in);
        if (symbol < 0 || m_in.Overrun())
            return damaged();
        if (symbol < 16) {
            // The sum wraps at 16, so a length can also shrink: an old 14 plus symbol 3 gives 1.
            table[i] = static_cast<std::uint8_t>((symbol + m_oldTable20[i]) & 0xF);
            ++i;
        } else if (symbol == 16) {
            if (i == 0)
                return damaged();
            for (unsigned count = m_in.Bits(2) + 3; count > 0 && i < tableSize; --count, ++i)
                table[i] = table[i - 1];
        } else {
            unsigned count = symbol == 17 ? m_in.Bits(3) + 3 : m_in.Bits(7) + 11;
            for (; count > 0 && i < tableSize; --count)
                table[i++] = 0;
        }
    }
    if (m_audio) {
        for (unsigned channel = 0; channel < m_channels; ++channel)
            if (!m_md[channel].Build(table + channel * kAudioSymbols, kAudioSymbols))
                return damaged();
    } else if (!m_ld.Build(table, kMainSymbols) || !m_dd.Build(table + kMainSymbols, kDistSymbols) ||
               !m_rd.Build(table + kMainSymbols + kDistSymbols, kRepSymbols)) {
        return damaged();
    }
    // Saved only after the codes are built, so a failed read leaves no half-read lengths as the
    // next base.
    std::memcpy(m_oldTable20, table, tableSize);
    m_tablesRead = true;
    return true;
}

// Restores a byte as the prediction minus delta, modulo 256, then tunes the channel's weights. The
// error sums need the history the prediction used, so lastDelta and m_channelDelta change only
// after them.
std::uint8_t Unpacker::Rar20Audio(int delta)
{
    AudioState& v = m_audioState[m_channel];
    ++v.byteCount;
    // Shifted from the oldest on: d[0] becomes the last delta, and d[1] its change from the one
    // before, which needs d[0] still unchanged.
    v.d[3] = v.d[2];
    v.d[2] = v.d[1];
    v.d[1] = v.lastDelta - v.d[0];
    v.d[0] = v.lastDelta;
    // Weights count in eighths. With lastChar 100, k[0] 4, d[0] 6 and the other terms zero, the
    // sum 824 shifts down to 103; a delta of 2 then yields 101.
    int predicted = 8 * v.lastChar + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] + v.k[3] * v.d[3] +
                    v.k[4] * m_channelDelta;
    predicted = (predicted >> 3) & 0xFF;
    const unsigned ch = static_cast<unsigned>(predicted - delta) & 0xFF;
    const int d = static_cast<signed char>(static_cast<std::uint8_t>(delta)) * 8;
    // dif[0] sums the error under the present weights, in eighths. Each later pair sums what it
    // would have been with one weight a step lower, then a step higher, as a step moves the
    // unshifted prediction by that weight's input.
    v.dif[0] += std::abs(d);
    v.dif[1] += std::abs(d - v.d[0]);
    v.dif[2] += std::abs(d + v.d[0]);
    v.dif[3] += std::abs(d - v.d[1]);
    v.dif[4] += std::abs(d + v.d[1]);
    v.dif[5] += std::abs(d - v.d[2]);
    v.dif[6] += std::abs(d + v.d[2]);
    v.dif[7] += std::abs(d - v.d[3]);
    v.dif[8] += std::abs(d + v.d[3]);
    v.dif[9] += std::abs(d - m_channelDelta);
    v.dif[10] += std::abs(d + m_channelDelta);
    m_channelDelta = v.lastDelta = static_cast<signed char>(static_cast<std::uint8_t>(ch - v.lastChar));
    v.lastChar = static_cast<int>(ch);
    // Every 32 bytes of a channel the smallest sum wins. The strict comparison keeps the weights
    // unchanged on a tie with dif[0].
    if ((v.byteCount & 0x1F) == 0) {
        unsigned minDif = v.dif[0];
        unsigned best = 0;
        v.dif[0] = 0;
        for (unsigned i = 1; i < 11; ++i) {
            if (v.dif[i] < minDif) {
                minDif = v.dif[i];
                best = i;
            }
            v.dif[i] = 0;
        }
        if (best > 0) {
            // Sums 5 and 6 both belong to k[2]: odd lowers it, even raises it. The tests stop a
            // weight at -17 and 16.
            int& k = v.k[(best - 1) / 2];
            if (best % 2 == 1) {
                if (k >= -16)
                    --k;
            } else if (k < 16) {
                ++k;
            }
        }
    }
    return static_cast<std::uint8_t>(ch);
}

// Returns true once m_pos reaches limit. That is tested between symbols, and a match crossing the
// limit is still handed to Copy at full length.
bool Unpacker::Rar20Decode(std::uint64_t limit)
{
    const auto damaged = [this] { return Fail("The compressed data is damaged (bad code)"); };
    if (!m_tablesRead && !Rar20ReadTables())
        return false;
    // All matches pass through here, so a repeated distance enters the ring of four once more.
    const auto remember = [this](std::uint32_t length, std::uint32_t distance) {
        m_oldDist[m_oldDistPtr++ & 3] = distance;
        m_lastDist = distance;
        m_lastLength = length;
        Copy(length, distance);
    };
    while (m_pos < limit) {
        if (m_in.Overrun())
            return Fail("The compressed data ends early or is damaged");
        if (m_audio) {
            const int symbol = m_md[m_channel].Decode(m_in);
            if (symbol < 0)
                return damaged();
            if (symbol == 256) {
                if (!Rar20ReadTables())
                    return false;
                continue;
            }
            Put(Rar20Audio(symbol));
            if (++m_channel == m_channels)
                m_channel = 0;
            continue;
        }
        const int symbol = m_ld.Decode(m_in);
        if (symbol < 0)
            return damaged();
        if (symbol < 256) {
            Put(static_cast<std::uint8_t>(symbol));
        } else if (symbol > 269) {
            const unsigned slot = symbol - 270;
            std::uint32_t length = kLengthBase[slot] + 3;
            if (const unsigned bits = kLengthBits[slot])
                length += m_in.Bits(bits);
            const int distSlot = m_dd.Decode(m_in);
            if (distSlot < 0)
                return damaged();
            std::uint32_t distance = kSlots.base[distSlot] + 1;
            if (const unsigned bits = kSlots.bits[distSlot])
                distance += m_in.Bits(bits);
            // Far matches are coded shorter than they are: slot 0 means 3 bytes, but 4 from
            // distance 0x2000 and 5 from 0x40000. A later symbol 256 repeats the raised length.
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000)
                    ++length;
            }
            remember(length, distance);
        } else if (symbol == 269) {
            if (!Rar20ReadTables())
                return false;
        } else if (symbol == 256) {
            remember(m_lastLength, m_lastDist);
        } else if (symbol < 261) {
            // Symbol 257 takes the newest of the four distances, 260 the oldest.
            const std::uint32_t distance = m_oldDist[(m_oldDistPtr - (symbol - 256)) & 3];
            const int slot = m_rd.Decode(m_in);
            if (slot < 0)
                return damaged();
            std::uint32_t length = kLengthBase[slot] + 2;
            if (const unsigned bits = kLengthBits[slot])
                length += m_in.Bits(bits);
            // Repeats start from 2 and have one more threshold: slot 0 at distance 0x2000 gives 4
            // bytes.
            if (distance >= 0x101) {
                ++length;
                if (distance >= 0x2000) {
                    ++length;
                    if (distance >= 0x40000)
                        ++length;
                }
            }
            remember(length, distance);
        } else {
            const unsigned slot = symbol - 261;
            std::uint32_t distance = kShortBase[slot] + 1;
            if (const unsigned bits = kShortBits[slot])
                distance += m_in.Bits(bits);
            remember(2, distance);
        }
    }
    return true;
}

} // namespace quillet::rarunpack
