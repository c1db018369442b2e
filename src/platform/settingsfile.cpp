// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/settingsfile.h"

#include "platform/readfile.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace quillet {

namespace {

QString Key(const std::string& name)
{
    return QString::fromStdString(name);
}

// Texts are bytes (paths among them). Those that are not UTF-8 would not come back from a QString
// as they went in, so they are kept as a byte array instead.
QVariant TextValue(const std::string& value)
{
    QString text = QString::fromStdString(value);
    if (text.toStdString() == value)
        return text;
    return QByteArray(value.data(), static_cast<qsizetype>(value.size()));
}

// QSettings takes its file's name as a QString. A path that would not come back from one unchanged
// is reached through a descriptor of its directory, whose /proc name does.
class DirectoryHandle {
public:
    explicit DirectoryHandle(const std::string& dir)
        : m_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~DirectoryHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

class SettingsOn {
public:
    explicit SettingsOn(const std::string& path)
        : m_dir(Lossless(path) ? std::string() : SplitPath(path).first)
        , m_settings(QtName(path, m_dir.Get()), QSettings::IniFormat)
    {
    }
    QSettings& Get() { return m_settings; }

private:
    static bool Lossless(const std::string& text) { return QString::fromStdString(text).toStdString() == text; }

    // A name with nothing behind it when even the file's own name is not UTF-8: such a file
    // behaves as one that cannot be written.
    static QString QtName(const std::string& path, int dir)
    {
        if (Lossless(path))
            return QString::fromStdString(path);
        const std::string base = SplitPath(path).second;
        const std::string name = "/proc/self/fd/" + std::to_string(dir) + "/" + base;
        return dir >= 0 && Lossless(base) ? QString::fromStdString(name) : QStringLiteral("/proc/self/fd/-1/none");
    }

    DirectoryHandle m_dir; // outlives the settings, which write the file when they go
    QSettings m_settings;
};

// What tells one state of the file from another: a rewrite gives a new inode, an edit a new time
// or size, a change of its permissions a new status time.
struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};

    bool operator==(const FileState& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileState StateOf(const std::string& path)
{
    struct stat st;
    FileState state;
    if (::stat(path.c_str(), &st) != 0)
        return state;
    state.exists = true;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.size = st.st_size;
    state.modified = st.st_mtim;
    state.changed = st.st_ctim;
    return state;
}

// Only a regular file, or none yet, is handed to QSettings: it would block on a FIFO for good.
bool Usable(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

// Why a settings file that is not there yet cannot be made: the errno of the nearest directory
// above it that exists (it and those between are made on the first write), 0 when it can be.
int CannotCreate(const std::string& path)
{
    std::string dir = path;
    for (;;) {
        const auto slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : dir.substr(0, slash);
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0)
            return !S_ISDIR(st.st_mode) ? ENOTDIR : ::access(dir.c_str(), W_OK | X_OK) != 0 ? errno : 0;
        if (errno != ENOENT || dir == "/" || dir == ".")
            return errno;
    }
}

// Something that is no settings file at all holds the name (a FIFO, a directory), or a file we may
// not both read and write, or may not create: what this run sets (the monitor directory of -m, say)
// is kept for the run instead of being lost. A file we could write but not read would be rewritten
// without the values it holds.
bool KeptForRunOnly(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno != ENOENT || CannotCreate(path) != 0;
    return !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK | W_OK) != 0;
}

// The bytes a hand-written "name=value" line of the [General] section holds, as they are. QSettings
// reads the file as UTF-8 and turns other bytes into U+FFFD; a path must come back as written.
std::optional<std::string> RawGeneralValue(const std::string& path, const std::string& name)
{
    ReadOnlyFile file;
    if (!file.Open(path))
        return std::nullopt;
    const std::optional<std::uint64_t> size = file.Size();
    if (!size)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(*size), '\0');
    if (!file.ReadAt(0, text.data(), text.size()))
        return std::nullopt;
    bool general = true; // keys before any section are general too
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            general = line == "[General]";
            continue;
        }
        const auto equals = line.find('=');
        if (!general || equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        if (key != name)
            continue;
        std::string value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        // Quoted or escaped values are QSettings' own writing, which it reads back exactly.
        if (value.find_first_of("\"\\") != std::string::npos)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

} // namespace

// The values of the file as last parsed, kept while the file stays as it was then: a large file is
// parsed once per change, not once per setting read.
struct SettingsFile::Snapshot {
    std::mutex lock;
    bool parsed = false;
    FileState state;
    bool writable = false;
    std::map<std::string, QVariant> values;
    std::map<std::string, QVariant> forThisRun; // writes while KeptForRunOnly
};

SettingsFile::SettingsFile(std::string path)
    : m_path(std::move(path))
    , m_snapshot(std::make_shared<Snapshot>())
{
}

std::string SettingsFile::Problem() const
{
    struct stat st;
    if (::stat(m_path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return "Settings file \"" + m_path + "\" cannot be read: " + std::strerror(errno);
        const int error = CannotCreate(m_path);
        return error == 0 ? std::string() : "Settings file \"" + m_path + "\" cannot be created: " + std::strerror(error);
    }
    if (S_ISDIR(st.st_mode))
        return "Settings file \"" + m_path + "\" is a directory";
    if (!S_ISREG(st.st_mode))
        return "Settings file \"" + m_path + "\" is not a regular file";
    if (::access(m_path.c_str(), R_OK | W_OK) != 0)
        return "Settings file \"" + m_path + "\" cannot be read and written: " + std::strerror(errno);
    return {};
}

std::optional<QVariant> SettingsFile::Value(const std::string& name) const
{
    Snapshot& snapshot = *m_snapshot;
    const std::lock_guard<std::mutex> hold(snapshot.lock);
    const FileState state = StateOf(m_path);
    if (!snapshot.parsed || !(state == snapshot.state)) {
        snapshot.values.clear();
        snapshot.writable = false;
        if (Usable(m_path) && !KeptForRunOnly(m_path)) {
            SettingsOn settings(m_path);
            QSettings& file = settings.Get();
            snapshot.writable = file.isWritable();
            if (snapshot.writable)
                for (const QString& key : file.allKeys())
                    snapshot.values.emplace(key.toStdString(), file.value(key));
        }
        snapshot.parsed = true;
        snapshot.state = state;
    }
    const std::map<std::string, QVariant>& values = snapshot.writable ? snapshot.values : snapshot.forThisRun;
    const auto found = values.find(name);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

bool SettingsFile::KeepForThisRun(const std::string& name, const QVariant& value) const
{
    if (!KeptForRunOnly(m_path))
        return false;
    const std::lock_guard<std::mutex> hold(m_snapshot->lock);
    m_snapshot->forThisRun[name] = value;
    return true;
}

void SettingsFile::Forget() const
{
    const std::lock_guard<std::mutex> hold(m_snapshot->lock);
    m_snapshot->parsed = false;
}

std::string SettingsFile::DefaultPath()
{
    if (const char* over = std::getenv("QUILLET_CONFIG"); over && *over)
        return over;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".config";
    return base + "/Korvane/Quillet.conf";
}

std::optional<std::string> SettingsFile::ReadText(const std::string& name) const
{
    const std::optional<QVariant> value = Value(name);
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value->toByteArray();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (!value->canConvert<QString>())
        return std::nullopt;
    const QString text = value->toString();
    if (text.contains(QChar::ReplacementCharacter))
        if (std::optional<std::string> raw = RawGeneralValue(m_path, name);
            raw && QString::fromStdString(*raw).toStdString() != *raw)
            return raw;
    return text.toStdString();
}

bool SettingsFile::Holds(const std::string& name, const QVariant& value) const
{
    const std::optional<QVariant> stored = Value(name);
    return stored && stored->typeId() == value.typeId() && *stored == value;
}

void SettingsFile::WriteText(const std::string& name, const std::string& value) const
{
    // A write of what the file holds already would rewrite it whole for nothing.
    if (Holds(name, TextValue(value)))
        return;
    if (KeepForThisRun(name, TextValue(value)) || !Usable(m_path))
        return;
    Forget();
    SettingsOn settings(m_path);
    QSettings& file = settings.Get();
    if (!file.isWritable())
        return;
    file.setValue(Key(name), TextValue(value));
}

void SettingsFile::WriteTexts(const std::vector<std::pair<std::string, std::string>>& values) const
{
    if (std::all_of(values.begin(), values.end(),
                    [this](const auto& entry) { return Holds(entry.first, TextValue(entry.second)); }))
        return;
    bool kept = false;
    for (const auto& [name, value] : values)
        kept = KeepForThisRun(name, TextValue(value));
    if (kept || !Usable(m_path))
        return;
    Forget();
    SettingsOn settings(m_path);
    QSettings& file = settings.Get();
    if (!file.isWritable())
        return;
    for (const auto& [name, value] : values)
        file.setValue(Key(name), TextValue(value));
}

std::optional<std::uint32_t> SettingsFile::ReadNumber(const std::string& name) const
{
    const std::optional<QVariant> value = Value(name);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qlonglong number = value->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

void SettingsFile::WriteNumber(const std::string& name, std::uint32_t value) const
{
    if (const std::optional<std::uint32_t> stored = ReadNumber(name); stored && *stored == value)
        return;
    if (KeepForThisRun(name, static_cast<qlonglong>(value)) || !Usable(m_path))
        return;
    Forget();
    SettingsOn settings(m_path);
    QSettings& file = settings.Get();
    if (!file.isWritable())
        return;
    file.setValue(Key(name), static_cast<qlonglong>(value));
}

} // namespace quillet
