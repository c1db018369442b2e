// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fixed parts of a PAR 1.0 file: the 96-byte header and the file list every file of a set
// carries. Pure parsing, no I/O; the engine (repair/par1/par1repairer) reads the bytes.

#include "checksum/md5.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet {

inline constexpr std::size_t kPar1HeaderSize = 96;
inline constexpr std::uint32_t kPar1Version = 0x00010000;
// Files made by this creator carry unusable 16 KiB hashes.
inline constexpr std::uint32_t kPar1CreatorWithout16kHash = 0x03000101;
// The control hash covers the file from here on.
inline constexpr std::uint64_t kPar1ControlHashStart = 32;
inline constexpr std::uint64_t kPar1MaxFileListLength = 200000;
// The fixed part of a file list entry; the name follows it.
inline constexpr std::uint64_t kPar1EntryFixedSize = 56;
// The length of the head of a file its 16 KiB hash covers.
inline constexpr std::uint64_t kPar1HeadLength = 16384;
// Volume numbers of recovery data stay below this.
inline constexpr std::uint64_t kPar1VolumeLimit = 256;

struct Par1Header {
    std::array<std::uint8_t, 8> magic{};
    std::uint32_t version = 0;
    std::uint32_t creator = 0;
    Md5Digest controlHash{};
    Md5Digest setHash{};
    std::uint64_t volumeNumber = 0;
    std::uint64_t fileCount = 0;
    std::uint64_t fileListOffset = 0;
    std::uint64_t fileListLength = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;

    // The bytes of a 96-byte header, little-endian fields.
    static Par1Header Parse(const std::uint8_t* bytes);

    // "PAR" and five zero bytes, and the one version there is.
    bool HasMagicAndVersion() const;
    // Volume number, file count, file list and recovery data ranges against the file's length.
    // The control hash is checked by the caller, which computes it while reading.
    bool LayoutFits(std::uint64_t fileLength) const;
};

// One entry of a file list.
struct Par1Entry {
    std::uint64_t status = 0;
    std::uint64_t fileLength = 0;
    Md5Digest hashFull{};
    Md5Digest hash16k{};
    std::string name; // decoded (DecodePar1Name), not yet made safe

    // Bit 0 of the status: the file belongs to the parity set.
    bool Recoverable() const { return (status & 1) != 0; }
};

// The `count` entries at the start of a file list. False when the list ends, or an entry is
// invalid, before all of them were read; `entries` is then empty.
bool ParsePar1FileList(const std::uint8_t* list, std::size_t length, std::uint64_t count,
                       std::vector<Par1Entry>& entries);

// UTF-16 little-endian code units to UTF-8. Surrogate pairs combine; a surrogate without its
// partner becomes U+FFFD.
std::string DecodePar1Name(const std::uint8_t* units, std::size_t unitCount);

} // namespace quillet
