// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fakeengine.h"

#include "app/reports.h"

namespace quillet::test {

// Answers repair engine calls from a script the test fills in, without doing any parity work.
// FakeEngines installs a factory that builds a FakeEngine for the extensions it knows. The engines
// share one script by reference: they read their answers from it and write their call counts back,
// so it must outlive them.
FakeEngine::FakeEngine(std::string key, FakeEngineScript& script)
    : IParRepairer(std::move(key))
    , m_script(script)
{
    ++m_script.created;
}

std::set<std::string> FakeEngine::ListDataFiles(const std::string& path)
{
    const auto it = m_script.dataFiles.find(path);
    return it == m_script.dataFiles.end() ? std::set<std::string>{} : it->second;
}

std::vector<std::string> FakeEngine::ListRecoveryVolumes(const std::string& path)
{
    const auto it = m_script.volumes.find(path);
    return it == m_script.volumes.end() ? std::vector<std::string>{} : it->second;
}

bool FakeEngine::VerifyAndRepair(const std::string& directory, const std::string& fileName,
                                 std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                                 std::vector<std::string>& dataFiles, std::vector<std::string>& extraFiles, bool verifyOnly)
{
    ++m_script.verifyCalls;
    m_script.verifyOnlyCalls.push_back(verifyOnly);
    const auto data = ListDataFiles(directory + fileName);
    dataFiles.insert(dataFiles.end(), data.begin(), data.end());
    processedFiles.insert(processedFiles.end(), data.begin(), data.end());
    backupFiles.insert(backupFiles.end(), m_script.backupFiles.begin(), m_script.backupFiles.end());
    extraFiles.insert(extraFiles.end(), m_script.extraFiles.begin(), m_script.extraFiles.end());
    // A failed verdict is also reported under the set key; a passing one is only returned.
    if (!m_script.verifies)
        ReportDone(m_setKey, "Failed Verification", false, 2);
    return m_script.verifies;
}

FakeEngines::FakeEngines()
{
    // The lambda keeps this object's address, so the object must not move while the factory is
    // installed. Extensions match in upper case only.
    SetEngineFactoryForTesting([this](const std::string& ext, const std::string& key) -> std::unique_ptr<IParRepairer> {
        if (ext == "PAR" || ext == "PAR2" || ext == "SFV" || ext == "MD5")
            return std::make_unique<FakeEngine>(key, script);
        return nullptr;
    });
}

FakeEngines::~FakeEngines()
{
    // Replaces the lambda before the script it points to is destroyed.
    SetEngineFactoryForTesting({});
}

} // namespace quillet::test
