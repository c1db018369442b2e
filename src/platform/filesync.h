// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace quillet {

// Flushes an open file's data to the disk; `path` names it for the observer. 0 or the errno value.
int SyncFile(int fd, const std::string& path);
// Opens `path` read-only and flushes it. 0 or the errno value.
int SyncFile(const std::string& path);
// Flushes the entries of a directory (names made, renamed or removed in it). 0 or the errno value.
int SyncDirectory(int dirFd, const std::string& path);
int SyncDirectory(const std::string& path);

// Test seam: sees the path of every flush before it is made and answers 0 to let it go ahead or
// an errno value to fail it as the system would; empty removes the seam.
void SetSyncObserverForTesting(std::function<int(const std::string& path)> observer);

// Crash tests: with QUILLET_TEST_KILL_AFTER_WRITES=N in the environment the process kills itself
// (SIGKILL) right after its N-th successful data write. Every write path calls this once per write;
// creating a repair target counts as one too, so a kill can land on a new, still empty file.
void KillPointAfterWrite();
// The same with QUILLET_TEST_KILL_AFTER_STEPS=N after the N-th step of a change of several steps
// (a file deleted, trashed or renamed as one of a set's files, a journal written).
void KillPointAfterStep();

} // namespace quillet
