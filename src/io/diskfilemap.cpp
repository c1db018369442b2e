// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/diskfile.h"

#include <cassert>

namespace quillet {

// Owns DiskFile objects keyed by file name: Insert takes ownership, Find lends a raw pointer, and
// Remove hands ownership back. Each key is the name held at insertion, so a file is taken out
// before it is renamed and put in again afterwards.
bool DiskFileMap::Insert(std::unique_ptr<DiskFile> diskfile)
{
    assert(diskfile);
    std::string filename = diskfile->FileName();
    assert(filename.length() != 0);
    auto [it, inserted] = m_files.try_emplace(std::move(filename));
    // The earlier holder of the name is kept in m_displaced, not destroyed, so raw pointers to it
    // stay valid.
    if (!inserted)
        m_displaced.push_back(std::move(it->second));
    it->second = std::move(diskfile);
    return true;
}

std::unique_ptr<DiskFile> DiskFileMap::Remove(const DiskFile* diskfile)
{
    assert(diskfile);
    auto node = m_files.extract(diskfile->FileName());
    if (node.empty())
        return nullptr;
    return std::move(node.mapped());
}

DiskFile* DiskFileMap::Find(const std::string& filename) const
{
    const auto it = m_files.find(filename);
    return it == m_files.end() ? nullptr : it->second.get();
}

std::vector<std::string> DiskFileMap::Paths() const
{
    std::vector<std::string> paths;
    paths.reserve(m_files.size());
    for (const auto& entry : m_files)
        paths.push_back(entry.first);
    return paths;
}

} // namespace quillet
