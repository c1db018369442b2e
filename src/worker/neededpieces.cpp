// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/neededpieces.h"

#include "archive/archivekind.h"
#include "archive/rarformat.h"
#include "archive/rarvolumeprobe.h"
#include "platform/readfile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace quillet {

namespace {

constexpr std::size_t kZipEndRecord = 22;    // end-of-central-directory record without its comment
constexpr std::size_t kZipCommentMax = 65535;
constexpr std::size_t kTarEndBlocks = 1024;  // two zero blocks of 512 bytes
constexpr std::size_t kSevenZipStartHeader = 32;

std::uint64_t Little(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The sizes of the volumes, or none when one of them is no regular file.
std::optional<std::vector<std::uint64_t>> Sizes(const std::vector<std::string>& volumes)
{
    std::vector<std::uint64_t> sizes;
    for (const std::string& path : volumes) {
        const auto size = RegularFileSize(path);
        if (!size)
            return std::nullopt;
        sizes.push_back(*size);
    }
    return sizes;
}

// The last `length` bytes (at most) of one file; empty when it cannot be read.
std::vector<unsigned char> Tail(const std::string& path, std::uint64_t size, std::size_t length)
{
    const std::size_t take = size < length ? static_cast<std::size_t>(size) : length;
    std::vector<unsigned char> bytes(take);
    ReadOnlyFile file(path);
    if (!file.IsOpen() || !file.ReadAt(size - take, bytes.data(), take))
        return {};
    return bytes;
}

// Whether the piece ends a ZIP archive: its end-of-central-directory record closes the piece.
bool EndsZipArchive(const std::string& path, std::uint64_t size)
{
    const auto tail = Tail(path, size, kZipEndRecord + kZipCommentMax);
    for (std::size_t comment = 0; comment + kZipEndRecord <= tail.size() && comment <= kZipCommentMax; ++comment) {
        const unsigned char* record = tail.data() + tail.size() - kZipEndRecord - comment;
        if (record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6
            && Little(record + 20, 2) == comment)
            return true;
    }
    return false;
}

// Reads across the pieces as one stream.
bool ReadStream(const std::vector<std::string>& volumes, const std::vector<std::uint64_t>& sizes,
                std::uint64_t offset, unsigned char* out, std::size_t length)
{
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < volumes.size() && length > 0; ++i) {
        const std::uint64_t end = start + sizes[i];
        if (offset < end) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, end - offset));
            ReadOnlyFile file(volumes[i]);
            if (!file.IsOpen() || !file.ReadAt(offset - start, out, take))
                return false;
            out += take;
            offset += take;
            length -= take;
        }
        start = end;
    }
    return length == 0;
}

// A tar header's size field: octal digits, or base 256 when its first byte has the high bit.
std::optional<std::uint64_t> TarSize(const unsigned char* field)
{
    std::uint64_t value = 0;
    if (field[0] & 0x80) {
        for (int i = 1; i < 12; ++i) {
            if (value >> 56)
                return std::nullopt;
            value = (value << 8) | field[i];
        }
        return value;
    }
    for (int i = 0; i < 12 && field[i] != 0 && field[i] != ' '; ++i) {
        if (field[i] < '0' || field[i] > '7' || (value >> 60))
            return std::nullopt;
        value = value * 8 + (field[i] - '0');
    }
    return value;
}

bool TarChecksumMatches(const unsigned char* header)
{
    std::uint64_t sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    std::uint64_t value = 0;
    int i = 148;
    while (i < 156 && header[i] == ' ')
        ++i;
    for (; i < 156 && header[i] >= '0' && header[i] <= '7'; ++i)
        value = value * 8 + (header[i] - '0');
    return value == sum;
}

// The pieces a tar archive spans: its headers are walked to the two zero blocks that end it; pieces
// of nothing but zeros right after belong to its padding.
std::size_t TarVolumes(const std::vector<std::string>& volumes, const std::vector<std::uint64_t>& sizes)
{
    std::uint64_t total = 0;
    for (std::uint64_t size : sizes)
        total += size;
    std::array<unsigned char, 512> header{};
    std::uint64_t position = 0;
    std::optional<std::uint64_t> end;
    while (position + header.size() <= total) {
        if (!ReadStream(volumes, sizes, position, header.data(), header.size()))
            return volumes.size();
        bool zero = true;
        for (unsigned char byte : header)
            zero = zero && byte == 0;
        if (zero) {
            end = position + kTarEndBlocks;
            break;
        }
        const auto size = TarSize(header.data() + 124);
        if (!size || !TarChecksumMatches(header.data()) || *size > total)
            return volumes.size();
        position += header.size() + (*size + 511) / 512 * 512;
    }
    if (!end)
        return volumes.size();
    std::uint64_t covered = 0;
    std::size_t count = 0;
    while (count < sizes.size() && covered < *end)
        covered += sizes[count++];
    // Padding to the end of the last record may spill into a piece of zeros.
    while (count < sizes.size() && sizes[count] <= 10240) {
        const auto bytes = Tail(volumes[count], sizes[count], static_cast<std::size_t>(sizes[count]));
        bool zero = bytes.size() == sizes[count];
        for (unsigned char byte : bytes)
            zero = zero && byte == 0;
        if (!zero)
            break;
        ++count;
    }
    return count;
}

// Whether a RAR 4.x volume closes with an end-of-archive block that says no volume follows. An
// archive without end blocks says nothing, and its volumes are all taken as before.
bool EndsRar4Archive(const std::string& path, std::uint64_t size)
{
    namespace r4 = rarformat::rar4;
    constexpr std::size_t kLongestEnd = r4::kBaseSize + 4 + 2; // data CRC and volume number
    const auto tail = Tail(path, size, kLongestEnd);
    for (std::size_t length = r4::kBaseSize; length <= tail.size(); ++length) {
        const std::uint8_t* block = tail.data() + tail.size() - length;
        const r4::BaseHead head = r4::ReadBaseHead(block);
        if (head.type == r4::kTypeEnd && head.size == length && r4::CrcMatches(block, length))
            return (head.flags & r4::kEndMoreVolumes) == 0;
    }
    return false;
}

std::size_t SevenZipVolumes(const std::vector<std::string>& volumes, const std::vector<std::uint64_t>& sizes)
{
    std::array<unsigned char, kSevenZipStartHeader> header{};
    ReadOnlyFile first(volumes.front());
    if (!first.IsOpen() || !first.ReadAt(0, header.data(), header.size()))
        return volumes.size();
    const std::uint64_t offset = Little(header.data() + 12, 8);
    const std::uint64_t length = Little(header.data() + 20, 8);
    if (offset > UINT64_MAX / 2 || length > UINT64_MAX / 2)
        return volumes.size();
    const std::uint64_t total = kSevenZipStartHeader + offset + length;
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        covered += sizes[i];
        if (covered >= total)
            return i + 1;
    }
    return volumes.size();
}

} // namespace

std::size_t NeededVolumeCount(const std::vector<std::string>& volumes)
{
    if (volumes.size() < 2)
        return volumes.size();
    const auto sizes = Sizes(volumes);
    if (!sizes)
        return volumes.size();
    switch (SniffArchiveKind(volumes.front())) {
    case ArchiveKind::SevenZip:
        return SevenZipVolumes(volumes, *sizes);
    case ArchiveKind::Zip:
        for (std::size_t i = 0; i + 1 < volumes.size(); ++i)
            if (EndsZipArchive(volumes[i], (*sizes)[i]))
                return i + 1;
        return volumes.size();
    case ArchiveKind::Tar:
        return TarVolumes(volumes, *sizes);
    case ArchiveKind::Rar:
    case ArchiveKind::Unknown:
        for (std::size_t i = 0; i + 1 < volumes.size(); ++i)
            if (FinalRar5EndBlockLength(volumes[i]) > 0 || EndsRar4Archive(volumes[i], (*sizes)[i]))
                return i + 1;
        return volumes.size();
    case ArchiveKind::CompressedTar:
        break;
    }
    return volumes.size();
}

} // namespace quillet
