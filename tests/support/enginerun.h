// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/messages.h"
#include "repair/parrepairer.h"

#include <string>
#include <vector>

namespace quillet::test {

// What one VerifyAndRepair call did: its answer, the reports it sent and the lists it filled.
struct EngineOutcome {
    bool ok = false;
    int result = -1;
    std::vector<std::string> details;
    std::vector<std::string> statuses;
    std::vector<std::string> progress;
    std::vector<DoneReport> done;
    std::vector<std::string> processed, backups, data, extra;
    bool otherKeys = false; // a report carried another key than the engine's

    // The detail lines from the first one equal to `from` on.
    std::vector<std::string> DetailsFrom(const std::string& from) const;
    bool HasDetail(const std::string& line) const;
    std::size_t CountDetail(const std::string& line) const;
    std::size_t CountStatus(const std::string& text) const;
};

// Makes every DiskFile read of a file whose path contains `part` fail with EIO, until
// DiskFile::SetReadFunctionForTesting({}).
void FailReadsOf(const std::string& part);

// Runs the engine on directory + fileName with `queue` installed as the main window, and drains it.
EngineOutcome RunEngine(IParRepairer& engine, MessageQueue& queue, const std::string& directory,
                        const std::string& fileName, bool verifyOnly);

} // namespace quillet::test
