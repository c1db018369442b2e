// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// The kernel's identifier of the calling thread.
int CurrentThreadId();

// The system's message for an errno value, or nothing when the system has none of its own.
std::optional<std::string> SystemErrorMessage(int code);

// The processors this process may run on (at least 1): more threads than this only take turns.
unsigned UsableCpuCount();

// Physical memory of the machine in bytes (0 when unknown).
std::uint64_t PhysicalMemoryBytes();

// Sets the nice value of the process; idleIo also asks for the idle I/O class. Refusals are silent.
void SetNiceLevel(int nice, bool idleIo);

// Starts a system power-off without waiting; false when it could not be started, with the
// reason in `why`.
bool RequestSystemPowerOff(std::string& why);

// Replaces this process by the program `name` that lies beside its own, with the same arguments
// (argv[0] included). Returns only when there is no such program or it cannot be started.
void ExecSiblingProgram(const char* name, char** argv);

} // namespace quillet
