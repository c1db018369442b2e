// Reading RAR 5.0 blocks: headers, encryption and file records, the end of compressed data,
// and which volumes hold encrypted parts.

#include "worker/rar5blocks.h"

#include "checksum/crc32.h"

#include <algorithm>
#include <cstring>

namespace quillet::rardecrypt {

namespace rar5 {

// Reads RAR 5.0 blocks and finds out which parts are encrypted. ReadHeader loads one block,
// decrypting it if keys are given, checks its CRC and leaves the type-specific fields unparsed;
// ParseFile and ParseCrypt then take those apart. ParseFile relies on the bounds ReadHeader has
// checked, so it must be given a header that was read with Ok. With keys, a senseless size counts
// as BadCrc, as with a wrong key. Rar5CompressedEnd works on a decrypted stream instead, and
// DetectRar5 walks the headers without keys.
ReadResult ReadHeader(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, const Rar5Keys* keys,
                      Header& header)
{
    const std::uint64_t size = volumes.Size(volume);
    if (at >= size)
        return ReadResult::End;
    std::uint8_t first[16];
    std::uint8_t iv[16];
    std::uint64_t bodyAt = at;
    if (keys) {
        // An encrypted header takes its 16-byte IV and at least one cipher block.
        if (size - at < 32)
            return ReadResult::Damaged; // a cut header
        if (!volumes.Read(volume, at, iv, 16) || !volumes.Read(volume, at + 16, first, 16))
            return ReadResult::Damaged;
        // The first block is decrypted just to learn the size. The whole header is decrypted from
        // its start later and needs the untouched IV.
        std::uint8_t ivCopy[16];
        std::memcpy(ivCopy, iv, 16);
        if (!AesCbcDecrypt(keys->key.data(), 32, ivCopy, first, first, 16))
            return ReadResult::Damaged;
        bodyAt = at + 16;
    } else {
        // Four bytes of CRC and up to three of size. A shorter rest at the end of the volume is
        // filled with zeros, so the size can be parsed from a full buffer.
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 7));
        if (have < 6 || !volumes.Read(volume, at, first, have))
            return ReadResult::Damaged;
        std::memset(first + have, 0, sizeof first - have);
    }
    std::size_t pos = 4;
    std::uint64_t bodySize = 0;
    if (!ReadVint(first, 7, pos, bodySize) || pos > 7 || bodySize == 0 || bodySize > kMaxHeaderSize)
        return keys ? ReadResult::BadCrc : ReadResult::Damaged;
    // The size field counts what follows it: a one-byte field saying 20 gives 5 + 20 = 25 bytes,
    // stored as 32 when encrypted.
    const std::size_t total = pos + static_cast<std::size_t>(bodySize);
    const std::size_t stored = keys ? (total + 15) & ~std::size_t(15) : total;
    if (stored > size - bodyAt)
        return keys ? ReadResult::BadCrc : ReadResult::Damaged;
    header.bytes.assign(stored, 0);
    if (!volumes.Read(volume, bodyAt, header.bytes.data(), stored))
        return ReadResult::Damaged;
    if (keys && !AesCbcDecrypt(keys->key.data(), 32, iv, header.bytes.data(), header.bytes.data(), stored))
        return ReadResult::Damaged;
    header.bytes.resize(total);
    // The CRC covers the size field too, so it starts right after its own four bytes.
    if (Crc32(header.bytes.data() + 4, total - 4) != Le32(header.bytes.data()))
        return ReadResult::BadCrc;
    header.dataAt = bodyAt + stored;
    std::size_t p = pos;
    const std::uint8_t* b = header.bytes.data();
    if (!ReadVint(b, total, p, header.type) || !ReadVint(b, total, p, header.flags))
        return ReadResult::Damaged;
    // The two optional sizes come in this order, each only if its flag is set; reading them the
    // other way round would swap them.
    if ((header.flags & kHeadExtra) && !ReadVint(b, total, p, header.extraSize))
        return ReadResult::Damaged;
    if ((header.flags & kHeadData) && !ReadVint(b, total, p, header.dataSize))
        return ReadResult::Damaged;
    // The extra area is the tail of the header. This check keeps ParseFile's start of it from
    // falling before the type-specific fields.
    if (header.extraSize > total - p)
        return ReadResult::Damaged;
    header.fields = p;
    // Keeps the next block's offset, `dataAt + dataSize`, within the volume.
    if (header.dataSize > size - header.dataAt)
        return ReadResult::Damaged;
    return ReadResult::Ok;
}

// Parses the version, flags, key setup and optional check value from `p` on. `withIv` is set for a
// file's encryption record, which carries an IV after the salt. `check` is written only if its
// flag is set.
bool ParseCrypt(const std::uint8_t* b, std::size_t end, std::size_t p, Crypt& crypt, bool withIv)
{
    if (!ReadVint(b, end, p, crypt.version) || !ReadVint(b, end, p, crypt.flags))
        return false;
    // One test covers all the fixed-size parts, so the copies below need none of their own.
    const std::size_t need = 1 + kRar5SaltSize + (withIv ? kRar5IvSize : 0) + ((crypt.flags & kCryptCheck) ? kRar5CheckSize : 0);
    if (end - p < need)
        return false;
    crypt.kdf = b[p++];
    std::memcpy(crypt.salt, b + p, kRar5SaltSize);
    p += kRar5SaltSize;
    if (withIv) {
        std::memcpy(crypt.iv, b + p, kRar5IvSize);
        p += kRar5IvSize;
    }
    if (crypt.flags & kCryptCheck)
        std::memcpy(crypt.check, b + p, kRar5CheckSize);
    return true;
}

bool ParseFile(const Header& header, FileInfo& file)
{
    const std::uint8_t* b = header.bytes.data();
    const std::size_t end = header.bytes.size();
    // The fixed fields and the name must end before this point, so they are read against it and
    // not against `end`.
    const std::size_t extraAt = end - static_cast<std::size_t>(header.extraSize);
    std::size_t p = header.fields;
    std::uint64_t nameSize = 0;
    file.headerFlags = header.flags;
    if (!ReadVint(b, extraAt, p, file.fileFlags) || !ReadVint(b, extraAt, p, file.unpackedSize) ||
        !ReadVint(b, extraAt, p, file.attributes))
        return false;
    if (file.fileFlags & kFileTime) {
        if (extraAt - p < 4)
            return false;
        file.mtime = Le32(b + p);
        p += 4;
    }
    if (file.fileFlags & kFileCrc) {
        if (extraAt - p < 4)
            return false;
        file.crc = Le32(b + p);
        p += 4;
    }
    if (!ReadVint(b, extraAt, p, file.compression) || !ReadVint(b, extraAt, p, file.hostOs) ||
        !ReadVint(b, extraAt, p, nameSize) || nameSize > extraAt - p)
        return false;
    file.name.assign(reinterpret_cast<const char*>(b + p), static_cast<std::size_t>(nameSize));
    // Goes straight to the extra area, whatever lies between the name and it.
    p = extraAt;
    while (p < end) {
        std::size_t q = p;
        std::uint64_t recordSize = 0;
        std::uint64_t type = 0;
        // The size counts from the record's type on. A zero size could hold no type and is
        // refused, and each record moves `p` forward, so the loop ends.
        if (!ReadVint(b, end, q, recordSize) || recordSize == 0 || recordSize > end - q)
            return false;
        const std::size_t recordEnd = q + static_cast<std::size_t>(recordSize);
        if (!ReadVint(b, recordEnd, q, type))
            return false;
        // The encryption record is taken apart and not kept in `records`; the others are copied
        // there whole, size field included.
        if (type == kRecordCrypt) {
            if (!ParseCrypt(b, recordEnd, q, file.crypt, true))
                return false;
            file.encrypted = true;
        } else {
            if (type == kRecordHash) {
                std::uint64_t kind = 0;
                std::size_t r = q;
                // A hash record of another kind or a short one is no error: the digest stays
                // unset, and the record is still kept.
                if (ReadVint(b, recordEnd, r, kind) && kind == 0 && recordEnd - r >= 32) {
                    std::array<std::uint8_t, 32> digest{};
                    std::memcpy(digest.data(), b + r, 32);
                    file.blake2 = digest;
                }
            }
            file.records.emplace_back(reinterpret_cast<const char*>(b + p), recordEnd - p);
        }
        p = recordEnd;
    }
    return true;
}

// Whether a continuing part of a split file goes on with the same data stream: encrypted alike,
// and then with the same key material and IV, as the one CBC stream of the whole file.
bool SameStream(const FileInfo& first, const FileInfo& next)
{
    if (first.encrypted != next.encrypted)
        return false;
    if (!first.encrypted)
        return true;
    const Crypt& a = first.crypt;
    const Crypt& b = next.crypt;
    // The check values are not compared, since they do not alter the decrypted stream.
    return a.version == b.version && a.kdf == b.kdf && std::memcmp(a.salt, b.salt, kRar5SaltSize) == 0 &&
           std::memcmp(a.iv, b.iv, kRar5IvSize) == 0;
}

} // namespace rar5

using namespace rar5;

// The true end of compressed data in a zero-padded stream: the block headers chain through it
// up to the block marked last.
std::optional<std::uint64_t> Rar5CompressedEnd(CipherStream& stream)
{
    const std::uint64_t total = stream.Size();
    std::uint64_t at = 0;
    while (at < total) {
        std::uint8_t head[5]{};
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(total - at, 5));
        // A block header has at least three bytes: flags, check byte and one size byte.
        if (have < 3 || !stream.Read(at, head, have))
            return std::nullopt;
        const std::uint8_t flags = head[0];
        // Bits 3 and 4 give the count of size bytes less one, so the result is 1 to 4, and 4 is
        // refused.
        const std::size_t sizeBytes = ((flags >> 3) & 3) + 1;
        if (sizeBytes > 3 || 2 + sizeBytes > have)
            return std::nullopt;
        std::uint8_t check = 0x5A ^ flags;
        std::uint64_t blockSize = 0;
        // With flags 0x48 there are two size bytes. For 0x10 and 0x01 the check is 0x5A ^ 0x48 ^
        // 0x10 ^ 0x01 = 0x03, the size is 0x110 = 272, and the next block starts 276 bytes on.
        for (std::size_t i = 0; i < sizeBytes; ++i) {
            check ^= head[2 + i];
            blockSize |= std::uint64_t(head[2 + i]) << (8 * i);
        }
        if (check != head[1])
            return std::nullopt;
        const std::uint64_t next = at + 2 + sizeBytes + blockSize;
        if (next > total)
            return std::nullopt;
        at = next;
        // The block marked last ends the data, and what follows it is padding. Without such a
        // block the end stays unknown.
        if (flags & 0x40)
            return at;
    }
    return std::nullopt;
}

namespace {

// What one volume's headers say; damage ends the walk with what was seen.
RarEncryption DetectRar5Volume(RarVolumeSource& volumes, std::size_t volume)
{
    std::uint8_t signature[kSignatureSize];
    if (volumes.Size(volume) < kSignatureSize || !volumes.Read(volume, 0, signature, kSignatureSize) ||
        std::memcmp(signature, "Rar!\x1A\x07\x01\x00", kSignatureSize) != 0)
        return RarEncryption::None;
    std::uint64_t at = kSignatureSize;
    for (int headers = 0; headers < 100000; ++headers) {
        Header header;
        // No keys are needed: the block announcing encrypted headers is itself readable, and the
        // walk ends there.
        if (ReadHeader(volumes, volume, at, nullptr, header) != ReadResult::Ok)
            return RarEncryption::None;
        if (header.type == kTypeCrypt)
            return RarEncryption::Headers;
        if (header.type == kTypeEnd)
            return RarEncryption::None;
        if (header.type == kTypeFile) {
            FileInfo file;
            // A file header that does not parse is passed over; its block still gives the way to
            // the next one.
            if (ParseFile(header, file) && file.encrypted)
                return RarEncryption::Files;
        }
        at = header.dataAt + header.dataSize;
    }
    return RarEncryption::None;
}

} // namespace

RarEncryption DetectRar5(RarVolumeSource& volumes)
{
    return DetectInEveryVolume(volumes, DetectRar5Volume);
}

} // namespace quillet::rardecrypt
