// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small PAR 2.0 writer for test fixtures, written from the public PAR 2.0 format: index file,
// recovery volumes and the recovery data itself (GF(2^16), gf/galois.h). Deterministic: the
// same inputs and options give the same bytes. Invalid inputs or options throw
// std::invalid_argument; file errors throw std::runtime_error.

#include "checksum/md5.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test {

class TempDir;

// One data file of a set.
struct Par2Input {
    std::string name; // as stored in the set; '/' separates directories
    std::string data;
    bool recoverable = true; // false: listed among the non-recovery files, no blocks
    // When not empty (UTF-8), a Unicode file name packet gives it in UTF-16, as Windows creators
    // write one beside a `name` in their code page.
    std::string unicodeName = {};
};

enum class Par2Packet { Main, FileDesc, Ifsc, RecvSlic, Creator, Comment, UniFileN };

struct Par2Options {
    std::uint64_t sliceSize = 1024; // a non-zero multiple of 4
    // Recovery blocks with exponents 0 .. recoveryBlocks - 1, unless `exponents` is given.
    std::uint32_t recoveryBlocks = 0;
    std::vector<std::uint32_t> exponents; // exactly these, in this order, when not empty
    // 0: volumes of 1, 2, 4, ... blocks, the last one holding the rest (the usual layout);
    // n: n volumes of near-equal size (never more volumes than blocks).
    std::size_t volumes = 0;
    bool writeIndex = true;        // name.par2, without recovery blocks
    bool criticalInVolumes = true; // volumes also carry main, file and checksum packets
    std::vector<Par2Packet> omit;  // kinds left out of every file
    std::string creator = "Quillet test writer";
    std::string comment; // when not empty, an ASCII comment packet goes into every file
    // out ^= factor * in over GF(2^16); the plain reference when empty. Benchmarks writing
    // gigabytes pass a fast kernel; tests keep the reference, independent of the code under test.
    std::function<void(std::uint16_t factor, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes)>
        multiplyAdd;
};

// A data file as the main packet lists it.
struct Par2SourceFile {
    std::string name;
    Md5Digest id{};
    std::uint64_t length = 0;
    std::uint32_t firstBlock = 0; // index of its first source block in the set (recoverable files)
    std::uint32_t blockCount = 0;
    bool recoverable = true;
};

// One PAR2 file of a set: its name beside the data files and its whole contents.
struct Par2File {
    std::string name;
    std::string bytes;
};

struct Par2Set {
    Md5Digest setId{};
    std::uint64_t sliceSize = 0;
    std::uint32_t sourceBlocks = 0;
    // Main-packet order: recoverable files sorted by id, then the others sorted by id.
    std::vector<Par2SourceFile> files;
    // The index file first (when written), then the volumes in the order of their exponents.
    std::vector<Par2File> outputs;

    const Par2SourceFile& File(const std::string& name) const; // throws when absent
    const Par2File& Output(const std::string& name) const;      // throws when absent
};

// Builds the set in memory; nothing is written, so tests can damage the bytes first.
Par2Set BuildPar2Set(const std::string& baseName, const std::vector<Par2Input>& inputs,
                     const Par2Options& options);
// Writes every output file into `directory` (which ends with a separator).
void WritePar2Files(const std::string& directory, const Par2Set& set);

// What an index written by Par2IndexWithClaims claims about its one data file.
struct Par2Claims {
    std::uint64_t sliceSize = 1024; // any non-zero multiple of 4, however large
    // Entries of the checksum packet; none given: as many as the file's length needs.
    std::optional<std::uint32_t> checksums;
    bool describe = true; // false: the main packet lists the file, no description names it
};
// An index of one recoverable file whose block checksums are all zero bytes (so the data reads as
// damaged): sets with slice sizes no writer could hash, or with critical packets that lie.
std::string Par2IndexWithClaims(const Par2Input& input, const Par2Claims& claims);

// Reads `directory` + `name` as an input of that name.
Par2Input InputFromFile(const std::string& directory, const std::string& name);

// A valid packet found in a PAR2 file.
struct Par2PacketInfo {
    std::size_t offset = 0; // of the magic
    std::size_t length = 0; // header included
    Md5Digest setId{};
    std::string kind; // the 8-byte kind name without its zero padding: "Main", "FileDesc", ...
};
// Every packet whose length and MD5 check out, in file order. Damaged bytes are stepped over one
// byte at a time, as a reader does.
std::vector<Par2PacketInfo> ScanPar2Packets(const std::string& bytes);
const char* Par2KindName(Par2Packet kind);

// ---- fixture helpers ----

// Pseudo-random bytes that depend only on size and seed.
std::string TestBytes(std::size_t size, std::uint32_t seed);

// Writes the data files (creating their directories) and the PAR2 files of a set into dir.
Par2Set MakeIntactSet(const TempDir& dir, const std::string& baseName, const std::vector<Par2Input>& inputs,
                      const Par2Options& options);

// Inverts `count` bytes from `offset`.
void InvertBytes(const std::string& path, std::uint64_t offset, std::size_t count);
void TruncateFile(const std::string& path, std::uint64_t size);
void InsertBytes(const std::string& path, std::uint64_t offset, const std::string& bytes);
void RemoveFile(const std::string& path);
void RenameFile(const std::string& from, const std::string& to);
// Cuts the file into path.001, path.002, ... of pieceSize bytes (the last may be shorter) and
// removes it. Returns the piece paths.
std::vector<std::string> SplitIntoPieces(const std::string& path, std::uint64_t pieceSize);
// Inverts one byte in the middle of the body of the occurrence-th valid packet of that kind, so its
// MD5 no longer matches. Returns false when there is no such packet.
bool DamagePacket(const std::string& path, Par2Packet kind, std::size_t occurrence = 0);

// Ready-made situations on one small standard set: base name "set", slice size 1024, data files
// alpha.bin (4 blocks, the last one short), beta.bin (2 blocks) and gamma.txt (1 short block),
// 4 recovery blocks in set.vol00+01.par2, set.vol01+02.par2 and set.vol03+01.par2, and set.par2.
enum class Par2Scenario {
    Intact,
    DamagedMiddle,     // 16 bytes inverted in the middle of alpha.bin (its block 1)
    Missing,           // alpha.bin deleted: 4 blocks missing, exactly the recovery available
    Truncated,         // alpha.bin loses its last 100 bytes (block 3)
    InsertedNearStart, // one byte inserted at offset 10 of alpha.bin: block 0 bad, 1-3 shifted
    Misnamed,          // alpha.bin renamed to alpha.renamed
    SplitPieces,       // alpha.bin exists only as alpha.bin.001 (2048 bytes) and .002 (1536)
    IdenticalBlocks,   // intact, but block 1 of beta.bin equals block 0 of alpha.bin
    DamagedPacket,     // in set.vol01+02.par2: recovery packet of exponent 1 and first file description
    SecondSetSameBase, // intact, plus set.vol10+01.par2 and set.vol11+01.par2 of another set (other.bin)
};

struct Par2Fixture {
    std::string baseName;
    std::vector<Par2Input> inputs; // the original data files
    Par2Set set;
    std::string affected; // the data or PAR2 file the scenario changed; empty when intact
    Par2Set otherSet;     // SecondSetSameBase only
};

Par2Fixture MakePar2Fixture(const TempDir& dir, Par2Scenario scenario);

// The shared PAR2 corpus directory (environment QUILLET_PAR2_CORPUS, else /work/shared/corpus/par2),
// with a trailing separator; empty when it does not exist. It is read-only.
std::string Par2CorpusDir();

} // namespace quillet::test
