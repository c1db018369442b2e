#pragma once

// A small RAR writer for test fixtures, written from the public descriptions of the RAR 4.x block
// format and the RAR 5.0 archive format. Entries are stored (method 0, uncompressed), so any
// reader can be checked byte for byte. Deterministic: the same inputs give the same bytes.
// Invalid inputs throw std::invalid_argument; file errors throw std::runtime_error.

#include <cstddef>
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
};

struct RarOptions {
    RarFormat format = RarFormat::Rar5;
    // 0: one plain archive. Otherwise a volume set: each volume holds at most this many bytes of
    // file data (headers not counted), so a longer entry continues in the next volumes. A set
    // always has at least one volume, even when everything fits into the first.
    std::size_t dataPerVolume = 0;
    RarNaming naming = RarNaming::Parts;
    int partWidth = 1; // digits of N in name.partN.rar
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

// Little-endian fixed-width and RAR 5.0 variable-length integers, for hand-made headers too.
void PutLe(std::string& out, std::uint64_t value, int bytes);
void PutVint(std::string& out, std::uint64_t value);

} // namespace quillet::test
