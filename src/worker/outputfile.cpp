// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/outputfile.h"

#include "app/processutils.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "platform/filesync.h"
#include "platform/partialfiles.h"
#include "platform/paths.h"
#include "worker/setfiles.h"
#include "worker/storedattributes.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quillet {

namespace {

// A bound on the " (n)" search, so that a directory that refuses every name cannot hang the run.
constexpr unsigned kMaxVariants = 100000;
// The archiver's console lines pad the name to this width.
constexpr std::size_t kLineNameWidth = 56;

// Empty parts are dropped, so doubled, leading and trailing separators do no harm: "a//b/" gives
// "a" and "b".
std::vector<std::string> Components(const std::string& relative)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= relative.size();) {
        auto cut = relative.find(kPathSeparator, start);
        if (cut == std::string::npos)
            cut = relative.size();
        if (cut > start)
            parts.push_back(relative.substr(start, cut - start));
        start = cut + 1;
    }
    return parts;
}

} // namespace

bool SourcesDeletedForGood()
{
    const SettingsStore& settings = TheApp().Settings();
    return settings.DeleteWhenDone() && !settings.UseRecycleBin();
}

// An output goes through Prepare, Open, the writing, and Commit or Discard. Throughout, m_dir is
// the open folder reached so far and m_dirRelative its path below m_base, ending in a separator
// unless empty; files are made, checked and renamed relative to m_dir, while the path strings
// serve mainly for messages. m_file is built from m_key because `key` has already been moved from.
OutputFile::OutputFile(std::string key, bool durable, std::string root)
    : m_key(std::move(key))
    , m_durable(durable)
    , m_root(std::move(root))
    , m_file(m_key)
{
}

OutputFile::~OutputFile()
{
    // Discard removes the partial file through m_dir, so the directory has to be closed after it.
    Discard();
    CloseDirectory();
}

std::string OutputFile::Path() const
{
    return WithTrailingSeparator(m_base) + m_relative;
}

void OutputFile::Fail(const std::string& what, const std::string& path, int error) const
{
    ReportDetail(m_key, what + " \"" + path + "\": " + ErrorText(error), true);
}

bool OutputFile::SyncDirectory(const DirHandle& dir, const std::string& path) const
{
    if (const int error = dir.Sync(path); error != 0) {
        Fail("Could not flush", path, error);
        return false;
    }
    return true;
}

void OutputFile::CloseDirectory()
{
    m_dir.Close();
}

bool OutputFile::OpenBase(const std::string& baseDir)
{
    // One object can serve several outputs in turn: an unfinished one is dropped here, while m_dir
    // still refers to its folder.
    Discard();
    CloseDirectory();
    m_base = baseDir;
    m_relative.clear();
    m_dirRelative.clear();
    m_name.clear();
    // Below the monitor directory no folder is followed as a link, so that one swapped in cannot
    // lead the output elsewhere. An extraction directory elsewhere is the user's choice and may be
    // reached through links; only what lies below it is walked without following them.
    const std::string root = WithoutTrailingSeparator(m_root);
    const std::string base = WithoutTrailingSeparator(baseDir);
    // The separator is part of the comparison so that a sibling does not pass as lying below the
    // root: with root "/data/in", "/data/in/x" matches and "/data/in2" does not.
    if (!root.empty() && (base == root || base.starts_with(root + kPathSeparator))) {
        if (const int error = CreatePathBelow(m_key, root, base, &m_dir); error != 0) {
            Fail("Could not open directory", baseDir, error);
            return false;
        }
    } else {
        CreatePath(m_key, baseDir);
        if (const int error = m_dir.Open(baseDir); error != 0) {
            Fail("Could not open directory", baseDir, error);
            return false;
        }
    }
    // The base directory may just have been made: its own entry must last too.
    if (m_durable) {
        const std::string parent = WithoutTrailingSeparator(baseDir) + kPathSeparator + "..";
        DirHandle parentDir;
        // A parent that cannot be opened is passed over; only a flush that fails makes the call
        // fail.
        return parentDir.Open(parent) != 0 || SyncDirectory(parentDir, parent);
    }
    return true;
}

// Steps m_dir down into one folder, making it if needed. When "docs" is held by a file or a link,
// "docs (1)" is tried next, so the path actually reached can differ from the one asked for and
// must be taken from m_dirRelative.
bool OutputFile::EnterDirectory(const std::string& component)
{
    for (unsigned n = 0; n < kMaxVariants;) {
        const std::string name = n == 0 ? component : component + " (" + std::to_string(n) + ")";
        const std::string path = WithTrailingSeparator(m_base) + m_dirRelative + name;
        DirHandle child;
        int error = m_dir.OpenChild(name, child);
        if (error == ENOENT) {
            if (const int made = m_dir.MakeDirectory(name); made == 0) {
                // Only folders made by this call are logged, not those that were already there.
                if (m_madeLog)
                    m_madeLog->insert(WithoutTrailingSeparator(path));
                std::string line = "Creating    " + path;
                if (path.size() < kLineNameWidth)
                    line.append(kLineNameWidth - path.size(), ' ');
                ReportDetail(m_key, line, true);
                ReportDetail(m_key, " Done", true);
                // m_dir is still the parent at this point, and the parent is what holds the new
                // folder's entry.
                if (m_durable && !SyncDirectory(m_dir, WithTrailingSeparator(m_base) + m_dirRelative))
                    return false;
            } else if (made != EEXIST) {
                Fail("Could not create directory", path, made);
                return false;
            }
            // Also reached when someone else made the name in the meantime (EEXIST); this second
            // open then tells whether it is a usable folder.
            error = m_dir.OpenChild(name, child);
        }
        if (error == 0) {
            m_dir = std::move(child);
            m_dirRelative += name + kPathSeparator;
            return true;
        }
        // A file or a link holds the name: the next variant.
        if (error != ENOTDIR && error != ELOOP) {
            Fail("Could not open directory", path, error);
            return false;
        }
        ++n;
    }
    Fail("Could not create directory", WithTrailingSeparator(m_base) + m_dirRelative + component, EEXIST);
    return false;
}

// The name found here is provisional, since nothing reserves it: MoveToFinalName searches again
// once the data is complete. The partial file's name is derived from it.
bool OutputFile::Prepare(const std::string& baseDir, const std::string& relative)
{
    const std::vector<std::string> parts = Components(relative);
    if (!OpenBase(baseDir) || parts.empty())
        return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (!EnterDirectory(parts[i]))
            return false;
    const std::string& wanted = parts.back();
    // Only the last extension is split off, so the number goes before it: "a.tar.gz" has the
    // variant "a.tar (1).gz".
    const auto dot = wanted.rfind('.');
    m_stem = dot == std::string::npos ? wanted : wanted.substr(0, dot);
    m_ext = dot == std::string::npos ? std::string() : wanted.substr(dot);
    for (unsigned n = 0; n < kMaxVariants; ++n) {
        const std::string name = Candidate(n);
        if (!m_dir.Taken(name)) {
            m_name = name;
            m_relative = m_dirRelative + name;
            return true;
        }
    }
    Fail("Could not create", WithTrailingSeparator(m_base) + m_dirRelative + wanted, EEXIST);
    return false;
}

// Needs a successful Prepare. The link is made directly under m_name, without a partial file or
// Commit, and a name taken since then is an error rather than a reason to try the next variant.
bool OutputFile::MakeLink(const std::string& target, bool hard)
{
    const int error = hard ? m_dir.MakeHardLink(target, m_name) : m_dir.MakeSymbolicLink(target, m_name);
    if (error != 0) {
        Fail("Could not create", Path(), error);
        return false;
    }
    return !m_durable || SyncDirectory(m_dir, WithTrailingSeparator(m_base) + m_dirRelative);
}

bool OutputFile::MakeDirectories(const std::string& baseDir, const std::string& relative)
{
    if (!OpenBase(baseDir))
        return false;
    for (const std::string& part : Components(relative))
        if (!EnterDirectory(part))
            return false;
    // m_name stays empty here, so Open cannot follow; it needs Prepare.
    m_relative = WithoutTrailingSeparator(m_dirRelative);
    return true;
}

std::string OutputFile::Candidate(unsigned n) const
{
    return n == 0 ? m_stem + m_ext : m_stem + " (" + std::to_string(n) + ")" + m_ext;
}

bool OutputFile::Open()
{
    assert(m_dir.IsOpen() && !m_name.empty() && !m_file.IsOpen());
    const std::string partial = PartialNameFor(m_name);
    const std::string path = WithTrailingSeparator(m_base) + m_dirRelative + partial;
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawFile made;
        const int error = made.OpenAt(m_dir, partial, RawFile::Mode::CreateNew);
        // A partial file left behind is removed and the creation tried again; one that is not
        // removed ends in the failure below.
        if (error == EEXIST && RemoveLeftoverPartial(m_dir.Descriptor(), partial))
            continue;
        if (error != 0) {
            Fail("Could not create", path, error);
            return false;
        }
        // The lock marks the file as in use; a sweep may have removed it before the lock was taken.
        EntryInfo info;
        if (made.LockExclusive() != 0 || made.Info(info) != 0 || info.links == 0)
            continue;
        // The lock lives as long as any descriptor of this open file: the writer's may be closed
        // before the rename, this one only after it.
        const int writeFd = made.DuplicateDescriptor();
        if (writeFd < 0) {
            // errno is read before Close and Remove, which could overwrite it.
            Fail("Could not create", path, errno);
            made.Close();
            m_dir.Remove(partial);
            return false;
        }
        // The members are set only once everything has worked, so after a failed Open there is no
        // partial file for Discard to remove.
        m_lock = std::move(made);
        m_partial = partial;
        m_file.Adopt(writeFd, path);
        return true;
    }
    Fail("Could not create", path, EEXIST);
    return false;
}

// Reads the new data back through m_lock, because m_file is already closed when Commit gets here.
// Sizes are compared first, then the contents chunk by chunk; two empty files count as the same
// without a read.
bool OutputFile::SameAsExisting(const std::string& name) const
{
    EntryInfo made;
    EntryInfo there;
    if (m_lock.Info(made) != 0 || m_dir.Info(name, there) != 0 || there.kind != EntryInfo::Kind::Regular ||
        there.size != made.size)
        return false;
    RawFile existing;
    if (existing.OpenAt(m_dir, name, RawFile::Mode::Read) != 0)
        return false;
    constexpr std::size_t kChunk = 256 * 1024;
    std::vector<char> ours(kChunk);
    std::vector<char> theirs(kChunk);
    bool same = true;
    for (std::uint64_t at = 0; same && at < made.size;) {
        const ssize_t a = m_lock.ReadAt(ours.data(), kChunk, at);
        const ssize_t b = a > 0 ? existing.ReadAt(theirs.data(), static_cast<std::size_t>(a), at) : -1;
        // A failed or early-ending read on either side counts as a difference, which leads to
        // another variant name and never to dropping the new file. It also ends the loop before
        // `at` is used again.
        same = a > 0 && b == a && std::memcmp(ours.data(), theirs.data(), static_cast<std::size_t>(a)) == 0;
        at += static_cast<std::uint64_t>(a);
    }
    // The copy that stays must be on the disk as surely as a new one would have been.
    return same && (!m_durable || existing.SyncObserved(WithTrailingSeparator(m_base) + m_dirRelative + name) == 0);
}

// Starts again from the plain name, not from the one Prepare chose, so a name freed since then is
// used. The rename refuses to replace, so a file that appears between the check and the rename is
// kept.
bool OutputFile::MoveToFinalName()
{
    for (unsigned n = 0; n < kMaxVariants; ++n) {
        const std::string name = Candidate(n);
        if (m_dir.Taken(name)) {
            // The same bytes under this name already (an interrupted run that got this far, or
            // an archive extracted twice): that file is the output, and nothing is doubled.
            if (!SameAsExisting(name))
                continue;
            m_dir.Remove(m_partial);
            m_name = name;
            m_relative = m_dirRelative + name;
            m_alreadyPresent = true;
            ReportDetail(m_key, "Already present: " + Path(), true);
            return true;
        }
        const int error = m_dir.RenameNoReplace(m_partial, name);
        if (error == 0) {
            m_name = name;
            m_relative = m_dirRelative + name;
            return true;
        }
        // Taken since it was looked at: the next variant.
        if (error != EEXIST) {
            ReportDetail(m_key, m_file.FileName() + " cannot be renamed to " + name + ": " + ErrorText(error), true);
            return false;
        }
    }
    ReportDetail(m_key, m_file.FileName() + " cannot be renamed.", true);
    return false;
}

bool OutputFile::Commit()
{
    assert(m_file.IsOpen());
    // The order matters: data is flushed and the close checked before the rename, so incomplete
    // output does not get the final name. The first step that fails skips the rest.
    const bool complete = (!m_durable || m_file.Sync()) && m_file.CloseAndCheck() && MoveToFinalName();
    if (!complete) {
        Discard();
        return false;
    }
    // The partial name no longer exists. Clearing it keeps a later Discard, such as the
    // destructor's, from removing anything.
    m_partial.clear();
    m_lock.Close();
    // The rename is a change to the directory and needs its own flush. If that fails the result is
    // false, yet the file stays under its final name.
    return !m_durable || SyncDirectory(m_dir, WithTrailingSeparator(m_base) + m_dirRelative);
}

void OutputFile::SetStoredAttributes(const std::optional<timespec>& modified,
                                     const std::optional<unsigned>& permissions)
{
    // m_lock is open only between Open and Commit or Discard; outside that span the call does
    // nothing. It belongs after the last write, since further writing would change the
    // modification time again.
    if (!m_lock.IsOpen())
        return;
    if (permissions)
        (void)m_lock.SetPermissions(PermissionsFor(*permissions, false));
    // UTIME_OMIT leaves the access time as it is. Attributes are a best effort: a failure here
    // does not fail the output.
    if (modified)
        (void)m_lock.SetTimes({0, UTIME_OMIT}, *modified);
}

// May be called in any state and repeatedly, since it clears what it has dealt with. The lock is
// released last, so the partial file is marked as in use until its name is gone.
void OutputFile::Discard()
{
    m_file.Close();
    if (!m_partial.empty() && m_dir.IsOpen())
        m_dir.Remove(m_partial);
    m_partial.clear();
    m_lock.Close();
}

} // namespace quillet
