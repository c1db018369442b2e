// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/openwriters.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillet {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// What a look at the watched tree found since the last one.
struct DirChange {
    bool changed = false;
    // Events were lost: the tree was walked again for new directories, and anything may have changed.
    bool rescanned = false;
    std::chrono::system_clock::time_point when{};
};

// Watches a directory tree for files being created, written, moved or deleted. Directories that
// appear are watched from then on; like the scanner, it does not enter directories whose name
// begins with "." and never follows a symbolic link. Not thread-safe; one owner.
class DirWatcher {
public:
    explicit DirWatcher(WallClock clock = {});
    ~DirWatcher();
    DirWatcher(const DirWatcher&) = delete;
    DirWatcher& operator=(const DirWatcher&) = delete;

    // Starts watching `root` (and its subdirectories when `recursive`), ending any earlier watch.
    // False when the system cannot watch it; the watcher is stopped then.
    bool Start(const std::string& root, bool recursive);
    void Stop();
    bool Watching() const { return m_fd >= 0; }
    const std::string& Root() const { return m_root; }
    bool Recursive() const { return m_recursive; }
    std::size_t WatchedDirectories() const { return m_dirs.size(); }
    // Files written to since the watch began whose writer has not closed them yet: a download
    // that stalls, or a slow disk, still holds its file open.
    std::size_t FilesBeingWritten() const { return m_writing.size(); }

    // Takes the events that are waiting, waiting up to `timeoutMs` for the first one.
    DirChange ReadEvents(int timeoutMs = 0);

private:
    void AddTree(const std::string& dir);
    bool AddOne(const std::string& dir);
    void Rescan();
    void NoteWriter(const std::string& path, std::uint32_t mask);

    WallClock m_clock;
    int m_fd = -1;
    std::string m_root;
    bool m_recursive = true;
    std::unordered_map<int, std::string> m_dirs; // watch descriptor -> directory, ending in '/'
    std::unordered_set<std::string> m_writing;   // full paths, see FilesBeingWritten()
};

// The latest modification time of a regular file in the tree (entered as the watcher does), not
// counting times after `now`, which a skewed clock or a copied time stamp can give. With `files`,
// the same walk also lists every regular file it met.
std::optional<std::chrono::system_clock::time_point>
NewestModification(const std::string& root, bool recursive, std::chrono::system_clock::time_point now,
                   std::vector<FileNode>* files = nullptr);

} // namespace quillet
