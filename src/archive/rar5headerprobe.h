// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/rarcrypto.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// What the encrypted headers of one RAR 5.0 volume (archived with -hp) say about its place in a
// volume set, once a password opens them. Only headers are read, never file data.
struct Rar5VolumePlace {
    bool multi = false;                  // one volume of several
    std::optional<std::uint64_t> number; // 0 for the first
    std::optional<bool> more;            // the end block's "more volumes follow"
    std::optional<std::string> firstContinued; // the file continued from the previous volume
    std::optional<std::string> lastContinued;  // the file continued in the next volume
};

// Reads the volume at `path` with the first of `passwords` that opens its headers; none when it
// is no RAR 5.0 volume with encrypted headers, no password fits or the headers are damaged.
// Derived keys are kept in `keys`: the volumes of one set share their salt.
std::optional<Rar5VolumePlace> ProbeEncryptedRar5Volume(const std::string& path,
                                                        const std::vector<std::string>& passwords, RarKeyCache& keys);

} // namespace quillet
