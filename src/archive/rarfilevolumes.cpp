// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rarfilevolumes.h"

#include <algorithm>
#include <utility>

namespace quillet {

// Serves random reads over a list of files, opening each at its first read and keeping it open
// until CloseAll. Sizes are taken once, here, and later bounds checks use them.
RarFileVolumes::RarFileVolumes(std::vector<std::string> paths, std::vector<std::string>* consumed)
    : m_paths(std::move(paths))
    , m_consumed(consumed)
    , m_files(m_paths.size())
{
    for (const std::string& path : m_paths)
        m_sizes.push_back(RegularFileSize(path));
}

bool RarFileVolumes::Read(std::size_t volume, std::uint64_t offset, void* out, std::size_t length)
{
    // Subtracting once the offset is known to fit avoids the wrap that offset + length could have.
    if (volume >= m_paths.size() || offset > Size(volume) || length > Size(volume) - offset)
        return false;
    std::unique_ptr<ReadOnlyFile>& file = m_files[volume];
    if (!file) {
        auto opened = std::make_unique<ReadOnlyFile>();
        if (!opened->Open(m_paths[volume]))
            return false;
        // Stored only after a successful open, so a failed one is tried again at the next read.
        file = std::move(opened);
        if (m_consumed)
            m_consumed->push_back(m_paths[volume]);
    }
    return file->ReadAt(offset, out, length);
}

bool RarFileVolumes::AllRegularFiles() const
{
    return std::all_of(m_sizes.begin(), m_sizes.end(), [](const auto& size) { return size.has_value(); });
}

void RarFileVolumes::CloseAll()
{
    for (auto& file : m_files)
        file.reset();
}

} // namespace quillet
