// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// The text every writer shows when the disk is full.
inline constexpr const char* kDiskSpaceLowMessage = "Disk space low. Free up more space and unpause Quillet.";

// Pauses the whole run, tells the user and returns true once the run is resumed, so that the caller
// can retry what failed for lack of space. False at once, without a pause, when nobody is there to
// free space: the caller fails as for any other write error. Callable from any worker thread.
[[nodiscard]] bool PauseForDiskSpace(const std::string& message);

// Bytes free to an unprivileged writer on the file system that holds `path`, or the nearest
// directory above it that exists; empty when that cannot be asked.
std::optional<std::uint64_t> FreeBytesFor(const std::string& path);

// Bytes the repair buffers may use: half of physical memory, 64 MiB when it is unknown.
std::uint64_t GetMemoryLimit();

// Test seam: a value replaces the probe's answer; std::nullopt brings the probe back.
void SetMemoryLimitOverride(std::optional<std::uint64_t> limit);

} // namespace quillet
