// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par1/par1file.h"

#include <cstring>

namespace quillet {

namespace {

// Turns the raw bytes of a PAR 1.0 header and file list into plain structs, working only on memory
// the caller supplies. Par1Header::Parse copies the fields without judging them;
// HasMagicAndVersion and LayoutFits then test the copy, so both must pass before its offsets and
// lengths are used to locate anything. ParsePar1FileList walks the variable-length entries and
// hands each name to DecodePar1Name, which builds UTF-8 through AppendUtf8. No state is kept
// between calls.
constexpr std::array<std::uint8_t, 8> kMagic = {'P', 'A', 'R', 0, 0, 0, 0, 0};
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

std::uint32_t Le32(const std::uint8_t* p)
{
    // Widening before the shift matters: a byte of 0x80 or more shifted by 24 as int would reach
    // the sign bit. Going byte by byte also needs no alignment.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t Le64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

Md5Digest DigestAt(const std::uint8_t* p)
{
    Md5Digest digest;
    std::memcpy(digest.data(), p, digest.size());
    return digest;
}

// offset + length inside a file of fileLength bytes, without wrapping around.
bool RangeFits(std::uint64_t offset, std::uint64_t length, std::uint64_t fileLength)
{
    // The first test keeps the subtraction from wrapping. With offset 96 and length 2^64 - 1 a
    // plain sum would wrap to 95 and seem to fit.
    return offset <= fileLength && length <= fileLength - offset;
}

// Does not reject surrogates; the caller must replace them first. U+20AC, for example, takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& text, std::uint32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// Reads 96 bytes unconditionally, so the caller must have that many.
Par1Header Par1Header::Parse(const std::uint8_t* bytes)
{
    Par1Header header;
    std::memcpy(header.magic.data(), bytes, header.magic.size());
    header.version = Le32(bytes + 8);
    header.creator = Le32(bytes + 12);
    header.controlHash = DigestAt(bytes + 16);
    header.setHash = DigestAt(bytes + 32);
    header.volumeNumber = Le64(bytes + 48);
    header.fileCount = Le64(bytes + 56);
    header.fileListOffset = Le64(bytes + 64);
    header.fileListLength = Le64(bytes + 72);
    header.dataOffset = Le64(bytes + 80);
    header.dataLength = Le64(bytes + 88);
    return header;
}

bool Par1Header::HasMagicAndVersion() const
{
    return magic == kMagic && version == kPar1Version;
}

bool Par1Header::LayoutFits(std::uint64_t fileLength) const
{
    if (volumeNumber >= kPar1VolumeLimit || fileCount == 0)
        return false;
    if (fileListOffset < kPar1HeaderSize || fileListLength == 0 ||
        !RangeFits(fileListOffset, fileListLength, fileLength))
        return false;
    // Without recovery data the offset is ignored, whatever it holds.
    if (dataLength != 0) {
        if (dataOffset < kPar1HeaderSize || !RangeFits(dataOffset, dataLength, fileLength))
            return false;
        // Neither sum can wrap, since RangeFits has passed for both ranges. Touching ranges are
        // allowed: a list at 96 of length 100 and data at 196 do not overlap.
        const std::uint64_t listEnd = fileListOffset + fileListLength;
        const std::uint64_t dataEnd = dataOffset + dataLength;
        if (dataOffset < listEnd && fileListOffset < dataEnd)
            return false;
    }
    return fileListLength <= kPar1MaxFileListLength;
}

bool ParsePar1FileList(const std::uint8_t* list, std::size_t length, std::uint64_t count,
                       std::vector<Par1Entry>& entries)
{
    entries.clear();
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t left = length - at;
        // An entry needs at least one byte beyond its fixed part. This also bounds the loop by the
        // list's length, however large count is.
        if (left <= kPar1EntryFixedSize) {
            entries.clear();
            return false;
        }
        const std::uint8_t* entry = list + at;
        const std::uint64_t entryLength = Le64(entry);
        // The last test keeps `at` within length, so `left` cannot wrap in the next round.
        if (entryLength <= kPar1EntryFixedSize || entryLength > 0xFFFFFFFFull || entryLength > left) {
            entries.clear();
            return false;
        }
        Par1Entry& parsed = entries.emplace_back();
        parsed.status = Le64(entry + 8);
        parsed.fileLength = Le64(entry + 16);
        parsed.hashFull = DigestAt(entry + 24);
        parsed.hash16k = DigestAt(entry + 40);
        parsed.name = DecodePar1Name(entry + kPar1EntryFixedSize,
                                     static_cast<std::size_t>((entryLength - kPar1EntryFixedSize) / 2));
        at += static_cast<std::size_t>(entryLength);
    }
    return true;
}

std::string DecodePar1Name(const std::uint8_t* units, std::size_t unitCount)
{
    std::string name;
    name.reserve(unitCount);
    for (std::size_t i = 0; i < unitCount; ++i) {
        const std::uint32_t unit = static_cast<std::uint32_t>(units[2 * i]) | static_cast<std::uint32_t>(units[2 * i + 1]) << 8;
        // A high surrogate in the last unit skips the look-ahead, which would read past the end.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < unitCount) {
            const std::uint32_t next =
                static_cast<std::uint32_t>(units[2 * i + 2]) | static_cast<std::uint32_t>(units[2 * i + 3]) << 8;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                AppendUtf8(name, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only the unpaired surrogate is replaced; the unit after it is decoded on its own in the
        // next round.
        AppendUtf8(name, unit >= 0xD800 && unit <= 0xDFFF ? kReplacementCharacter : unit);
    }
    return name;
}

} // namespace quillet
