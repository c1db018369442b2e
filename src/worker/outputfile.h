// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "io/diskfile.h"
#include "platform/dirhandle.h"
#include "platform/rawfile.h"

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {

// Whether the files an output is made from will be deleted for good (not to the trash) once it is
// complete; outputs are then flushed to the disk before they count as complete.
bool SourcesDeletedForGood();

// One new file made by extraction or joining. It is reached from its base directory without
// following a link below it, written under a hidden temporary name in its final directory (see
// platform/partialfiles.h) and renamed only once complete; it never takes the place of anything
// that exists. Reports go to the set `key`. Owned and used by one thread.
class OutputFile {
public:
    // `durable`: the data and every directory entry made for it are flushed to the disk before
    // the output counts as complete. A base directory below `root` (the monitor directory) is
    // reached from there without following a link.
    OutputFile(std::string key, bool durable, std::string root = std::string());
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens, making what is missing, `baseDir` and the directories of `relative` below it, then
    // chooses the last component's name. A component whose name is taken by anything that is not
    // a directory itself (a file, a link) gets the first free " (n)" variant, before the
    // extension for the file name. False when the place cannot be made (reported, except for an
    // empty name).
    bool Prepare(const std::string& baseDir, const std::string& relative);
    // Opens or makes every component of `relative` as a directory, numbering taken names alike.
    bool MakeDirectories(const std::string& baseDir, const std::string& relative);

    // Every directory this output makes is noted in `log` (full paths), from now on.
    void LogMadeDirectories(std::set<std::string>* log) { m_madeLog = log; }

    // The path below the base directory as chosen, and the full path.
    const std::string& Relative() const { return m_relative; }
    std::string Path() const;

    // Creates the temporary file; the data then goes through File().
    bool Open();
    DiskFile& File() { return m_file; }
    // Flushes the data (when durable), closes, and moves the file to its chosen name, or to the
    // next free variant when that was taken meanwhile; then flushes the directory (when durable).
    // On failure nothing is left behind.
    bool Commit();
    // Instead of Open and Commit: makes the chosen name a symbolic link holding `target`, or a
    // hard link to the file at the path `target`. False when it cannot be made (reported).
    bool MakeLink(const std::string& target, bool hard);
    // Gives the written file its stored time and permission bits (see storedattributes.h), best
    // effort; called once the data is complete, before Commit.
    void SetStoredAttributes(const std::optional<timespec>& modified, const std::optional<unsigned>& permissions);
    // Whether Commit found the same bytes under the name already and took that file as the output.
    bool AlreadyPresent() const { return m_alreadyPresent; }
    // Removes the temporary file; nothing is left of this output.
    void Discard();

private:
    bool OpenBase(const std::string& baseDir);
    bool EnterDirectory(const std::string& component);
    std::string Candidate(unsigned n) const;
    bool SameAsExisting(const std::string& name) const;
    bool MoveToFinalName();
    void Fail(const std::string& what, const std::string& path, int error) const;
    void CloseDirectory();

    bool SyncDirectory(const DirHandle& dir, const std::string& path) const;

    std::string m_key;
    bool m_durable;
    std::string m_root;
    std::string m_base;
    std::string m_relative;    // the directories entered so far, then the chosen file name
    std::string m_dirRelative; // the directories part of m_relative, with a trailing separator
    std::string m_stem;        // the wanted file name split at its extension
    std::string m_ext;
    std::string m_name;        // the chosen file name
    std::string m_partial;     // the temporary name, once created
    bool m_alreadyPresent = false;
    DirHandle m_dir;
    std::set<std::string>* m_madeLog = nullptr;
    RawFile m_lock; // holds the temporary file's lock until it has its final name
    DiskFile m_file;
};

} // namespace quillet
