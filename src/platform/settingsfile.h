#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// The INI file that holds every setting. Each call opens the file afresh, so it is safe from any
// thread and sees changes made by another process. A file that cannot be written behaves like a
// settings key that cannot be opened: reads find nothing, writes are dropped, silently.
class SettingsFile {
public:
    explicit SettingsFile(std::string path);

    // $QUILLET_CONFIG when set, else $XDG_CONFIG_HOME/Korvane/Quillet.conf (~/.config by default).
    static std::string DefaultPath();

    const std::string& Path() const { return m_path; }

    std::optional<std::string> ReadText(const std::string& name) const;
    void WriteText(const std::string& name, const std::string& value) const;
    // Several values in one rewrite of the file.
    void WriteTexts(const std::vector<std::pair<std::string, std::string>>& values) const;
    std::optional<std::uint32_t> ReadNumber(const std::string& name) const;
    void WriteNumber(const std::string& name, std::uint32_t value) const;

private:
    std::string m_path;
};

} // namespace quillet
