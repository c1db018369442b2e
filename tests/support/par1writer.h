// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small PAR 1.0 writer for test fixtures, written from the public PAR 1.0 format: the main file
// name.par (volume number 0, no recovery data) and recovery volumes name.p01, name.p02, ... whose
// data is computed over GF(2^8) (gf/galois.h). Deterministic: the same inputs give the same
// bytes. Invalid inputs throw std::invalid_argument.

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::test {

// One entry of the file list.
struct Par1Input {
    std::string name; // UTF-8, stored as UTF-16 little-endian
    std::string data;
    bool recoverable = true; // status bit 0: part of the parity set
    // When not empty, stored instead of the encoded name (for names no UTF-8 text gives).
    std::u16string rawName = {};
};

struct Par1Options {
    // Volume numbers of the recovery volumes, each written as name.pNN.
    std::vector<std::uint32_t> volumes = {1};
    bool writeMain = true;
    std::uint32_t creator = 0x00010900;
    // Stores a 16 KiB hash that matches no file in every entry.
    bool wrong16kHashes = false;
};

// The parts of one file; BuildPar1File adds the header with its control hash.
struct Par1Layout {
    std::uint64_t volumeNumber = 0;
    std::uint32_t creator = 0x00010900;
    std::uint64_t fileCount = 0;
    std::string fileList;
    std::string data; // recovery data, right after the list; none for the main file
};

struct Par1File {
    std::string name;
    std::string bytes;
};

struct Par1Set {
    std::uint64_t blockSize = 0; // the longest file of the list
    std::string fileList;
    std::vector<Par1File> outputs; // the main file first (when written), then the volumes

    const Par1File& Output(const std::string& name) const; // throws when absent
};

// The file list entries of `inputs`, in order.
std::string Par1FileList(const std::vector<Par1Input>& inputs, bool wrong16kHashes = false);
// The recovery data of the volume with this number: byte by byte the GF(2^8) sum over the
// recoverable files i (counted from 0 in list order) of (i + 1)^(volumeNumber - 1) times the
// file's byte, files zero-padded to the longest file of the list.
std::string Par1RecoveryData(const std::vector<Par1Input>& inputs, std::uint32_t volumeNumber);
// A whole file: header (with the control hash), list, data.
std::string BuildPar1File(const Par1Layout& layout);

Par1Set BuildPar1Set(const std::string& baseName, const std::vector<Par1Input>& inputs, const Par1Options& options);
// Writes the outputs into `directory` (ending with a separator); the data files are not written.
void WritePar1Files(const std::string& directory, const Par1Set& set);
// The volume file name for a number: 1 gives "p01", 0 gives "par".
std::string Par1Extension(std::uint32_t volumeNumber);

} // namespace quillet::test
