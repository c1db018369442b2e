// SPDX-License-Identifier: GPL-3.0-or-later
// Reading RAR 1.5 to 4.x blocks: one header, plain or decrypted, and the fields of a file header.

#include "archive/rar4blocks.h"

#include <cstring>

namespace quillet::rardecrypt::rar4 {

namespace {

constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;

// The first 16 bytes of an encrypted header, decrypted, and the key it was read with.
ReadResult ReadEncryptedStart(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, const KeyForSalt& keyFor,
                              const Rar4Key*& key, std::uint8_t* first16)
{
    const std::uint64_t size = volumes.Size(volume);
    std::uint8_t salt[kRar4SaltSize];
    if (size - at < kRar4SaltSize + 16)
        return ReadResult::Damaged; // a cut header
    if (!volumes.Read(volume, at, salt, sizeof salt) || !volumes.Read(volume, at + kRar4SaltSize, first16, 16))
        return ReadResult::Damaged;
    key = keyFor(salt);
    if (!key)
        return ReadResult::Damaged;
    std::uint8_t iv[16];
    std::memcpy(iv, key->iv.data(), 16);
    return AesCbcDecrypt(key->key.data(), 16, iv, first16, first16, 16) ? ReadResult::Ok : ReadResult::Damaged;
}

} // namespace

ReadResult ReadHeader(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, const KeyForSalt* keyFor,
                      Header& header)
{
    const std::uint64_t size = volumes.Size(volume);
    if (at >= size)
        return ReadResult::End;
    const Rar4Key* key = nullptr;
    std::uint64_t bodyAt = at;
    std::uint8_t first[16];
    if (keyFor) {
        const ReadResult start = ReadEncryptedStart(volumes, volume, at, *keyFor, key, first);
        if (start != ReadResult::Ok)
            return start;
        bodyAt = at + kRar4SaltSize;
    } else {
        if (size - at < kBaseSize)
            return size - at == 1 ? ReadResult::End : ReadResult::Damaged; // a stray trailing byte
        if (!volumes.Read(volume, at, first, kBaseSize))
            return ReadResult::Damaged;
    }
    const std::size_t total = ReadBaseHead(first).size;
    if (total < kBaseSize)
        return key ? ReadResult::BadCrc : ReadResult::Damaged;
    const std::size_t stored = key ? (total + 15) & ~std::size_t(15) : total;
    if (stored > size - bodyAt)
        return key ? ReadResult::BadCrc : ReadResult::Damaged;
    header.bytes.assign(stored, 0);
    if (!volumes.Read(volume, bodyAt, header.bytes.data(), stored))
        return ReadResult::Damaged;
    if (key) {
        std::uint8_t iv[16];
        std::memcpy(iv, key->iv.data(), 16);
        if (!AesCbcDecrypt(key->key.data(), 16, iv, header.bytes.data(), header.bytes.data(), stored))
            return ReadResult::Damaged;
    }
    header.bytes.resize(total);
    const BaseHead head = ReadBaseHead(header.bytes.data());
    header.type = head.type;
    header.flags = head.flags;
    // Every block's CRC is checked, also of types passed over: a damaged type byte would otherwise
    // make a file header into a block to skip. (AES archives come from RAR 3.x on, which writes
    // none of the RAR 2.x blocks whose checksums cover less.)
    if (!CrcMatches(header.bytes.data(), total))
        return ReadResult::BadCrc;
    header.dataAt = bodyAt + stored;
    if (!DataSize(header.bytes.data(), total, header.dataSize))
        return ReadResult::Damaged;
    if (header.dataSize > size - header.dataAt)
        return ReadResult::Damaged;
    return ReadResult::Ok;
}

bool ParseFile(const Header& header, FileInfo& file)
{
    const std::uint8_t* b = header.bytes.data();
    const std::size_t size = header.bytes.size();
    FileFields fields;
    if (!ParseFileFields(b, size, fields))
        return false;
    file.flags = header.flags;
    file.packed = fields.packed;
    file.unpacked = fields.unpacked;
    file.hostOs = fields.hostOs;
    file.crc = fields.crc;
    file.time = fields.time;
    file.version = fields.version;
    file.method = fields.method;
    file.attributes = fields.attributes;
    file.name.assign(reinterpret_cast<const char*>(b + fields.nameAt), fields.nameSize);
    std::size_t p = fields.nameAt + fields.nameSize;
    if (header.flags & kFileSalt) {
        if (size - p < kRar4SaltSize) {
            file.saltMissing = true;
            return true;
        }
        std::memcpy(file.salt, b + p, kRar4SaltSize);
        p += kRar4SaltSize;
    }
    file.rest.assign(reinterpret_cast<const char*>(b + p), size - p);
    return true;
}

bool IsUnixLink(const FileInfo& file)
{
    return file.hostOs == kHostUnix && (file.attributes & kUnixTypeMask) == kUnixSymlink;
}

} // namespace quillet::rardecrypt::rar4
