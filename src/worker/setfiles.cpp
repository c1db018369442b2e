// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/setfiles.h"

#include "app/asciicase.h"
#include "app/processutils.h"
#include "app/reports.h"
#include "app/settingsstore.h"
#include "app/tracelog.h"
#include "platform/dirhandle.h"
#include "platform/dirlist.h"
#include "platform/filesync.h"
#include "platform/partialfiles.h"
#include "platform/paths.h"
#include "platform/rawfile.h"
#include "platform/trash.h"
#include "worker/markerfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace quillet {

namespace {

constexpr const char* kTrimmed = " \t\r";

// Text made up only of `chars` gives an empty string; characters inside the text stay, so " a b "
// becomes "a b".
std::string Trim(const std::string& text, const char* chars)
{
    const auto first = text.find_first_not_of(chars);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string TrimRight(const std::string& text, const char* chars)
{
    const auto last = text.find_last_not_of(chars);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string UpperAscii(std::string text)
{
    return AsciiUppered(std::move(text));
}

// Anything at the path, a dangling symbolic link included.
bool Present(const std::string& path)
{
    EntryInfo info;
    return PathInfo(path, info, false) == 0;
}

// A name that is in use by something other than a directory, so a file cannot take it.
bool TakenByNonDirectory(const std::string& path)
{
    EntryInfo info;
    if (PathInfo(path, info, false) != 0)
        return false;
    return !(PathInfo(path, info, true) == 0 && info.kind == EntryInfo::Kind::Directory);
}

// A directory itself, not a link to one: following links could leave the set's tree or loop.
bool IsRealDirectory(const std::string& path)
{
    EntryInfo info;
    return PathInfo(path, info, false) == 0 && info.kind == EntryInfo::Kind::Directory;
}

// Drops one occurrence only, and does nothing when the item is not listed.
void RemoveFirst(std::vector<std::string>& list, const std::string& item)
{
    const auto at = std::find(list.begin(), list.end(), item);
    if (at != list.end())
        list.erase(at);
}

std::string FileNamePart(const std::string& path)
{
    const auto cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Whether `file` lies in a folder below the directory `dir` (which ends with a separator).
bool InFolderBelow(const std::string& dir, const std::string& file)
{
    // With dir "/m/set/", the file "/m/set/sub/a.bin" qualifies and "/m/set/a.bin" does not,
    // because no separator follows the prefix. An empty dir matches nothing.
    return !dir.empty() && file.starts_with(dir) && file.find(kPathSeparator, dir.size()) != std::string::npos;
}

std::string DirectoryPart(const std::string& path)
{
    return path.substr(0, path.rfind(kPathSeparator));
}

// Whether the regular file `name` of `dir` holds exactly the `size` bytes of `source`.
bool SameBytes(RawFile& source, std::uint64_t size, const DirHandle& dir, const std::string& name)
{
    EntryInfo info;
    if (dir.Info(name, info) != 0 || info.kind != EntryInfo::Kind::Regular || info.size != size)
        return false;
    RawFile other;
    if (other.OpenAt(dir, name, RawFile::Mode::Read) != 0)
        return false;
    std::vector<char> a(64 * 1024), b(64 * 1024);
    for (std::uint64_t done = 0; done < size;) {
        const ssize_t got = source.Read(a.data(), a.size());
        if (got <= 0)
            return false;
        for (ssize_t have = 0; have < got;) {
            const ssize_t more = other.Read(b.data() + have, static_cast<std::size_t>(got - have));
            if (more <= 0)
                return false;
            have += more;
        }
        if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got)) != 0)
            return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The cross-file-system half of a move, of the entry `leaf` of `from`'s open directory. The copy
// is written under a temporary name beside its destination and takes the final name only when it
// is whole and on disk, so a kill half way leaves nothing under the real name. Whatever fails, the
// source stays and the copy is removed again.
int CopyThenRemove(const DirHandle& fromDir, const std::string& leaf, const std::string& to)
{
    EntryInfo source;
    if (const int error = fromDir.Info(leaf, source); error != 0)
        return error;
    if (source.kind != EntryInfo::Kind::Regular)
        return EXDEV;
    RawFile in;
    if (const int error = in.OpenAt(fromDir, leaf, RawFile::Mode::Read); error != 0)
        return error;
    const auto cut = to.rfind(kPathSeparator);
    const std::string toDirPath = cut == std::string::npos ? "." : (cut == 0 ? "/" : to.substr(0, cut));
    const std::string toName = cut == std::string::npos ? to : to.substr(cut + 1);
    DirHandle toDir;
    if (const int error = toDir.Open(toDirPath); error != 0)
        return error;
    if (toDir.Taken(toName)) {
        // A copy that took its final name before a kill left the source: the move ends now.
        if (!SameBytes(in, source.size, toDir, toName))
            return EEXIST;
        in.Close();
        return fromDir.Remove(leaf);
    }
    const std::string partial = PartialNameFor(toName);
    RawFile out;
    if (const int error = out.OpenAt(toDir, partial, RawFile::Mode::CreateNew, source.permissions); error != 0)
        return error;
    out.LockExclusive(); // a scan meeting the temporary name leaves it to its writer

    auto fail = [&](int error) {
        toDir.Remove(partial);
        out.Close();
        return error;
    };
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = in.Read(buffer.data(), buffer.size());
        if (got < 0)
            return fail(errno);
        if (got == 0)
            break;
        if (const int error = out.WriteAll(buffer.data(), static_cast<std::size_t>(got)); error != 0)
            return fail(error);
    }
    out.SetPermissions(source.permissions); // the umask narrowed the mode given to open
    out.SetTimes(source.accessed, source.modified);
    // The source is removed next, so the copy must be on disk first.
    if (const int error = out.Sync(); error != 0)
        return fail(error);
    if (const int error = toDir.RenameNoReplace(partial, toName); error != 0)
        return fail(error);
    out.Close();
    toDir.Sync(toDirPath);
    if (const int error = fromDir.Remove(leaf); error != 0) {
        toDir.Remove(toName);
        return error;
    }
    return 0;
}

// Opens the directory that holds `path`, walking down from `root` without following a link, and
// looks at what `path` is. ELOOP when `path` itself or a folder on the way below `root` is a link.
int OpenHolder(const std::string& root, const std::string& path, DirHandle& dir, std::string& leaf, EntryInfo& info)
{
    int error = OpenParentBelow(root, path, dir, leaf);
    if (error == ENOTDIR)
        error = ELOOP; // a folder on the way that is no directory now was swapped for a link or file
    if (error == 0)
        error = dir.Info(leaf, info);
    if (error == 0 && info.kind == EntryInfo::Kind::Link)
        error = ELOOP;
    return error;
}

} // namespace

// Blanks around both paths are dropped and only the file name is kept: "/out " and "/in/a.bin"
// give "/out/a.bin".
std::string TargetPath(const std::string& dir, const std::string& path)
{
    return WithTrailingSeparator(Trim(dir, kTrimmed)) + FileNamePart(Trim(path, kTrimmed));
}

// Keeps the folders below the set's directory: with setDir "/m/set/", the file "/m/set/sub/a.bin"
// goes to "/out/sub/a.bin" for dir "/out". A file directly in setDir, or outside it, goes straight
// into dir. setDir must end with a separator.
std::string DestinationBelow(const std::string& dir, const std::string& setDir, const std::string& path)
{
    if (!InFolderBelow(setDir, path))
        return TargetPath(dir, path);
    return WithTrailingSeparator(Trim(dir, kTrimmed)) + path.substr(setDir.size());
}

// Builds the path one component at a time and numbers each component whose name a non-directory
// already holds. Nothing is created or reserved, so the caller still has to move without
// replacing.
UniqueTargetResult UniqueTarget(const std::string& path)
{
    // Doubled separators collapse, except the two that open a network path ("//server/share").
    std::string collapsed;
    // Takes one separator of each pair: "/a//b" becomes "/a/b".
    for (std::size_t i = 0; i < path.size(); ++i) {
        collapsed += path[i];
        if (path[i] == kPathSeparator && i + 1 < path.size() && path[i + 1] == kPathSeparator)
            ++i;
    }
    if (path.starts_with(std::string(2, kPathSeparator)))
        collapsed.insert(collapsed.begin(), kPathSeparator);

    std::vector<std::string> components;
    // An absolute path yields an empty first component, so that joining the parts restores the
    // leading separator.
    for (std::size_t start = 0;;) {
        const auto cut = collapsed.find(kPathSeparator, start);
        components.push_back(collapsed.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            break;
        start = cut + 1;
    }

    UniqueTargetResult result;
    std::string& built = result.target;
    for (std::size_t k = 0; k < components.size(); ++k) {
        const std::string& component = components[k];
        const bool last = k + 1 == components.size();
        std::string stem = component;
        std::string ext;
        if (last) {
            const auto dot = component.rfind('.');
            // The number goes before the extension: if "/out/a.bin" is taken, "/out/a (1).bin" is
            // tried, then "/out/a (2).bin". Only the last component is split, so a directory
            // "v1.2" gets its number at the end.
            if (dot != std::string::npos) {
                stem = component.substr(0, dot);
                ext = component.substr(dot);
            }
        } else if (component != "." && component != "..") {
            // A directory name cannot end in blanks or dots where the design came from; "." and
            // ".." are navigation here and must keep their meaning.
            stem = TrimRight(component, " \t\r.");
        }
        // Uses the path built so far, renamed parents included, so the later components are
        // checked where they will really be.
        const std::string prefix = k == 0 ? stem : built + kPathSeparator + stem;
        std::string suffix;
        if (TakenByNonDirectory(prefix + ext)) {
            for (unsigned n = 1;; ++n) {
                suffix = " (" + std::to_string(n) + ")";
                if (!TakenByNonDirectory(prefix + suffix + ext))
                    break;
            }
        }
        const std::string piece = stem + suffix + ext;
        // Overwritten on every round; after the last one, dir is the parent of the final name.
        result.dir = built;
        result.name = piece;
        built = k == 0 ? piece : built + kPathSeparator + piece;
    }
    return result;
}

// True also when there are subdirectories, as long as no file is found at any depth. A path that
// does not exist counts as having no files.
bool HasNoFiles(const std::string& dir)
{
    const DirListing listing = ListDirectory(dir);
    if (!listing.opened)
        return !Present(dir); // a directory that cannot be read may hold anything
    for (const DirEntry& entry : listing.entries) {
        const std::string full = dir + kPathSeparator + entry.name;
        // A link to a directory counts as a file here. It is not descended into, and it keeps its
        // parent from being taken for empty.
        if (!entry.isDirectory || !IsRealDirectory(full)) {
            TraceFormat("%s", ("Found File: " + entry.name).c_str());
            return false;
        }
        TraceFormat("%s", ("Found Directory: " + entry.name).c_str());
        if (!HasNoFiles(full))
            return false;
    }
    // A listing cut short by a read error has not shown that the directory is empty.
    return listing.error == 0;
}

namespace {

// The lines of a folder made on the way to a file.
void ReportCreated(const std::string& key, const std::string& folder)
{
    std::string line = "Creating    " + folder;
    if (folder.size() < kDetailNameWidth)
        line.append(kDetailNameWidth - folder.size(), ' ');
    ReportDetail(key, line, true);
    ReportDetail(key, " Done", true);
}

} // namespace

void CreatePath(const std::string& key, const std::string& path)
{
    for (auto cut = path.find(kPathSeparator); cut != std::string::npos; cut = path.find(kPathSeparator, cut + 1)) {
        const std::string prefix = path.substr(0, cut);
        if (MakeDirectoryAt(prefix) == 0)
            ReportCreated(key, prefix);
    }
    MakeDirectoryAt(path);
}

int CreatePathBelow(const std::string& key, const std::string& root, const std::string& path, DirHandle* opened)
{
    const std::string base = WithoutTrailingSeparator(root);
    DirHandle at;
    if (const int error = at.Open(base); error != 0)
        return error;
    std::string made = base;
    for (std::size_t start = base.size() + 1; start < path.size();) {
        auto cut = path.find(kPathSeparator, start);
        if (cut == std::string::npos)
            cut = path.size();
        const std::string name = path.substr(start, cut - start);
        start = cut + 1;
        if (name.empty())
            continue;
        if (name == "." || name == "..")
            return EINVAL;
        made += kPathSeparator + name;
        DirHandle child;
        int error = at.OpenChild(name, child);
        if (error == ENOENT) {
            error = at.MakeDirectory(name);
            // As CreatePath: the prefixes are told, the last component is made silently.
            if (error == 0 && cut < path.size())
                ReportCreated(key, made);
            if (error == 0 || error == EEXIST)
                error = at.OpenChild(name, child);
        }
        if (error != 0)
            return error;
        at = std::move(child);
    }
    if (opened)
        *opened = std::move(at);
    return 0;
}

int MoveFileNoReplace(const std::string& from, const std::string& to)
{
    return MoveFileBelow("", from, to);
}

int MoveFileBelow(const std::string& root, const std::string& from, const std::string& to)
{
    DirHandle holder;
    std::string leaf;
    EntryInfo info;
    if (const int error = OpenHolder(root, from, holder, leaf, info); error != 0)
        return error;
    // A destination below the monitor directory is reached from there the same way; one elsewhere
    // is the user's choice, reached as named.
    DirHandle toDir;
    std::string toLeaf;
    int error = OpenParentBelow(root, to, toDir, toLeaf);
    if (error == ENOTDIR)
        error = ELOOP;
    if (error == 0)
        error = holder.RenameIntoNoReplace(leaf, toDir, toLeaf);
    return error == EXDEV ? CopyThenRemove(holder, leaf, to) : error;
}

SetFiles::SetFiles(std::string name, std::string relativeDir, std::string monitorDir, const SettingsStore& settings,
                   std::function<void()> releaseEngine)
    : m_name(std::move(name))
    , m_relativeDir(std::move(relativeDir))
    , m_monitorDir(std::move(monitorDir))
    , m_settings(settings)
    , m_releaseEngine(std::move(releaseEngine))
{
}

void SetFiles::Remember(const std::string& path)
{
    if (const auto identity = IdentityOfRegularFile(path))
        m_read.emplace(path, *identity);
}

// The callback is optional; without one this does nothing.
void SetFiles::ReleaseEngine()
{
    if (m_releaseEngine)
        m_releaseEngine();
}

void SetFiles::ReportMoveFailure(int error)
{
    ReportDetail(m_name, "Failed to move file (" + ErrorText(error) + ")", true);
}

void SetFiles::CreatePath(const std::string& path)
{
    // Below the monitor directory no folder is made through a link; elsewhere the place is the user's.
    const std::string root = WithoutTrailingSeparator(m_monitorDir);
    if (!root.empty() && path.starts_with(root + kPathSeparator))
        CreatePathBelow(m_name, root, path);
    else
        quillet::CreatePath(m_name, path);
}

bool SetFiles::DeleteDirIfEmpty(const std::string& dir)
{
    TraceFormat("%s", ("[" + m_name + "] Checking if directory is empty (" + dir + ")").c_str());
    if (!HasNoFiles(dir)) {
        TraceFormat("%s", ("[" + m_name + "] Directory is not empty (" + dir + ")").c_str());
        return true;
    }
    DirHandle holder;
    std::string leaf;
    EntryInfo info;
    if (const int error = OpenHolder(m_monitorDir, dir, holder, leaf, info); error != 0) {
        m_lastError = error;
        return false;
    }
    if (m_settings.EmptyDirsUseRecycleBin()) {
        ReportDetail(m_name, "Sending directory to Recycle Bin: " + dir, false);
        if (const int error = TrashItemIn(holder.Descriptor(), DirectoryPart(dir), leaf); error != 0) {
            m_lastError = error;
            return false;
        }
        return true;
    }
    ReportDetail(m_name, "Deleting directory: " + dir, false);
    if (const int error = holder.RemoveDirectory(leaf); error != 0) {
        m_lastError = error;
        return false;
    }
    return true;
}

bool SetFiles::DeleteFile(const std::string& path)
{
    ReleaseEngine();
    bool ok;
    DirHandle holder;
    std::string leaf;
    EntryInfo info;
    const int opened = OpenHolder(m_monitorDir, path, holder, leaf, info);
    if (opened == ELOOP) {
        // A link, or a file reached through one, is the user's way to something elsewhere.
        ReportDetail(m_name, "Not deleting " + path + " (symbolic link)", false);
        m_lastError = opened;
        return false;
    }
    if (const auto read = m_read.find(path); read != m_read.end()) {
        const auto now = IdentityOfRegularFile(path);
        if (now && !(*now == read->second)) {
            ReportDetail(m_name, "Not deleting " + path + " (changed since it was read)", false);
            m_lastError = EBUSY;
            return false;
        }
    }
    if (m_settings.UseRecycleBin()) {
        ReportDetail(m_name, "Sending file to Recycle Bin: " + path, false);
        const int error = opened != 0 ? opened : TrashItemIn(holder.Descriptor(), DirectoryPart(path), leaf);
        ok = error == 0;
        if (!ok)
            m_lastError = error;
    } else {
        ReportDetail(m_name, "Deleting file: " + path, false);
        const int error = opened != 0 ? opened : holder.Remove(leaf);
        ok = error == 0;
        if (!ok)
            m_lastError = error;
    }
    if (!ok) {
        ReportDetail(m_name, "Failed to delete file (" + ErrorText(m_lastError) + ")", false);
        return false;
    }
    KillPointAfterStep();
    return RemoveEmptiedDirectories(path);
}

bool SetFiles::RemoveEmptiedDirectories(const std::string& path)
{
    if (!m_settings.DeleteDirsWhenDone())
        return true;

    TraceFormat("%s", ("[" + m_name + "] Checking for empty directories to delete").c_str());
    const auto cut = path.rfind(kPathSeparator);
    std::string dir = cut == std::string::npos ? path : path.substr(0, cut);
    std::string cur = UpperAscii(dir);
    const std::string mon = UpperAscii(m_monitorDir);
    // Only directories inside the monitor directory qualify: never it, nothing above or beside it.
    const std::string inside = WithTrailingSeparator(mon);
    // An empty monitor directory is unknown, not the root: then nothing qualifies.
    auto candidate = [&] { return !mon.empty() && cur.size() > inside.size() && cur.starts_with(inside); };
    bool ok = true;
    if (candidate()) {
        ok = DeleteDirIfEmpty(dir);
        if (!ok)
            ReportDetail(m_name, "Deleting directory failed (" + ErrorText(m_lastError) + ")", false);
    }
    while (ok && cur != mon && cur.size() >= mon.size() && dir.find(kPathSeparator) != std::string::npos) {
        dir.erase(dir.rfind(kPathSeparator));
        cur = UpperAscii(dir);
        TraceFormat("%s", ("CurrentDir = " + cur + " (len=" + std::to_string(cur.size()) + "), MonitorDir = " + mon +
                           "(len=" + std::to_string(mon.size()) + ")")
                              .c_str());
        if (candidate())
            ok = DeleteDirIfEmpty(dir);
    }
    return ok;
}

void SetFiles::DeleteListedFiles(const std::vector<std::string>& list)
{
    for (const std::string& path : list)
        if (Present(path))
            DeleteFile(path);
}

bool SetFiles::MoveFilesTo(const std::vector<std::string>& files, const ParSettings& record,
                           const std::string& pathTemplate)
{
    ReleaseEngine();
    const std::string target = ExpandPathTemplate(pathTemplate, record.baseName, m_relativeDir, m_monitorDir);
    ReportDetail(m_name, "Moving files to " + target, true);
    bool ok = true;

    // All or nothing: every file must open for writing before any is moved.
    std::vector<RawFile> handles;
    handles.reserve(files.size());
    for (const std::string& file : files) {
        RawFile handle;
        DirHandle holder;
        std::string leaf;
        EntryInfo info;
        if (OpenHolder(m_monitorDir, file, holder, leaf, info) != 0
            || handle.OpenAt(holder, leaf, RawFile::Mode::Update) != 0 || !handle.IsRegular()) {
            ok = false;
            break;
        }
        handles.push_back(std::move(handle));
    }

    if (ok) {
        CreatePath(target);
        // Files in folders below the set's directory keep their place below the target.
        const std::string setDir = record.markerBase.substr(0, record.markerBase.rfind(kPathSeparator) + 1);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            if (!Present(file)) {
                handles[i].Close();
                continue;
            }
            ReportDetail(m_name, "Moving file " + file, true);
            handles[i].Close();
            const std::string dest = DestinationBelow(target, setDir, file);
            if (InFolderBelow(setDir, file))
                CreatePath(DirectoryPart(dest));
            if (const int error = MoveFileBelow(m_monitorDir, file, dest); error != 0) {
                ReportMoveFailure(error);
                ok = false;
            } else
                m_placed.push_back(dest);
        }
    }
    handles.clear();

    if (const std::string marker = MarkerPath(record); Present(marker))
        DeleteFile(marker);
    return ok;
}

bool SetFiles::MoveOrMark(const std::vector<std::string>& dataFiles, const ParSettings& record)
{
    const std::string pathTemplate = m_settings.NonRarDir();
    if (!pathTemplate.empty())
        return MoveFilesTo(dataFiles, record, pathTemplate);
    WriteMarker(record, m_name, m_monitorDir);
    return false;
}

void SetFiles::MoveRebuiltFiles(const std::vector<std::string>& extraFiles, const std::string& extractDir,
                                std::vector<std::string>& processedFiles)
{
    ReleaseEngine();
    for (const std::string& file : extraFiles) {
        if (!Present(file))
            continue;
        RemoveFirst(processedFiles, file);
        if (extractDir.empty())
            continue;
        const UniqueTargetResult dest = UniqueTarget(TargetPath(extractDir, file));
        ReportDetail(m_name, "Moving " + file + " to " + dest.target, true);
        CreatePath(dest.dir);
        if (const int error = MoveFileBelow(m_monitorDir, file, dest.target); error != 0)
            ReportMoveFailure(error);
        else
            m_placed.push_back(dest.target);
    }
}

void SetFiles::MoveExtraFiles(const std::vector<std::string>& dataFiles, const std::vector<std::string>& usedVolumes,
                              const std::string& extractDir, bool moveNonRar, std::vector<std::string>& processedFiles)
{
    const std::string setDir =
        m_relativeDir.empty() ? WithTrailingSeparator(m_monitorDir)
                              : WithTrailingSeparator(WithTrailingSeparator(m_monitorDir) + m_relativeDir);
    for (const std::string& file : dataFiles) {
        if (!moveNonRar || std::find(usedVolumes.begin(), usedVolumes.end(), file) != usedVolumes.end())
            continue;
        ReleaseEngine();
        if (extractDir.empty() || !Present(file))
            continue;
        const std::string dest = DestinationBelow(extractDir, setDir, file);
        if (dest == file) {
            RemoveFirst(processedFiles, file);
            continue;
        }
        const std::string name = FileNamePart(file);
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && UpperAscii(name.substr(dot + 1)) == "SFV")
            continue;
        ReportDetail(m_name, "Moving extra file " + file + " to " + dest, true);
        if (InFolderBelow(setDir, file))
            CreatePath(DirectoryPart(dest));
        if (const int error = MoveFileBelow(m_monitorDir, file, dest); error != 0)
            ReportMoveFailure(error);
        else
            m_placed.push_back(dest);
    }
}

} // namespace quillet
