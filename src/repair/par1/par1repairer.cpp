// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par1/par1repairer.h"

#include "app/reports.h"
#include "app/workset.h"
#include "platform/dirlist.h"
#include "io/diskspace.h"
#include "repair/par1/par1file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace quillet {

namespace {

// Control hash and verification read files in pieces of at most this size.
constexpr std::size_t kReadPiece = 1048576;

std::string NameOf(const std::string& path)
{
    std::string directory, name;
    DiskFile::SplitPathName(path, directory, name);
    return name;
}

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

} // namespace

// The progress reporter is built from the base's m_setKey, because `setKey` has already been moved
// from at that point.
Par1Repairer::Par1Repairer(std::string setKey)
    : IParRepairer(std::move(setKey))
    , m_progressReporter(m_setKey)
{
}

Par1Repairer::~Par1Repairer() = default;

void Par1Repairer::Detail(const std::string& text) const
{
    ReportDetail(m_setKey, text, true);
}

bool Par1Repairer::IsVolumeExtension(const std::string& extension)
{
    if (extension.size() < 3 || (extension[0] != 'P' && extension[0] != 'p'))
        return false;
    const char second = extension[1];
    const char third = extension[2];
    if ((second == 'A' || second == 'a') && (third == 'R' || third == 'r'))
        return true;
    // The casts are needed because isdigit() is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    return std::isdigit(static_cast<unsigned char>(second)) && std::isdigit(static_cast<unsigned char>(third));
}

// ---- listing ------------------------------------------------------------------------------------

std::set<std::string> Par1Repairer::ListDataFiles(const std::string& path)
{
    // A separate engine keeps this one's records free of the empty search path the listing uses.
    Par1Repairer lister(m_setKey);
    lister.LoadRecoveryFile(path, false);

    std::string directory, name;
    DiskFile::SplitPathName(path, directory, name);
    std::set<std::string> files;
    // The lister's search path is empty, so targetPath is a bare name and the directory is put in
    // front here. If the file could not be read, there are no records and the set is empty.
    for (const Par1SetFile& record : lister.m_sourceFiles)
        files.insert(directory + record.targetPath);
    return files;
}

std::vector<std::string> Par1Repairer::ListRecoveryVolumes(const std::string& path)
{
    return FindSetFiles(path);
}

// Lists the directory and keeps names made of the base name, a dot and a volume extension. The
// file at `path` is itself among the results when its name fits that pattern.
std::vector<std::string> Par1Repairer::FindSetFiles(const std::string& path) const
{
    std::string directory, name;
    DiskFile::SplitPathName(path, directory, name);
    // Only the last dot separates the extension, so "a.b.par" has the base "a.b"; a name without a
    // dot is the base as a whole.
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);

    // The base name is compared as bytes: "*", "?" and "[" in it are literal.
    const std::string prefix = base + ".";
    std::vector<std::string> files;
    for (const DirEntry& entry : ListDirectory(directory).entries) {
        const std::string& fileName = entry.name;
        // The exact length rules out longer names that share the prefix: for "name.par",
        // "name.p01" is kept, while "name.old.p01" is not.
        if (entry.isDirectory || fileName.size() != prefix.size() + 3 || !fileName.starts_with(prefix))
            continue;
        if (IsVolumeExtension(fileName.substr(prefix.size())))
            files.push_back(directory + fileName);
    }
    return files;
}

// ---- the run ------------------------------------------------------------------------------------

bool Par1Repairer::VerifyAndRepair(const std::string& directory, const std::string& fileName,
                                   std::vector<std::string>& processedFiles, std::vector<std::string>& backupFiles,
                                   std::vector<std::string>& dataFiles, std::vector<std::string>&, bool verifyOnly)
{
    Detail("Checking PAR1 file " + directory + fileName);

    std::string status;
    m_movedAside.clear();
    int result = Process(directory + fileName, !verifyOnly, status);
    // Any result but success gives moved files their names back; m_movedAside was emptied above,
    // so only those of this run are concerned.
    if (result != ResultSuccess)
        RestoreOriginals();
    bool ok = result == ResultSuccess;
    if (result == ResultRepairPossible) {
        status = "Repair Possible";
    } else if (result != ResultSuccess && result != ResultRepairNotPossible) {
        // Failures of the run itself end up here. A status text that Process() has already set is
        // kept.
        Detail(std::string("Error verifying PAR file: ") + ResultText(result));
        if (status.empty())
            status = "Error";
    }

    for (const std::string& path : m_fileMap.Paths())
        processedFiles.push_back(path);
    for (const std::string& path : m_backupMap.Paths()) {
        processedFiles.push_back(path);
        backupFiles.push_back(path);
    }
    for (const Par1SetFile& record : m_sourceFiles)
        dataFiles.push_back(record.targetPath);

    // With no records at all, zero complete files out of zero looks like success to Process(), so
    // that result is overridden here.
    if (m_sourceFiles.empty()) {
        Detail("No files to extract");
        status = "Error";
        ok = false;
        result = ResultRepairNotPossible;
    }
    if (result == ResultRepairNotPossible && status.empty())
        status = "Repair not possible";
    m_lastResult = result;

    // After a success the status is still empty, so no end is reported from here and the caller
    // has only the return value.
    if (!status.empty()) {
        const bool verifiedOnly = verifyOnly && result != ResultSuccess;
        ReportDone(m_setKey, status, false, verifiedOnly ? StatusVerified : StatusFinished);
    }
    return ok;
}

int Par1Repairer::Process(const std::string& fullPath, bool repairWanted, std::string& statusText)
{
    std::string name;
    // This fills m_searchPath, which ExamineFile() puts in front of every target name, so it has
    // to happen before any file is loaded.
    DiskFile::SplitPathName(fullPath, m_searchPath, name);
    ReportProgress(m_setKey, "0");

    // The set is the one of the file handed in: its file list decides, whichever file is read first.
    if (!m_haveList) {
        Par1Repairer named(m_setKey);
        // Only the raw file list is taken from this second engine. ExamineFile() then turns away
        // files whose list differs, even if the directory yields them first. If the file handed in
        // is unusable, no list is chosen and the first valid file decides.
        named.LoadRecoveryFile(fullPath, false);
        if (named.m_haveList)
            m_chosenList = std::move(named.m_storedList);
    }

    std::uint32_t count = 0;
    LoadSetVolumes(fullPath, count);
    const std::string total = std::to_string(count + 1);
    ReportStatus(m_setKey, "Loading PARs (" + total + "/" + total + ")");
    // If the directory search has already loaded this file, the lookup in m_fileMap ends the call
    // at once. Otherwise, for instance when its extension is not that of a volume, it is loaded
    // now.
    LoadRecoveryFile(m_searchPath + name, true);
    ReportProgress(m_setKey, "100");

    Detail("Verifying source files:");
    for (const std::string& refused : m_refusedNames)
        Detail("Target: " + Quoted(refused) + " - outside the set's directory.");
    if (!VerifyTargets())
        return ResultFileIOError;
    ReportProgress(m_setKey, "100");

    CountResults();
    // Backups are searched only while something is incomplete, and the counts are then taken again
    // because a backup may have supplied a file.
    if (m_completeCount < m_sourceFiles.size()) {
        Detail("Scanning extra files:");
        if (!ScanNumberedBackups())
            return ResultFileIOError;
        CountResults();
    }
    // A refused file can never be there: the set is never complete.
    if (!m_refusedNames.empty() || !EvaluateResults(statusText))
        return ResultRepairNotPossible;
    // Misnamed files are not in m_completeCount, so a set that only needs renaming goes on to the
    // repair.
    if (m_completeCount == m_sourceFiles.size())
        return ResultSuccess;
    if (!repairWanted)
        return ResultRepairPossible;

    return Repair();
}

// Runs the repair in a fixed order: free and assign names, create targets, set up the solver,
// decode slice by slice, then verify. Once the targets exist, each failing step closes the inputs
// and deletes the targets before it returns.
int Par1Repairer::Repair()
{
    // A name held by a directory or a link is no disk failure: the set cannot be repaired there.
    if (!RenameDamagedFiles())
        return m_targetNameTaken ? ResultRepairNotPossible : ResultFileIOError;
    // If renaming alone completed the set, no recovery data is read and everything up to the final
    // check is skipped.
    if (m_completeCount < m_sourceFiles.size()) {
        if (!CreateTargets())
            return m_targetNameTaken ? ResultRepairNotPossible : ResultFileIOError;
        if (!BuildRecoveryMatrix()) {
            CloseInputs();
            DeleteIncompleteTargets();
            return ResultFileIOError;
        }
        if (!ReserveBuffers(GetMemoryLimit())) {
            CloseInputs();
            DeleteIncompleteTargets();
            return ResultMemoryError;
        }
        m_progress = 0;
        // There are as many inputs as source files, and each is multiplied into each output. A
        // block of 1,000 bytes with 5 files and 2 targets gives a total of 10,000.
        m_total = m_blockSize * m_sourceFiles.size() * m_verifyList.size();
        m_progressReporter.Reset();
        bool written = true;
        // Each slice covers the same byte range in all inputs and outputs. A block of 1,000,000
        // with chunks of 333,332 gives three full slices and a last one of 4 bytes at offset
        // 999,996.
        for (std::uint64_t offset = 0; offset < m_blockSize; offset += m_chunkSize) {
            if (!ProcessSlice(offset, std::min(m_chunkSize, m_blockSize - offset))) {
                written = false;
                break;
            }
        }
        CloseInputs();
        m_inputBuffer.clear();
        // clear() alone keeps the capacity; the memory is given back before verification starts.
        // For the outputs, clear() destroys the inner vectors and so frees theirs.
        m_inputBuffer.shrink_to_fit();
        m_outputBuffers.clear();
        if (!written) {
            DeleteIncompleteTargets();
            return ResultFileIOError;
        }
        Detail("Verifying repaired files:");
        if (!VerifyRepairedFiles()) {
            DeleteIncompleteTargets();
            return ResultFileIOError;
        }
    }

    // This catches a rebuilt file that could be read but does not have the expected hashes, since
    // VerifyRepairedFiles() reports only failures to open or read.
    if (m_completeCount < m_sourceFiles.size()) {
        Detail("Repair Failed");
        return ResultRepairFailed;
    }
    Detail("Repair complete.");
    ReportProgress(m_setKey, "100");
    return ResultSuccess;
}

// ---- loading ------------------------------------------------------------------------------------

bool Par1Repairer::LoadSetVolumes(const std::string& path, std::uint32_t& count)
{
    const std::vector<std::string> files = FindSetFiles(path);
    count = static_cast<std::uint32_t>(files.size());
    // The extra step stands for the file handed in, which Process() loads after this loop. With 9
    // files found, the third one gives 3 * 1000 / 10 = 300.
    const std::string total = std::to_string(count + 1);
    for (std::uint32_t k = 1; k <= count; ++k) {
        ReportStatus(m_setKey, "Loading PARs (" + std::to_string(k) + "/" + total + ")");
        LoadRecoveryFile(files[k - 1], true);
        const auto thousandths = static_cast<std::uint64_t>(static_cast<double>(k) * 1000.0 / (count + 1));
        ReportProgress(m_setKey, std::to_string(thousandths));
    }
    return true;
}

// Returns true in every case: a file that cannot be opened or adds nothing does not stop the
// loading of the others.
bool Par1Repairer::LoadRecoveryFile(const std::string& path, bool report)
{
    if (m_fileMap.Find(path))
        return true;
    auto diskfile = std::make_unique<DiskFile>(m_setKey);
    if (!diskfile->Open(path))
        return true;
    if (report)
        Detail("Loading " + Quoted(NameOf(path)) + ".");

    std::uint32_t key = 0;
    const bool entered = ExamineFile(*diskfile, key);
    // The file is closed after examination so that a large set does not hold all its volumes open;
    // BuildRecoveryMatrix() opens those it needs through their blocks.
    diskfile->Close();
    if (report)
        Detail(entered ? "Loaded recovery volume " + std::to_string(key) : std::string("No new recovery volumes found"));
    // The map takes ownership even if no volume was entered, so the same path is not examined
    // twice. Moving the pointer leaves the object's address unchanged, and the block in m_volumes
    // relies on that address.
    m_fileMap.Insert(std::move(diskfile));
    return true;
}

// Checks the header and the control hash, then the file list, and last the recovery data. False
// does not mean that nothing was taken over: the main file returns false as it holds no volume,
// but its list may have been stored by then.
bool Par1Repairer::ExamineFile(DiskFile& diskfile, std::uint32_t& key)
{
    const std::uint64_t fileLength = diskfile.FileSize();
    if (fileLength < kPar1HeaderSize)
        return false;

    std::uint8_t headerBytes[kPar1HeaderSize];
    if (!diskfile.Read(0, headerBytes, sizeof headerBytes))
        return false;
    const Par1Header header = Par1Header::Parse(headerBytes);
    if (!header.HasMagicAndVersion())
        return false;
    // VerifyFile() leaves out the comparison of the 16k hash when this is set.
    m_ignore16k = header.creator == kPar1CreatorWithout16kHash;

    const std::size_t pieceSize = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, fileLength));
    m_readBuffer.resize(std::max(m_readBuffer.size(), pieceSize));
    Md5 control;
    // The control hash covers everything from its start offset to the end of the file, so a
    // truncated or altered volume is turned away before any of its contents are used.
    for (std::uint64_t offset = kPar1ControlHashStart; offset < fileLength;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, fileLength - offset));
        if (!diskfile.Read(offset, m_readBuffer.data(), piece))
            return false;
        control.Update(m_readBuffer.data(), piece);
        offset += piece;
    }
    // The layout must be checked before the next step, which allocates memory by the header's list
    // length and reads at its list offset.
    if (control.Final() != header.controlHash || !header.LayoutFits(fileLength))
        return false;

    std::string list(static_cast<std::size_t>(header.fileListLength), '\0');
    if (!diskfile.Read(header.fileListOffset, list.data(), list.size()))
        return false;
    // Files belong to one set only if their lists are equal byte for byte. Once a list is stored,
    // later files are compared with it and not parsed again.
    if (m_haveList) {
        if (list != m_storedList)
            return false;
    } else if (m_chosenList && list != *m_chosenList) {
        return false;
    } else {
        std::vector<Par1Entry> entries;
        if (!ParsePar1FileList(reinterpret_cast<const std::uint8_t*>(list.data()), list.size(), header.fileCount,
                               entries))
            return false;
        for (const Par1Entry& entry : entries) {
            // The block size is the length of the longest entry, refused names included: lengths
            // of 700, 1,000 and 300 give 1,000. Shorter files take part in the parity as if filled
            // up to it.
            m_blockSize = std::max(m_blockSize, entry.fileLength);
            // Such a name would be the directory itself or its parent: refused, never a target.
            if (entry.name.empty() || entry.name == "." || entry.name == "..") {
                m_refusedNames.push_back(entry.name);
                continue;
            }
            Par1SetFile& record = entry.Recoverable() ? m_sourceFiles.emplace_back() : m_otherFiles.emplace_back();
            record.targetPath = m_searchPath + DiskFile::MakeSafeName(entry.name);
            record.fileLength = entry.fileLength;
            record.hashFull = entry.hashFull;
            record.hash16k = entry.hash16k;
        }
        // The list is stored only after parsing has succeeded, so a file with an unreadable list
        // leaves the choice to the next one.
        m_storedList = std::move(list);
        m_haveList = true;
    }

    // Volume number 0 is the main file, which carries no recovery data. Data of any length other
    // than the block size cannot be combined with the other inputs.
    if (header.volumeNumber == 0 || header.dataOffset == 0 || header.dataLength != m_blockSize)
        return false;
    // Keys start at zero, so volume 1 gets key 0. Of two files with the same volume number, the
    // first one loaded is kept.
    key = static_cast<std::uint32_t>(header.volumeNumber - 1);
    if (m_volumes.count(key) != 0)
        return false;
    DataBlock& block = m_volumes[key];
    block.SetLocation(&diskfile, header.dataOffset);
    block.SetLength(m_blockSize);
    return true;
}

// ---- verification -------------------------------------------------------------------------------

bool Par1Repairer::VerifyTargets()
{
    // A later run on the same engine looks at the files afresh.
    for (Par1SetFile& record : m_sourceFiles) {
        record.targetExists = false;
        record.targetFile = nullptr;
        record.completeFile = nullptr;
        record.sourceBlock.ClearLocation();
        record.targetBlock.ClearLocation();
    }
    m_verifyList.clear();

    bool result = true;
    const std::string n = std::to_string(m_sourceFiles.size());
    std::size_t i = 0;
    for (Par1SetFile& record : m_sourceFiles) {
        ReportStatus(m_setKey, "Verifying (" + std::to_string(++i) + "/" + n + ")");
        auto diskfile = std::make_unique<DiskFile>(m_setKey);
        if (diskfile->Open(record.targetPath)) {
            DiskFile* file = diskfile.get();
            record.targetExists = true;
            record.targetFile = file;
            // The map must own the file before VerifyFile() runs, because records keep plain
            // pointers to it that are used until the repair ends.
            m_fileMap.Insert(std::move(diskfile));
            // A read error is remembered but does not end the loop, so the remaining files are
            // still checked and reported.
            if (!VerifyFile(*file, &record))
                result = false;
            file->Close();
        } else {
            Detail("Target: " + Quoted(NameOf(record.targetPath)) + " - missing.");
        }
        CountResults();
    }
    return result;
}

// Finds the record whose content the file holds, narrowing the candidates by length, then by the
// hash of the head, then by the full hash. False means a read error only; a file that matches
// nothing returns true and leaves all records as they were.
bool Par1Repairer::VerifyFile(DiskFile& diskfile, Par1SetFile* expected)
{
    const std::uint64_t length = diskfile.FileSize();
    const std::string name = NameOf(diskfile.FileName());
    const auto noMatch = [&] {
        Detail("File: " + Quoted(name) + " - no data found.");
        return true;
    };

    // An empty file goes through the same comparison: an empty entry's hashes are those of no
    // bytes, so an empty file is found like any other and a rebuilt empty file verifies.
    std::vector<Par1SetFile*> candidates;
    for (Par1SetFile& record : m_sourceFiles)
        if (record.fileLength == length)
            candidates.push_back(&record);
    if (candidates.empty())
        return noMatch();

    m_readBuffer.resize(std::max<std::size_t>(m_readBuffer.size(), kReadPiece));
    const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(length, kPar1HeadLength));
    if (head > 0 && !diskfile.Read(0, m_readBuffer.data(), head))
        return false;
    Md5 md5;
    md5.Update(m_readBuffer.data(), head);
    // A copy of the running hash is finished here, so `md5` can go on with the rest of the file
    // and the head need not be read twice.
    const Md5Digest headHash = Md5(md5).Final();

    if (!m_ignore16k) {
        std::erase_if(candidates, [&](const Par1SetFile* record) { return record->hash16k != headHash; });
        if (candidates.empty())
            return noMatch();
    }

    long long lastThousandths = 0;
    // A file no longer than the head skips this loop, and its full hash is the one of the head.
    for (std::uint64_t offset = head; offset < length;) {
        // The product is formed in 128 bits, since a 64-bit one would overflow for offsets above
        // about 18 petabytes. The length cannot be zero here, because the loop needs an offset
        // below it.
        const auto thousandths = static_cast<long long>(static_cast<unsigned __int128>(offset) * 1000 / length);
        if (thousandths != lastThousandths) {
            lastThousandths = thousandths;
            ReportProgress(m_setKey, ProgressReporter::Text(thousandths));
        }
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, length - offset));
        if (!diskfile.Read(offset, m_readBuffer.data(), piece))
            return false;
        md5.Update(m_readBuffer.data(), piece);
        offset += piece;
    }
    const Md5Digest fullHash = md5.Final();

    Par1SetFile* match = nullptr;
    for (Par1SetFile* record : candidates) {
        if (record->hashFull != fullHash)
            continue;
        // Several records may have identical content. The file's own record wins, even if another
        // file was matched to it before, as no rename is needed then. Otherwise the first record
        // still without a complete file takes it; if all are served, the file counts as no match.
        if (record == expected) {
            match = record;
            break;
        }
        if (!match && !record->completeFile)
            match = record;
    }
    if (!match)
        return noMatch();

    // Only the address is kept, so the caller must keep the DiskFile alive for as long as the
    // record refers to it.
    match->completeFile = &diskfile;
    match->sourceBlock.SetLocation(&diskfile, 0);
    match->sourceBlock.SetLength(match->fileLength);
    const std::string matchName = NameOf(match->targetPath);
    if (match == expected)
        Detail("Target: " + Quoted(name) + " - found.");
    else if (expected)
        Detail("Target: " + Quoted(name) + " - is a match for " + Quoted(matchName) + ".");
    else
        Detail("File: " + Quoted(name) + " - is a match for " + Quoted(matchName) + ".");
    return true;
}

void Par1Repairer::CountResults()
{
    // Everything is counted afresh, and each record falls into exactly one class. A complete copy
    // outweighs a bad target: if a.bin is damaged but its content exists under another name, the
    // record counts as misnamed and not as damaged.
    m_completeCount = m_misnamedCount = m_damagedCount = m_missingCount = 0;
    for (const Par1SetFile& record : m_sourceFiles) {
        if (record.completeFile)
            ++(record.completeFile == record.targetFile ? m_completeCount : m_misnamedCount);
        else
            ++(record.targetExists ? m_damagedCount : m_missingCount);
    }
}

std::size_t Par1Repairer::IncompleteCount() const
{
    // Counts from the records directly, so the result equals missing plus damaged files without
    // depending on an earlier CountResults().
    return static_cast<std::size_t>(std::count_if(m_sourceFiles.begin(), m_sourceFiles.end(),
                                                  [](const Par1SetFile& record) { return !record.completeFile; }));
}

// Works from the counters alone, so CountResults() must have run before. True means that the set
// is complete or can be made so with the volumes loaded.
bool Par1Repairer::EvaluateResults(std::string& status)
{
    if (m_completeCount == m_sourceFiles.size() && m_misnamedCount == 0 && m_damagedCount == 0 &&
        m_missingCount == 0) {
        Detail("All files are correct, repair is not required.");
        return true;
    }

    Detail("Repair is required.");
    if (m_misnamedCount > 0)
        Detail(std::to_string(m_misnamedCount) + " file(s) have the wrong name.");
    if (m_missingCount > 0)
        Detail(std::to_string(m_missingCount) + " file(s) are missing.");
    if (m_damagedCount > 0)
        Detail(std::to_string(m_damagedCount) + " file(s) exist but are damaged.");
    if (m_completeCount > 0)
        Detail(std::to_string(m_completeCount) + " file(s) are ok.");

    // Misnamed files need no volume, as they are only renamed. With 3 missing files, 1 damaged and
    // 2 volumes, the need is 4 and the status says that 2 are lacking.
    const std::uint64_t need = static_cast<std::uint64_t>(m_missingCount) + m_damagedCount;
    const std::uint64_t volumes = m_volumes.size();
    if (volumes < need) {
        const std::string shortBy = std::to_string(need - volumes);
        status = "Missing " + shortBy + " Recovery File(s)";
        Detail("Repair is not possible.\nYou need " + shortBy + " more recovery files to be able to repair.");
        return false;
    }

    Detail("Repair is possible.");
    if (volumes > need)
        Detail("You have an excess of " + std::to_string(volumes - need) + " recovery files.");
    if (need > 0)
        Detail(std::to_string(need) + " recovery files will be used to repair.");
    else if (volumes > 0)
        Detail("None of the recovery files will be used for the repair.");
    return true;
}

} // namespace quillet
