// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "repair/sfv/checksumlist.h"
#include "repair/parrepairer.h"

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillet {

// The engine for sets described by an SFV or MD5 checksum list. It repairs nothing: it reads every
// listed file once, compares its checksum with the list and reports per file and for the set.
class SfvRepairer : public IParRepairer {
public:
    // setKey: the list file's name; its extension ("sfv" or "md5", any case) picks the list kind.
    explicit SfvRepairer(std::string setKey);
    ~SfvRepairer() override;

    // The full paths the list names inside its directory; nothing for another extension or an
    // unopenable list, the paths read so far for a list cut short by a read error. Reports nothing.
    std::set<std::string> ListDataFiles(const std::string& path) override;
    // A checksum list has no recovery files.
    std::vector<std::string> ListRecoveryVolumes(const std::string& path) override;
    // Checks every listed file; appends every listed path to processedFiles and dataFiles, except
    // those outside the list's directory, which are refused and fail the set. Files found good by
    // an earlier call on this object are reported "Already Verified" and not read.
    bool VerifyAndRepair(const std::string& directory, const std::string& fileName,
                         std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                         std::vector<std::string>& dataFiles, std::vector<std::string>& extraFiles, bool verifyOnly) override;

    // How many listed files are read at once; 0 (the default) means one per usable CPU. Reports
    // and results are the same whatever the number. Returns the old number.
    static unsigned SetReadersForTesting(unsigned readers);

private:
    bool CheckEntries(ChecksumKind kind, std::vector<ChecksumEntry>& entries);

    // Full paths found good by earlier checks of this object.
    std::unordered_set<std::string> m_verifiedFiles;
};

// The detail line of one checked entry: "Target: \"name\" - " and its result.
std::string ChecksumEntryText(const ChecksumEntry& entry, ChecksumKind kind, bool alreadyVerified);

} // namespace quillet
