// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/zipnames.h"

#include "app/jsonline.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quillet {

namespace {

constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
constexpr std::size_t kDirectoryHeader = 46;
// A directory larger than this is not read again for names: the entries are still extracted,
// only a false name is shown without its bytes.
constexpr std::uint64_t kLargestDirectory = 64u << 20;
constexpr std::uint16_t kUtf8Flag = 1u << 11;

std::uint64_t Little(const std::string& bytes, std::size_t at, int width)
{
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The local header offset of a directory entry whose own field is full, from its ZIP64 extra
// field; the fields there come in a fixed order, each only when its own field is full.
std::uint64_t Zip64Offset(const std::string& dir, std::size_t header, std::size_t extra, std::size_t extraLength)
{
    std::uint64_t offset = 0xFFFFFFFF;
    for (std::size_t at = extra; at + 4 <= extra + extraLength;) {
        const auto id = Little(dir, at, 2);
        const auto length = static_cast<std::size_t>(Little(dir, at + 2, 2));
        if (at + 4 + length > extra + extraLength)
            break;
        if (id == 0x0001) {
            std::size_t field = at + 4;
            for (std::size_t full : {std::size_t{24}, std::size_t{20}})
                if (Little(dir, header + full, 4) == 0xFFFFFFFF)
                    field += 8;
            if (field + 8 <= at + 4 + length)
                offset = Little(dir, field, 8);
            break;
        }
        at += 4 + length;
    }
    return offset;
}

} // namespace

std::map<std::size_t, std::string> FalseUtf8ZipNames(const ArchiveRangeReader& read, std::uint64_t total)
{
    std::map<std::size_t, std::string> names;
    const std::uint64_t tailLength = std::min<std::uint64_t>(total, kEndRecord + kLongestComment);
    std::string tail;
    if (tailLength < kEndRecord || !read(total - tailLength, static_cast<std::size_t>(tailLength), tail))
        return names;
    std::size_t end = std::string::npos;
    for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;)
        if (tail.compare(at, 4, "PK\x05\x06") == 0) {
            end = at;
            break;
        }
    if (end == std::string::npos)
        return names;
    // The directory lies just before its end record (or the ZIP64 one): found from there, it is
    // found behind a self-extracting stub too, whatever offsets the record states.
    const std::uint64_t endAt = total - tailLength + end;
    std::uint64_t size = Little(tail, end + 12, 4);
    std::uint64_t directoryEnd = endAt;
    if (size == 0xFFFFFFFF || Little(tail, end + 16, 4) == 0xFFFFFFFF) {
        std::string record;
        if (endAt < kZip64Locator || !read(endAt - kZip64Locator, kZip64Locator, record) ||
            record.compare(0, 4, "PK\x06\x07") != 0)
            return names;
        const std::uint64_t zip64At = Little(record, 8, 8);
        if (zip64At > endAt - kZip64Locator || !read(zip64At, kZip64EndRecord, record) ||
            record.compare(0, 4, "PK\x06\x06") != 0)
            return names;
        size = Little(record, 40, 8);
        directoryEnd = zip64At;
    }
    if (size > directoryEnd || size > kLargestDirectory)
        return names;
    std::string dir;
    if (!read(directoryEnd - size, static_cast<std::size_t>(size), dir))
        return names;

    struct Listed {
        std::uint64_t offset;
        bool falseUtf8;
        std::string name;
    };
    std::vector<Listed> listed;
    for (std::size_t at = 0; at + kDirectoryHeader <= dir.size() && dir.compare(at, 4, "PK\x01\x02") == 0;) {
        const auto flags = static_cast<std::uint16_t>(Little(dir, at + 8, 2));
        const auto nameLength = static_cast<std::size_t>(Little(dir, at + 28, 2));
        const auto extraLength = static_cast<std::size_t>(Little(dir, at + 30, 2));
        const auto commentLength = static_cast<std::size_t>(Little(dir, at + 32, 2));
        const std::size_t next = at + kDirectoryHeader + nameLength + extraLength + commentLength;
        if (next > dir.size())
            break;
        std::uint64_t offset = Little(dir, at + 42, 4);
        if (offset == 0xFFFFFFFF)
            offset = Zip64Offset(dir, at, at + kDirectoryHeader + nameLength, extraLength);
        std::string name = dir.substr(at + kDirectoryHeader, nameLength);
        const bool falseUtf8 = (flags & kUtf8Flag) != 0 && !IsWellFormedUtf8(name);
        listed.push_back({offset, falseUtf8, falseUtf8 ? std::move(name) : std::string()});
        at = next;
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.offset < b.offset; });
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listed[i].falseUtf8)
            names.emplace(i, std::move(listed[i].name));
    return names;
}

} // namespace quillet
