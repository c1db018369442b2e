// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "io/diskfile.h"
#include "platform/rawfile.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace quillet {

enum class PieceCopy { Copied, ReadFailed, WriteFailed };

// Appends all of `in` (a regular file open for reading) to `out` at `offset`, which moves on by
// the bytes copied. The kernel copies file to file (copy_file_range) on file systems where that
// shares the data or copies on the server; elsewhere, or once the kernel declines, the bytes go
// through `buffer`. A full disk pauses and retries. `copied(bytes)` is called after each step
// with the bytes it added.
PieceCopy CopyPiece(RawFile& in, DiskFile& out, std::uint64_t& offset, std::vector<char>& buffer,
                    const std::function<void(std::uint64_t)>& copied);

// Test seam: replaces copy_file_range, and uses it on every file system; an empty function
// restores both.
using KernelCopyFunction = std::function<ssize_t(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length)>;
void SetKernelCopyForTesting(KernelCopyFunction function);

} // namespace quillet
