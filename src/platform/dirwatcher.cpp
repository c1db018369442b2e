// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dirwatcher.h"

#include "platform/paths.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quillet {

namespace {

// Follows changes in a directory tree through inotify, which watches single directories and not
// what lies below them. Start therefore adds one watch per directory, and ReadEvents adds more as
// directories appear, using m_dirs to turn an event's watch descriptor back into a path. The same
// events keep m_writing, the set of files written to but not yet closed. NewestModification is
// independent of the watches and walks the tree afresh. The last two flags in this mask are no
// events: they make adding a watch fail for anything but a directory and keep it from following a
// link.
constexpr std::uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

bool Hidden(const char* name)
{
    // This also covers "." and "..", without which ChildDirectories would lead a walk round in
    // circles.
    return name[0] == '.';
}

// The directories directly in `dir` that a walk enters, as full paths ending in '/'.
std::vector<std::string> ChildDirectories(const std::string& dir)
{
    std::vector<std::string> children;
    DIR* handle = ::opendir(dir.c_str());
    if (!handle)
        return children;
    while (const dirent* entry = ::readdir(handle)) {
        if (Hidden(entry->d_name))
            continue;
        bool isDir = entry->d_type == DT_DIR;
        // Some file systems do not deliver the type. lstat is used so that a link to a directory
        // is not entered here either.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = ::lstat((dir + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir)
            children.push_back(dir + entry->d_name + kPathSeparator);
    }
    ::closedir(handle);
    return children;
}

std::chrono::system_clock::time_point TimeOf(const struct timespec& t)
{
    // Seconds and nanoseconds are added before the cast, so the fraction is kept as far as the
    // clock's resolution allows.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                       std::chrono::nanoseconds(t.tv_nsec)));
}

} // namespace

// An empty `clock` is replaced by the system clock, so m_clock can be called without a check.
DirWatcher::DirWatcher(WallClock clock)
    : m_clock(clock ? std::move(clock) : WallClock([] { return std::chrono::system_clock::now(); }))
{
}

DirWatcher::~DirWatcher()
{
    Stop();
}

bool DirWatcher::Start(const std::string& root, bool recursive)
{
    Stop();
    m_root = WithTrailingSeparator(root);
    m_recursive = recursive;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    // Only the root has to be watchable; AddTree passes over directories below it that cannot be
    // watched.
    if (!AddOne(m_root)) {
        Stop();
        return false;
    }
    if (m_recursive)
        AddTree(m_root);
    return true;
}

void DirWatcher::Stop()
{
    // Closing the inotify descriptor drops all its watches, so they need not be removed one by
    // one. The maps must go too, since watch descriptors mean nothing to a later instance.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_dirs.clear();
    m_writing.clear();
}

bool DirWatcher::AddOne(const std::string& dir)
{
    const int wd = ::inotify_add_watch(m_fd, dir.c_str(), kEvents);
    if (wd < 0)
        return false; // gone again, or the system's watch limit: the countdown still finds it
    // A directory already watched gives the same descriptor, so after a move within the tree this
    // replaces its old path with the new one.
    m_dirs[wd] = dir;
    return true;
}

// Watches every directory below `dir`; iterative, so a deep tree cannot exhaust the stack.
void DirWatcher::AddTree(const std::string& dir)
{
    std::vector<std::string> pending = ChildDirectories(dir);
    while (!pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        // A directory that could not be watched is not searched for children either.
        if (!AddOne(next))
            continue;
        for (std::string& child : ChildDirectories(next))
            pending.push_back(std::move(child));
    }
}

void DirWatcher::Rescan()
{
    // Directories made while events were lost are found by walking again; watching one twice
    // gives its old descriptor back.
    if (m_recursive)
        AddTree(m_root);
}

void DirWatcher::NoteWriter(const std::string& path, std::uint32_t mask)
{
    // A bound keeps a tree of countless files from growing the set without end.
    constexpr std::size_t kMostTracked = 100000;
    // Tested first, so an event that ends the writing is not taken for a new write. Names leave
    // the set even when it is full.
    if (mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM))
        m_writing.erase(path);
    else if ((mask & IN_MODIFY) && m_writing.size() < kMostTracked)
        m_writing.insert(path);
}

DirChange DirWatcher::ReadEvents(int timeoutMs)
{
    DirChange change;
    if (m_fd < 0)
        return change;
    pollfd waitFor{m_fd, POLLIN, 0};
    // A timeout and an interrupted wait both end here as "nothing changed"; waiting events stay
    // queued for the next call.
    if (::poll(&waitFor, 1, timeoutMs) <= 0)
        return change;
    alignas(inotify_event) char buffer[64 * 1024];
    // A writer that never stops must not hold the caller here: what is left waits for the next call.
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: all taken
        // Events vary in length: a header, then `len` bytes of name with its padding. With a
        // 16-byte header and len 16 the next event starts 32 bytes on; with len 0 no name follows.
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            // Handled before the lookup because an overflow belongs to no watched directory.
            if (event.mask & IN_Q_OVERFLOW) {
                change.changed = change.rescanned = true;
                m_writing.clear(); // the closes may be among what was lost
                Rescan();
                continue;
            }
            const auto dir = m_dirs.find(event.wd);
            // The system sends this last event when a watch has ended, for instance because its
            // directory was deleted. Dropping the entry keeps WatchedDirectories right; it does
            // not count as a change by itself.
            if (event.mask & IN_IGNORED) {
                if (dir != m_dirs.end())
                    m_dirs.erase(dir);
                continue;
            }
            change.changed = true;
            // Without a name the event is about the watched directory itself, so there is no file
            // to note.
            if (dir != m_dirs.end() && event.len > 0 && !(event.mask & IN_ISDIR))
                NoteWriter(dir->second + name, event.mask);
            const bool newDir = (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO));
            if (newDir && m_recursive && dir != m_dirs.end() && event.len > 0 && !Hidden(name)) {
                // Built before AddOne, whose insertion into m_dirs may invalidate `dir`.
                const std::string path = dir->second + name + kPathSeparator;
                if (AddOne(path))
                    AddTree(path); // it may have filled before its watch began
            }
        }
    }
    // The clock is read once after the whole batch, so `when` is the time of this look and not
    // that of a single event.
    if (change.changed)
        change.when = m_clock();
    return change;
}

std::optional<std::chrono::system_clock::time_point>
NewestModification(const std::string& root, bool recursive, std::chrono::system_clock::time_point now,
                   std::vector<FileNode>* files)
{
    std::optional<std::chrono::system_clock::time_point> newest;
    std::vector<std::string> pending{WithTrailingSeparator(root)};
    while (!pending.empty()) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        DIR* handle = ::opendir(dir.c_str());
        if (!handle)
            continue;
        while (const dirent* entry = ::readdir(handle)) {
            // Only these two are skipped here: a hidden file still counts, while a hidden
            // directory is not entered.
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            struct stat st;
            const std::string path = dir + entry->d_name;
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (recursive && !Hidden(entry->d_name))
                    pending.push_back(path + kPathSeparator);
            } else if (S_ISREG(st.st_mode)) {
                // Listed before the time is checked, so files dated after `now` are included.
                if (files)
                    files->push_back({st.st_dev, st.st_ino});
                const auto modified = TimeOf(st.st_mtim);
                // With `now` at 12:00 and files from 11:50, 11:58 and 12:05 the result is 11:58.
                // If no file qualifies, it stays empty.
                if (modified <= now && (!newest || modified > *newest))
                    newest = modified;
            }
        }
        ::closedir(handle);
    }
    return newest;
}

} // namespace quillet
