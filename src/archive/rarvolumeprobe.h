// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

namespace quillet {

// What the bytes of a RAR volume say before any library reads it: whether its headers are
// encrypted and how it ends.

// Whether the RAR archive starting in `firstVolume` has encrypted headers, judged from its main
// header alone (RAR 4.x: the main header's password flag; RAR 5.0: an archive encryption header).
// Self-extracting archives are searched for their RAR signature.
bool RarHeadersEncrypted(const std::string& firstVolume);

// The length of the final RAR 5.0 end-of-archive block that closes the volume, 0 when there is none.
std::size_t FinalRar5EndBlockLength(const std::string& volume);

} // namespace quillet
