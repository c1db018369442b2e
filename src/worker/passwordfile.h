// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

// The largest password file read, and the longest line taken from it as a password.
inline constexpr std::size_t kPasswordFileMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kPasswordLineMaxBytes = 1024;

struct PasswordFileRead {
    std::vector<std::string> passwords; // one per non-empty line, in order, a final CR dropped
    // Why the file, or some of its lines, could not be used; empty when all went well.
    std::string problem;
};

// The passwords of the file at `path`. Nothing but a regular file is opened (a FIFO would hold
// the reader), nothing larger than kPasswordFileMaxBytes is read, and longer lines than
// kPasswordLineMaxBytes are left out.
PasswordFileRead ReadPasswordFile(const std::string& path);

} // namespace quillet
