// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rarformat.h"

#include "checksum/crc32.h"

#include <cstring>

namespace quillet::rarformat {

// Reads and writes the fields of RAR block headers in bytes the caller already holds. The rar4
// functions read fixed little-endian offsets; the rar5 ones move a cursor through variable-length
// integers with ReadVint. For a RAR 5 block, HeaderLength gives the whole size, CrcMatches checks
// the bytes, and ParseBlockHead locates the type's own fields and the extra area for
// ParseFileFields, ForEachRecord and ReadBlockFlags. No state is shared between calls. Le16, Le32
// and ReadBaseHead take no size, so their callers must check the length first.
std::optional<Format> SignatureAt(const std::uint8_t* data, std::size_t size)
{
    if (size >= sizeof kRar5Signature && std::memcmp(data, kRar5Signature, sizeof kRar5Signature) == 0)
        return Format::Rar5;
    if (size >= sizeof kRar4Signature && std::memcmp(data, kRar4Signature, sizeof kRar4Signature) == 0)
        return Format::Rar4;
    return std::nullopt;
}

std::size_t SignatureSize(Format format)
{
    return format == Format::Rar5 ? sizeof kRar5Signature : sizeof kRar4Signature;
}

std::uint32_t Le16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return Le16(p) | Le16(p + 2) << 16;
}

// Writes the low `bytes` bytes, at most 8; higher ones are dropped.
void PutLe(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300. At most ten bytes are read, and of the tenth only
// the lowest bit still fits. `at` moves past the bytes read even on failure.
bool ReadVint(const std::uint8_t* data, std::size_t end, std::size_t& at, std::uint64_t& value)
{
    value = 0;
    for (unsigned shift = 0; shift < 64 && at < end; shift += 7) {
        const std::uint8_t byte = data[at++];
        value |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

void PutVint(std::string& out, std::uint64_t value)
{
    // The body runs before the test so that 0 is still written as one byte.
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
}

namespace rar4 {

BaseHead ReadBaseHead(const std::uint8_t* header7)
{
    BaseHead head;
    head.crc = Le16(header7);
    head.type = header7[2];
    head.flags = Le16(header7 + 3);
    head.size = Le16(header7 + 5);
    return head;
}

bool CrcMatches(const std::uint8_t* header, std::size_t size)
{
    // The sum skips its own two bytes, and the size test keeps `size - 2` from wrapping.
    return size >= kBaseSize && (Crc32(header + 2, size - 2) & 0xFFFF) == Le16(header);
}

// `header` must hold at least kBaseSize bytes, which are read before `size` is looked at. A block
// without the data flag succeeds with 0.
bool DataSize(const std::uint8_t* header, std::size_t size, std::uint64_t& dataSize)
{
    dataSize = 0;
    const BaseHead head = ReadBaseHead(header);
    if (!(head.flags & kHasData))
        return true;
    if (size < kBaseSize + 4)
        return false;
    dataSize = Le32(header + kBaseSize);
    // Files and service blocks may state sizes beyond 4 GiB; their high halves follow the fixed fields.
    if ((head.type == kTypeFile || head.type == kTypeService) && (head.flags & kFileLargeSizes)) {
        // Both high halves must be present, although only the first, that of the packed size, is
        // used here.
        if (size < kFileFixedSize + 8)
            return false;
        dataSize |= std::uint64_t(Le32(header + kFileFixedSize)) << 32;
    }
    return true;
}

bool ParseFileFields(const std::uint8_t* header, std::size_t size, FileFields& fields)
{
    if (size < kFileFixedSize)
        return false;
    const unsigned flags = Le16(header + 3);
    fields.packed = Le32(header + 7);
    fields.unpacked = Le32(header + 11);
    fields.hostOs = header[15];
    fields.crc = Le32(header + 16);
    fields.time = Le32(header + 20);
    fields.version = header[24];
    fields.method = header[25];
    fields.nameSize = Le16(header + 26);
    fields.attributes = Le32(header + 28);
    fields.nameAt = kFileFixedSize;
    if (flags & kFileLargeSizes) {
        // Cannot wrap, since `size` is at least kFileFixedSize here.
        if (size - fields.nameAt < 8)
            return false;
        fields.packed |= std::uint64_t(Le32(header + fields.nameAt)) << 32;
        fields.unpacked |= std::uint64_t(Le32(header + fields.nameAt + 4)) << 32;
        fields.nameAt += 8;
    }
    // nameAt is already past any high halves, so this tests the room really left for the name.
    return fields.nameSize <= size - fields.nameAt;
}

} // namespace rar4

namespace rar5 {

bool HeaderLength(const std::uint8_t* header, std::size_t have, std::size_t& total)
{
    std::size_t at = kCrcSize;
    std::uint64_t size = 0;
    if (have <= kCrcSize || !ReadVint(header, have, at, size) || size == 0 || size > kMaxHeaderSize)
        return false;
    // The size field counts only what follows it. With a one-byte size of 10, `at` is 5 and the
    // total is 15. The total may exceed `have`, so the rest must be loaded before parsing on.
    total = at + static_cast<std::size_t>(size);
    return true;
}

bool CrcMatches(const std::uint8_t* header, std::size_t total)
{
    // The size field is covered by the sum too.
    return total > kCrcSize && Crc32(header + kCrcSize, total - kCrcSize) == Le32(header);
}

bool ParseBlockHead(const std::uint8_t* header, std::size_t total, BlockHead& head)
{
    std::size_t at = kCrcSize;
    std::uint64_t size = 0;
    if (!ReadVint(header, total, at, size) || !ReadVint(header, total, at, head.type) ||
        !ReadVint(header, total, at, head.flags))
        return false;
    head.extraSize = 0;
    head.dataSize = 0;
    if ((head.flags & kHeadExtra) && !ReadVint(header, total, at, head.extraSize))
        return false;
    if ((head.flags & kHeadData) && !ReadVint(header, total, at, head.dataSize))
        return false;
    // Keeps the extra area from starting before the type's own fields; a header of 50 bytes with
    // 12 extra has extraAt 38.
    if (head.extraSize > total - at)
        return false;
    head.fields = at;
    head.extraAt = total - static_cast<std::size_t>(head.extraSize);
    return true;
}

bool ParseFileFields(const std::uint8_t* header, const BlockHead& head, FileFields& fields)
{
    // Bounding by the extra area, not the header's end, stops a damaged field from running into
    // the records.
    const std::size_t end = head.extraAt;
    std::size_t at = head.fields;
    std::uint64_t nameSize = 0;
    if (!ReadVint(header, end, at, fields.fileFlags) || !ReadVint(header, end, at, fields.unpacked) ||
        !ReadVint(header, end, at, fields.attributes))
        return false;
    if (fields.fileFlags & kFileTime) {
        if (end - at < 4)
            return false;
        fields.mtime = Le32(header + at);
        at += 4;
    }
    // Clears a sum left from an earlier use of the same struct, so an empty value means the header
    // has none.
    fields.crc.reset();
    if (fields.fileFlags & kFileCrc) {
        if (end - at < 4)
            return false;
        fields.crc = Le32(header + at);
        at += 4;
    }
    // The name length is compared last, once `at` has moved past all the integers.
    if (!ReadVint(header, end, at, fields.compression) || !ReadVint(header, end, at, fields.hostOs) ||
        !ReadVint(header, end, at, nameSize) || nameSize > end - at)
        return false;
    fields.nameAt = at;
    fields.nameSize = static_cast<std::size_t>(nameSize);
    return true;
}

// Records ahead of a damaged one have already been visited when this returns false, so the
// visitor's results count only on true.
bool ForEachRecord(const std::uint8_t* header, std::size_t total, const BlockHead& head,
                   const std::function<void(const Record&)>& visit)
{
    for (std::size_t at = head.extraAt; at < total;) {
        Record record;
        record.start = at;
        std::uint64_t size = 0;
        if (!ReadVint(header, total, at, size) || size == 0 || size > total - at)
            return false;
        record.end = at + static_cast<std::size_t>(size);
        // Bounded by the record's own end, so the type cannot be read from the next record.
        if (!ReadVint(header, record.end, at, record.type))
            return false;
        record.body = at;
        visit(record);
        // Goes by the stated size, whatever the visitor made of the body; a size of 0 was refused
        // above.
        at = record.end;
    }
    return true;
}

// `head` must come from ParseBlockHead on the same header, as its `fields` offset is where reading
// starts.
bool ReadBlockFlags(const std::uint8_t* header, std::size_t total, const BlockHead& head, std::uint64_t& flags)
{
    std::size_t at = head.fields;
    return ReadVint(header, total, at, flags);
}

} // namespace rar5

} // namespace quillet::rarformat
