#include "app/settingsstore.h"

namespace quillet {

namespace {

// Longer texts do not fit the read buffer and read as the default. Paths may use all of PATH_MAX.
constexpr std::size_t kTextBufferSize = 4096;

std::string HistoryName(int index)
{
    return "LastMonitorDir" + std::to_string(index);
}

// Replaces every occurrence, resuming behind the inserted text so it is never rescanned.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
    return text;
}

} // namespace

SettingsStore::SettingsStore(std::string path)
    : m_file(std::move(path))
{
}

bool SettingsStore::ReadBool(const char* name, bool fallback) const
{
    const auto text = m_file.ReadText(name);
    if (!text)
        return fallback;
    return *text != "false";
}

void SettingsStore::WriteBool(const char* name, bool value) const
{
    m_file.WriteText(name, value ? "true" : "false");
}

std::string SettingsStore::ReadText(const char* name, const char* fallback) const
{
    auto text = m_file.ReadText(name);
    if (!text || text->size() + 1 > kTextBufferSize)
        return fallback;
    return *text;
}

void SettingsStore::WriteText(const std::string& name, const std::string& value) const
{
    m_file.WriteText(name, value);
}

std::vector<std::string> SettingsStore::ReadHistory() const
{
    std::vector<std::string> entries;
    for (int i = 0; i < kHistorySize; ++i) {
        const auto text = m_file.ReadText(HistoryName(i));
        if (!text || text->empty() || text->size() + 1 > kTextBufferSize)
            break;
        entries.push_back(*text);
    }
    return entries;
}

void SettingsStore::WriteHistory(const std::vector<std::string>& entries) const
{
    std::vector<std::pair<std::string, std::string>> values;
    int index = 0;
    for (const auto& entry : entries)
        values.emplace_back(HistoryName(index++), entry);
    for (; index < kHistorySize; ++index)
        values.emplace_back(HistoryName(index), "");
    m_file.WriteTexts(values);
}

void SettingsStore::ClearHistory() const
{
    WriteHistory({});
}

std::optional<std::uint32_t> SettingsStore::ReadNumber(const std::string& name) const
{
    return m_file.ReadNumber(name);
}

void SettingsStore::WriteNumber(const std::string& name, std::uint32_t value) const
{
    m_file.WriteNumber(name, value);
}

std::string SafePathPart(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return "_";
    std::string safe = name;
    for (char& c : safe)
        if (c == '/')
            c = '_';
    return safe;
}

std::string ExpandPathTemplate(const std::string& pattern, const std::string& fileName,
                               const std::string& relativePath, const std::string& monitorDir)
{
    std::string result = ReplaceAll(pattern, "%s", SafePathPart(fileName));
    result = ReplaceAll(result, "%d", relativePath);
    return ReplaceAll(result, "%m", monitorDir);
}

} // namespace quillet
