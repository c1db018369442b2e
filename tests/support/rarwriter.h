// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small RAR writer for test fixtures, written from the public descriptions of the RAR 4.x block
// format and the RAR 5.0 archive format. Entries are stored (method 0, uncompressed), so any
// reader can be checked byte for byte. Deterministic: the same inputs give the same bytes.
// Invalid inputs throw std::invalid_argument; file errors throw std::runtime_error.
//
// With a password the archive is encrypted as the reference archiver does it: -p encrypts file
// data, -hp (encryptHeaders) every header after the signature too. Salts and IVs come from
// `seed`, so encrypted output is deterministic as well.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::test {

enum class RarFormat {
    Rar4, // the block format of RAR 2.9 / 3.x / 4.x ("Rar!\x1A\x07\x00")
    Rar5, // the RAR 5.0 format ("Rar!\x1A\x07\x01\x00")
};

enum class RarNaming {
    Parts,    // name.part1.rar, name.part2.rar, ... (partWidth digits, growing when needed)
    OldStyle, // name.rar, name.r00, name.r01, ... name.r99, name.s00, ...
    Numbered, // name.001, name.002, ... (as split-file pieces are named)
};

struct RarEntry {
    // '/' separates directories. Written as given, without cleaning; RAR 4.x names get '\\' as
    // separator, as the archiver writes them.
    std::string name;
    std::string data;
    bool directory = false; // a directory entry carries no data
    bool badCrc = false;    // the stored CRC-32 of the whole file is wrong (every bit inverted)
    bool unencrypted = false; // left in clear in a -p archive (a partly encrypted archive)
    // -p: this file's own password (with its own salt) instead of the archive's, as when files
    // were added to the archive with different passwords.
    std::string password{};
};

struct RarOptions {
    RarFormat format = RarFormat::Rar5;
    // 0: one plain archive. Otherwise a volume set: each volume holds at most this many bytes of
    // stored file data (encrypted data counts with its padding; headers not counted), so a longer
    // entry continues in the next volumes. A set
    // always has at least one volume, even when everything fits into the first.
    std::size_t dataPerVolume = 0;
    RarNaming naming = RarNaming::Parts;
    int partWidth = 1; // digits of N in name.partN.rar

    // Encryption. An empty password writes a plain archive. Passwords are UTF-8.
    std::string password{};
    bool encryptHeaders = false; // -hp; needs a password
    std::uint64_t seed = 1;      // salts and IVs
    // The salt of the archive (RAR 5.0: 16 bytes, RAR 4.x: 8 bytes), used by every file and every
    // header as the archiver does; empty: made from `seed`. Lets tests rebuild a real archive's
    // password check and keyed checksums.
    std::string salt;
    bool saltPerFile = false; // each file gets its own salt (and key) instead
    unsigned kdfLog2 = 15;    // RAR 5.0 rounds as a power of two; the archiver writes 15
    // RAR 5.0 -p: store password-keyed checksums (record flag 0x02) as the archiver does; -hp
    // archives store plain ones.
    bool keyedChecksums = true;
    // RAR 5.0: store the password check value (flag 0x01), as the archiver always does. Without it
    // a reader can tell a wrong password only by the checksums (or, with -hp, the header CRCs).
    bool passwordCheck = true;
    // RAR 5.0: a BLAKE2sp hash record instead of the CRC-32 (keyed under the same rule).
    bool blake2 = false;
};

// One file of the archive: its name (no directory) and its bytes.
struct RarVolume {
    std::string name;
    std::string bytes;
};

// The name of volume `index` (0 = the first) of the set `baseName` under `options`. For a plain
// archive (dataPerVolume 0) the single name is baseName + ".rar".
std::string RarVolumeFileName(const std::string& baseName, std::size_t index, const RarOptions& options);

// Builds the archive in memory, first volume first; nothing is written, so tests can damage bytes.
std::vector<RarVolume> BuildRar(const std::string& baseName, const std::vector<RarEntry>& entries,
                                const RarOptions& options = {});

// Builds the archive and writes every volume into `directory` (which ends with a separator).
// Returns the full paths of the volumes, first volume first.
std::vector<std::string> WriteRar(const std::string& directory, const std::string& baseName,
                                  const std::vector<RarEntry>& entries, const RarOptions& options = {});

// One stored file, baseName + ".bin", of `size` bytes (TestBytes(size, 7)), encrypted with
// `password` as RAR 5.0 or RAR 4.x -p or -hp, one archive or volumes of `dataPerVolume` bytes:
// a fixture for timing decryption. Returns the volume paths as WriteRar does. The archive is built
// in memory first, so peak memory is about three times `size`.
std::vector<std::string> WriteLargeEncryptedRar(const std::string& directory, const std::string& baseName,
                                                std::size_t size, const std::string& password,
                                                RarFormat format = RarFormat::Rar5, bool encryptHeaders = false,
                                                std::size_t dataPerVolume = 0);

// Little-endian fixed-width and RAR 5.0 variable-length integers, for hand-made headers too.
void PutLe(std::string& out, std::uint64_t value, int bytes);
void PutVint(std::string& out, std::uint64_t value);

} // namespace quillet::test
