// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rarfilters.h"

#include "checksum/crc32.h"

#include <cstdlib>
#include <cstring>

namespace quillet::rarunpack {

namespace {

// Turns filter records into queued native transforms. FilterSet::Add decodes a record with
// CodeBits, matches any program it carries by size and CRC-32, and queues a PendingFilter; Run
// later applies that filter to one block. Programs are kept by index and later records reuse them
// without their code, so records must be added in stream order. E8 and Itanium change the block in
// place, while Delta, Rgb and Audio write to a second buffer because they reorder bytes.
constexpr std::size_t kMaxPrograms = 1024;
constexpr std::size_t kMaxPending = 8192;
constexpr std::uint32_t kGlobalSize = 0x2000;
constexpr std::uint32_t kFixedGlobalSize = 0x40;
// More interleaved channels than any archiver writes; a program's register may claim billions.
constexpr std::uint32_t kMaxChannels = 1024;

// Bits of a filter record, most significant first; zeros past its end.
class CodeBits {
public:
    CodeBits(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // Three bytes are loaded because 16 bits starting inside a byte can span 23. At m_bit 13,
    // bytes 1 to 3 are loaded, the shift by 3 drops the low end and the mask drops the five bits
    // already used.
    std::uint32_t Peek16() const
    {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t at = m_bit / 8 + i;
            v = (v << 8) | (at < m_size ? m_data[at] : 0);
        }
        return (v >> (8 - m_bit % 8)) & 0xFFFF;
    }
    void Skip(unsigned n) { m_bit += n; }
    // Takes at most 16 bits, the width of Peek16.
    std::uint32_t Bits(unsigned n)
    {
        const std::uint32_t v = Peek16() >> (16 - n);
        Skip(n);
        return v;
    }
    // Reads beyond the end yield zeros instead of failing, so a caller can read several fields and
    // check once here. Standing exactly at the end is not past it.
    bool Past() const { return m_bit > m_size * 8; }

    // The machine's variable-length number.
    std::uint32_t Number()
    {
        // The top two bits choose the form: 4, 8, 16 or 32 bits of value. With 0x1400 they are 00,
        // so six bits are used and the result is 5.
        std::uint32_t data = Peek16();
        switch (data & 0xC000) {
        case 0:
            Skip(6);
            return (data >> 10) & 0xF;
        case 0x4000:
            // An 8-bit value whose high four bits are zero would fit the short form, so that
            // pattern marks a small negative number instead: a following byte of 0xFF gives
            // 0xFFFFFFFF, or -1.
            if ((data & 0x3C00) == 0) {
                Skip(14);
                return 0xFFFFFF00u | ((data >> 2) & 0xFF);
            }
            Skip(10);
            return (data >> 6) & 0xFF;
        case 0x8000:
            Skip(2);
            data = Peek16();
            Skip(16);
            return data;
        default:
            Skip(2);
            data = Peek16() << 16;
            Skip(16);
            data |= Peek16();
            Skip(16);
            return data;
        }
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_bit = 0;
};

// Sets `kind` only on a match; both the length and the CRC-32 must agree.
bool Identify(const std::vector<std::uint8_t>& code, FilterKind& kind)
{
    struct Known {
        std::size_t size;
        std::uint32_t crc;
        FilterKind kind;
    };
    static constexpr Known kKnown[] = {
        {53, 0xAD576887u, FilterKind::E8},      {57, 0x3CD7E57Eu, FilterKind::E8E9},
        {120, 0x3769893Fu, FilterKind::Itanium}, {29, 0x0E06077Du, FilterKind::Delta},
        {149, 0x1C2C5DC8u, FilterKind::Rgb},     {216, 0xBC85E701u, FilterKind::Audio},
    };
    const std::uint32_t crc = Crc32(code.data(), code.size());
    for (const Known& known : kKnown)
        if (known.size == code.size() && known.crc == crc) {
            kind = known.kind;
            return true;
        }
    return false;
}

std::uint32_t Le32At(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Turns the absolute targets after E8 (and, with `e9`, E9) opcodes back into relative ones. The
// loop bound leaves room for the opcode and its four operand bytes.
void E8(std::uint8_t* data, std::uint32_t size, std::uint32_t fileOffset, bool e9)
{
    constexpr std::uint32_t kFileSize = 0x1000000;
    for (std::uint32_t at = 0; at + 4 < size;) {
        const std::uint8_t byte = data[at++];
        if (byte != 0xE8 && !(e9 && byte == 0xE9))
            continue;
        // `at` is already past the opcode, so this is the position of the operand, modulo 2^32.
        const std::uint32_t offset = at + fileOffset;
        const std::uint32_t address = Le32At(data + at);
        std::uint32_t value = address;
        bool change = false;
        // Addresses are taken as signed. A negative one is moved up by kFileSize only if adding
        // the offset makes it non-negative: 0xFFFFFF00 at offset 0x1000 becomes 0x00FFFF00. One
        // from 0 to below kFileSize loses the offset: 0x1500 at 0x1000 becomes 0x500. Others stay
        // as they are.
        if (address & 0x80000000u) {
            if (((address + offset) & 0x80000000u) == 0) {
                value = address + kFileSize;
                change = true;
            }
        } else if ((address - kFileSize) & 0x80000000u) {
            value = address - offset;
            change = true;
        }
        if (change)
            for (int i = 0; i < 4; ++i)
                data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        // Skips the operand even when unchanged, so its bytes are not mistaken for opcodes.
        at += 4;
    }
}

// `count` must be 1 to 25: the shift can cost seven of the 32 loaded bits, and a count of 0 would
// shift by 32.
std::uint32_t BundleBits(const std::uint8_t* data, unsigned bitPos, unsigned count)
{
    const std::uint32_t field = Le32At(data + bitPos / 8) >> (bitPos & 7);
    return field & (0xFFFFFFFFu >> (32 - count));
}

// `field` must have no bits above `count`, since they would be ORed into the neighbouring bits.
void SetBundleBits(std::uint8_t* data, std::uint32_t field, unsigned bitPos, unsigned count)
{
    const unsigned at = bitPos / 8;
    const unsigned shift = bitPos & 7;
    std::uint32_t andMask = ~((0xFFFFFFFFu >> (32 - count)) << shift);
    field <<= shift;
    for (unsigned i = 0; i < 4; ++i) {
        data[at + i] = static_cast<std::uint8_t>((data[at + i] & andMask) | field);
        // Ones are shifted in from the top so that bytes beyond the field keep their bits.
        andMask = (andMask >> 8) | 0xFF000000u;
        field >>= 8;
    }
}

void Itanium(std::uint8_t* data, std::uint32_t size, std::uint32_t fileOffset)
{
    static constexpr std::uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    // Counted in 16-byte bundles from here on; the loop header advances it with `at`, also for
    // bundles that are skipped.
    fileOffset >>= 4;
    // The last field of a bundle starts at bit 124 and is loaded as bytes 15 to 18, past the
    // bundle's own 16 bytes, so the loop stops well short of the end.
    for (std::uint32_t at = 0; at + 21 < size; at += 16, ++fileOffset) {
        std::uint8_t* bundle = data + at;
        const int type = (bundle[0] & 0x1F) - 0x10;
        if (type < 0)
            continue;
        const std::uint8_t mask = kMasks[type];
        for (unsigned slot = 0; slot <= 2; ++slot) {
            if (!(mask & (1u << slot)))
                continue;
            // A bundle is 5 template bits and three 41-bit slots, 128 bits in all; slot 1 starts
            // at bit 46.
            const unsigned startPos = slot * 41 + 5;
            if (BundleBits(bundle, startPos + 37, 4) == 5) {
                const std::uint32_t offset = BundleBits(bundle, startPos + 13, 20);
                // The mask keeps the difference within its 20 bits when the subtraction wraps.
                SetBundleBits(bundle, (offset - fileOffset) & 0xFFFFF, startPos + 13, 20);
            }
        }
    }
}

// The source holds each channel's differences in one run, and the output interleaves them. With
// two channels, 1 2 3 4 becomes 255 253 253 249: the first run fills positions 0 and 2, the second
// 1 and 3.
void Delta(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t size, std::uint32_t channels)
{
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        std::uint8_t prev = 0;
        for (std::uint32_t at = channel; at < size; at += channels)
            dst[at] = prev = static_cast<std::uint8_t>(prev - *src++);
    }
}

// Undoes a Paeth-style prediction on three interleaved channels, each stored as one run in `src`.
// `width` is the distance in bytes between rows.
void Rgb(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t size, std::uint32_t width, std::uint32_t posR)
{
    constexpr std::uint32_t kChannels = 3;
    for (std::uint32_t channel = 0; channel < kChannels; ++channel) {
        unsigned prev = 0;
        for (std::uint32_t i = channel; i < size; i += kChannels) {
            unsigned predicted = prev;
            // Written as a subtraction because width + 3 could wrap. It ensures that upper[-3]
            // still lies within `dst`; earlier bytes are predicted from the previous one of their
            // channel alone.
            if (i >= width && i - width >= 3) {
                const std::uint8_t* upper = dst + (i - width);
                const unsigned up = upper[0];
                const unsigned upLeft = upper[-3];
                predicted = prev + up - upLeft;
                // The nearest neighbour to the estimate wins, ties going to `prev`, then `up`.
                // With prev 10, up 20 and upLeft 12 the estimate is 18, the distances are 8, 2 and
                // 6, and `up` is chosen.
                const int pa = std::abs(static_cast<int>(predicted - prev));
                const int pb = std::abs(static_cast<int>(predicted - up));
                const int pc = std::abs(static_cast<int>(predicted - upLeft));
                if (pa <= pb && pa <= pc)
                    predicted = prev;
                else if (pb <= pc)
                    predicted = up;
                else
                    predicted = upLeft;
            }
            dst[i] = static_cast<std::uint8_t>(predicted - *src++);
            prev = dst[i];
        }
    }
    // Two of the channels are stored relative to the one between them, so this has to wait until
    // all three are decoded.
    for (std::uint32_t i = posR; i + 2 < size; i += 3) {
        const std::uint8_t green = dst[i + 1];
        dst[i] = static_cast<std::uint8_t>(dst[i] + green);
        dst[i + 2] = static_cast<std::uint8_t>(dst[i + 2] + green);
    }
}

// Adaptive prediction, run separately for each channel: the previous output byte plus three
// weighted recent differences, the weights k1 to k3 being counted in eighths.
void Audio(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t size, std::uint32_t channels)
{
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        unsigned prevByte = 0;
        int prevDelta = 0;
        unsigned dif[7] = {};
        int d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        std::uint32_t count = 0;
        for (std::uint32_t i = channel; i < size; i += channels, ++count) {
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            unsigned predicted = static_cast<unsigned>(8 * static_cast<int>(prevByte) + k1 * d1 + k2 * d2 + k3 * d3);
            predicted = (predicted >> 3) & 0xFF;
            const unsigned cur = *src++;
            predicted -= cur;
            dst[i] = static_cast<std::uint8_t>(predicted);
            prevDelta = static_cast<signed char>(static_cast<std::uint8_t>(predicted - prevByte));
            prevByte = static_cast<std::uint8_t>(predicted);
            const int d = static_cast<signed char>(static_cast<std::uint8_t>(cur)) * 8;
            // dif[0] sums the error with the weights as they are. Each following pair estimates it
            // with one weight lowered, then raised, by one; `cur` is prediction minus output, so
            // raising k1 would add d1 to it.
            dif[0] += std::abs(d);
            dif[1] += std::abs(d - d1);
            dif[2] += std::abs(d + d1);
            dif[3] += std::abs(d - d2);
            dif[4] += std::abs(d + d2);
            dif[5] += std::abs(d - d3);
            dif[6] += std::abs(d + d3);
            // Runs at counts 0, 32, 64 and so on. At count 0 all sums are equal, so no weight
            // changes and the sums are just cleared.
            if ((count & 0x1F) == 0) {
                unsigned minDif = dif[0];
                unsigned best = 0;
                dif[0] = 0;
                for (unsigned j = 1; j < 7; ++j) {
                    if (dif[j] < minDif) {
                        minDif = dif[j];
                        best = j;
                    }
                    dif[j] = 0;
                }
                // The limits are tested before the step, so weights stay within -17 to 16.
                switch (best) {
                case 1: if (k1 >= -16) --k1; break;
                case 2: if (k1 < 16) ++k1; break;
                case 3: if (k2 >= -16) --k2; break;
                case 4: if (k2 < 16) ++k2; break;
                case 5: if (k3 >= -16) --k3; break;
                case 6: if (k3 < 16) ++k3; break;
                default: break;
                }
            }
        }
    }
}

} // namespace

void FilterSet::Reset()
{
    m_programs.clear();
    m_pending.clear();
    m_last = 0;
}

bool FilterSet::Add(std::uint8_t firstByte, const std::uint8_t* body, std::size_t size, std::uint64_t pos)
{
    CodeBits in(body, size);
    std::size_t index = m_last;
    // Number 0 drops all programs and pending filters and starts again at index 0; number n
    // selects index n - 1. Without this bit the last used program is taken.
    if (firstByte & 0x80) {
        const std::uint32_t number = in.Number();
        if (number == 0)
            Reset();
        index = number == 0 ? 0 : number - 1;
    }
    // An index equal to the program count announces a new program; a higher one would leave a gap.
    if (index > m_programs.size() || index >= kMaxPrograms || m_pending.size() >= kMaxPending)
        return false;
    m_last = index;
    const bool isNew = index == m_programs.size();
    PendingFilter filter;
    std::uint32_t blockStart = in.Number();
    if (firstByte & 0x40)
        blockStart += 258;
    filter.start = pos + blockStart;
    // A record without a length repeats the one last used with this program.
    const std::uint32_t length = (firstByte & 0x20) ? in.Number() : (isNew ? 0 : m_programs[index].lastLength);
    filter.length = length;
    if (firstByte & 0x10) {
        // Only registers whose bit is set are in the record, lowest first; the others stay 0. A
        // mask of 5 reads r[0], then r[2].
        const std::uint32_t mask = in.Bits(7);
        for (unsigned i = 0; i < 7; ++i)
            if (mask & (1u << i))
                filter.r[i] = in.Number();
    }
    if (isNew) {
        const std::uint32_t codeSize = in.Number();
        // Code cannot be longer than the record carrying it, which also bounds the allocation
        // below.
        if (codeSize == 0 || codeSize >= 0x10000 || codeSize > size)
            return false;
        std::vector<std::uint8_t> code(codeSize);
        for (std::uint8_t& byte : code)
            byte = static_cast<std::uint8_t>(in.Bits(8));
        Program program;
        if (in.Past() || !Identify(code, program.kind))
            return false;
        m_programs.push_back(program);
    }
    if (firstByte & 0x08) {
        const std::uint32_t dataSize = in.Number();
        if (dataSize > kGlobalSize - kFixedGlobalSize)
            return false;
        in.Skip(8 * dataSize); // the standard programs read no data of their own
    }
    // Checked before queueing, as fields read past the end are made of zeros.
    if (in.Past())
        return false;
    m_programs[index].lastLength = length;
    filter.kind = m_programs[index].kind;
    // Overrides whatever the record gave for this register.
    filter.r[4] = length;
    if (length > kMaxBlock)
        return false;
    m_pending.push_back(filter);
    return true;
}

const std::uint8_t* FilterSet::Run(const PendingFilter& filter, std::uint8_t* block, std::vector<std::uint8_t>& spare,
                                   std::uint64_t fileOffset)
{
    const std::uint32_t size = filter.length;
    const auto offset = static_cast<std::uint32_t>(fileOffset);
    switch (filter.kind) {
    case FilterKind::E8:
    case FilterKind::E8E9:
        E8(block, size, offset, filter.kind == FilterKind::E8E9);
        return block;
    case FilterKind::Itanium:
        Itanium(block, size, offset);
        return block;
    default:
        break;
    }
    const std::uint32_t channels = filter.r[0];
    // The channel loops run once per channel even when there are more channels than bytes, so the
    // count is capped to bound the work.
    if ((filter.kind == FilterKind::Delta || filter.kind == FilterKind::Audio) &&
        (channels == 0 || channels > kMaxChannels))
        return block; // left as it is: its checksum tells
    spare.assign(size, 0);
    switch (filter.kind) {
    case FilterKind::Delta:
        Delta(block, spare.data(), size, channels);
        break;
    case FilterKind::Rgb:
        // r[0] is the row width plus 3, so a smaller value would wrap in the subtraction below.
        if (filter.r[0] < 3 || filter.r[1] > 2)
            return block;
        Rgb(block, spare.data(), size, filter.r[0] - 3, filter.r[1]);
        break;
    case FilterKind::Audio:
        Audio(block, spare.data(), size, channels);
        break;
    default:
        break;
    }
    // Valid only until `spare` is resized or destroyed, for instance by the next Run with it.
    return spare.data();
}

} // namespace quillet::rarunpack
