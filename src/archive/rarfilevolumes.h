// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/rardecrypt.h"
#include "platform/readfile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The volumes of an archive on disk, read at random. Each is opened at its first read, so the
// opening order is the order the volumes were used in; a volume that is not a regular file reads
// as empty.
class RarFileVolumes : public RarVolumeSource {
public:
    // `consumed`, when given, receives each path as its file is opened.
    explicit RarFileVolumes(std::vector<std::string> paths, std::vector<std::string>* consumed = nullptr);

    std::size_t Count() const override { return m_paths.size(); }
    std::uint64_t Size(std::size_t volume) const override { return m_sizes[volume].value_or(0); }
    bool Read(std::size_t volume, std::uint64_t offset, void* out, std::size_t length) override;

    // Whether every volume was a regular file when the object was made.
    bool AllRegularFiles() const;
    // Closes every volume: the next read opens (and counts) it again.
    void CloseAll();

private:
    std::vector<std::string> m_paths;
    std::vector<std::string>* m_consumed;
    std::vector<std::optional<std::uint64_t>> m_sizes;
    std::vector<std::unique_ptr<ReadOnlyFile>> m_files;
};

} // namespace quillet
