// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ZIP, 7z and tar fixtures written through libarchive's writer, plus a hand-made 7z whose data is
// encrypted (libarchive writes no encrypted 7z), built from the public 7z format description.
// Invalid inputs and library failures throw std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::test {

enum class ArchiveFormat { Zip, SevenZip, Tar, TarGz, TarLz4 };

enum class ZipEncryption { Traditional, Aes256 };

struct ArchiveFile {
    std::string name; // '/' separates directories
    std::string data;
    bool directory = false;
    unsigned permissions = 0;        // 0: 0755 for a directory, 0644 for a file
    std::int64_t modified = 1700000000; // seconds since 1970
    std::string linkTarget = {};        // not empty: a symbolic link to it
};

// The archive's bytes. A password (ZIP only; empty writes a plain archive) encrypts every file.
std::string BuildArchive(const std::vector<ArchiveFile>& files, ArchiveFormat format = ArchiveFormat::Zip,
                         const std::string& password = "", ZipEncryption encryption = ZipEncryption::Traditional);

// A 7z archive of one file whose data is sealed with a 7z AES coder (the bytes behind it are not
// real ciphertext, and no CRC says what they should decrypt to, so no password can be confirmed).
// The name stays readable, as when only the data is encrypted.
std::string BuildEncrypted7z(const std::string& fileName, std::size_t size);

// Writes `bytes` as `directory` + `fileName`, or, with a piece size, cut into fileName.001,
// fileName.002, ... of that many bytes each (the last may be shorter). Returns the full paths.
std::vector<std::string> WritePieces(const std::string& directory, const std::string& fileName,
                                     const std::string& bytes, std::size_t pieceSize = 0);

} // namespace quillet::test
