// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/scandir.h"

#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/tracelog.h"
#include "platform/dirlist.h"
#include "platform/partialfiles.h"
#include "platform/paths.h"
#include "platform/readfile.h"
#include "platform/trash.h"
#include "repair/enginefactory.h"
#include "scan/journal.h"
#include "scan/signaturevolumes.h"
#include "scan/volumenaming.h"

#include <sys/stat.h>

#include <algorithm>

namespace quillet {

ScanDir::ScanDir(std::string monitorDir, bool nameVolumes)
    : m_monitorDir(std::move(monitorDir))
    , m_nameVolumes(nameVolumes)
{
}

void ScanDir::Run()
{
    if (!IsDirectory(m_monitorDir)) {
        ReportError("Invalid directory. (" + EscapeForDisplay(m_monitorDir) + ")");
        return;
    }
    m_monitorDir = WithTrailingSeparator(m_monitorDir);
    m_count = 0;
    const SettingsStore& settings = TheApp().Settings();
    // A pass killed between a trash info file and its move leaves the info file; once its item is
    // gone by other means, nothing else would ever remove it.
    if (settings.UseRecycleBin() || settings.EmptyDirsUseRecycleBin())
        if (const int removed = RemoveOrphanTrashInfo(m_monitorDir); removed > 0)
            TraceFormat("Removed %d trash info file(s) of items that are gone", removed);
    const bool recurse = settings.RecurseMonitorDir();
    ScanDirectory(m_monitorDir, recurse);
    if (m_count == 0) {
        WaitWhilePaused();
        ReportNoSets();
    }
}

bool ScanDir::FirstVisit(const std::string& dir)
{
    // stat follows symbolic links, so a link and its target give the same pair. A failed stat
    // counts as a first visit, so the listing is still tried.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return true;
    return m_visited.emplace(st.st_dev, st.st_ino).second;
}

void ScanDir::ScanDirectory(std::string dir, bool recurse)
{
    TraceFormat("Scanning %s", dir.c_str());
    dir = WithTrailingSeparator(dir);
    if (!FirstVisit(dir))
        return;
    std::vector<std::string> files = ListFiles(dir);
    // A pass killed half way through renaming or deleting a set's files left a journal: finish it.
    if (m_journalsHere && FinishJournals(dir, TheApp().Settings().UseRecycleBin(), m_monitorDir) > 0) {
        // The change would have removed the folders it emptied.
        const SettingsStore& settings = TheApp().Settings();
        if (settings.DeleteDirsWhenDone() && RemoveEmptiedFolders(m_monitorDir, dir, settings.EmptyDirsUseRecycleBin()))
            return;
        files = ListFiles(dir);
    }
    m_listedHere.clear();
    CheckFiles(dir, "PAR", files);
    CheckFiles(dir, "SFV", files);
    if (m_nameVolumes)
        files = NameSignatureVolumes(dir, files, m_listedHere, m_passwords, m_monitorDir);
    CheckFiles(dir, "RAR", files);
    if (recurse)
        ScanChildren(dir);
}

std::vector<std::string> ScanDir::ListFiles(const std::string& dir)
{
    const DirListing listing = ListDirectory(dir);
    std::vector<std::string> names;
    bool partials = false;
    m_journalsHere = false;
    for (const DirEntry& entry : listing.entries) {
        // A link is the user's way to reach something elsewhere: never a set or a set's file here.
        if (entry.isDirectory || entry.isLink)
            continue;
        // Outputs still being written, or left half-written by an interrupted run, are no sets.
        if (IsJournalName(entry.name)) {
            m_journalsHere = true;
            continue;
        }
        if (IsPartialName(entry.name))
            partials = true;
        else
            names.push_back(entry.name);
    }
    if (partials) {
        const int removed = RemoveLeftoverPartials(dir);
        if (removed > 0)
            TraceFormat("Removed %d leftover partial file(s) in %s", removed, dir.c_str());
    }
    if (listing.error != 0)
        ReportError("Error in FindNextFile: " + std::to_string(listing.error));
    return names;
}

void ScanDir::ScanChildren(const std::string& dir)
{
    TraceFormat("Checking children directories of %s", dir.c_str());
    for (const DirEntry& entry : ListDirectory(dir).entries)
        // A link to a directory is never entered: it may lead anywhere, up to the root.
        if (entry.isDirectory && !entry.isLink && entry.name.front() != '.')
            ScanDirectory(dir + entry.name, true);
}

void ScanDir::CheckFiles(const std::string& dir, const std::string& kind, const std::vector<std::string>& files)
{
    // The other volumes of the last recovery set handled here are not sets of their own.
    std::vector<std::string> skip;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i];
        const std::string path = dir + name;
        if (i > 0 && std::find(skip.begin(), skip.end(), path) != skip.end())
            continue;
        // A data file of a set in a directory above, which that set processes.
        if (m_claimed.contains(path))
            continue;

        const std::string ext = UpperExtension(name);
        // A FIFO or device named like a set file is never opened: its row says what it is.
        if (IsSpecialFile(path)) {
            if (((ext == "PAR" || ext == "PAR2") && kind == "PAR") || ((ext == "SFV" || ext == "MD5") && kind == "SFV") ||
                (kind == "RAR" && ClassifyFile(name) == "RAR")) {
                ReportFoundSet(name, dir, m_monitorDir, {}, {});
                ++m_count;
            }
            continue;
        }
        std::unique_ptr<IParRepairer> engine;
        if ((ext == "PAR" || ext == "PAR2") && kind == "PAR") {
            engine = MakeEngine(ext, name);
            skip = engine->ListRecoveryVolumes(path);
        } else if ((ext == "SFV" || ext == "MD5") && kind == "SFV") {
            engine = MakeEngine(ext, name);
        }

        if (engine) {
            TraceFormat("Found PAR %s (%s)", name.c_str(), dir.c_str());
            std::vector<std::string> volumes = engine->ListRecoveryVolumes(path);
            std::set<std::string> dataFiles = engine->ListDataFiles(path);
            m_listedHere.insert(dataFiles.begin(), dataFiles.end());
            engine.reset();
            for (const std::string& file : dataFiles)
                if (file.starts_with(dir) && file.find(kPathSeparator, dir.size()) != std::string::npos)
                    m_claimed.insert(file);
            ReportFoundSet(name, dir, m_monitorDir, std::move(dataFiles), std::move(volumes));
            ++m_count;
        } else if (kind == "RAR" && ClassifyFile(name) == "RAR") {
            TraceFormat("Found RAR %s (%s)", name.c_str(), dir.c_str());
            ReportFoundSet(name, dir, m_monitorDir, {}, {});
            ++m_count;
        }
    }
}

} // namespace quillet
