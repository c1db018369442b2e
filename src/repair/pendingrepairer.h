#pragma once

#include "repair/parrepairer.h"

namespace quillet {

// Stands in for an engine this build does not have yet: it lists nothing and fails every
// verification with a line that says why, so nothing is ever reported as verified.
class PendingRepairer : public IParRepairer {
public:
    PendingRepairer(std::string setKey, std::string formatName);

    std::set<std::string> ListDataFiles(const std::string& path) override;
    std::vector<std::string> ListRecoveryVolumes(const std::string& path) override;
    bool VerifyAndRepair(const std::string& directory, const std::string& fileName,
                         std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                         std::vector<std::string>& dataFiles, ParSettings& settings,
                         std::vector<std::string>& extraFiles, bool verifyOnly) override;

private:
    std::string m_formatName;
};

} // namespace quillet
