// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/progressreporter.h"

#include <set>
#include <string>
#include <vector>

namespace quillet {

enum ResultCode : int {
    ResultSuccess = 0,
    ResultRepairPossible = 1,
    ResultRepairNotPossible = 2,
    ResultInvalidArguments = 3,
    ResultInsufficientCriticalData = 4,
    ResultRepairFailed = 5,
    ResultFileIOError = 6,
    ResultLogicError = 7,
    ResultMemoryError = 8,
};

const char* ResultText(int code);

// One verification engine per set: PAR 2.0, PAR 1.0 or a checksum list. Used by one thread at a
// time; reports go to the window keyed by the set key.
class IParRepairer {
public:
    explicit IParRepairer(std::string setKey)
        : m_setKey(std::move(setKey))
    {
    }
    virtual ~IParRepairer() = default;

    // Full paths of the data files the describing file names (sorted, no duplicates).
    virtual std::set<std::string> ListDataFiles(const std::string& path) = 0;

    // Full paths of the other recovery files of the same set, in directory order.
    virtual std::vector<std::string> ListRecoveryVolumes(const std::string& path) = 0;

    // Verifies, and unless verifyOnly repairs, the set; appends to the lists and never clears them.
    // True exactly when the set is complete.
    virtual bool VerifyAndRepair(const std::string& directory, const std::string& fileName,
                                 std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                                 std::vector<std::string>& dataFiles, std::vector<std::string>& extraFiles, bool verifyOnly) = 0;

    const std::string& SetKey() const { return m_setKey; }

    // The monitor directory: the set's files are created, renamed and removed from there down
    // without following a link. Without it, from the set's directory down.
    void SetRootDirectory(std::string root) { m_rootDir = std::move(root); }
    // Whether a repair may write the rebuilt ranges into a damaged file itself (under a journal)
    // instead of rebuilding it whole beside a backup of the original: only when the caller will
    // not keep that backup anyway. Engines that cannot ignore it.
    void SetRepairInPlace(bool inPlace) { m_repairInPlace = inPlace; }
    // The files the last VerifyAndRepair repaired in place (they have no backup to show it).
    const std::vector<std::string>& RepairedInPlace() const { return m_repairedInPlace; }

    // The result code of the last VerifyAndRepair (ResultSuccess before the first).
    int LastResult() const { return m_lastResult; }

protected:
    // Where changes to the files of a set in `directory` are reached from: the monitor directory
    // when the set lies below it, else `directory`.
    std::string ChangesBelow(const std::string& directory) const
    {
        const std::string root = m_rootDir.empty() || m_rootDir.back() != '/' ? m_rootDir + '/' : m_rootDir;
        return m_rootDir.empty() || !directory.starts_with(root) ? directory : m_rootDir;
    }

    std::string m_setKey;
    std::string m_rootDir;
    int m_lastResult = ResultSuccess;
    bool m_repairInPlace = false;
    std::vector<std::string> m_repairedInPlace;
};

} // namespace quillet
