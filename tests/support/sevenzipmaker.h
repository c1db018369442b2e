// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Real 7-Zip archives for tests, made at test time by the archiver itself (`7zz` from the Debian
// package 7zip, or `7z` from p7zip-full). Tests skip when neither is installed.

#include "support/archivewriter.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quillet::test {

// The archiver's command, or empty when none is installed.
const std::string& SevenZipProgram();
// The line a test skips with when the archiver is missing.
inline constexpr const char* kNoSevenZipText = "7-Zip is not installed (tools/setup.sh installs the package 7zip)";

struct SevenZipOptions {
    std::string password;        // -p
    bool encryptHeaders = false; // -mhe=on
    bool solid = true;           // -ms=off when false
    bool store = false;          // -mx0: copy, no compression
    std::size_t volumeSize = 0;  // -v<n>b: name.7z.001, .002, ...
    std::string extra;           // further switches, such as a coder chain
};

// Archives `files` (written below a scratch directory) as `directory` + `name` and returns the
// archive's files, pieces in order. Throws std::runtime_error when the archiver fails.
std::vector<std::string> MakeSevenZip(const std::string& directory, const std::string& name,
                                      const std::vector<ArchiveFile>& files, const SevenZipOptions& options);

} // namespace quillet::test
