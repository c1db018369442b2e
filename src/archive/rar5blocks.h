// SPDX-License-Identifier: GPL-3.0-or-later
// The blocks of a RAR 5.0 volume as the decrypting rewrite reads them: header kinds and flags,
// one header in plain text, the encryption record and the file fields kept to write it again.

#pragma once

#include "archive/rardecrypt.h"
#include "archive/rarformat.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::rardecrypt::rar5 {

// The block layout's names: header kinds, flags, records.
using namespace rarformat::rar5;

inline constexpr std::size_t kSignatureSize = sizeof rarformat::kRar5Signature;

// One header as it reads in plain text.
struct Header {
    std::vector<std::uint8_t> bytes; // CRC, size, body
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t extraSize = 0;
    std::uint64_t dataSize = 0;
    std::size_t fields = 0;     // where the type's own fields start
    std::uint64_t dataAt = 0;   // offset of the data area in its volume

    ~Header() { WipeBytes(bytes.data(), bytes.size()); }
};

enum class ReadResult { Ok, End, Damaged, BadCrc };

struct Crypt {
    std::uint64_t version = 0;
    std::uint64_t flags = 0;
    unsigned kdf = 0;
    std::uint8_t salt[kRar5SaltSize]{};
    std::uint8_t iv[kRar5IvSize]{};
    std::uint8_t check[kRar5CheckSize]{};
};

// The fields of a file header, kept to write it again.
struct FileInfo {
    std::uint64_t headerFlags = 0;
    std::uint64_t fileFlags = 0;
    std::uint64_t unpackedSize = 0;
    std::uint64_t attributes = 0;
    std::uint32_t mtime = 0;
    std::uint32_t crc = 0;
    std::uint64_t compression = 0;
    std::uint64_t hostOs = 0;
    std::string name;
    std::vector<std::string> records; // extra records to keep, whole
    bool encrypted = false;
    bool cryptDamaged = false; // the encryption record cannot be read
    bool link = false; // a redirection: the data is a link's target, not content
    Crypt crypt;
    std::optional<std::array<std::uint8_t, 32>> blake2;
    std::vector<RarSourceRange> ranges;
    std::uint64_t dataTotal = 0;
};

// The common fields of a header that was read, as the format module names them.
BlockHead BlockHeadOf(const Header& header);

// Reads the header at `at` of a volume, decrypting it with `keys` when the headers are encrypted.
ReadResult ReadHeader(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, const Rar5Keys* keys,
                      Header& header);
// The encryption record at b[p..end); `withIv` for a file's record, which carries its IV.
bool ParseCrypt(const std::uint8_t* b, std::size_t end, std::size_t p, Crypt& crypt, bool withIv);
// The fields of a file header; false when they or the extra records are damaged. A damaged
// encryption record only sets `cryptDamaged`: the file is still listed, but never decrypted.
bool ParseFile(const Header& header, FileInfo& file);
// Whether a continuing part of a split file goes on with the same data stream: encrypted alike,
// and then with the same key material and IV, as the one CBC stream of the whole file.
bool SameStream(const FileInfo& first, const FileInfo& next);

} // namespace quillet::rardecrypt::rar5
