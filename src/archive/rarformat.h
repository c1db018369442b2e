// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The RAR block layout shared by every reader and rewriter here: signatures, header kinds and
// flags, little-endian fields, the variable-length integer and the common part of each block
// header. Everything works on bytes already in memory and checks every bound; nothing reads a file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillet::rarformat {

enum class Format { Rar4, Rar5 };

inline constexpr std::uint8_t kRar4Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
inline constexpr std::uint8_t kRar5Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// What both signatures start with.
inline constexpr std::size_t kSignaturePrefixSize = 6;
// How far into a self-extracting program a signature is looked for.
inline constexpr std::size_t kSignatureSearchLimit = 2 * 1024 * 1024;
// No header is larger; anything beyond is damage, and is never allocated.
inline constexpr std::size_t kMaxHeaderSize = 2 * 1024 * 1024;

// The format whose whole signature starts `data`, if any.
std::optional<Format> SignatureAt(const std::uint8_t* data, std::size_t size);
std::size_t SignatureSize(Format format);

std::uint32_t Le16(const std::uint8_t* p);
std::uint32_t Le32(const std::uint8_t* p);
void PutLe(std::string& out, std::uint64_t value, int bytes);

inline constexpr std::size_t kMaxVintBytes = 10;
// A variable-length integer (7 bits a byte, low first) at data[at], below `end`; false when it
// runs past it.
bool ReadVint(const std::uint8_t* data, std::size_t end, std::size_t& at, std::uint64_t& value);
void PutVint(std::string& out, std::uint64_t value);

// ---- RAR 1.5 to 4.x blocks ----
namespace rar4 {

inline constexpr std::uint8_t kTypeMain = 0x73;
inline constexpr std::uint8_t kTypeFile = 0x74;
inline constexpr std::uint8_t kTypeService = 0x7A;
inline constexpr std::uint8_t kTypeEnd = 0x7B;

inline constexpr std::size_t kBaseSize = 7;       // CRC16, type, flags, header size
inline constexpr std::size_t kFileFixedSize = 32; // of a file header, up to the attributes

inline constexpr unsigned kMainSolid = 0x0008;
inline constexpr unsigned kMainHeadersEncrypted = 0x0080;
inline constexpr unsigned kFileSplitBefore = 0x0001;
inline constexpr unsigned kFileSplitAfter = 0x0002;
inline constexpr unsigned kFileEncrypted = 0x0004;
inline constexpr unsigned kFileDirectoryMask = 0x00E0;
inline constexpr unsigned kFileLargeSizes = 0x0100;
inline constexpr unsigned kFileUnicodeName = 0x0200;
inline constexpr unsigned kFileSalt = 0x0400;
inline constexpr unsigned kHasData = 0x8000;
inline constexpr unsigned kEndMoreVolumes = 0x0001;

inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint8_t kMethodStored = 0x30;

// The fixed start of every block.
struct BaseHead {
    std::uint32_t crc = 0; // the low 16 bits of the CRC-32 of the header from its type on
    std::uint8_t type = 0;
    unsigned flags = 0;
    std::size_t size = 0; // of the whole header
};
BaseHead ReadBaseHead(const std::uint8_t* header7);
// Whether the whole header's CRC matches.
bool CrcMatches(const std::uint8_t* header, std::size_t size);
// The size of the data area after a whole header; false when the header is too short for what its
// flags announce.
bool DataSize(const std::uint8_t* header, std::size_t size, std::uint64_t& dataSize);

// The fields of a file (or service) header.
struct FileFields {
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
    std::uint8_t hostOs = 0;
    std::uint32_t crc = 0;
    std::uint32_t time = 0;
    std::uint8_t version = 0;
    std::uint8_t method = 0;
    std::uint32_t attributes = 0;
    std::size_t nameAt = 0;
    std::size_t nameSize = 0;
};
bool ParseFileFields(const std::uint8_t* header, std::size_t size, FileFields& fields);

} // namespace rar4

// ---- RAR 5.0 blocks ----
namespace rar5 {

inline constexpr std::uint64_t kTypeMain = 1;
inline constexpr std::uint64_t kTypeFile = 2;
inline constexpr std::uint64_t kTypeCrypt = 4;
inline constexpr std::uint64_t kTypeEnd = 5;

inline constexpr std::uint64_t kHeadExtra = 0x01;
inline constexpr std::uint64_t kHeadData = 0x02;
inline constexpr std::uint64_t kHeadSplitBefore = 0x08;
inline constexpr std::uint64_t kHeadSplitAfter = 0x10;

inline constexpr std::uint64_t kFileDirectory = 0x01;
inline constexpr std::uint64_t kFileTime = 0x02;
inline constexpr std::uint64_t kFileCrc = 0x04;
inline constexpr std::uint64_t kFileSizeUnknown = 0x08;

inline constexpr std::uint64_t kArchiveSolid = 0x04;
inline constexpr std::uint64_t kEndMoreVolumes = 0x01;

inline constexpr std::uint64_t kRecordCrypt = 1;
inline constexpr std::uint64_t kRecordHash = 2;
inline constexpr std::uint64_t kRecordRedirection = 5;

inline constexpr std::uint64_t kCryptCheck = 0x01;
inline constexpr std::uint64_t kCryptKeyedSums = 0x02;

inline constexpr std::size_t kCrcSize = 4;

// The length of the whole header (CRC, size field, body) from its first `have` bytes; false when
// the size field runs past them, is zero or exceeds kMaxHeaderSize.
bool HeaderLength(const std::uint8_t* header, std::size_t have, std::size_t& total);
bool CrcMatches(const std::uint8_t* header, std::size_t total);

// The common fields of a whole header.
struct BlockHead {
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t extraSize = 0;
    std::uint64_t dataSize = 0;
    std::size_t fields = 0;  // where the type's own fields start
    std::size_t extraAt = 0; // where the extra area starts (the header's end without one)
};
bool ParseBlockHead(const std::uint8_t* header, std::size_t total, BlockHead& head);

// The fields of a file (or service) header, between head.fields and head.extraAt.
struct FileFields {
    std::uint64_t fileFlags = 0;
    std::uint64_t unpacked = 0;
    std::uint64_t attributes = 0;
    std::uint32_t mtime = 0;
    std::optional<std::uint32_t> crc;
    std::uint64_t compression = 0;
    std::uint64_t hostOs = 0;
    std::size_t nameAt = 0;
    std::size_t nameSize = 0;
};
bool ParseFileFields(const std::uint8_t* header, const BlockHead& head, FileFields& fields);

// One record of a header's extra area: header[start, end), its own fields from `body` on.
struct Record {
    std::uint64_t type = 0;
    std::size_t start = 0;
    std::size_t body = 0;
    std::size_t end = 0;
};
// Hands each record in header[head.extraAt, total) to `visit`; false when one is damaged.
bool ForEachRecord(const std::uint8_t* header, std::size_t total, const BlockHead& head,
                   const std::function<void(const Record&)>& visit);

// The first field of a main or an end block: the archive's or the end's flags.
bool ReadBlockFlags(const std::uint8_t* header, std::size_t total, const BlockHead& head, std::uint64_t& flags);

// Whether data compressed with these compression fields is stored as it is.
constexpr bool IsStored(std::uint64_t compression)
{
    return ((compression >> 7) & 7) == 0;
}

} // namespace rar5

} // namespace quillet::rarformat
