// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/sfv/checksumlist.h"

#include "app/asciicase.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "platform/paths.h"
#include "platform/readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace quillet {

namespace {

constexpr std::size_t kChecksumFieldLength = 8; // SFV: eight hex digits at the end of the line
constexpr std::size_t kDigestFieldLength = 32;  // MD5: 32 hex digits at the start of the line

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void TrimTrailingSpaces(std::string& text, std::size_t minimum = 0)
{
    while (text.size() > minimum && text.back() == ' ')
        text.pop_back();
}

// Buffered so a list is not read with one system call per byte; behaves like byte-wise reading.
class ListFile {
public:
    explicit ListFile(int fd)
        : m_fd(fd)
    {
        AdviseSequentialReads(m_fd);
    }
    ~ListFile() { ::close(m_fd); }
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    static constexpr int kEnd = -1;
    static constexpr int kError = -2;

    int Get()
    {
        if (m_pos == m_end) {
            ssize_t got;
            do
                got = ::read(m_fd, m_buffer, sizeof m_buffer);
            while (got < 0 && errno == EINTR);
            if (got < 0)
                return kError;
            if (got == 0)
                return kEnd;
            m_pos = 0;
            m_end = static_cast<std::size_t>(got);
        }
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }

    // Gives back the byte the last Get returned; it is always still in the buffer.
    void Unget() { --m_pos; }

private:
    int m_fd;
    char m_buffer[64 * 1024];
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

struct ListLine {
    std::string text;
    bool error = false;
    bool endOfFile = false;
};

// Runs of CR and LF end a line and are swallowed whole, so empty lines never reach the parsers.
ListLine ReadListLine(ListFile& file)
{
    ListLine line;
    for (;;) {
        int c = file.Get();
        if (c == ListFile::kError) {
            line.error = true;
            return line;
        }
        if (c == ListFile::kEnd) {
            line.endOfFile = true;
            return line;
        }
        if (c == '\r' || c == '\n') {
            for (;;) {
                c = file.Get();
                if (c == ListFile::kError) {
                    line.error = true;
                    return line;
                }
                if (c == ListFile::kEnd)
                    return line;
                if (c != '\r' && c != '\n') {
                    file.Unget();
                    return line;
                }
            }
        }
        line.text.push_back(static_cast<char>(c));
        if (line.text.size() > kMaxListLineLength) {
            line.error = true;
            return line;
        }
    }
}

std::optional<ChecksumEntry> ParseSfvLine(std::string line, const std::string& directory)
{
    if (line.size() <= kChecksumFieldLength)
        return std::nullopt;
    TrimTrailingSpaces(line, kChecksumFieldLength);
    if (line.front() == ';')
        return std::nullopt;

    ChecksumEntry entry;
    const std::size_t field = line.size() - kChecksumFieldLength;
    for (std::size_t i = field; i < line.size(); ++i) {
        const int digit = HexValue(line[i]);
        if (digit < 0) {
            entry.status = EntryIllegalChecksum;
            entry.listedCrc = 0;
            break;
        }
        entry.listedCrc = entry.listedCrc << 4 | static_cast<std::uint32_t>(digit);
    }
    line.resize(field);
    // Only spaces separate name and checksum; a tab stays part of the name.
    if (!line.empty() && line.back() == ' ')
        TrimTrailingSpaces(line);
    entry.path = FullListedPath(directory, line);
    return entry;
}

std::optional<ChecksumEntry> ParseMd5Line(std::string line, const std::string& directory)
{
    if (line.size() <= kDigestFieldLength + 2)
        return std::nullopt;

    ChecksumEntry entry;
    for (std::size_t i = 0; i < kDigestFieldLength; i += 2) {
        const int high = HexValue(line[i]);
        const int low = HexValue(line[i + 1]);
        if (high < 0 || low < 0) {
            entry.status = EntryIllegalChecksum;
            entry.listedMd5 = {};
            break;
        }
        entry.listedMd5[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    TrimTrailingSpaces(line);
    // "digest *name" (binary mode) and "digest  name" (text mode) name the same file.
    const std::size_t start = line.find_first_not_of(" *", kDigestFieldLength);
    entry.path = FullListedPath(directory, start == std::string::npos ? std::string_view{}
                                                                      : std::string_view(line).substr(start));
    return entry;
}

// "dir/." and "dir/sub/.." name the directory itself, written without the separator.
std::string NormalPath(const std::string& absolute)
{
    std::string full = std::filesystem::path(absolute).lexically_normal().string();
    if (full.size() > 1 && EndsWithSeparator(full))
        full.pop_back();
    return full;
}

// The absolute directory of the list file, or nothing when it is not a directory that can be
// entered (where changing into it would have failed).
std::optional<std::string> ListDirectory(const std::string& listPath)
{
    const auto slash = listPath.rfind(kPathSeparator);
    std::string directory;
    if (slash == std::string::npos)
        directory = CurrentDirectory();
    else if (slash == 0)
        directory = std::string(1, kPathSeparator);
    else
        directory = listPath.substr(0, slash);
    if (directory.empty())
        return std::nullopt;
    if (directory.front() != kPathSeparator) {
        const std::string current = CurrentDirectory();
        if (current.empty())
            return std::nullopt;
        directory = WithTrailingSeparator(current) + directory;
    }
    directory = NormalPath(directory);
    if (!IsDirectory(directory) || ::access(directory.c_str(), X_OK) != 0)
        return std::nullopt;
    return directory;
}

// Tells whether listed paths stay inside the list's directory once symbolic links are followed.
// Consecutive entries mostly share a directory, so the last one looked at is remembered.
class Containment {
public:
    explicit Containment(std::string directory)
        : m_directory(std::move(directory))
        , m_real(RealPath(m_directory))
    {
    }

    bool Inside(const std::string& path)
    {
        if (m_real.empty() || !IsWithin(m_directory, path))
            return false;
        if (path == m_directory)
            return true;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            const std::string target = RealPath(path);
            // A dangling link leads nowhere; where it sits decides.
            if (!target.empty())
                return IsWithin(m_real, target);
        }
        const auto cut = path.rfind(kPathSeparator);
        std::string parent = cut == 0 ? std::string(1, kPathSeparator) : path.substr(0, cut);
        if (parent != m_lastParent) {
            m_lastInside = ParentInside(parent);
            m_lastParent = std::move(parent);
        }
        return m_lastInside;
    }

private:
    // The deepest part of the directory that exists decides: what does not exist leads nowhere.
    bool ParentInside(std::string dir) const
    {
        while (IsWithin(m_directory, dir)) {
            const std::string real = RealPath(dir);
            if (!real.empty())
                return IsWithin(m_real, real);
            if ((errno != ENOENT && errno != ENOTDIR) || dir == m_directory)
                return false;
            const auto cut = dir.rfind(kPathSeparator);
            dir.erase(cut == 0 ? 1 : cut);
        }
        return false;
    }

    std::string m_directory;
    std::string m_real;
    std::string m_lastParent;
    bool m_lastInside = false;
};

[[noreturn]] void OutOfMemory()
{
    ShowMessageBoxFromWorker(
        "Could not allocate memory. Reason might be, that the system is out of memory.\nThe program will exit now",
        "Heavy error");
    // Other threads may still use objects that ordinary exit would destroy.
    std::quick_exit(1);
}

ChecksumList ReadList(ChecksumKind kind, const std::string& listPath, const std::optional<std::string>& key)
{
    ChecksumList result;
    const auto directory = ListDirectory(listPath);
    if (!directory)
        return result;

    const auto unreadable = [&] {
        if (key)
            ReportDetail(*key, kind == ChecksumKind::Sfv ? "SFV file could not be read" : "MD5 file could not be read",
                         true);
        result.success = false;
        return result;
    };

    int fd;
    do
        fd = ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return unreadable();
    // A FIFO or device under the list's name is never read: it could block the pass for good.
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unreadable();
    }
    // 64 KiB buffer: keep it off the worker's stack.
    auto file = std::make_unique<ListFile>(fd);
    Containment containment(*directory);

    for (;;) {
        ListLine line = ReadListLine(*file);
        if (line.error)
            return unreadable();
        if (line.endOfFile && line.text.empty())
            break;
        auto entry = kind == ChecksumKind::Sfv ? ParseSfvLine(std::move(line.text), *directory)
                                               : ParseMd5Line(std::move(line.text), *directory);
        if (!entry)
            continue;
        if (!entry->path.empty() && !containment.Inside(entry->path))
            entry->status = EntryOutsideDirectory;
        result.entries.push_back(std::move(*entry));
    }
    result.success = true;
    return result;
}

} // namespace

std::optional<ChecksumKind> ChecksumKindOf(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        c = AsciiUpper(c);
    if (extension == "SFV")
        return ChecksumKind::Sfv;
    if (extension == "MD5")
        return ChecksumKind::Md5;
    return std::nullopt;
}

ChecksumList ParseChecksumList(ChecksumKind kind, const std::string& listPath, const std::optional<std::string>& key)
{
    try {
        return ReadList(kind, listPath, key);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

std::string FullListedPath(const std::string& directory, std::string_view name)
{
    // An empty name has no full path; the entry then names no file instead of the directory.
    if (name.empty())
        return {};
    if (name.front() == kPathSeparator)
        return NormalPath(std::string(name));
    return NormalPath(WithTrailingSeparator(directory) + std::string(name));
}

} // namespace quillet
