#include "worker/verifypar.h"

#include "app/processutils.h"
#include "app/asciicase.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/settingsstore.h"
#include "platform/filesync.h"
#include "platform/paths.h"
#include "repair/enginefactory.h"
#include "scan/volumenaming.h"
#include "worker/markerfile.h"
#include "worker/rarextract.h"
#include "worker/setfiles.h"
#include "worker/splitjoin.h"

#include <algorithm>

namespace quillet {

namespace {

void RemoveFirst(std::vector<std::string>& list, const std::string& item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

// True when the first occurrence of `ending` in `text` is exactly at its end.
bool FirstOccurrenceEnds(const std::string& text, const std::string& ending)
{
    const auto at = text.find(ending);
    return at != std::string::npos && text.size() >= ending.size() && at == text.size() - ending.size();
}

// Flushes every existing data file of the set, then their directories, so that the repaired
// files are surely on the disk before the backups, the only other copies, are deleted. False
// (reported) when a flush failed.
bool FlushDataFiles(const std::string& key, const std::vector<std::string>& dataFiles)
{
    std::vector<std::string> dirs;
    const auto flushed = [&](const std::string& path, int error) {
        if (error == 0)
            return true;
        ReportDetail(key, "Could not flush \"" + path + "\": " + ErrorText(error), true);
        return false;
    };
    for (const std::string& path : dataFiles) {
        if (!PathExists(path))
            continue;
        if (!flushed(path, SyncFile(path)))
            return false;
        const auto cut = path.rfind(kPathSeparator);
        const std::string dir = cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
            dirs.push_back(dir);
    }
    for (const std::string& dir : dirs)
        if (!flushed(dir, SyncDirectory(dir)))
            return false;
    return true;
}

} // namespace

VerifyPar::VerifyPar(bool verifyOnly, std::string name, std::string directory, std::string relativeDir,
                     std::string monitorDir, bool removeRowWhenDone, std::vector<std::string> deleteList)
    : m_verifyOnly(verifyOnly)
    , m_name(std::move(name))
    , m_directory(std::move(directory))
    , m_relativeDir(std::move(relativeDir))
    , m_monitorDir(std::move(monitorDir))
    , m_removeRowWhenDone(removeRowWhenDone)
    , m_deleteList(std::move(deleteList))
    , m_archives(DefaultArchiveHandlers())
{
}

VerifyPar::~VerifyPar() = default;

void VerifyPar::Prepare()
{
    const auto dot = m_name.rfind('.');
    m_baseName = dot == std::string::npos ? m_name : m_name.substr(0, dot);
    m_extension = dot == std::string::npos ? m_name : m_name.substr(dot + 1);
    m_extension = AsciiUppered(m_extension);
}

void VerifyPar::ChooseEngine()
{
    if (!m_engine)
        m_engine = MakeEngine(m_extension, m_name);
}

std::string VerifyPar::FirstArchive(const std::vector<std::string>& list)
{
    std::string result;
    for (const std::string& entry : list) {
        const bool qualifies = FirstOccurrenceEnds(entry, ".rar") || FirstOccurrenceEnds(entry, ".001");
        if (qualifies && (result.empty() || entry < result))
            result = entry;
    }
    return result;
}

void VerifyPar::Process()
{
    const SettingsStore& settings = TheApp().Settings();
    SetFiles files(m_name, m_relativeDir, m_monitorDir, settings, [this] { ReleaseEngine(); });

    // 1-2. The marker of an earlier run.
    ParSettings record;
    record.markerBase = m_directory + m_baseName;
    record.baseName = m_baseName;
    if (PathExists(MarkerPath(record)))
        ReadMarker(record, m_name);
    if (record.verified) {
        ReportDone(m_name, "Already Verified", false, StatusFinished);
        return;
    }

    // 3-4. Verification and repair by the set's engine.
    const bool deleteWhenDone = settings.DeleteWhenDone();
    const bool isArchiveKind = ClassifyFile(m_name) == "RAR";
    std::vector<std::string> processedFiles;
    std::vector<std::string> backupFiles;
    std::vector<std::string> dataFiles;
    std::vector<std::string> extraFiles;
    std::vector<std::string> usedVolumes;
    if (!isArchiveKind) {
        ChooseEngine();
        if (!m_engine) {
            ReportDone(m_name, "Error", false, StatusFinished);
            return;
        }
        const bool ok = m_engine->VerifyAndRepair(m_directory, m_name, processedFiles, backupFiles, dataFiles, record,
                                                  extraFiles, m_verifyOnly);
        if (!ok)
            return; // the engine has sent its own done report
        record.verified = true;
        if (deleteWhenDone && !backupFiles.empty() && FlushDataFiles(m_name, dataFiles))
            for (const std::string& backup : backupFiles)
                files.DeleteFile(backup);
        if (m_verifyOnly) {
            ReportDone(m_name, "Verified", false, StatusVerified);
            return;
        }
        processedFiles.push_back(m_directory + m_name);
    }

    // 5-7. Where extracted and moved files go.
    ReportProgress(m_name, "0");
    const bool moveNonRar = settings.MoveNonRar();
    std::string extractDir = settings.ExtractDir();
    if (EndsWithSeparator(extractDir))
        extractDir.pop_back();
    extractDir = ExpandPathTemplate(extractDir, m_baseName, m_relativeDir, m_monitorDir);
    bool deleteSetFiles = false;
    bool noArchive = false;
    bool movedAway = false;
    // A failed move to the non-RAR directory leaves no marker, so the next scan tries again
    // instead of answering "Already Verified" for files that never moved.
    bool moveFailed = false;
    const auto moveOrMark = [&] {
        const bool moving = !settings.NonRarDir().empty();
        const bool moved = files.MoveOrMark(dataFiles, record);
        moveFailed = moving && !moved;
        return moved;
    };

    if (!extraFiles.empty()) {
        // 8. Targets rebuilt from split pieces: no archive is looked for.
        files.MoveRebuiltFiles(extraFiles, extractDir, processedFiles);
        deleteSetFiles = deleteWhenDone;
    } else {
        // 9-10. The archives of the set, one after another.
        std::string archive = isArchiveKind ? m_directory + m_name : FirstArchive(dataFiles);
        if (archive.empty()) {
            ReportDetail(m_name, "No RAR file found to unRAR", true);
            deleteSetFiles = moveOrMark();
            noArchive = true;
            movedAway = !settings.NonRarDir().empty() && deleteSetFiles;
        } else {
            for (;;) {
                const auto slash = archive.rfind(kPathSeparator);
                const std::string archiveDir = slash == std::string::npos ? std::string() : archive.substr(0, slash);
                if (extractDir.empty())
                    extractDir = archiveDir;
                deleteSetFiles = false;
                std::vector<std::string> volumes;
                if (m_archives.extract)
                    volumes = m_archives.extract(m_name, archive, extractDir);
                if (volumes.empty()) {
                    if (isArchiveKind) {
                        ReportDetail(m_name, "Could not extract RAR set", true);
                        ReportDone(m_name, "Can not extract", false, StatusFinished);
                        return;
                    }
                    if (archive.size() > 4 && archive.compare(archive.size() - 4, 4, ".001") == 0 && m_archives.join)
                        volumes = m_archives.join(m_name, archive, extractDir);
                    if (volumes.empty()) {
                        deleteSetFiles = moveOrMark();
                        noArchive = true;
                        dataFiles.clear();
                        break;
                    }
                }
                ReleaseEngine();
                for (const std::string& volume : volumes) {
                    if (deleteWhenDone) {
                        deleteSetFiles = true;
                        if (PathExists(volume))
                            files.DeleteFile(volume);
                    }
                    RemoveFirst(dataFiles, volume);
                }
                usedVolumes.insert(usedVolumes.end(), volumes.begin(), volumes.end());
                archive = FirstArchive(dataFiles);
                if (archive.empty())
                    break;
            }
        }
        // 11. What is left of the data files goes beside the extracted content.
        files.MoveExtraFiles(dataFiles, usedVolumes, extractDir, moveNonRar, processedFiles);
    }

    // 12. Delete what was processed, or remember the set.
    if (deleteSetFiles) {
        processedFiles.push_back(m_directory + m_baseName + ".qlt");
        for (const std::string& path : processedFiles)
            if (PathExists(path))
                files.DeleteFile(path);
    } else if (!moveFailed) {
        WriteMarker(record, m_name);
    }

    // 13.
    const bool deleteCompanions = noArchive ? movedAway : deleteSetFiles;
    ReportDone(m_name, "Done", deleteCompanions, StatusFinished);
}

void VerifyPar::DeleteSet()
{
    ReleaseEngine();
    std::vector<std::string> list;
    bool gate = true;
    if (ClassifyFile(m_name) != "RAR") {
        ChooseEngine();
        const std::string path = m_directory + m_name;
        if (m_engine)
            list = m_engine->ListRecoveryVolumes(path);
        list.push_back(path);
        list.push_back(m_directory + m_baseName + ".qlt");
        list.insert(list.end(), m_deleteList.begin(), m_deleteList.end());
        if (m_engine)
            for (const std::string& data : m_engine->ListDataFiles(path))
                list.push_back(data);
        gate = PathExists(path);
    } else {
        list = m_deleteList;
        list.push_back(m_directory + m_name);
    }

    if (gate) {
        std::sort(list.begin(), list.end());
        SetFiles files(m_name, m_relativeDir, m_monitorDir, TheApp().Settings(), [this] { ReleaseEngine(); });
        for (const std::string& path : list)
            if (PathExists(path))
                files.DeleteFile(path);
    }
    if (m_removeRowWhenDone)
        ReportRemove(m_name);
}

ArchiveHandlers DefaultArchiveHandlers()
{
    return {&ExtractArchive, &JoinSplitFiles};
}

} // namespace quillet
