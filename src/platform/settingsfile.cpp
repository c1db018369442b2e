#include "platform/settingsfile.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdlib>

namespace quillet {

namespace {

QString Key(const std::string& name)
{
    return QString::fromStdString(name);
}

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
    QSettings file(QString::fromStdString(m_path), QSettings::IniFormat);
    if (!file.isWritable() || !file.contains(Key(name)))
        return std::nullopt;
    const QVariant value = file.value(Key(name));
    if (!value.canConvert<QString>())
        return std::nullopt;
    return value.toString().toStdString();
}

void SettingsFile::WriteText(const std::string& name, const std::string& value) const
{
    QSettings file(QString::fromStdString(m_path), QSettings::IniFormat);
    if (!file.isWritable())
        return;
    file.setValue(Key(name), QString::fromStdString(value));
}

void SettingsFile::WriteTexts(const std::vector<std::pair<std::string, std::string>>& values) const
{
    QSettings file(QString::fromStdString(m_path), QSettings::IniFormat);
    if (!file.isWritable())
        return;
    for (const auto& [name, value] : values)
        file.setValue(Key(name), QString::fromStdString(value));
}

std::optional<std::uint32_t> SettingsFile::ReadNumber(const std::string& name) const
{
    QSettings file(QString::fromStdString(m_path), QSettings::IniFormat);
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
    QSettings file(QString::fromStdString(m_path), QSettings::IniFormat);
    if (!file.isWritable())
        return;
    file.setValue(Key(name), static_cast<qlonglong>(value));
}

} // namespace quillet
