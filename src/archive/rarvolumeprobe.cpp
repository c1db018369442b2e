// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rarvolumeprobe.h"

#include "archive/rarformat.h"
#include "platform/readfile.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillet {

namespace {

using namespace rarformat;

// How far back from a volume's end its end-of-archive block is looked for.
constexpr std::size_t kMaxEndBlock = 64;

using Bytes = std::span<const unsigned char>;

// Up to `limit` bytes of a file: its first ones, or its last ones when `fromEnd`. Empty when the
// file cannot be read.
std::vector<unsigned char> ReadPart(const std::string& path, std::size_t limit, bool fromEnd)
{
    const ReadOnlyFile file(path);
    const std::optional<std::uint64_t> size = file.Size();
    if (!size)
        return {};
    std::vector<unsigned char> data(static_cast<std::size_t>(std::min<std::uint64_t>(limit, *size)));
    const std::uint64_t start = fromEnd ? *size - data.size() : 0;
    const std::int64_t got = file.ReadSomeAt(start, data.data(), data.size());
    data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return data;
}

// Whether the main header behind the signature at `at` is valid, and if so whether it says the
// headers are encrypted. A signature inside a self-extractor's program fails the header check.
std::optional<bool> EncryptedHeadersAt(Bytes data, std::size_t at)
{
    const std::optional<Format> format = SignatureAt(&data[at], data.size() - at);
    if (!format)
        return std::nullopt;
    const std::size_t header = at + SignatureSize(*format);
    if (*format == Format::Rar4) {
        // CRC16, type, flags, size, then the rest of the main header.
        if (header + rar4::kBaseSize > data.size())
            return std::nullopt;
        const rar4::BaseHead head = rar4::ReadBaseHead(&data[header]);
        if (head.type != rar4::kTypeMain || head.size < rar4::kBaseSize || header + head.size > data.size())
            return std::nullopt;
        if (!rar4::CrcMatches(&data[header], head.size))
            return std::nullopt;
        return (head.flags & rar4::kMainHeadersEncrypted) != 0;
    }
    // CRC32 over the size field and the header, which starts with its type.
    std::size_t total = 0;
    if (!rar5::HeaderLength(&data[header], data.size() - header, total) || total > data.size() - header ||
        !rar5::CrcMatches(&data[header], total))
        return std::nullopt;
    std::size_t next = rar5::kCrcSize;
    std::uint64_t size = 0;
    std::uint64_t type = 0;
    if (!ReadVint(&data[header], total, next, size) || !ReadVint(&data[header], total, next, type))
        return std::nullopt;
    return type == rar5::kTypeCrypt;
}

// Whether `block` is exactly a RAR 5.0 end-of-archive block that closes the last volume.
bool IsFinalRar5EndBlock(Bytes block)
{
    std::size_t total = 0;
    if (!rar5::HeaderLength(block.data(), block.size(), total) || total != block.size() ||
        !rar5::CrcMatches(block.data(), total))
        return false;
    rar5::BlockHead head;
    std::uint64_t endFlags = 0;
    return rar5::ParseBlockHead(block.data(), total, head) && head.type == rar5::kTypeEnd &&
           rar5::ReadBlockFlags(block.data(), total, head, endFlags) && (endFlags & rar5::kEndMoreVolumes) == 0;
}

} // namespace

// The length of the final end-of-archive block that closes the volume, 0 when there is none.
std::size_t FinalRar5EndBlockLength(const std::string& volume)
{
    const std::vector<unsigned char> tail = ReadPart(volume, kMaxEndBlock, true);
    for (std::size_t length = rar5::kCrcSize + 1; length <= tail.size(); ++length)
        if (IsFinalRar5EndBlock(Bytes(tail).last(length)))
            return length;
    return 0;
}

bool RarHeadersEncrypted(const std::string& firstVolume)
{
    const std::vector<unsigned char> data = ReadPart(firstVolume, kSignatureSearchLimit, false);
    const Bytes prefix(kRar5Signature, kSignaturePrefixSize);
    for (auto at = data.begin();; ++at) {
        at = std::search(at, data.end(), prefix.begin(), prefix.end());
        if (at == data.end())
            return false;
        if (const auto encrypted = EncryptedHeadersAt(data, static_cast<std::size_t>(at - data.begin())))
            return *encrypted;
    }
}

} // namespace quillet
