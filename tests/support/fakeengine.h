// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "repair/enginefactory.h"
#include "repair/parrepairer.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillet::test {

// An engine whose answers the test sets: volumes and data files by describing-file path, and the
// outcome of VerifyAndRepair.
struct FakeEngineScript {
    std::map<std::string, std::vector<std::string>> volumes;
    std::map<std::string, std::set<std::string>> dataFiles;
    bool verifies = true;
    std::vector<std::string> backupFiles; // appended by VerifyAndRepair
    std::vector<std::string> extraFiles;  // appended by VerifyAndRepair
    int created = 0;
    int verifyCalls = 0;
    std::vector<bool> verifyOnlyCalls;
};

class FakeEngine : public IParRepairer {
public:
    FakeEngine(std::string key, FakeEngineScript& script);
    std::set<std::string> ListDataFiles(const std::string& path) override;
    std::vector<std::string> ListRecoveryVolumes(const std::string& path) override;
    bool VerifyAndRepair(const std::string& directory, const std::string& fileName,
                         std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                         std::vector<std::string>& dataFiles, std::vector<std::string>& extraFiles, bool verifyOnly) override;

private:
    FakeEngineScript& m_script;
};

// Installs FakeEngine as every engine for the life of the object.
class FakeEngines {
public:
    FakeEngines();
    ~FakeEngines();
    FakeEngineScript script;
};

} // namespace quillet::test
