// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/archivekind.h"

#include "platform/readfile.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quillet {

namespace {

// A ustar or GNU tar header carries its magic here; older tars have none and are not recognised.
constexpr std::size_t kTarMagicOffset = 257;
constexpr std::size_t kSniffLength = kTarMagicOffset + 8;

bool StartsWith(const std::array<std::uint8_t, kSniffLength>& head, std::size_t length, const char* magic,
                std::size_t magicLength, std::size_t at = 0)
{
    return length >= at + magicLength && std::memcmp(head.data() + at, magic, magicLength) == 0;
}

} // namespace

ArchiveKind SniffArchiveKind(const std::string& path)
{
    ReadOnlyFile file;
    if (!file.Open(path))
        return ArchiveKind::Unknown;
    std::array<std::uint8_t, kSniffLength> head{};
    const std::int64_t got = file.ReadSomeAt(0, head.data(), head.size());
    if (got <= 0)
        return ArchiveKind::Unknown;
    const auto length = static_cast<std::size_t>(got);
    const auto is = [&](const char* magic, std::size_t magicLength, std::size_t at = 0) {
        return StartsWith(head, length, magic, magicLength, at);
    };
    if (is("Rar!\x1a\x07", 6))
        return ArchiveKind::Rar;
    // A local file header, the end record of an empty archive, or the mark of a spanned one.
    if (is("PK\x03\x04", 4) || is("PK\x05\x06", 4) || is("PK\x07\x08", 4))
        return ArchiveKind::Zip;
    if (is("7z\xbc\xaf\x27\x1c", 6))
        return ArchiveKind::SevenZip;
    if (is("ustar", 5, kTarMagicOffset))
        return ArchiveKind::Tar;
    if (is("\x1f\x8b", 2) || is("BZh", 3) || is("\xfd" "7zXZ\x00", 6) || is("\x28\xb5\x2f\xfd", 4) ||
        is("\x04\x22\x4d\x18", 4))
        return ArchiveKind::CompressedTar;
    return ArchiveKind::Unknown;
}

const char* ArchiveKindName(ArchiveKind kind)
{
    switch (kind) {
    case ArchiveKind::Rar:
        return "RAR";
    case ArchiveKind::Zip:
        return "ZIP";
    case ArchiveKind::SevenZip:
        return "7z";
    case ArchiveKind::Tar:
    case ArchiveKind::CompressedTar:
        return "tar";
    case ArchiveKind::Unknown:
        break;
    }
    return "unknown";
}

} // namespace quillet
