// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/verifypar.h"

#include "app/processutils.h"
#include "app/asciicase.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/settingsstore.h"
#include "archive/archivekind.h"
#include "platform/dirlist.h"
#include "platform/filesync.h"
#include "platform/paths.h"
#include "platform/readfile.h"
#include "repair/enginefactory.h"
#include "scan/journal.h"
#include "scan/volumenaming.h"
#include "worker/markerfile.h"
#include "worker/rarextract.h"
#include "worker/setfiles.h"
#include "worker/splitjoin.h"
#include "worker/splitpieces.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace quillet {

namespace {

// The set's own archives were extracted, one found inside them was not.
constexpr const char* kNestedFailedStatus = "Can not extract nested archive";
// Numbered pieces that could not be joined.
constexpr const char* kJoinFailedStatus = "Can not join";

// Erases at most one entry, so a duplicate stays; an item that is not in the list changes nothing.
void RemoveFirst(std::vector<std::string>& list, const std::string& item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

// True when the first occurrence of `ending` in `text` is exactly at its end.
bool FirstOccurrenceEnds(const std::string& text, const std::string& ending)
{
    // The search covers the whole path and is case-sensitive: "/d/a.rar" passes, while
    // "/d/a.rar.rar" and "/x.rar/a.rar" fail because their first ".rar" lies before the end.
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
        // A data file that does not exist has nothing to flush and does not count as a failure.
        if (!PathExists(path))
            continue;
        if (!flushed(path, SyncFile(path)))
            return false;
        const auto cut = path.rfind(kPathSeparator);
        // The separator is kept so that "/a" yields "/" and not an empty path; a bare name stands
        // for the current directory.
        const std::string dir = cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
            dirs.push_back(dir);
    }
    // Flushing a file does not by itself secure its directory entry, so each distinct directory is
    // flushed once after its files.
    for (const std::string& dir : dirs)
        if (!flushed(dir, SyncDirectory(dir)))
            return false;
    return true;
}

// How many levels of archives inside archives are extracted; a bound keeps a self-containing
// archive from running on.
constexpr int kMaxNestedDepth = 8;

// Reads the leading digits only: "3x" gives 3, while an empty text or "-1" gives 0, which turns
// nested extraction off. Capping after each digit also prevents overflow: "12" goes to 1, then
// min(12, 8) = 8, and further digits leave it at 8 or less.
int NestedArchiveDepth(const SettingsStore& settings)
{
    const std::string text = settings.NestedArchiveDepth();
    int depth = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        depth = std::min(depth * 10 + (c - '0'), kMaxNestedDepth);
    }
    return depth;
}

// The failure names the archive's kind, told by its first bytes as the extraction told it.
std::string CouldNotExtractText(const std::string& archive)
{
    switch (SniffArchiveKind(archive)) {
    case ArchiveKind::Zip:
        return "Could not extract the ZIP archive";
    case ArchiveKind::SevenZip:
        return "Could not extract the 7z archive";
    case ArchiveKind::Tar:
    case ArchiveKind::CompressedTar:
        return "Could not extract the tar archive";
    case ArchiveKind::Rar:
    case ArchiveKind::Unknown:
        break;
    }
    return "Could not extract RAR set";
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// "/x/a.rar" gives "/x"; both "/a.rar" and "a.rar" give an empty string.
std::string DirectoryPart(const std::string& path)
{
    const auto cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The first volume of every archive set among `files`, once each and in order; a set counts only
// when its first volume is one of `files` itself.
std::vector<std::string> ArchiveSetsAmong(const std::vector<std::string>& files)
{
    std::vector<std::string> sets;
    for (const std::string& path : files) {
        const auto cut = path.rfind(kPathSeparator);
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        if (ClassifyFile(name) != "RAR")
            continue;
        // The directory prefix keeps its separator, so the first volume is looked for beside this
        // one. Several volumes of a set lead to the same path, which the second check adds only
        // once.
        const std::string first = path.substr(0, path.size() - name.size()) + FirstVolumeName(name);
        if (Contains(files, first) && !Contains(sets, first))
            sets.push_back(first);
    }
    return sets;
}

std::uint64_t SizeOf(const std::string& path)
{
    return RegularFileSize(path).value_or(0);
}

// The data file a backup keeps the damaged original of: the backup's name without its ".N".
std::string BackedUpFile(const std::string& backup)
{
    const auto dot = backup.rfind('.');
    if (dot == std::string::npos || dot + 1 == backup.size())
        return {};
    for (std::size_t i = dot + 1; i < backup.size(); ++i)
        if (backup[i] < '0' || backup[i] > '9')
            return {};
    return backup.substr(0, dot);
}

void AddOnce(std::vector<std::string>& list, const std::string& item)
{
    if (!Contains(list, item))
        list.push_back(item);
}

} // namespace

VerifyPar::VerifyPar(bool verifyOnly, std::string name, std::string directory, std::string relativeDir,
                     std::string monitorDir, bool removeRowWhenDone, std::vector<std::string> deleteList)
    : m_verifyOnly(verifyOnly)
    , m_name(std::move(name))
    , m_directory(std::move(directory))
    , m_key(SetKey(m_directory, m_name))
    , m_relativeDir(std::move(relativeDir))
    , m_monitorDir(std::move(monitorDir))
    , m_removeRowWhenDone(removeRowWhenDone)
    , m_deleteList(std::move(deleteList))
    , m_archives(DefaultArchiveHandlers(m_monitorDir))
{
}

VerifyPar::~VerifyPar() = default;

// Splits at the last dot: "show.vol.par2" gives the base "show.vol" and the extension "PAR2". A
// name without a dot serves as both, so "show" gives "show" and "SHOW".
void VerifyPar::Prepare()
{
    const auto dot = m_name.rfind('.');
    m_baseName = dot == std::string::npos ? m_name : m_name.substr(0, dot);
    m_extension = dot == std::string::npos ? m_name : m_name.substr(dot + 1);
    m_extension = AsciiUppered(m_extension);
}

void VerifyPar::RememberDirectory(SetFiles& files) const
{
    // An archive set is read volume by volume during extraction; what they are is noted before.
    for (const DirEntry& entry : ListDirectory(m_directory).entries)
        if (!entry.isDirectory && !entry.isLink)
            files.Remember(m_directory + entry.name);
}

void VerifyPar::ChooseEngine()
{
    if (!m_engine) {
        m_engine = MakeEngine(m_extension, m_key);
        if (m_engine)
            m_engine->SetRootDirectory(m_monitorDir);
    }
}

// Picks the smallest qualifying path by string order, not the first in the list: from "/d/b.rar",
// "/d/a.part2.rar" and "/d/a.part1.rar" it returns "/d/a.part1.rar". An empty result means that no
// archive is left.
std::string VerifyPar::FirstArchive(const std::vector<std::string>& list)
{
    std::string result;
    for (const std::string& entry : list) {
        const bool qualifies =
            FirstOccurrenceEnds(entry, ".rar") || FirstOccurrenceEnds(entry, ".001") || IsOtherArchiveName(entry);
        if (qualifies && (result.empty() || entry < result))
            result = entry;
    }
    return result;
}

// What one run of Process() carries from step to step.
struct VerifyPar::Run {
    Run(const SettingsStore& settingsStore, SetFiles& setFiles)
        : settings(settingsStore)
        , files(setFiles)
    {
    }

    const SettingsStore& settings;
    SetFiles& files;
    ParSettings record;
    bool deleteWhenDone = false;
    bool isArchiveKind = false;
    std::vector<std::string> processedFiles;
    std::vector<std::string> backupFiles;
    std::vector<std::string> dataFiles;
    std::vector<std::string> extraFiles;
    std::vector<std::string> usedVolumes;
    bool moveNonRar = false;
    std::string extractDir;
    bool deleteSetFiles = false;
    bool noArchive = false;
    bool movedAway = false;
    // A failed move to the non-RAR directory leaves no marker, so the next scan tries again
    // instead of answering "Already Verified" for files that never moved.
    bool moveFailed = false;
    // The files the set's extractions made, for archives inside them.
    std::vector<std::string> written;
    // An archive among them could not be extracted: the set is not done.
    bool nestedFailed = false;
    // For the user's pipeline: every file extracted or joined (nested ones too), and the counts.
    std::vector<std::string> made;
    SetProducts products;
};

void VerifyPar::Process()
{
    const SettingsStore& settings = TheApp().Settings();
    SetFiles files(m_key, m_relativeDir, m_monitorDir, settings, [this] { ReleaseEngine(); });
    Run run(settings, files);

    // A FIFO or device under a set file's name is never read: it could hold the worker for good.
    if (IsSpecialFile(m_directory + m_name)) {
        ReportDetail(m_key, "Not a regular file, left alone: " + m_name, true);
        ReportDone(m_key, "Error", false, StatusFinished);
        return;
    }
    // The marker of an earlier run.
    run.record.markerBase = m_directory + m_baseName;
    run.record.baseName = m_baseName;
    if (PathExists(MarkerPath(run.record)))
        ReadMarker(run.record, m_key);
    if (run.record.verified) {
        ReportDone(m_key, "Already Verified", false, StatusFinished);
        return;
    }

    run.deleteWhenDone = settings.DeleteWhenDone();
    run.isArchiveKind = ClassifyFile(m_name) == "RAR";
    if (run.isArchiveKind)
        RememberDirectory(files);
    if (!run.isArchiveKind && !VerifyAndRepairSet(run))
        return;
    // What was verified (and repaired) is what may go once it has been used.
    for (const std::string& path : run.processedFiles)
        files.Remember(path);
    for (const std::string& path : run.dataFiles)
        files.Remember(path);

    ReportProgress(m_key, "0");
    run.moveNonRar = settings.MoveNonRar();
    run.extractDir = ExtractDirectory(settings);
    if (!run.extraFiles.empty()) {
        // Targets rebuilt from split pieces: no archive is looked for.
        files.MoveRebuiltFiles(run.extraFiles, run.extractDir, run.processedFiles);
        run.deleteSetFiles = run.deleteWhenDone;
    } else {
        if (!ExtractArchives(run))
            return;
        if (!run.noArchive)
            ExtractNestedArchives(run);
        // What is left of the data files goes beside the extracted content.
        files.MoveExtraFiles(run.dataFiles, run.usedVolumes, run.extractDir, run.moveNonRar, run.processedFiles);
    }

    DeleteOrRemember(run);
    const bool deleteCompanions = run.noArchive ? run.movedAway : run.deleteSetFiles;
    ReportDone(m_key, run.nestedFailed ? kNestedFailedStatus : "Done", deleteCompanions, StatusFinished,
               Products(run));
}

SetProducts VerifyPar::Products(Run& run) const
{
    SetProducts products = std::move(run.products);
    for (const std::string& path : run.made) {
        products.bytesExtracted += SizeOf(path);
        if (PathExists(path))
            AddOnce(products.files, path);
    }
    const std::vector<std::string>* lists[] = {&run.dataFiles, &run.extraFiles, &run.files.Placed()};
    for (const std::vector<std::string>* list : lists)
        for (const std::string& path : *list)
            if (PathExists(path))
                AddOnce(products.files, path);
    return products;
}

bool VerifyPar::VerifyAndRepairSet(Run& run)
{
    ChooseEngine();
    if (!m_engine) {
        ReportDone(m_key, "Error", false, StatusFinished);
        return false;
    }
    // A backup of a damaged original would be deleted straight after the repair.
    m_engine->SetRepairInPlace(run.deleteWhenDone);
    const bool ok = m_engine->VerifyAndRepair(m_directory, m_name, run.processedFiles, run.backupFiles, run.dataFiles,
                                              run.extraFiles, m_verifyOnly);
    if (!ok)
        return false; // the engine has sent its own done report
    run.record.verified = true;
    for (const std::string& path : run.dataFiles)
        run.products.bytesVerified += SizeOf(path);
    for (const std::string& backup : run.backupFiles)
        if (const std::string repaired = BackedUpFile(backup); Contains(run.dataFiles, repaired))
            run.products.bytesRepaired += SizeOf(repaired);
    for (const std::string& repaired : m_engine->RepairedInPlace())
        run.products.bytesRepaired += SizeOf(repaired);
    if (run.deleteWhenDone && !run.backupFiles.empty() && FlushDataFiles(m_key, run.dataFiles))
        for (const std::string& backup : run.backupFiles)
            run.files.DeleteFile(backup);
    if (m_verifyOnly) {
        ReportDone(m_key, "Verified", false, StatusVerified, Products(run));
        return false;
    }
    run.processedFiles.push_back(m_directory + m_name);
    return true;
}

std::string VerifyPar::ExtractDirectory(const SettingsStore& settings) const
{
    std::string extractDir = settings.ExtractDir();
    // Drops a single trailing separator, so "/out/" is expanded as "/out".
    if (EndsWithSeparator(extractDir))
        extractDir.pop_back();
    return ExpandPathTemplate(extractDir, m_baseName, m_relativeDir, m_monitorDir);
}

// A false result has two meanings: no non-RAR directory is configured and a marker was written, or
// the move failed. moveFailed tells them apart, so that DeleteOrRemember withholds the marker only
// in the second case.
bool VerifyPar::MoveOrMark(Run& run)
{
    const bool moving = !run.settings.NonRarDir().empty();
    const bool moved = run.files.MoveOrMark(run.dataFiles, run.record);
    run.moveFailed = moving && !moved;
    return moved;
}

bool VerifyPar::ExtractArchives(Run& run)
{
    std::string archive = run.isArchiveKind ? m_directory + m_name : FirstArchive(run.dataFiles);
    if (archive.empty()) {
        ReportDetail(m_key, "No RAR file found to unRAR", true);
        run.deleteSetFiles = MoveOrMark(run);
        run.noArchive = true;
        run.movedAway = !run.settings.NonRarDir().empty() && run.deleteSetFiles;
        return true;
    }
    for (;;) {
        const auto slash = archive.rfind(kPathSeparator);
        const std::string archiveDir = slash == std::string::npos ? std::string() : archive.substr(0, slash);
        if (run.extractDir.empty())
            run.extractDir = archiveDir;
        run.deleteSetFiles = false;
        std::vector<std::string> volumes;
        if (run.isArchiveKind && IsPlainFileInPieces(archive))
            return JoinPlainPieces(run, archive);
        if (m_archives.extract)
            volumes = m_archives.extract(m_key, archive, run.extractDir);
        std::vector<std::string> written = TakeWritten();
        if (const std::vector<std::string> anew = TakeMadeAnew(written); !volumes.empty())
            run.written.insert(run.written.end(), anew.begin(), anew.end());
        run.made.insert(run.made.end(), written.begin(), written.end());
        if (volumes.empty()) {
            if (run.isArchiveKind) {
                ReportDetail(m_key, CouldNotExtractText(archive), true);
                ReportDone(m_key, "Can not extract", false, StatusFinished);
                return false;
            }
            if (archive.size() > 4 && archive.compare(archive.size() - 4, 4, ".001") == 0 && m_archives.join) {
                // Pieces with a gap, or a join that failed, are kept as they are for the next pass.
                if (const std::string gap = SplitPiecesGap(archive); !gap.empty()) {
                    ReportDetail(m_key, gap, true);
                    ReportDone(m_key, kJoinFailedStatus, false, StatusFinished);
                    return false;
                }
                volumes = m_archives.join(m_key, archive, run.extractDir);
                if (volumes.empty()) {
                    ReportDone(m_key, kJoinFailedStatus, false, StatusFinished);
                    return false;
                }
                run.made.push_back(WithTrailingSeparator(run.extractDir) +
                                   archive.substr(slash + 1, archive.size() - slash - 5));
            }
            if (volumes.empty()) {
                run.deleteSetFiles = MoveOrMark(run);
                run.noArchive = true;
                run.dataFiles.clear();
                return true;
            }
        }
        ReleaseEngine();
        ConsumeVolumes(run, volumes);
        archive = FirstArchive(run.dataFiles);
        if (archive.empty())
            return true;
    }
}

// Numbered pieces whose first one starts with no archive's signature are one file cut up.
bool VerifyPar::IsPlainFileInPieces(const std::string& archive) const
{
    return m_archives.join && archive.size() > 4 && archive.ends_with(".001") &&
           SniffArchiveKind(archive) == ArchiveKind::Unknown;
}

bool VerifyPar::JoinPlainPieces(Run& run, const std::string& firstPiece)
{
    // No checksum list vouches for these pieces: a gap or an odd size means the file is not whole.
    const std::string problem = UnvouchedPiecesProblem(firstPiece);
    std::vector<std::string> pieces;
    if (problem.empty())
        pieces = m_archives.join(m_key, firstPiece, run.extractDir);
    else
        ReportDetail(m_key, problem, true);
    if (pieces.empty()) {
        ReportDetail(m_key, "Could not join split files", true);
        ReportDone(m_key, "Can not extract", false, StatusFinished);
        return false;
    }
    ReleaseEngine();
    ConsumeVolumes(run, pieces);
    return true;
}

void VerifyPar::ConsumeVolumes(Run& run, const std::vector<std::string>& volumes)
{
    // The volumes go one by one: a journal beside them lets a pass killed half way have the next
    // one delete the rest, instead of leaving pieces that no set can use.
    const auto slash = volumes.empty() ? std::string::npos : volumes.front().rfind(kPathSeparator);
    const std::string dir = slash == std::string::npos ? std::string() : volumes.front().substr(0, slash + 1);
    const std::string tag = dir.empty() ? std::string() : volumes.front().substr(slash + 1);
    bool journaled = false;
    if (run.deleteWhenDone && volumes.size() > 1 && !dir.empty()) {
        std::vector<JournalStep> steps;
        for (const std::string& volume : volumes) {
            JournalStep step;
            step.name = volume.substr(slash + 1);
            step.identity = IdentityOfRegularFile(volume);
            if (volume.compare(0, dir.size(), dir) == 0 && step.name.find(kPathSeparator) == std::string::npos
                && step.identity)
                steps.push_back(std::move(step));
        }
        journaled = WriteJournal(dir, tag, steps, m_monitorDir);
    }
    for (const std::string& volume : volumes) {
        if (run.deleteWhenDone) {
            run.deleteSetFiles = true;
            if (PathExists(volume))
                run.files.DeleteFile(volume);
        }
        RemoveFirst(run.dataFiles, volume);
    }
    if (journaled) {
        RemoveJournal(dir, tag, m_monitorDir);
        // The journal kept the volumes' folder from counting as emptied.
        if (run.deleteWhenDone)
            run.files.RemoveEmptiedDirectories(volumes.front());
    }
    run.usedVolumes.insert(run.usedVolumes.end(), volumes.begin(), volumes.end());
}

std::vector<std::string> VerifyPar::TakeWritten()
{
    return m_archives.written ? m_archives.written() : std::vector<std::string>{};
}

std::vector<std::string> VerifyPar::TakeMadeAnew(const std::vector<std::string>& written)
{
    const std::vector<std::string> present = m_archives.present ? m_archives.present() : std::vector<std::string>{};
    std::vector<std::string> anew;
    for (const std::string& path : written)
        if (!Contains(present, path))
            anew.push_back(path);
    return anew;
}

void VerifyPar::ExtractNestedArchives(Run& run)
{
    std::vector<std::string> written = std::move(run.written);
    const int depth = NestedArchiveDepth(run.settings);
    for (int level = 0; level < depth && !written.empty(); ++level) {
        std::vector<std::string> next;
        for (const std::string& first : ArchiveSetsAmong(written)) {
            ReportDetail(m_key, "Extracting nested archive " + first, true);
            const std::string dir = DirectoryPart(first);
            std::vector<std::string> volumes = m_archives.extract ? m_archives.extract(m_key, first, dir)
                                                                  : std::vector<std::string>{};
            std::vector<std::string> made = TakeWritten();
            if (volumes.empty() && first.ends_with(".001") && m_archives.join)
                volumes = m_archives.join(m_key, first, dir);
            if (volumes.empty()) {
                // The nested archive stays where it is, for the next pass or the user.
                ReportDetail(m_key, "Could not extract nested archive " + first, true);
                run.nestedFailed = true;
                continue;
            }
            const std::vector<std::string> anew = TakeMadeAnew(made);
            next.insert(next.end(), anew.begin(), anew.end());
            run.made.insert(run.made.end(), made.begin(), made.end());
            // A volume that was there before this run is not the set's to delete.
            if (run.deleteWhenDone)
                for (const std::string& volume : volumes)
                    if (Contains(written, volume) && PathExists(volume))
                        run.files.DeleteFile(volume);
        }
        written = std::move(next);
    }
    if (depth > 0)
        for (const std::string& first : ArchiveSetsAmong(written))
            ReportDetail(m_key, "Not extracted, nested deeper than " + std::to_string(depth) + " level(s): " + first,
                         true);
}

void VerifyPar::DeleteOrRemember(Run& run)
{
    if (run.deleteSetFiles) {
        run.processedFiles.push_back(m_directory + m_baseName + ".qlt");
        for (const std::string& path : run.processedFiles)
            if (PathExists(path))
                run.files.DeleteFile(path);
    } else if (!run.moveFailed) {
        WriteMarker(run.record, m_key, m_monitorDir);
    }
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
        SetFiles files(m_key, m_relativeDir, m_monitorDir, TheApp().Settings(), [this] { ReleaseEngine(); });
        for (const std::string& path : list)
            if (PathExists(path))
                files.DeleteFile(path);
    }
    if (m_removeRowWhenDone)
        ReportRemove(m_key);
}

ArchiveHandlers DefaultArchiveHandlers(const std::string& root)
{
    // The extractions of one worker note what they made, for the nested archives among it.
    auto written = std::make_shared<std::vector<std::string>>();
    auto present = std::make_shared<std::vector<std::string>>();
    return {[written, present, root](const std::string& key, const std::string& archive, const std::string& extractDir) {
                return ExtractArchive(key, archive, extractDir, written.get(), root, present.get());
            },
            [root](const std::string& key, const std::string& firstPiece, const std::string& outDir) {
                return JoinSplitFiles(key, firstPiece, outDir, root);
            },
            [written] { return std::exchange(*written, {}); }, [present] { return std::exchange(*present, {}); }};
}

} // namespace quillet
