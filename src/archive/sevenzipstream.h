// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A plain 7z archive made by the decrypting step, handed to libarchive through its callbacks.

#include "archive/sevenzipsource.h"

#include <cstdint>
#include <string>
#include <vector>

struct archive;

namespace quillet {

class SevenZipPlainStream {
public:
    SevenZipPlainStream(SevenZipSource& source, const SevenZipPlainArchive& plain);
    ~SevenZipPlainStream();
    SevenZipPlainStream(const SevenZipPlainStream&) = delete;
    SevenZipPlainStream& operator=(const SevenZipPlainStream&) = delete;

    // Makes this the handle's read, skip and seek callbacks; false when the library refuses.
    bool Attach(archive* handle);

private:
    struct Callbacks;
    SevenZipSource& m_source;
    const SevenZipPlainArchive& m_plain;
    std::uint64_t m_position = 0;
    std::vector<std::uint8_t> m_block;
};

// What reading the first entry of a plain archive through the library showed.
enum class SevenZipTrial {
    Whole,   // the entry's data came out and matched its CRC
    Partial, // the first `limit` bytes came out without complaint
    Failed,  // the library found the data bad, or the archive unreadable
    Empty,   // no entry has any data
};

// Reads the first entry that holds data, up to `limit` bytes, into `out` when given (otherwise
// the data is dropped). Only the 7z reader is enabled.
SevenZipTrial ReadFirstSevenZipEntry(SevenZipSource& source, const SevenZipPlainArchive& plain, std::uint64_t limit,
                                     std::string* out);

} // namespace quillet
