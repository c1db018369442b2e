#include "worker/outputfile.h"

#include "app/processutils.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "platform/filesync.h"
#include "platform/partialfiles.h"
#include "platform/paths.h"
#include "worker/setfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

int OpenDirectoryAt(int dirFd, const std::string& name)
{
    int fd;
    do
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool Taken(int dirFd, const std::string& name)
{
    struct stat st;
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// rename within one directory that never replaces; 0 or the errno value (EEXIST when taken).
int MoveNoReplaceAt(int dirFd, const std::string& from, const std::string& to)
{
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot refuse within rename: a hard link can.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
        ::unlinkat(dirFd, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP))
        return errno;
    // Neither: checking first is the best such a file system allows.
    if (Taken(dirFd, to))
        return EEXIST;
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

} // namespace

bool SourcesDeletedForGood()
{
    const SettingsStore& settings = TheApp().Settings();
    return settings.DeleteWhenDone() && !settings.UseRecycleBin();
}

OutputFile::OutputFile(std::string key, bool durable)
    : m_key(std::move(key))
    , m_durable(durable)
    , m_file(m_key)
{
}

OutputFile::~OutputFile()
{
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

bool OutputFile::SyncDirectory(int dirFd, const std::string& path) const
{
    if (const int error = quillet::SyncDirectory(dirFd, path); error != 0) {
        Fail("Could not flush", path, error);
        return false;
    }
    return true;
}

void OutputFile::CloseDirectory()
{
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_dirFd = -1;
}

bool OutputFile::OpenBase(const std::string& baseDir)
{
    Discard();
    CloseDirectory();
    m_base = baseDir;
    m_relative.clear();
    m_dirRelative.clear();
    m_name.clear();
    // The extraction directory is the user's choice and may be reached through links; only what
    // lies below it is walked without following them.
    CreatePath(m_key, baseDir);
    do
        m_dirFd = ::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (m_dirFd < 0 && errno == EINTR);
    if (m_dirFd < 0) {
        Fail("Could not open directory", baseDir, errno);
        return false;
    }
    // The base directory may just have been made: its own entry must last too.
    if (m_durable) {
        const std::string parent = WithoutTrailingSeparator(baseDir) + kPathSeparator + "..";
        const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = parentFd < 0 || SyncDirectory(parentFd, parent);
        if (parentFd >= 0)
            ::close(parentFd);
        return synced;
    }
    return true;
}

bool OutputFile::EnterDirectory(const std::string& component)
{
    for (unsigned n = 0; n < kMaxVariants;) {
        const std::string name = n == 0 ? component : component + " (" + std::to_string(n) + ")";
        const std::string path = WithTrailingSeparator(m_base) + m_dirRelative + name;
        int fd = OpenDirectoryAt(m_dirFd, name);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(m_dirFd, name.c_str(), 0777) == 0) {
                std::string line = "Creating    " + path;
                if (path.size() < kLineNameWidth)
                    line.append(kLineNameWidth - path.size(), ' ');
                ReportDetail(m_key, line, true);
                ReportDetail(m_key, " Done", true);
                if (m_durable && !SyncDirectory(m_dirFd, WithTrailingSeparator(m_base) + m_dirRelative))
                    return false;
            } else if (errno != EEXIST) {
                Fail("Could not create directory", path, errno);
                return false;
            }
            fd = OpenDirectoryAt(m_dirFd, name);
        }
        if (fd >= 0) {
            ::close(m_dirFd);
            m_dirFd = fd;
            m_dirRelative += name + kPathSeparator;
            return true;
        }
        // A file or a link holds the name: the next variant.
        if (errno != ENOTDIR && errno != ELOOP) {
            Fail("Could not open directory", path, errno);
            return false;
        }
        ++n;
    }
    Fail("Could not create directory", WithTrailingSeparator(m_base) + m_dirRelative + component, EEXIST);
    return false;
}

bool OutputFile::Prepare(const std::string& baseDir, const std::string& relative)
{
    const std::vector<std::string> parts = Components(relative);
    if (!OpenBase(baseDir) || parts.empty())
        return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (!EnterDirectory(parts[i]))
            return false;
    const std::string& wanted = parts.back();
    const auto dot = wanted.rfind('.');
    m_stem = dot == std::string::npos ? wanted : wanted.substr(0, dot);
    m_ext = dot == std::string::npos ? std::string() : wanted.substr(dot);
    for (unsigned n = 0; n < kMaxVariants; ++n) {
        const std::string name = Candidate(n);
        if (!Taken(m_dirFd, name)) {
            m_name = name;
            m_relative = m_dirRelative + name;
            return true;
        }
    }
    Fail("Could not create", WithTrailingSeparator(m_base) + m_dirRelative + wanted, EEXIST);
    return false;
}

bool OutputFile::MakeDirectories(const std::string& baseDir, const std::string& relative)
{
    if (!OpenBase(baseDir))
        return false;
    for (const std::string& part : Components(relative))
        if (!EnterDirectory(part))
            return false;
    m_relative = WithoutTrailingSeparator(m_dirRelative);
    return true;
}

std::string OutputFile::Candidate(unsigned n) const
{
    return n == 0 ? m_stem + m_ext : m_stem + " (" + std::to_string(n) + ")" + m_ext;
}

bool OutputFile::Open()
{
    assert(m_dirFd >= 0 && !m_name.empty() && !m_file.IsOpen());
    const std::string partial = PartialNameFor(m_name);
    const std::string path = WithTrailingSeparator(m_base) + m_dirRelative + partial;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd;
        do
            fd = ::openat(m_dirFd, partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EEXIST && RemoveLeftoverPartial(m_dirFd, partial))
            continue;
        if (fd < 0) {
            Fail("Could not create", path, errno);
            return false;
        }
        // The lock marks the file as in use; a sweep may have removed it before the lock was taken.
        struct stat st;
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        // The lock lives as long as any descriptor of this open file: the writer's may be closed
        // before the rename, this one only after it.
        const int writeFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (writeFd < 0) {
            Fail("Could not create", path, errno);
            ::close(fd);
            ::unlinkat(m_dirFd, partial.c_str(), 0);
            return false;
        }
        m_lockFd = fd;
        m_partial = partial;
        m_file.Adopt(writeFd, path);
        return true;
    }
    Fail("Could not create", path, EEXIST);
    return false;
}

bool OutputFile::SameAsExisting(const std::string& name) const
{
    struct stat made;
    struct stat there;
    if (::fstat(m_lockFd, &made) != 0 || ::fstatat(m_dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(there.st_mode) || there.st_size != made.st_size)
        return false;
    const int fd = ::openat(m_dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr std::size_t kChunk = 256 * 1024;
    std::vector<char> ours(kChunk);
    std::vector<char> theirs(kChunk);
    bool same = true;
    for (off_t at = 0; same && at < made.st_size;) {
        const ssize_t a = ::pread(m_lockFd, ours.data(), kChunk, at);
        const ssize_t b = a > 0 ? ::pread(fd, theirs.data(), static_cast<std::size_t>(a), at) : -1;
        same = a > 0 && b == a && std::memcmp(ours.data(), theirs.data(), static_cast<std::size_t>(a)) == 0;
        at += a;
    }
    // The copy that stays must be on the disk as surely as a new one would have been.
    same = same && (!m_durable || SyncFile(fd, WithTrailingSeparator(m_base) + m_dirRelative + name) == 0);
    ::close(fd);
    return same;
}

bool OutputFile::MoveToFinalName()
{
    for (unsigned n = 0; n < kMaxVariants; ++n) {
        const std::string name = Candidate(n);
        if (Taken(m_dirFd, name)) {
            // The same bytes under this name already (an interrupted run that got this far, or
            // an archive extracted twice): that file is the output, and nothing is doubled.
            if (!SameAsExisting(name))
                continue;
            ::unlinkat(m_dirFd, m_partial.c_str(), 0);
            m_name = name;
            m_relative = m_dirRelative + name;
            ReportDetail(m_key, "Already present: " + Path(), true);
            return true;
        }
        const int error = MoveNoReplaceAt(m_dirFd, m_partial, name);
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
    const bool complete = (!m_durable || m_file.Sync()) && m_file.CloseAndCheck() && MoveToFinalName();
    if (!complete) {
        Discard();
        return false;
    }
    m_partial.clear();
    ::close(std::exchange(m_lockFd, -1));
    return !m_durable || SyncDirectory(m_dirFd, WithTrailingSeparator(m_base) + m_dirRelative);
}

void OutputFile::Discard()
{
    m_file.Close();
    if (!m_partial.empty() && m_dirFd >= 0)
        ::unlinkat(m_dirFd, m_partial.c_str(), 0);
    m_partial.clear();
    if (m_lockFd >= 0)
        ::close(std::exchange(m_lockFd, -1));
}

} // namespace quillet
