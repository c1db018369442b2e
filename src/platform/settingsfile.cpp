#include "platform/settingsfile.h"

#include <QByteArray>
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

// Texts are bytes (paths among them). Those that are not UTF-8 would not come back from a QString
// as they went in, so they are kept as a byte array instead.
QVariant TextValue(const std::string& value)
{
    QString text = QString::fromStdString(value);
    if (text.toStdString() == value)
        return text;
    return QByteArray(value.data(), static_cast<qsizetype>(value.size()));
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
    QSettings file(QString::fromStdString(m_path), QSettings::IniFormat);
    if (!file.isWritable())
        return;
    file.setValue(Key(name), TextValue(value));
}

void SettingsFile::WriteTexts(const std::vector<std::pair<std::string, std::string>>& values) const
{
    QSettings file(QString::fromStdString(m_path), QSettings::IniFormat);
    if (!file.isWritable())
        return;
    for (const auto& [name, value] : values)
        file.setValue(Key(name), TextValue(value));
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
