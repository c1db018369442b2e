// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/messages.h"
#include "app/workset.h"
#include "repair/parrepairer.h"
#include "repair/parsettings.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

class SetFiles;
class SettingsStore;

// How a set's archives are extracted and its split files joined; the worker calls these and the
// tests replace them. Each returns the volumes it consumed, first volume first, or nothing.
struct ArchiveHandlers {
    std::function<std::vector<std::string>(const std::string& key, const std::string& archive,
                                           const std::string& extractDir)>
        extract;
    std::function<std::vector<std::string>(const std::string& key, const std::string& firstPiece,
                                           const std::string& extractDir)>
        join;
    // The files the extractions since the last call made, full paths in order; then forgets them.
    // Empty when none is known, which leaves nested archives where they are.
    std::function<std::vector<std::string>()> written = {};
    // Those of them that were there already with the same bytes (a killed run's), then forgets them.
    std::function<std::vector<std::string>()> present = {};
};

// Carries one set through everything after it has been found: marker check, verification and
// repair, joining, extraction, moving and deleting, marker writing, and the done report. One per
// row, reused by later runs of the row; runs on a thread of its own.
class VerifyPar : public SetWorker {
public:
    VerifyPar(bool verifyOnly, std::string name, std::string directory, std::string relativeDir,
              std::string monitorDir, bool removeRowWhenDone = false, std::vector<std::string> deleteList = {});
    ~VerifyPar() override;

    void SetVerifyOnly(bool verifyOnly) { m_verifyOnly = verifyOnly; }
    // A delete run of a row that was processed before: whether the row goes when it is done, and
    // files to delete besides the set's own.
    void SetDeleteRun(bool removeRowWhenDone, std::vector<std::string> deleteList)
    {
        m_removeRowWhenDone = removeRowWhenDone;
        m_deleteList = std::move(deleteList);
    }
    void SetArchiveHandlers(ArchiveHandlers handlers) { m_archives = std::move(handlers); }

    void Prepare();
    void Process();
    void DeleteSet();

    // The archive to extract first: the smallest entry ending in ".rar" or ".001" or named as a
    // ZIP, 7z or tar archive.
    static std::string FirstArchive(const std::vector<std::string>& list);

    const std::string& Name() const { return m_name; }
    // The key of every report about the set: its directory and its name.
    const std::string& Key() const { return m_key; }
    const std::string& BaseName() const { return m_baseName; }
    const std::string& Extension() const { return m_extension; }
    bool HasEngine() const { return m_engine != nullptr; }
    // Also after a run that stopped half way: the next run starts with a fresh engine.
    void ReleaseEngine() { m_engine.reset(); }

private:
    struct Run;

    void ChooseEngine();
    // Notes every file of the set's directory as it is before any is read (SetFiles::Remember).
    void RememberDirectory(SetFiles& files) const;
    // The steps of Process(). Those returning bool give false when the run ended there, reported.
    bool VerifyAndRepairSet(Run& run);
    std::string ExtractDirectory(const SettingsStore& settings) const;
    // The archives of the set, one after another, each extracted or else joined.
    bool ExtractArchives(Run& run);
    // Drops the volumes an archive consumed from the data files, deleting them when so set.
    bool IsPlainFileInPieces(const std::string& archive) const;
    bool JoinPlainPieces(Run& run, const std::string& firstPiece);
    void ConsumeVolumes(Run& run, const std::vector<std::string>& volumes);
    // Archive sets among the extracted files are extracted where they lie, level by level, as
    // deep as "NestedArchiveDepth" says; only files this run made are ever read or deleted.
    void ExtractNestedArchives(Run& run);
    std::vector<std::string> TakeWritten();
    // What the extractions since the last call made anew: the files already there belong to
    // whatever row found them.
    std::vector<std::string> TakeMadeAnew(const std::vector<std::string>& written);
    bool MoveOrMark(Run& run);
    // Deletes what was processed, or else remembers the set in its marker.
    void DeleteOrRemember(Run& run);
    // What the done report carries for the user's pipeline.
    SetProducts Products(Run& run) const;

    bool m_verifyOnly;
    std::string m_name;
    std::string m_directory;
    std::string m_key;
    std::string m_relativeDir;
    std::string m_monitorDir;
    std::unique_ptr<IParRepairer> m_engine;
    std::string m_baseName;
    std::string m_extension;
    bool m_removeRowWhenDone;
    std::vector<std::string> m_deleteList;
    ArchiveHandlers m_archives;
};

// The archive functions of this build; what they write below `root` (the monitor directory) is
// reached from there without following a link.
ArchiveHandlers DefaultArchiveHandlers(const std::string& root);

} // namespace quillet
