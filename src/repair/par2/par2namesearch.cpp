// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a set's files under names that are not their own. Downloads often arrive with random
// names, so once the stored names, split pieces and backups have been looked at, the other files
// of the set's directory are searched for the set's blocks. A file found whole is renamed into
// place by the repair, as any misnamed copy is; a file holding only some blocks lends them to the
// repair and is otherwise left as it is.

#include "app/mainlist.h"
#include "app/quilletapp.h"
#include "app/asciicase.h"
#include "checksum/md5.h"
#include "platform/dirlist.h"
#include "platform/partialfiles.h"
#include "platform/readfile.h"
#include "repair/enginefactory.h"
#include "repair/par2/par2repairer.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>

namespace quillet {

namespace {

constexpr std::uint64_t kMegabyte = 1024 * 1024;
constexpr std::size_t kHeadSize = 16 * 1024;

std::string LowerExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : ext)
        c = AsciiLower(c);
    return ext;
}

// Recovery files, checksum lists and markers describe sets; they never are a set's data.
bool IsDescribingFile(const std::string& name)
{
    const std::string ext = LowerExtension(name);
    return ext == "par2" || ext == "par" || ext == "sfv" || ext == "md5" || ext == "qlt";
}

// The data files that the other recovery sets and checksum lists of `directory` name: those
// belong to their own sets, whatever their bytes. One recovery file per PAR2 set is read (the
// smallest, usually its index), so the search costs little beside the block scan.
std::set<std::string> OtherSetsFiles(const std::string& directory, const std::string& ownBase)
{
    std::map<std::string, std::pair<std::uint64_t, std::string>> par2ByBase;
    std::vector<std::string> others;
    for (const DirEntry& entry : ListDirectory(directory).entries) {
        if (entry.isDirectory || !IsDescribingFile(entry.name))
            continue;
        const std::string ext = LowerExtension(entry.name);
        if (ext == "qlt")
            continue;
        if (ext != "par2") {
            others.push_back(entry.name);
            continue;
        }
        const std::string base = Par2Repairer::BaseNameOf(entry.name);
        if (base == ownBase)
            continue;
        const std::uint64_t size = RegularFileSize(directory + entry.name).value_or(0);
        const auto it = par2ByBase.find(base);
        if (it == par2ByBase.end() || size < it->second.first)
            par2ByBase[base] = {size, entry.name};
    }
    for (const auto& [base, smallest] : par2ByBase)
        others.push_back(smallest.second);

    std::set<std::string> files;
    for (const std::string& name : others) {
        std::string upper = LowerExtension(name);
        for (char& c : upper)
            c = AsciiUpper(c);
        const std::unique_ptr<IParRepairer> engine = MakeEngine(upper, name);
        if (!engine)
            continue;
        files.merge(engine->ListDataFiles(directory + name));
    }
    return files;
}

std::optional<Md5Digest> HeadHash(const std::string& path, std::uint64_t size)
{
    ReadOnlyFile file(path);
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadSize)), '\0');
    if (!file.IsOpen() || !file.ReadAt(0, head.data(), head.size()))
        return std::nullopt;
    return Md5Of(head.data(), head.size());
}

std::uint64_t ScanLimitBytes()
{
    const long long megabytes = LeadingNumber(TheApp().Settings().ObfuscatedScanLimitMB());
    if (megabytes <= 0)
        return 0;
    const auto limit = static_cast<std::uint64_t>(megabytes);
    return limit > std::numeric_limits<std::uint64_t>::max() / kMegabyte ? std::numeric_limits<std::uint64_t>::max()
                                                                       : limit * kMegabyte;
}

} // namespace

bool Par2Repairer::IsLent(const std::string& path) const
{
    return std::any_of(m_lentFiles.begin(), m_lentFiles.end(),
                       [&](const std::unique_ptr<DiskFile>& file) { return file->FileName() == path; });
}

std::vector<Par2Repairer::NameCandidate> Par2Repairer::OtherNameCandidates() const
{
    // A file shorter than every block still missing cannot hold one.
    std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
    std::vector<const SourceRecord*> wanted;
    for (std::size_t i = 0; i < ListedRecordCount(); ++i) {
        const SourceRecord& record = *m_sourceFiles[i];
        if (record.completeFile || record.outsideSet || record.sourceBlocks.empty())
            continue;
        wanted.push_back(&record);
        shortest = std::min(shortest, record.sourceBlocks.back().Length());
    }
    std::vector<NameCandidate> candidates;
    if (wanted.empty())
        return candidates;

    const std::set<std::string> othersFiles = OtherSetsFiles(m_searchPath, BaseNameOf(m_fileName));
    for (const DirEntry& entry : ListDirectory(m_searchPath).entries) {
        const std::string path = m_searchPath + entry.name;
        struct stat st;
        // Links are never followed: what they point to is no file of this directory.
        if (entry.isDirectory || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size == 0 || size < shortest || IsDescribingFile(entry.name) || IsPartialName(entry.name) ||
            m_fileMap->Find(path) || othersFiles.contains(path) || IsLent(path) ||
            std::find(m_splitPieces.begin(), m_splitPieces.end(), path) != m_splitPieces.end())
            continue;
        NameCandidate candidate{path, size, false};
        // The set's own files under other names are scanned first: their length and 16 KiB hash
        // give them away before a block is read.
        const std::optional<Md5Digest> head = HeadHash(path, size);
        candidate.headMatches = head && std::any_of(wanted.begin(), wanted.end(), [&](const SourceRecord* record) {
                                    return record->fileLength == size && record->hash16k == *head;
                                });
        candidates.push_back(std::move(candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const NameCandidate& a, const NameCandidate& b) {
        return a.headMatches != b.headMatches ? a.headMatches : a.path < b.path;
    });
    return candidates;
}

bool Par2Repairer::SearchOtherNames()
{
    const std::vector<NameCandidate> candidates = OtherNameCandidates();
    const std::uint64_t limit = ScanLimitBytes();
    std::uint64_t total = 0;
    std::size_t scanCount = 0;
    for (const NameCandidate& candidate : candidates) {
        if (candidate.size > limit - total)
            break;
        total += candidate.size;
        ++scanCount;
    }
    if (scanCount < candidates.size())
        Detail("Files under other names are searched up to " + std::to_string(limit / kMegabyte) + " MB; " +
               std::to_string(candidates.size() - scanCount) + " file(s) not searched.");

    bool result = true;
    for (std::size_t k = 1; k <= scanCount; ++k) {
        auto owned = std::make_unique<DiskFile>(m_setKey);
        if (!owned->Open(candidates[k - 1].path))
            continue;
        DiskFile* file = owned.get();
        m_fileMap->Insert(std::move(owned));
        std::uint32_t matched = 0;
        const bool scanned = VerifyFile(*file, nullptr, ProgressBase(k - 1, scanCount),
                                        static_cast<int>(scanCount), &matched);
        file->Close();
        const bool whole = std::any_of(m_sourceFiles.begin(), m_sourceFiles.end(),
                                       [&](const SourceRecord* record) { return record->completeFile == file; });
        if (!scanned)
            result = false;
        if (whole)
            continue; // stays in the map: the repair renames it into place
        // Found blocks point at the object, so it is kept, but out of the map: the set never
        // deletes or renames a file it holds only some blocks of.
        std::unique_ptr<DiskFile> kept = m_fileMap->Remove(file);
        if (matched > 0)
            m_lentFiles.push_back(std::move(kept));
    }
    return result;
}

} // namespace quillet
