// SPDX-License-Identifier: GPL-3.0-or-later
// What a PAR 2.0 set consists of before any run: its base name, its recovery volumes beside it
// and the data files its main packet names.
#include "repair/par2/par2repairer.h"

#include "app/asciicase.h"
#include "io/setpaths.h"
#include "platform/dirlist.h"
#include "repair/par2/par2names.h"

#include <unistd.h>

#include <cctype>

namespace quillet {

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

// "vol", digits, optionally "+" or "-" and digits; running out of text at any point matches, so a
// volume name cut short still counts.
bool IsVolumeExtension(const std::string& ext)
{
    static constexpr char kVol[] = "vol";
    std::size_t i = 0;
    for (; i < 3; ++i) {
        if (i == ext.size())
            return true;
        if (AsciiLower(ext[i]) != kVol[i])
            return false;
    }
    const auto digits = [&]() {
        const std::size_t start = i;
        while (i < ext.size() && std::isdigit(static_cast<unsigned char>(ext[i])))
            ++i;
        return i > start;
    };
    if (i == ext.size())
        return true;
    if (!digits())
        return false;
    if (i == ext.size())
        return true;
    if (ext[i] != '+' && ext[i] != '-')
        return false;
    ++i;
    if (i == ext.size())
        return true;
    return digits() && i == ext.size();
}

} // namespace

std::string Par2Repairer::BaseNameOf(const std::string& fileName)
{
    std::string base = fileName;
    for (;;) {
        const auto dot = base.rfind('.');
        if (dot == std::string::npos)
            break;
        const std::string ext = base.substr(dot + 1);
        base.erase(dot);
        if (EqualsIgnoringCase(ext, "par2"))
            break;
    }
    if (const auto dot = base.rfind('.'); dot != std::string::npos && IsVolumeExtension(base.substr(dot + 1)))
        base.erase(dot);
    return base;
}

std::vector<std::string> Par2Repairer::FindVolumeFiles(const std::string& directory, const std::string& base)
{
    // Compared as bytes, never as a pattern: "*", "?" and "[" in a set's name are literal, and
    // name.subs.vol00+01.par2 belongs to the set name.subs, not to name.
    const std::string prefix = base + ".";
    std::vector<std::string> lower;
    std::vector<std::string> upper;
    for (const DirEntry& entry : ListDirectory(directory).entries) {
        const std::string& name = entry.name;
        if (entry.isDirectory || name.size() < prefix.size() + 5 || !name.starts_with(prefix) ||
            BaseNameOf(name) != base)
            continue;
        if (name.ends_with(".par2"))
            lower.push_back(directory + name);
        else if (name.ends_with(".PAR2"))
            upper.push_back(directory + name);
    }
    lower.insert(lower.end(), std::make_move_iterator(upper.begin()), std::make_move_iterator(upper.end()));
    return lower;
}

std::set<std::string> Par2Repairer::ListDataFiles(const std::string& path)
{
    std::set<std::string> files;
    Par2PacketSet& packets = Packets();
    packets.LoadRecoveryFile(path, false, 0, 1);
    const MainPacket* main = packets.Main();
    if (::access(path.c_str(), F_OK) != 0 || !main)
        return files;

    std::string directory, name;
    DiskFile::SplitPathName(path, directory, name);
    for (std::uint32_t i = 0; i < main->TotalFileCount(); ++i) {
        const auto it = packets.SourceFiles().find(main->FileId(i));
        if (it == packets.SourceFiles().end() || !it->second.description)
            continue;
        const std::string* unicode = packets.UnicodeName(it->first);
        if (const auto target = StoredTargetPath(directory, it->second.description->FileName(), unicode))
            files.insert(*target);
    }
    return files;
}

std::vector<std::string> Par2Repairer::ListRecoveryVolumes(const std::string& path)
{
    std::string directory, name;
    DiskFile::SplitPathName(path, directory, name);
    const std::string base = BaseNameOf(name);

    // Without a base name the wildcard matches any set's files, so only those naming the same
    // data files count.
    std::set<std::string> reference;
    if (base.empty())
        reference = ListDataFiles(path);

    std::vector<std::string> volumes;
    for (const std::string& file : FindVolumeFiles(directory, base)) {
        if (!base.empty()) {
            volumes.push_back(file);
            continue;
        }
        Par2Repairer other("");
        if (other.ListDataFiles(file) == reference)
            volumes.push_back(file);
    }
    return volumes;
}

} // namespace quillet
