// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "repair/parsettings.h"

#include "platform/dirhandle.h"
#include "platform/readfile.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quillet {

class SettingsStore;

// A destination that does not replace an existing file.
struct UniqueTargetResult {
    std::string target; // the full destination path
    std::string name;   // its last component
    std::string dir;    // the path before that component
};

// The destination of `path` inside `dir`: `dir` (blanks trimmed, separator appended) plus the
// file-name part of `path`.
std::string TargetPath(const std::string& dir, const std::string& path);

// TargetPath, except that a `path` in a folder below `setDir` (ending with a separator) keeps
// that folder below `dir`.
std::string DestinationBelow(const std::string& dir, const std::string& setDir, const std::string& path);

// `path` with every component that collides with an existing non-directory numbered " (n)"
// (before the extension of the last component).
UniqueTargetResult UniqueTarget(const std::string& path);

// True when `dir` and all its subdirectories hold no file.
bool HasNoFiles(const std::string& dir);

// Creates every missing directory of `path`, reporting each prefix it created under `key`.
void CreatePath(const std::string& key, const std::string& path);
// CreatePath for a `path` below `root` (the monitor directory): walked down from there without
// following a link, `opened` (when given) receiving the directory. 0 or the errno value.
int CreatePathBelow(const std::string& key, const std::string& root, const std::string& path,
                    DirHandle* opened = nullptr);

// Moves one file without ever replacing an existing destination; across file systems it copies
// and then removes the source. Returns 0 or the errno of the failure, in which case the source
// is untouched and no partial destination is left behind.
int MoveFileNoReplace(const std::string& from, const std::string& to);
// MoveFileNoReplace for a file below `root` (the monitor directory), reached from it without
// following a link: a link, or a file reached through one, is refused with ELOOP.
int MoveFileBelow(const std::string& root, const std::string& from, const std::string& to);

// The moving and deleting operations of one set's processing worker. Every detail line is keyed by
// the set's key (SetKey). Not thread-safe: one object belongs to one worker thread.
class SetFiles {
public:
    // `releaseEngine` is called before any file of the set is touched, so that nothing of the set
    // is held open; it may be empty.
    SetFiles(std::string name, std::string relativeDir, std::string monitorDir, const SettingsStore& settings,
             std::function<void()> releaseEngine = {});

    const std::string& Name() const { return m_name; }

    // Notes what the file at `path` is now, when the set reads it: DeleteFile later refuses a file
    // there that is another one by then (device, inode, size or modification time differ).
    void Remember(const std::string& path);

    // Deletes one file (to the trash or for good), then removes the directories it left empty
    // below the monitor directory when "DeleteDirsWhenDone" is set.
    bool DeleteFile(const std::string& path);
    // When "DeleteDirsWhenDone" is set, removes the directories below the monitor directory that
    // hold no file since `path` went; true also when none is empty.
    bool RemoveEmptiedDirectories(const std::string& path);
    // Removes `dir` when it holds no file; true also when it is not empty.
    bool DeleteDirIfEmpty(const std::string& dir);
    // DeleteFile for every entry that exists, in list order.
    void DeleteListedFiles(const std::vector<std::string>& list);

    // Moves all `files` into the expanded `pathTemplate`, or none when one of them cannot be
    // opened; the marker of `record` is deleted either way.
    bool MoveFilesTo(const std::vector<std::string>& files, const ParSettings& record, const std::string& pathTemplate);
    // MoveFilesTo with the "NonRarDir" template, or, when that is empty, WriteMarker and false.
    bool MoveOrMark(const std::vector<std::string>& dataFiles, const ParSettings& record);
    // Moves rebuilt targets into `extractDir` under unique names; they leave `processedFiles`.
    void MoveRebuiltFiles(const std::vector<std::string>& extraFiles, const std::string& extractDir,
                          std::vector<std::string>& processedFiles);
    // Moves the set's non-archive files (not SFV files) into `extractDir`.
    void MoveExtraFiles(const std::vector<std::string>& dataFiles, const std::vector<std::string>& usedVolumes,
                        const std::string& extractDir, bool moveNonRar, std::vector<std::string>& processedFiles);
    void CreatePath(const std::string& path);
    // Where the moves so far put files, in order.
    const std::vector<std::string>& Placed() const { return m_placed; }

private:
    void ReleaseEngine();
    void ReportMoveFailure(int error);

    std::string m_name;
    std::string m_relativeDir;
    std::string m_monitorDir;
    const SettingsStore& m_settings;
    std::function<void()> m_releaseEngine;
    int m_lastError = 0; // errno of the last failed delete or directory removal
    std::map<std::string, FileIdentity> m_read;
    std::vector<std::string> m_placed;
};

} // namespace quillet
