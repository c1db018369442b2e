// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/signaturevolumes.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// Walks the monitor directory depth-first, files before subdirectories, and reports every set it
// finds to the main window, one at a time, waiting for the window to handle each.
class ScanDir {
public:
    // nameVolumes: archive volumes found only by their bytes are given names of their own.
    explicit ScanDir(std::string monitorDir, bool nameVolumes = true);

    // The whole scan, on the calling (scanner) thread.
    void Run();

    int Count() const { return m_count; }
    // The passwords tried on volumes whose headers are encrypted, when naming volumes.
    void SetVolumePasswords(VolumePasswords passwords) { m_passwords = std::move(passwords); }

private:
    void ScanDirectory(std::string dir, bool recurse);
    std::vector<std::string> ListFiles(const std::string& dir);
    void ScanChildren(const std::string& dir);
    void CheckFiles(const std::string& dir, const std::string& kind, const std::vector<std::string>& files);
    bool FirstVisit(const std::string& dir);

    std::string m_monitorDir;
    bool m_nameVolumes;
    VolumePasswords m_passwords;
    int m_count = 0;
    // Data files that sets found so far keep in folders below their own directory.
    std::set<std::string> m_claimed;
    // Directories already walked (device, inode): a symbolic link back up the tree must not loop.
    std::set<std::pair<unsigned long long, unsigned long long>> m_visited;
    // The last listing met a journal of an interrupted change.
    bool m_journalsHere = false;
    // Full paths that the recovery sets and checksum lists of the current directory list.
    std::set<std::string> m_listedHere;
};

} // namespace quillet
