// SPDX-License-Identifier: GPL-3.0-or-later
// The blocks of a RAR 1.5 to 4.x volume as the header walk and the decrypting rewrite read them:
// one header in plain text, decrypted first when the headers are encrypted, and the fields of a
// file header kept to write it again.

#pragma once

#include "archive/rardecrypt.h"
#include "archive/rarformat.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillet::rardecrypt::rar4 {

// The block layout's names: block kinds and flags.
using namespace rarformat::rar4;

inline constexpr std::size_t kSignatureSize = sizeof rarformat::kRar4Signature;

struct Header {
    std::vector<std::uint8_t> bytes;
    std::uint8_t type = 0;
    unsigned flags = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t dataAt = 0;

    ~Header() { WipeBytes(bytes.data(), bytes.size()); }
};

enum class ReadResult { Ok, End, Damaged, BadCrc };

// The key for an encrypted header from the salt in front of it; null when there is none.
using KeyForSalt = std::function<const Rar4Key*(const std::uint8_t* salt)>;

// Reads the header at `at` of a volume; `key` is set when the headers are encrypted. A single
// stray byte at the end of a plain volume reads as its end.
ReadResult ReadHeader(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, const KeyForSalt* key,
                      Header& header);

// The fields of a file header, kept to write it again.
struct FileInfo {
    unsigned flags = 0;
    std::uint64_t packed = 0; // of the first part
    std::uint64_t unpacked = 0;
    std::uint8_t hostOs = 0;
    std::uint32_t crc = 0;
    std::uint32_t time = 0;
    std::uint8_t version = 0;
    std::uint8_t method = 0;
    std::uint32_t attributes = 0;
    std::string name; // names in the archiver's Unicode form hold a plain part, a zero, then that form
    std::string rest; // what follows the name and salt: extended times
    std::uint8_t salt[kRar4SaltSize]{};
    bool saltMissing = false; // the flags announce a salt the header has no room for
    std::vector<RarSourceRange> ranges;
    std::uint64_t dataTotal = 0;
};

// The fields of a file header; false when they are damaged. A missing salt only sets
// `saltMissing`: the file is still listed, but never decrypted.
bool ParseFile(const Header& header, FileInfo& file);
// Whether the file is a symbolic link stored by a Unix archiver (its data is the target).
bool IsUnixLink(const FileInfo& file);

} // namespace quillet::rardecrypt::rar4
