#include "platform/settingsfile.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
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

} // namespace

SettingsFile::SettingsFile(std::string path)
    : m_path(std::move(path))
{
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
    SettingsOn settings(m_path);
    QSettings& file = settings.Get();
    if (!file.isWritable() || !file.contains(Key(name)))
        return std::nullopt;
    const QVariant value = file.value(Key(name));
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (!value.canConvert<QString>())
        return std::nullopt;
    return value.toString().toStdString();
}

void SettingsFile::WriteText(const std::string& name, const std::string& value) const
{
    SettingsOn settings(m_path);
    QSettings& file = settings.Get();
    if (!file.isWritable())
        return;
    file.setValue(Key(name), TextValue(value));
}

void SettingsFile::WriteTexts(const std::vector<std::pair<std::string, std::string>>& values) const
{
    SettingsOn settings(m_path);
    QSettings& file = settings.Get();
    if (!file.isWritable())
        return;
    for (const auto& [name, value] : values)
        file.setValue(Key(name), TextValue(value));
}

std::optional<std::uint32_t> SettingsFile::ReadNumber(const std::string& name) const
{
    SettingsOn settings(m_path);
    QSettings& file = settings.Get();
    if (!file.isWritable() || !file.contains(Key(name)))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = file.value(Key(name)).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void SettingsFile::WriteNumber(const std::string& name, std::uint32_t value) const
{
    SettingsOn settings(m_path);
    QSettings& file = settings.Get();
    if (!file.isWritable())
        return;
    file.setValue(Key(name), static_cast<qlonglong>(value));
}

} // namespace quillet
