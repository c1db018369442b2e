#include "worker/rarvolumeprobe.h"

#include "checksum/crc32.h"
#include "worker/archivereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillet {

namespace {

// How far into a self-extracting program the RAR signature is looked for.
constexpr std::size_t kSignatureSearchLimit = 2 * 1024 * 1024;

constexpr unsigned char kRarSignature[] = {'R', 'a', 'r', '!', 0x1A, 0x07};
constexpr unsigned char kRar4MainHeader = 0x73;
constexpr unsigned kRar4HeadersEncrypted = 0x0080;
constexpr std::uint64_t kRar5EncryptionHeader = 4;
constexpr std::uint64_t kRar5EndOfArchive = 5;
constexpr std::uint64_t kRar5ExtraArea = 0x0001;
constexpr std::uint64_t kRar5MoreVolumes = 0x0001;
// How far back from a volume's end its end-of-archive block is looked for.
constexpr std::size_t kMaxEndBlock = 64;

using Bytes = std::span<const unsigned char>;

std::uint32_t Le32(Bytes data, std::size_t at)
{
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

// A RAR 5.0 variable-length integer at data[at]; false when it runs past the end.
bool ReadVint(Bytes data, std::size_t& at, std::uint64_t& value)
{
    value = 0;
    for (unsigned shift = 0; shift < 64 && at < data.size(); shift += 7) {
        const unsigned char byte = data[at++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Up to `limit` bytes of a file: its first ones, or its last ones when `fromEnd`. Empty when the
// file cannot be read.
std::vector<unsigned char> ReadPart(const std::string& path, std::size_t limit, bool fromEnd)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    std::vector<unsigned char> data;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size >= 0) {
        data.resize(std::min(limit, static_cast<std::size_t>(st.st_size)));
        const off_t start = fromEnd ? st.st_size - static_cast<off_t>(data.size()) : 0;
        std::size_t have = 0;
        while (have < data.size()) {
            const ssize_t got = ::pread(fd, data.data() + have, data.size() - have, start + static_cast<off_t>(have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        data.resize(have);
    }
    ::close(fd);
    return data;
}

// Whether the main header behind the signature at `at` is valid, and if so whether it says the
// headers are encrypted. A signature inside a self-extractor's program fails the header check.
std::optional<bool> EncryptedHeadersAt(Bytes data, std::size_t at)
{
    const std::size_t version = at + sizeof kRarSignature;
    if (version >= data.size())
        return std::nullopt;
    if (data[version] == 0x00) {
        // RAR 4.x: CRC16, type, flags, size, then the rest of the main header.
        const std::size_t header = version + 1;
        if (header + 7 > data.size())
            return std::nullopt;
        const unsigned crc = data[header] | data[header + 1] << 8;
        const unsigned flags = data[header + 3] | data[header + 4] << 8;
        const std::size_t size = data[header + 5] | data[header + 6] << 8;
        if (data[header + 2] != kRar4MainHeader || size < 7 || header + size > data.size())
            return std::nullopt;
        if ((Crc32(&data[header + 2], size - 2) & 0xFFFF) != crc)
            return std::nullopt;
        return (flags & kRar4HeadersEncrypted) != 0;
    }
    if (data[version] == 0x01 && version + 1 < data.size() && data[version + 1] == 0x00) {
        // RAR 5.0: CRC32 over the size field and the header, which starts with its type.
        const std::size_t header = version + 2;
        if (header + kRar5CrcSize > data.size())
            return std::nullopt;
        std::size_t next = header + kRar5CrcSize;
        std::uint64_t size = 0;
        std::uint64_t type = 0;
        if (!ReadVint(data, next, size) || size == 0 || size > data.size() - next)
            return std::nullopt;
        if (Crc32(&data[header + kRar5CrcSize], next - header - kRar5CrcSize + size) != Le32(data, header))
            return std::nullopt;
        if (!ReadVint(data, next, type))
            return std::nullopt;
        return type == kRar5EncryptionHeader;
    }
    return std::nullopt;
}

// Whether `block` is exactly a RAR 5.0 end-of-archive block that closes the last volume.
bool IsFinalRar5EndBlock(Bytes block)
{
    if (block.size() <= kRar5CrcSize)
        return false;
    std::size_t at = kRar5CrcSize;
    std::uint64_t size = 0;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t extra = 0;
    std::uint64_t endFlags = 0;
    if (!ReadVint(block, at, size) || size != block.size() - at ||
        Crc32(&block[kRar5CrcSize], block.size() - kRar5CrcSize) != Le32(block, 0))
        return false;
    if (!ReadVint(block, at, type) || type != kRar5EndOfArchive || !ReadVint(block, at, flags))
        return false;
    if ((flags & kRar5ExtraArea) && !ReadVint(block, at, extra))
        return false;
    return ReadVint(block, at, endFlags) && (endFlags & kRar5MoreVolumes) == 0;
}

} // namespace

// The length of the final end-of-archive block that closes the volume, 0 when there is none.
std::size_t FinalRar5EndBlockLength(const std::string& volume)
{
    const std::vector<unsigned char> tail = ReadPart(volume, kMaxEndBlock, true);
    for (std::size_t length = kRar5CrcSize + 1; length <= tail.size(); ++length)
        if (IsFinalRar5EndBlock(Bytes(tail).last(length)))
            return length;
    return 0;
}

bool RarHeadersEncrypted(const std::string& firstVolume)
{
    const std::vector<unsigned char> data = ReadPart(firstVolume, kSignatureSearchLimit, false);
    for (auto at = data.begin();; ++at) {
        at = std::search(at, data.end(), std::begin(kRarSignature), std::end(kRarSignature));
        if (at == data.end())
            return false;
        if (const auto encrypted = EncryptedHeadersAt(data, static_cast<std::size_t>(at - data.begin())))
            return *encrypted;
    }
}

} // namespace quillet
