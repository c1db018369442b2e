// SPDX-License-Identifier: GPL-3.0-or-later
// Reading RAR 5.0 blocks: headers, encryption and file records, the end of compressed data,
// and which volumes hold encrypted parts.

#include "archive/rar5blocks.h"

#include <algorithm>
#include <cstring>

namespace quillet::rardecrypt {

namespace rar5 {

// Reads RAR 5.0 blocks from a volume, and builds on that to recognise encryption. ReadHeader
// checks and decodes one header, decrypting it when keys are given, and ParseFile turns a file
// header and its extra records into a FileInfo, using ParseCrypt for the encryption record.
// DetectRar5Volume steps from header to header with these two, each time moving on by dataAt plus
// dataSize. Rar5CompressedEnd works on file data instead, following the compressed blocks of a
// decrypted stream to their real end.
ReadResult ReadHeader(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, const Rar5Keys* keys,
                      Header& header)
{
    const std::uint64_t size = volumes.Size(volume);
    if (at >= size)
        return ReadResult::End;
    std::uint8_t first[16];
    std::uint8_t iv[16];
    std::uint64_t bodyAt = at;
    std::size_t have = sizeof first;
    if (keys) {
        // An encrypted header takes at least 32 bytes: 16 of IV and one 16-byte cipher block.
        if (size - at < 32)
            return ReadResult::Damaged; // a cut header
        if (!volumes.Read(volume, at, iv, 16) || !volumes.Read(volume, at + 16, first, 16))
            return ReadResult::Damaged;
        // The first block is decrypted only to learn the header's length. It works on a copy
        // because the whole header is decrypted again below from the original IV.
        std::uint8_t ivCopy[16];
        std::memcpy(ivCopy, iv, 16);
        if (!AesCbcDecrypt(keys->key.data(), 32, ivCopy, first, first, 16))
            return ReadResult::Damaged;
        bodyAt = at + 16;
    } else {
        have = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kCrcSize + rarformat::kMaxVintBytes));
        if (!volumes.Read(volume, at, first, have))
            return ReadResult::Damaged;
    }
    std::size_t total = 0;
    // With keys, a nonsensical length most likely comes from a wrong key, so it is reported like a
    // failed checksum; without keys it can only be damage.
    if (!rarformat::rar5::HeaderLength(first, have, total))
        return keys ? ReadResult::BadCrc : ReadResult::Damaged;
    // Encrypted headers are padded to whole cipher blocks: a total of 45 occupies 48 bytes.
    const std::size_t stored = keys ? (total + 15) & ~std::size_t(15) : total;
    if (stored > size - bodyAt)
        return keys ? ReadResult::BadCrc : ReadResult::Damaged;
    header.bytes.assign(stored, 0);
    if (!volumes.Read(volume, bodyAt, header.bytes.data(), stored))
        return ReadResult::Damaged;
    if (keys && !AesCbcDecrypt(keys->key.data(), 32, iv, header.bytes.data(), header.bytes.data(), stored))
        return ReadResult::Damaged;
    // The padding is cut off before the checksum, which covers the header alone, but dataAt still
    // counts it because the data follows the padded size.
    header.bytes.resize(total);
    if (!CrcMatches(header.bytes.data(), total))
        return ReadResult::BadCrc;
    header.dataAt = bodyAt + stored;
    BlockHead head;
    if (!ParseBlockHead(header.bytes.data(), total, head))
        return ReadResult::Damaged;
    header.type = head.type;
    header.flags = head.flags;
    header.extraSize = head.extraSize;
    header.dataSize = head.dataSize;
    header.fields = head.fields;
    // The data must lie within this volume. The subtraction cannot wrap, since stored was checked
    // against the size above.
    if (header.dataSize > size - header.dataAt)
        return ReadResult::Damaged;
    return ReadResult::Ok;
}

// Reads from offset p up to end. With withIv false no IV is expected and crypt.iv is left alone.
// On failure crypt may be partly filled, so it must not be used then.
bool ParseCrypt(const std::uint8_t* b, std::size_t end, std::size_t p, Crypt& crypt, bool withIv)
{
    if (!ReadVint(b, end, p, crypt.version) || !ReadVint(b, end, p, crypt.flags))
        return false;
    // All fixed-size fields are counted in advance, so the copies below need no checks of their
    // own. The check value is present only if its flag is set.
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

BlockHead BlockHeadOf(const Header& header)
{
    BlockHead head;
    head.type = header.type;
    head.flags = header.flags;
    head.extraSize = header.extraSize;
    head.dataSize = header.dataSize;
    head.fields = header.fields;
    // The extra area closes the header, so its start is counted back from the end: 60 bytes with
    // 20 of extra put it at 40. The bytes must hold the header without padding.
    head.extraAt = header.bytes.size() - static_cast<std::size_t>(header.extraSize);
    return head;
}

bool ParseFile(const Header& header, FileInfo& file)
{
    const std::uint8_t* b = header.bytes.data();
    const std::size_t end = header.bytes.size();
    const BlockHead head = BlockHeadOf(header);
    FileFields fields;
    if (!ParseFileFields(b, head, fields))
        return false;
    file.headerFlags = header.flags;
    file.fileFlags = fields.fileFlags;
    file.unpackedSize = fields.unpacked;
    file.attributes = fields.attributes;
    file.mtime = fields.mtime;
    // A file without a CRC gets 0 here, which cannot be told from a real CRC of 0.
    file.crc = fields.crc.value_or(0);
    file.compression = fields.compression;
    file.hostOs = fields.hostOs;
    file.name.assign(reinterpret_cast<const char*>(b + fields.nameAt), fields.nameSize);
    return ForEachRecord(b, end, head, [&](const Record& record) {
        // The encryption record is decoded but not added to records. A broken one still marks the
        // file as encrypted, so callers must look at cryptDamaged before using crypt.
        if (record.type == kRecordCrypt) {
            if (!ParseCrypt(b, record.end, record.body, file.crypt, true))
                file.cryptDamaged = true;
            file.encrypted = true;
            return;
        }
        if (record.type == kRecordRedirection)
            file.link = true;
        if (record.type == kRecordHash) {
            std::uint64_t kind = 0;
            std::size_t at = record.body;
            // Only hash kind 0 with a full 32 bytes sets blake2. Other hashes leave it unset,
            // though their record is kept below all the same.
            if (ReadVint(b, record.end, at, kind) && kind == 0 && record.end - at >= 32) {
                std::array<std::uint8_t, 32> digest{};
                std::memcpy(digest.data(), b + at, 32);
                file.blake2 = digest;
            }
        }
        // Everything but the encryption record is kept byte for byte, from its start to its end,
        // including the redirection and hash records examined above.
        file.records.emplace_back(reinterpret_cast<const char*>(b + record.start), record.end - record.start);
    });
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
    // The flags and the check value are left out of the comparison, as neither changes how the
    // data decrypts.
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
        // A block header has a flags byte, a check byte and one to three size bytes, so 3 bytes
        // are the least and 5 the most.
        std::uint8_t head[5]{};
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(total - at, 5));
        if (have < 3 || !stream.Read(at, head, have))
            return std::nullopt;
        const std::uint8_t flags = head[0];
        // Two flag bits give a count of 1 to 4, of which 4 is rejected.
        const std::size_t sizeBytes = ((flags >> 3) & 3) + 1;
        if (sizeBytes > 3 || 2 + sizeBytes > have)
            return std::nullopt;
        // Flags of 0x48 mean two size bytes. With 0x10 and 0x27 the size is 10000 and the check
        // 0x5A ^ 0x48 ^ 0x10 ^ 0x27 = 0x25; the next position is 10004 further on.
        std::uint8_t check = 0x5A ^ flags;
        std::uint64_t blockSize = 0;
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
        // This bit marks the last block, so whatever follows is padding. A stream that runs out
        // before such a block yields no result.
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
        rarformat::SignatureAt(signature, kSignatureSize) != rarformat::Format::Rar5)
        return RarEncryption::None;
    std::uint64_t at = kSignatureSize;
    // The limit bounds the walk over an archive with a huge number of blocks; reaching it counts
    // as no encryption found.
    for (int headers = 0; headers < 100000; ++headers) {
        Header header;
        if (ReadHeader(volumes, volume, at, nullptr, header) != ReadResult::Ok)
            return RarEncryption::None;
        // The headers after this block are encrypted and cannot be read without keys, so the
        // answer has to be given here.
        if (header.type == kTypeCrypt)
            return RarEncryption::Headers;
        if (header.type == kTypeEnd)
            return RarEncryption::None;
        if (header.type == kTypeFile) {
            FileInfo file;
            // A file whose encryption record is damaged does not decide the matter; the walk goes
            // on to the next header.
            if (ParseFile(header, file) && file.encrypted && !file.cryptDamaged)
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
