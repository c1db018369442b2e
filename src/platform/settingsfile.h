// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QVariant;

namespace quillet {

// The INI file that holds every setting. Reads see changes made by another process: the file is
// parsed again whenever it changed since it was last parsed, and only then. Safe from any thread
// (copies share what was parsed). A file that cannot be written behaves like a settings key that
// cannot be opened: reads find nothing. A FIFO or directory under its name is never opened, and
// neither is a file that cannot be both read and written: what this run writes is kept for the run
// alone. Problem() says what is wrong.
class SettingsFile {
public:
    explicit SettingsFile(std::string path);

    // $QUILLET_CONFIG when set, else $XDG_CONFIG_HOME/Korvane/Quillet.conf (~/.config by default).
    static std::string DefaultPath();

    const std::string& Path() const { return m_path; }
    // Why the file cannot be used, in a line that names it; empty when it can (or does not exist yet).
    std::string Problem() const;

    std::optional<std::string> ReadText(const std::string& name) const;
    void WriteText(const std::string& name, const std::string& value) const;
    // Several values in one rewrite of the file.
    void WriteTexts(const std::vector<std::pair<std::string, std::string>>& values) const;
    std::optional<std::uint32_t> ReadNumber(const std::string& name) const;
    void WriteNumber(const std::string& name, std::uint32_t value) const;

private:
    struct Snapshot;
    std::optional<QVariant> Value(const std::string& name) const;
    // The file (or what this run keeps) holds exactly that value under the name already.
    bool Holds(const std::string& name, const QVariant& value) const;
    // What was parsed is stale after a write of ours.
    void Forget() const;
    // True when the file cannot take the value (see KeptForRunOnly) and it was kept for the run.
    bool KeepForThisRun(const std::string& name, const QVariant& value) const;

    std::string m_path;
    std::shared_ptr<Snapshot> m_snapshot;
};

} // namespace quillet
