// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The PAR 1.0 engine: loads the set's main file and recovery volumes (name.par, name.p01, ...),
// checks every listed data file as a whole against its MD5 hashes, recognises data files stored
// under the name of another file of the set, and rebuilds missing and damaged files from the
// recovery volumes (one volume stands in for one file) by Reed-Solomon decoding over GF(2^8).

#include "repair/datablock.h"
#include "io/diskfile.h"
#include "gf/galois.h"
#include "checksum/md5.h"
#include "repair/parrepairer.h"
#include "gf/reedsolomon.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

class Par1Repairer : public IParRepairer {
public:
    explicit Par1Repairer(std::string setKey);
    ~Par1Repairer() override;
    Par1Repairer(const Par1Repairer&) = delete;
    Par1Repairer& operator=(const Par1Repairer&) = delete;

    std::set<std::string> ListDataFiles(const std::string& path) override;
    std::vector<std::string> ListRecoveryVolumes(const std::string& path) override;
    bool VerifyAndRepair(const std::string& directory, const std::string& fileName,
                         std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                         std::vector<std::string>& dataFiles, std::vector<std::string>& extraFiles, bool verifyOnly) override;

    // Whether a file's extension makes it a file of a PAR 1.0 set: "PAR" or "P" and two digits,
    // any case; only the first three characters count.
    static bool IsVolumeExtension(const std::string& extension);

private:
    // One entry of the set's file list.
    struct Par1SetFile {
        std::string targetPath;
        std::uint64_t fileLength = 0;
        Md5Digest hashFull{};
        Md5Digest hash16k{};
        bool targetExists = false;
        DiskFile* targetFile = nullptr;
        DiskFile* completeFile = nullptr;
        DataBlock sourceBlock;
        DataBlock targetBlock;
    };

    // The whole run; returns its result code and may set the status text.
    int Process(const std::string& fullPath, bool repairWanted, std::string& statusText);

    // The set's other files by the name.??? search, in directory order.
    std::vector<std::string> FindSetFiles(const std::string& path) const;
    bool LoadSetVolumes(const std::string& path, std::uint32_t& count);
    bool LoadRecoveryFile(const std::string& path, bool report);
    // Examines an opened file; true when it entered a new recovery volume under `key`.
    bool ExamineFile(DiskFile& diskfile, std::uint32_t& key);
    void AcceptFileList(const std::string& list, std::uint64_t count);

    bool VerifyTargets();
    bool VerifyFile(DiskFile& diskfile, Par1SetFile* expected);
    // Numbered backups of incomplete files (left by an interrupted repair) are checked like any
    // file; those that are a complete file of the set join the file map and the backup list.
    bool ScanNumberedBackups();
    void CountResults();
    bool EvaluateResults(std::string& status);

    // The repair after a verification that found it possible, steps in the order it calls them.
    int Repair();
    bool RenameDamagedFiles();
    bool CreateTargets();
    bool BuildRecoveryMatrix();
    bool ReserveBuffers(std::uint64_t limit);
    bool ProcessSlice(std::uint64_t offset, std::uint64_t length);
    bool VerifyRepairedFiles();
    void DeleteIncompleteTargets();
    void DeleteCreatedTarget(Par1SetFile& record);
    // After a failed repair: originals moved aside by it take their names back where no complete
    // new file took them.
    void RestoreOriginals();
    void CloseInputs();

    std::size_t IncompleteCount() const;
    void Detail(const std::string& text) const;

    std::string m_searchPath;

    std::deque<Par1SetFile> m_sourceFiles; // recoverable entries, list order
    std::deque<Par1SetFile> m_otherFiles;  // entries outside the parity set: never verified
    std::string m_storedList;
    bool m_haveList = false;
    std::vector<std::string> m_refusedNames; // list entries whose name names no file here
    std::optional<std::string> m_chosenList; // the list of the file handed in, before any is stored
    std::uint64_t m_blockSize = 0;
    bool m_ignore16k = false;

    std::map<std::uint32_t, DataBlock> m_volumes; // key: volume number - 1
    DiskFileMap m_fileMap;
    DiskFileMap m_backupMap;
    std::vector<Par1SetFile*> m_verifyList;
    std::vector<std::pair<Par1SetFile*, DiskFile*>> m_movedAside; // originals this repair moved aside
    bool m_targetNameTaken = false; // a target could not be made: its name is held by something else

    std::uint32_t m_completeCount = 0;
    std::uint32_t m_misnamedCount = 0;
    std::uint32_t m_damagedCount = 0;
    std::uint32_t m_missingCount = 0;

    std::optional<ReedSolomon<Galois8>> m_solver; // made afresh for each repair
    std::vector<DataBlock*> m_inputs;
    std::uint64_t m_chunkSize = 0;
    std::vector<std::uint8_t> m_inputBuffer;
    std::vector<std::vector<std::uint8_t>> m_outputBuffers;
    std::uint64_t m_progress = 0;
    std::uint64_t m_total = 0;
    ProgressReporter m_progressReporter;

    std::vector<std::uint8_t> m_readBuffer;
};

} // namespace quillet
