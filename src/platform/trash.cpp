// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace quillet {

namespace {

constexpr const char* kInfoSuffix = ".trashinfo";
constexpr long kInfoSuffixLength = 10;
// Unique names tried before giving up on an item; each try is one system call.
constexpr int kMaxNameTries = 10000;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Where the items of one file system go. Info paths are relative to `topdir`, or absolute for the
// home trash (empty `topdir`).
struct TrashPlace {
    Descriptor files;
    Descriptor info;
    std::string topdir;
};

std::string DataHome()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env)
        home = env;
    else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir)
        home = user->pw_dir;
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string RealPath(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

void MakeDirectories(const std::string& path)
{
    for (auto cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
        ::mkdir(path.substr(0, cut).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

// Opens the directory `name` below `parent`, made when missing and `make`. A link or a directory of
// another user is refused: either could hand our files to someone else.
int OpenOwnDirectory(int parent, const std::string& name, Descriptor& out, bool make = true)
{
    if (make && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    Descriptor dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid())
        return errno == ELOOP ? ENOTDIR : errno;
    struct stat st;
    if (::fstat(dir.Get(), &st) != 0)
        return errno;
    if (st.st_uid != ::geteuid())
        return EACCES;
    out = std::move(dir);
    return 0;
}

int OpenFilesAndInfo(int trash, TrashPlace& place, bool make)
{
    if (const int error = OpenOwnDirectory(trash, "files", place.files, make))
        return error;
    return OpenOwnDirectory(trash, "info", place.info, make);
}

int OpenHomeTrash(const std::string& dataHome, TrashPlace& place, bool make)
{
    Descriptor data(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data.Valid())
        return errno;
    Descriptor trash;
    if (const int error = OpenOwnDirectory(data.Get(), "Trash", trash, make))
        return error;
    return OpenFilesAndInfo(trash.Get(), place, make);
}

// The top directory of the file system that holds `dir` (a canonical path): its highest ancestor on
// the same device.
std::string TopDirectory(std::string dir, dev_t device)
{
    while (dir != "/") {
        const auto slash = dir.rfind('/');
        const std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
        struct stat st;
        if (::lstat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        dir = parent;
    }
    return dir;
}

// $topdir/.Trash/$uid when $topdir/.Trash is a real directory with the sticky bit, else
// $topdir/.Trash-$uid.
int OpenVolumeTrash(const std::string& topdir, TrashPlace& place, bool make)
{
    Descriptor top(::open(topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.Valid())
        return errno;
    const std::string uid = std::to_string(::geteuid());
    Descriptor shared(::openat(top.Get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (shared.Valid() && ::fstat(shared.Get(), &st) == 0 && (st.st_mode & S_ISVTX) != 0) {
        Descriptor mine;
        if (OpenOwnDirectory(shared.Get(), uid, mine, make) == 0 && OpenFilesAndInfo(mine.Get(), place, make) == 0)
            return 0;
    }
    Descriptor mine;
    if (const int error = OpenOwnDirectory(top.Get(), ".Trash-" + uid, mine, make))
        return error;
    return OpenFilesAndInfo(mine.Get(), place, make);
}

// The home trash for items on the home's file system, the top directory's trash for all others
// (never a copy across file systems). Without `make`, only a trash that exists is opened.
int OpenTrashFor(const std::string& parent, dev_t device, TrashPlace& place, bool make = true)
{
    const std::string dataHome = DataHome();
    if (!dataHome.empty()) {
        if (make)
            MakeDirectories(dataHome);
        struct stat st;
        if (::stat(dataHome.c_str(), &st) == 0 && st.st_dev == device)
            return OpenHomeTrash(dataHome, place, make);
    }
    place.topdir = TopDirectory(parent, device);
    return OpenVolumeTrash(place.topdir, place, make);
}

// Trash names for one item: its own name, then "stem (n)ext". Each is cut to the byte limit at a
// character boundary, keeping the extension while the stem has room.
class TrashNames {
public:
    TrashNames(const std::string& name, std::size_t limit)
        : m_stem(name)
        , m_limit(limit)
    {
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            m_stem = name.substr(0, dot);
            m_ext = name.substr(dot);
        }
    }

    // Empty when no name fits.
    std::string Current() const
    {
        const std::string suffix = m_number == 0 ? std::string() : " (" + std::to_string(m_number) + ")";
        std::string stem = m_stem;
        std::string ext = m_ext;
        if (suffix.size() + ext.size() >= m_limit) {
            stem += ext;
            ext.clear();
        }
        if (suffix.size() >= m_limit)
            return {};
        std::size_t room = m_limit - suffix.size() - ext.size();
        if (stem.size() > room) {
            for (int back = 0; back < 3 && room > 0 && (static_cast<unsigned char>(stem[room]) & 0xC0) == 0x80; ++back)
                --room;
            stem.resize(room);
        }
        return stem.empty() ? std::string() : stem + suffix + ext;
    }

    // Numbers in a row first. A trash that already holds many items of this name is then probed at
    // random in widening ranges: a few tries per item instead of one per item already there.
    void Next()
    {
        ++m_tries;
        if (m_tries <= kInOrder) {
            m_number = m_tries;
            return;
        }
        const unsigned range = 1u << std::min(m_tries - kInOrder, 24u);
        m_number = kInOrder + 1 + std::uniform_int_distribution<unsigned>(0, range - 1)(m_random);
    }

    // The system refused a name as too long: shorter ones from now on. False when too short to use.
    bool Shorten()
    {
        m_limit = m_limit * 3 / 4;
        return m_limit >= 8;
    }

private:
    std::string m_stem;
    std::string m_ext;
    static constexpr unsigned kInOrder = 16;
    std::size_t m_limit;
    unsigned m_tries = 0;
    unsigned m_number = 0;
    std::minstd_rand m_random{std::random_device{}()};
};

std::string InfoText(const std::string& recordedPath)
{
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + EncodeTrashPath(recordedPath) + "\nDeletionDate=" + date + "\n";
}

// Made with O_EXCL, so an info file of the same name, which reserves that name, is never replaced.
int CreateInfoFile(int infoDir, const std::string& name, const std::string& text)
{
    const int fd = ::openat(infoDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlinkat(infoDir, name.c_str(), 0);
    return error;
}

int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to)
{
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    // A file system that cannot refuse a replacement within rename: look first.
    struct stat st;
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

// The Path line of an info text.
std::string InfoPath(const std::string& text)
{
    const auto at = text.find("\nPath=");
    if (at == std::string::npos)
        return {};
    const auto end = text.find('\n', at + 6);
    return text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

// The Path line of the info file for `name` when files/ holds nothing of that name (what a move
// into the trash killed half way left); empty otherwise.
std::string OrphanPath(const TrashPlace& place, const std::string& name)
{
    struct stat st;
    if (::fstatat(place.files.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return {};
    const int fd = ::openat(place.info.Get(), (name + kInfoSuffix).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (ssize_t got; text.size() < 65536 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return InfoPath(text);
}

// An orphan info file named for `name` that records the same original path as `info`.
bool OwnOrphan(const TrashPlace& place, const std::string& name, const std::string& info)
{
    const std::string recorded = OrphanPath(place, name);
    return !recorded.empty() && recorded == InfoPath(info);
}

// A recorded path with its "%XX" escapes turned back into bytes; empty for a malformed escape.
std::string DecodeTrashPath(const std::string& recorded)
{
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string path;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] != '%') {
            path += recorded[i];
            continue;
        }
        if (i + 2 >= recorded.size() || hex(recorded[i + 1]) < 0 || hex(recorded[i + 2]) < 0)
            return {};
        path += static_cast<char>(hex(recorded[i + 1]) * 16 + hex(recorded[i + 2]));
        i += 2;
    }
    return path;
}

// The info file first, then the item; a name taken in either directory moves on to the next name.
int MoveInto(const TrashPlace& place, int fromDir, const std::string& base, const std::string& info)
{
    long nameMax = ::fpathconf(place.info.Get(), _PC_NAME_MAX);
    if (nameMax <= kInfoSuffixLength)
        nameMax = 255;
    TrashNames names(base, static_cast<std::size_t>(nameMax - kInfoSuffixLength));
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        const std::string name = names.Current();
        if (name.empty())
            return ENAMETOOLONG;
        const std::string infoName = name + kInfoSuffix;
        int error = CreateInfoFile(place.info.Get(), infoName, info);
        if (error == EEXIST && OwnOrphan(place, name, info)) {
            // Left by a move into the trash that was killed after its info file: take it over.
            ::unlinkat(place.info.Get(), infoName.c_str(), 0);
            error = CreateInfoFile(place.info.Get(), infoName, info);
        }
        if (error == 0) {
            error = RenameNoReplace(fromDir, base, place.files.Get(), name);
            if (error == 0)
                return 0;
            ::unlinkat(place.info.Get(), infoName.c_str(), 0);
        }
        if (error == EEXIST)
            names.Next();
        else if (error != ENAMETOOLONG)
            return error;
        else if (!names.Shorten())
            return ENAMETOOLONG;
    }
    return EEXIST;
}

} // namespace

int TrashItem(const std::string& path)
{
    std::string item = path;
    while (item.size() > 1 && item.back() == '/')
        item.pop_back();
    const auto slash = item.rfind('/');
    const std::string base = slash == std::string::npos ? item : item.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : item.substr(0, slash));
    if (base.empty() || base == "." || base == "..")
        return EINVAL;
    const Descriptor fromDir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fromDir.Valid())
        return errno;
    return TrashItemIn(fromDir.Get(), parent, base);
}

int TrashItemIn(int dir, const std::string& dirPath, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return EINVAL;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const std::string real = RealPath(dirPath);
    if (real.empty())
        return errno != 0 ? errno : ENOENT;
    TrashPlace place;
    if (const int error = OpenTrashFor(real, st.st_dev, place))
        return error;
    const std::string origin = (real == "/" ? std::string() : real) + "/" + name;
    std::string recorded = origin;
    if (!place.topdir.empty())
        recorded = origin.substr(place.topdir == "/" ? 1 : place.topdir.size() + 1);
    return MoveInto(place, dir, name, InfoText(recorded));
}

int RemoveOrphanTrashInfo(const std::string& dir)
{
    const std::string real = RealPath(dir);
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0)
        return 0;
    TrashPlace place;
    if (OpenTrashFor(real, st.st_dev, place, false) != 0)
        return 0;
    // Info files of a volume's trash record paths below its top directory.
    std::string below = real == "/" ? std::string() : real;
    if (!place.topdir.empty())
        below = real == place.topdir ? std::string() : real.substr(place.topdir == "/" ? 1 : place.topdir.size() + 1);
    const std::string prefix = below.empty() ? std::string() : EncodeTrashPath(below) + "/";
    const std::string origin = place.topdir.empty() ? std::string() : (place.topdir == "/" ? "/" : place.topdir + "/");
    DIR* listing = ::fdopendir(::dup(place.info.Get()));
    if (!listing)
        return 0;
    std::vector<std::string> orphans;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() <= kInfoSuffixLength || !name.ends_with(kInfoSuffix))
            continue;
        const std::string item = name.substr(0, name.size() - kInfoSuffixLength);
        const std::string recorded = OrphanPath(place, item);
        if (recorded.empty() || !recorded.starts_with(prefix) || (prefix.empty() && place.topdir.empty()))
            continue;
        // An item still where it was may be on its way into the trash right now.
        const std::string original = DecodeTrashPath(recorded);
        struct stat there;
        if (!original.empty() && ::lstat((origin + original).c_str(), &there) != 0 && errno == ENOENT)
            orphans.push_back(name);
    }
    ::closedir(listing);
    int removed = 0;
    for (const std::string& name : orphans)
        removed += ::unlinkat(place.info.Get(), name.c_str(), 0) == 0 ? 1 : 0;
    return removed;
}

bool MoveToTrash(const std::string& path)
{
    const int error = TrashItem(path);
    errno = error;
    return error == 0;
}

std::string EncodeTrashPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                           || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

} // namespace quillet
