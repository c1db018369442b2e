// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The journal of a repair that overwrites damaged ranges of a file in place: before the first byte
// of a target changes, it holds every range about to be written with its original bytes and the
// identity of the file, flushed to the disk. A run that finds one left behind puts the original
// bytes back, so a repair killed half-way leaves the files as they were before it.

#include "platform/rawfile.h"
#include "platform/readfile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillet {

struct JournalRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One file about to be written in place.
struct JournalTarget {
    std::string name; // below the set's directory, '/' between folders
    FileIdentity identity;
    std::vector<JournalRange> ranges;
};

// Reads `length` original bytes of target `index` at `offset`; false after its own detail line.
using ReadOriginal = std::function<bool(std::size_t index, std::uint64_t offset, void* buffer, std::size_t length)>;

// The journal of the set `baseName` in `directory` (ending with a separator). Hidden, and its
// ending differs from that of the worker's rename journal.
std::string RepairJournalPath(const std::string& directory, const std::string& baseName);

// Every call takes `below`, the monitor directory: the journal and the files it names are reached
// from there down without following a link (as named when `below` is empty or they lie elsewhere).

// Writes the journal (a new file) and flushes it and its directory. False after a detail line,
// with nothing left behind that a later run could take for a whole journal. `hold`, when given,
// keeps the journal locked from its creation on, until it is closed: a rollback in another process
// leaves a journal whose repair still runs alone.
bool WriteRepairJournal(const std::string& setKey, const std::string& path, const std::vector<JournalTarget>& targets,
                        const ReadOriginal& read, const std::string& below, RawFile* hold = nullptr);

// Removes the journal and flushes its directory.
bool RemoveRepairJournal(const std::string& setKey, const std::string& path, const std::string& below);

enum class RollbackResult {
    NoJournal,
    RolledBack, // every file journalled is its original again (or was left alone with a line)
    Torn,       // the journal was not whole: nothing was written, it was removed
    Failed,     // a read or write failed: the journal stays for the next run
};

// Puts the journalled bytes back into every file under `directory` that is still the one the
// journal names (device, inode and size; the writes changed the modification time), then removes
// the journal. A journal that does not name its own file (a copy, one that came with a download)
// is left alone. Each step leaves a detail line for the set.
RollbackResult RollBackRepairJournal(const std::string& setKey, const std::string& directory, const std::string& path,
                                    const std::string& below);

} // namespace quillet
