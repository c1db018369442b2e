// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {

// RAR volumes that arrive under random names: only their bytes say what they are. Such a set is
// given names the rest of the program knows before the archive pass of a directory, so it is
// grouped, extracted and cleaned up as any other archive set.

// What the headers of one volume say about its place in a volume set.
struct ProbedVolume {
    std::string name;
    bool rar5 = false;
    bool multi = false;                  // one volume of several
    std::optional<std::uint64_t> number; // 0 for the first; none when the volume does not say
    std::optional<bool> more;            // the end block's "more volumes follow"; none without one
    std::optional<std::string> firstContinued; // the file continued from the previous volume
    std::optional<std::string> lastContinued;  // the file continued in the next volume
};

// The passwords to try on the encrypted headers of the volume at a path.
using VolumePasswords = std::function<std::vector<std::string>(const std::string& path)>;

// Reads the block headers (never the data) of the file at `path`; none when it does not start with
// a RAR signature, or its headers cannot be followed. Encrypted RAR 5.0 headers are read with the
// first of `passwords` that opens them.
std::optional<ProbedVolume> ProbeRarVolume(const std::string& path, const VolumePasswords& passwords = {});

// The volume sets the probed volumes form, each first volume first. A set is formed only when its
// volumes follow each other by number, each continued file goes on in the next volume, and the
// last one says that nothing follows; a number that two volumes claim ends the set there.
std::vector<std::vector<ProbedVolume>> FormVolumeSets(std::vector<ProbedVolume> volumes);

// Names the signature-only RAR sets among `files` (names in `dir`, which ends with a separator)
// after their first volume: "first.part1.rar", "first.part2.rar", ... or "first.rar" for a single
// archive. Files named like archives or describing files, names with an extension some program
// opens (a comic book, a document), files in `claimed` (full paths that recognised sets list), and
// every file of a directory that holds recovery files are left alone; no existing file is ever
// replaced. Returns `files` with the new names. Below `root` (the monitor directory) `dir` is
// reached without following a link.
std::vector<std::string> NameSignatureVolumes(const std::string& dir, const std::vector<std::string>& files,
                                              const std::set<std::string>& claimed,
                                              const VolumePasswords& passwords = {},
                                              const std::string& root = std::string());

} // namespace quillet
