// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/diskfile.h"

#include "app/processutils.h"
#include "app/reports.h"
#include "platform/dirhandle.h"
#include "platform/filesync.h"
#include "platform/paths.h"
#include "platform/readfile.h"
#include "io/diskspace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quillet {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

// The largest single transfer the engines' callers may ask for.
constexpr std::uint64_t kMaxTransfer = 4294967295ull;
constexpr std::uint64_t kMaxFileOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

DiskFile::WriteFunction& TestWriteFunction()
{
    static DiskFile::WriteFunction function;
    return function;
}

ssize_t WriteAt(int fd, const void* buffer, std::size_t count, off_t offset)
{
    const auto& function = TestWriteFunction();
    const ssize_t written = function ? function(fd, buffer, count, offset) : ::pwrite(fd, buffer, count, offset);
    if (written > 0)
        KillPointAfterWrite();
    return written;
}

DiskFile::ReadFunction& TestReadFunction()
{
    static DiskFile::ReadFunction function;
    return function;
}

ssize_t ReadAt(int fd, void* buffer, std::size_t count, off_t offset)
{
    if (const auto& function = TestReadFunction())
        return function(fd, buffer, count, offset);
    return ::pread(fd, buffer, count, offset);
}

DiskFile::CloseFunction& TestCloseFunction()
{
    static DiskFile::CloseFunction function;
    return function;
}

// offset + done as a file offset, or false when the system cannot address it.
bool ToFileOffset(std::uint64_t offset, std::uint64_t done, off_t& result)
{
    if (offset > kMaxFileOffset || done > kMaxFileOffset - offset)
        return false;
    result = static_cast<off_t>(offset + done);
    return true;
}

// Up to `length` bytes at `offset`, fewer only at the end of the file, into `done`. 0 or the
// errno value (EINVAL for an offset the system cannot address).
int ReadFully(int fd, std::uint64_t offset, void* buffer, std::size_t length, std::size_t& done)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    done = 0;
    while (done < length) {
        off_t at;
        if (!ToFileOffset(offset, done, at))
            return EINVAL;
        const ssize_t got = ReadAt(fd, bytes + done, length - done, at);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

// An existing file opened for reading, refused unless it is a regular file.
struct OpenedForReading {
    int fd = -1;
    int error = 0;           // when fd < 0; EISDIR also for anything else that is not a file
    bool notRegular = false; // a FIFO, device or socket
    std::optional<std::uint64_t> size; // when the open file could be looked at
};

OpenedForReading OpenForReading(const std::string& filename)
{
    OpenedForReading opened;
    // Non-blocking, so that a FIFO under the name cannot hold the thread in open; reads of a
    // regular file do not see the flag.
    do
        opened.fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (opened.fd < 0 && errno == EINTR);
    if (opened.fd < 0) {
        opened.error = errno;
        return opened;
    }
    struct stat st;
    if (::fstat(opened.fd, &st) != 0)
        return opened;
    // Linux opens a directory, a FIFO or a device for reading; the engines want files only.
    if (!S_ISREG(st.st_mode)) {
        ::close(opened.fd);
        opened.fd = -1;
        opened.error = EISDIR;
        opened.notRegular = !S_ISDIR(st.st_mode);
        return opened;
    }
    opened.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return opened;
}

// Reserves the space now so that a later write far into the file does not run out half-way.
// Returns 0 or the errno value.
int ReserveSpace(int fd, std::uint64_t length)
{
    if (length > kMaxFileOffset)
        return EFBIG;
    int error;
    do
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
    while (error == EINTR);
    // File systems that cannot allocate still take a length; only lack of space must fail.
    if (error == EOPNOTSUPP || error == EINVAL)
        error = ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
    return error;
}

// rename() silently replaces the target; a repair must never overwrite a file it did not make.
// Returns 0 or the errno value.
int MoveWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Some file systems cannot refuse atomically; checking first is the best they allow.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// As MoveWithoutReplacing, with both names reached from `root` down without following a link.
int MoveWithoutReplacingBelow(const std::string& root, const std::string& from, const std::string& to)
{
    DirHandle fromDir;
    DirHandle toDir;
    std::string fromLeaf;
    std::string toLeaf;
    if (const int error = OpenParentBelow(root, from, fromDir, fromLeaf); error != 0)
        return error;
    if (const int error = OpenParentBelow(root, to, toDir, toLeaf); error != 0)
        return error;
    return fromDir.RenameIntoNoReplace(fromLeaf, toDir, toLeaf);
}

} // namespace

DiskFile::DiskFile(std::string setKey)
    : m_setKey(std::move(setKey))
{
}

DiskFile::DiskFile(const DiskFile& other)
    : m_setKey(other.m_setKey)
    , m_filename(other.m_filename)
    , m_fileLength(other.m_fileLength)
    , m_exists(other.m_exists)
{
}

DiskFile::~DiskFile()
{
    Close();
}

void DiskFile::ReportFailure(const std::string& text) const
{
    ReportDetail(m_setKey, text, true);
}

std::string DiskFile::TakenNameText(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    // A regular file under the name is told by the system's own text.
    if (S_ISREG(st.st_mode))
        return {};
    const char* what = S_ISDIR(st.st_mode) ? "a directory" : S_ISLNK(st.st_mode) ? "a symbolic link" : "a special file";
    return path + " is taken by " + what + ": the file cannot be made under its name";
}

bool DiskFile::Create(const std::string& filename, std::uint64_t fileLength, const std::string& below)
{
    assert(!IsOpen());
    m_filename = filename;
    m_fileLength = fileLength;

    DirHandle dir;
    std::string leaf;
    int fd = -1;
    int error = below.empty() ? 0 : OpenParentBelow(below, filename, dir, leaf);
    if (error == 0) {
        // O_NOFOLLOW: O_EXCL already refuses a link as the name, this says so for the open as well.
        do
            fd = dir.IsOpen() ? ::openat(dir.Descriptor(), leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666)
                              : ::open(filename.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        const std::string taken = error == EEXIST ? TakenNameText(filename) : std::string();
        ReportFailure(!taken.empty() ? taken : "Could not create \"" + filename + "\": " + ErrorText(error));
        return false;
    }
    while (fileLength > 0) {
        const int error = ReserveSpace(fd, fileLength);
        if (error == 0)
            break;
        if (error == ENOSPC || error == EDQUOT) {
            // Whatever was reserved goes back while the user frees space, then the whole size is
            // asked for again.
            [[maybe_unused]] const int released = ::ftruncate(fd, 0);
            if (PauseForDiskSpace(kDiskSpaceLowMessage))
                continue;
        }
        ReportFailure("Could not set size of \"" + filename + "\": " + ErrorText(error));
        ::close(fd);
        if (dir.IsOpen())
            dir.Remove(leaf);
        else
            ::unlink(filename.c_str());
        return false;
    }
    m_fd = fd;
    m_offset = fileLength;
    m_exists = true;
    KillPointAfterWrite();
    return true;
}

bool DiskFile::Open(const std::string& filename)
{
    return Open(filename, FileLengthOf(filename));
}

bool DiskFile::Open(const std::string& filename, std::uint64_t fileLength)
{
    assert(!IsOpen());
    m_filename = filename;
    m_fileLength = fileLength;

    const OpenedForReading opened = OpenForReading(filename);
    if (opened.fd < 0) {
        // A missing file is normal during verification.
        if (opened.notRegular)
            ReportFailure("Could not open \"" + filename + "\": not a regular file");
        else if (opened.error != ENOENT && opened.error != ENOTDIR)
            ReportFailure("Could not open \"" + filename + "\": " + ErrorText(opened.error));
        return false;
    }
    m_fd = opened.fd;
    m_offset = 0;
    m_exists = true;
    return true;
}

bool DiskFile::Open()
{
    return Open(m_filename);
}

void DiskFile::Adopt(int fd, const std::string& filename)
{
    assert(!IsOpen() && fd >= 0);
    m_filename = filename;
    m_fileLength = 0;
    m_fd = fd;
    m_offset = 0;
    m_exists = true;
}

bool DiskFile::Read(std::uint64_t offset, void* buffer, std::size_t length)
{
    assert(IsOpen());
    const auto fail = [&](const std::string& why) {
        ReportFailure("Could not read " + std::to_string(length) + " bytes from \"" + m_filename + "\" at offset " +
                      std::to_string(offset) + ": " + why);
        return false;
    };
    m_offset = offset;
    if (length > kMaxTransfer)
        return fail("Read too long");

    std::size_t done = 0;
    if (const int error = ReadFully(m_fd, offset, buffer, length, done); error != 0)
        return fail(ErrorText(error));
    m_offset = offset + length;
    return true;
}

void DiskFile::AdviseSequential()
{
    if (m_fd >= 0)
        AdviseSequentialReads(m_fd);
}

bool DiskFile::OpenQuietly(const std::string& filename)
{
    assert(!IsOpen());
    m_filename = filename;
    const OpenedForReading opened = OpenForReading(filename);
    if (opened.fd >= 0 && !opened.size)
        ::close(opened.fd);
    if (opened.fd < 0 || !opened.size)
        return false;
    m_fd = opened.fd;
    m_fileLength = *opened.size;
    m_offset = 0;
    m_exists = true;
    return true;
}

std::int64_t DiskFile::ReadQuietly(std::uint64_t offset, void* buffer, std::size_t length) const
{
    std::size_t done = 0;
    if (m_fd < 0 || length > kMaxTransfer || ReadFully(m_fd, offset, buffer, length, done) != 0)
        return -1;
    return static_cast<std::int64_t>(done);
}

void DiskFile::AdviseReadSoon(std::uint64_t offset, std::uint64_t length) const
{
    if (m_fd >= 0)
        quillet::AdviseReadSoon(m_fd, offset, length);
}

MappedRange DiskFile::MapQuietly(std::uint64_t offset, std::size_t length) const
{
    if (m_fd < 0 || TestReadFunction())
        return MappedRange();
    return MappedRange(m_fd, offset, length);
}

std::optional<FileIdentity> DiskFile::Identity() const
{
    return IdentityOf(m_fd);
}

bool DiskFile::Write(std::uint64_t offset, const void* buffer, std::size_t length)
{
    assert(IsOpen());
    const auto fail = [&](const std::string& why) {
        ReportFailure("Could not write " + std::to_string(length) + " bytes to \"" + m_filename + "\" at offset " +
                      std::to_string(offset) + ": " + why);
        return false;
    };
    m_offset = offset;
    if (length > kMaxTransfer)
        return fail("Write too long");

    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        off_t at;
        int error = EINVAL;
        if (ToFileOffset(offset, done, at)) {
            const ssize_t written = WriteAt(m_fd, bytes + done, length - done, at);
            if (written > 0) {
                // A partial write keeps its bytes; the next attempt continues behind them.
                done += static_cast<std::size_t>(written);
                m_offset = offset + done;
                m_fileLength = std::max(m_fileLength, m_offset);
                continue;
            }
            // pwrite only returns 0 for a zero count, which never gets here.
            error = written < 0 ? errno : EIO;
        }
        if (error == EINTR)
            continue;
        if ((error == ENOSPC || error == EDQUOT) && PauseForDiskSpace(kDiskSpaceLowMessage))
            continue;
        return fail(ErrorText(error));
    }
    return true;
}

void DiskFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool DiskFile::Sync()
{
    assert(IsOpen());
    if (const int error = SyncFile(m_fd, m_filename); error != 0) {
        ReportFailure("Could not flush \"" + m_filename + "\": " + ErrorText(error));
        return false;
    }
    return true;
}

bool DiskFile::CloseAndCheck()
{
    assert(IsOpen());
    // The descriptor is gone after close() whatever it returns; it must not be closed again.
    const auto& function = TestCloseFunction();
    const int result = function ? function(m_fd) : ::close(m_fd);
    const int error = errno;
    m_fd = -1;
    if (result != 0) {
        ReportFailure("Could not close \"" + m_filename + "\": " + ErrorText(error));
        return false;
    }
    return true;
}

bool DiskFile::Delete(const std::string& below)
{
    assert(!IsOpen());
    DirHandle dir;
    std::string leaf;
    const bool removed = !m_filename.empty() && (below.empty() ? ::unlink(m_filename.c_str()) == 0
                                                               : OpenParentBelow(below, m_filename, dir, leaf) == 0 &&
                                                                     dir.Remove(leaf) == 0);
    if (!removed) {
        ReportFailure("Cannot delete " + m_filename);
        return false;
    }
    return true;
}

bool DiskFile::Rename(const std::string& newName, const std::string& below)
{
    assert(!IsOpen());
    const int error =
        below.empty() ? MoveWithoutReplacing(m_filename, newName) : MoveWithoutReplacingBelow(below, m_filename, newName);
    if (error != 0) {
        const std::string taken = error == EEXIST ? TakenNameText(newName) : std::string();
        ReportFailure(m_filename + " cannot be renamed to " + newName + ": " +
                      (taken.empty() ? ErrorText(error) : taken));
        return false;
    }
    m_filename = newName;
    return true;
}

bool DiskFile::RenameAside(const std::string& below)
{
    assert(!IsOpen());
    // With `below`, free names are looked for in the directory reached from there.
    DirHandle dir;
    std::string leaf;
    int error = below.empty() ? 0 : OpenParentBelow(below, m_filename, dir, leaf);
    char newName[PATH_MAX];
    for (int n = 1; error == 0 && n < INT_MAX; ++n) {
        error = ENAMETOOLONG;
        const int length = std::snprintf(newName, sizeof newName, "%s.%d", m_filename.c_str(), n);
        if (length < 0 || length >= static_cast<int>(sizeof newName))
            break;
        // Any entry counts as taken, a directory or a dangling link too; a name the system
        // refuses (too long for the file system, say) is no free name.
        EntryInfo info;
        error = dir.IsOpen() ? dir.Info(leaf + "." + std::to_string(n), info) : PathInfo(newName, info, false);
        if (error == 0)
            continue;
        if (error == ENOENT)
            return Rename(std::string(newName), below);
    }
    if (error == 0)
        error = ENAMETOOLONG; // every number taken
    ReportFailure(m_filename + " cannot be renamed: " + ErrorText(error));
    return false;
}

void DiskFile::SetWriteFunctionForTesting(WriteFunction function)
{
    TestWriteFunction() = std::move(function);
}

void DiskFile::SetReadFunctionForTesting(ReadFunction function)
{
    TestReadFunction() = std::move(function);
}

void DiskFile::SetCloseFunctionForTesting(CloseFunction function)
{
    TestCloseFunction() = std::move(function);
}

} // namespace quillet
