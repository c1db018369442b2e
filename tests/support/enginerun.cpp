// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/enginerun.h"

#include "app/reports.h"
#include "io/diskfile.h"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include <algorithm>

namespace quillet::test {

// When no line equals `from`, the search ends at details.end() and the result is empty, so a
// comparison with expected lines fails instead of reading past the end.
std::vector<std::string> EngineOutcome::DetailsFrom(const std::string& from) const
{
    const auto it = std::find(details.begin(), details.end(), from);
    return {it, details.end()};
}

bool EngineOutcome::HasDetail(const std::string& line) const
{
    return std::find(details.begin(), details.end(), line) != details.end();
}

std::size_t EngineOutcome::CountDetail(const std::string& line) const
{
    return static_cast<std::size_t>(std::count(details.begin(), details.end(), line));
}

std::size_t EngineOutcome::CountStatus(const std::string& text) const
{
    return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), text));
}

// The lambda holds its own copy of `part`, because it stays installed after this function returns.
void FailReadsOf(const std::string& part)
{
    DiskFile::SetReadFunctionForTesting([part](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
        std::error_code error;
        // The read function sees only a descriptor, so the path is looked up through Linux's
        // /proc. If that fails the path is empty, and the read normally goes through to pread.
        const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
        if (path.find(part) != std::string::npos) {
            // Setting errno and returning -1 is how a failing pread reports itself.
            errno = EIO;
            return -1;
        }
        return ::pread(fd, buffer, count, offset);
    });
}

EngineOutcome RunEngine(IParRepairer& engine, MessageQueue& queue, const std::string& directory,
                        const std::string& fileName, bool verifyOnly)
{
    EngineOutcome outcome;
    // Must come before the engine runs, so that its reports land in this queue. It stays installed
    // afterwards, so the queue has to outlive any later reports.
    SetMainWindow(&queue);
    outcome.ok = engine.VerifyAndRepair(directory, fileName, outcome.processed, outcome.backups, outcome.data,
                                        outcome.extra, verifyOnly);
    outcome.result = engine.LastResult();
    // Runs after the engine has returned and empties the queue, so a later run doesn't see these
    // messages. Payloads of other types are taken out and dropped.
    while (auto message = queue.TryTake()) {
        if (const auto* report = std::get_if<KeyTextReport>(&message->payload)) {
            // Once a foreign key is seen, the flag stays set for the whole run.
            outcome.otherKeys |= report->key != fileName;
            if (message->id == MessageId::ParAddDetails)
                outcome.details.push_back(report->text);
            else if (message->id == MessageId::ParStatus)
                outcome.statuses.push_back(report->text);
            else if (message->id == MessageId::ParProgress)
                outcome.progress.push_back(report->text);
        } else if (const auto* done = std::get_if<DoneReport>(&message->payload)) {
            outcome.otherKeys |= done->key != fileName;
            outcome.done.push_back(*done);
        }
    }
    return outcome;
}

} // namespace quillet::test
