// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/rarextract.h"

#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/tracelog.h"
#include "app/userprompts.h"
#include "archive/archivekind.h"
#include "archive/archivereader.h"
#include "archive/rarcrypto.h"
#include "archive/rarheaders.h"
#include "archive/rarvolumenaming.h"
#include "checksum/crc32.h"
#include "io/diskfile.h"
#include "io/diskspace.h"
#include "platform/partialfiles.h"
#include "platform/paths.h"
#include "scan/volumenaming.h"
#include "worker/namepassword.h"
#include "worker/neededpieces.h"
#include "worker/outputfile.h"
#include "worker/passwordfile.h"
#include "worker/splitpieces.h"
#include "worker/storedattributes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace quillet {

namespace {

// The password buffer of the design holds 127 characters and its terminator.
constexpr int kPasswordMaxLength = 127;
// The archiver's console lines pad the name to this width.
constexpr std::size_t kLineNameWidth = kDetailNameWidth;

constexpr const char* kShortDataText = "The archive data ended before the end of the file (a volume may be missing)";
constexpr const char* kLongDataText = "The archive holds more data than the file's stated size";
constexpr const char* kSkippedText = "Not extracted (link or special file): ";
constexpr const char* kLinkRefusedText = "Not extracted (link leading out of the extraction directory): ";
constexpr const char* kHardLinkRefusedText = "Not extracted (hard link to a file the archive did not extract): ";
constexpr const char* kKeptText = "The archive is kept: an entry of it was not extracted";

std::string FileNamePart(const std::string& path)
{
    const auto cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Padded(const std::string& prefix, const std::string& name)
{
    std::string line = prefix + name;
    if (name.size() < kLineNameWidth)
        line.append(kLineNameWidth - name.size(), ' ');
    return line;
}

// Writes one file entry to the place `output` has chosen; it appears there only once complete and
// checked. On failure nothing is left and `reason` may hold the library's explanation. The data
// written must match `expectedCrc` when given.
bool WriteFileEntry(const std::string& key, ArchiveReader& reader, const ArchiveEntry& entry, OutputFile& output,
                    const std::string& shown, std::optional<std::uint32_t> expectedCrc, bool retry,
                    std::string& reason)
{
    if (!retry)
        ReportDetail(key, Padded("Extracting  ", output.Path()), true);
    if (!output.Open())
        return false;
    DiskFile& out = output.File();

    std::uint64_t end = 0;
    std::uint32_t crc = 0;
    bool inOrder = true; // the CRC is only meaningful over data that came in file order
    bool lie = false;
    const ArchiveStatus status = reader.Extract([&](std::uint64_t offset, const void* data, std::size_t length) {
        // More data than the entry states is a lie, stopped where it starts: it could fill the disk.
        if (entry.size && (offset > *entry.size || length > *entry.size - offset)) {
            lie = true;
            return false;
        }
        // DiskFile pauses for disk space and retries the same write itself.
        if (!out.Write(offset, data, length))
            return false;
        if (offset != end)
            inOrder = false;
        else if (expectedCrc && inOrder)
            crc = Crc32(data, length, crc);
        end = std::max(end, offset + length);
        return true;
    });
    // A sparse file's last hole is no data; the file still has its stated size.
    if (status == ArchiveStatus::Ok && entry.sparse && entry.size && end < *entry.size &&
        ::ftruncate(out.Descriptor(), static_cast<off_t>(*entry.size)) == 0)
        end = *entry.size;
    if (lie) {
        reason = kLongDataText;
    } else if (status != ArchiveStatus::Ok) {
        reason = reader.ErrorMessage();
    } else if (entry.size && end != *entry.size) {
        // libarchive 3.6 reports a file cut short by a missing volume, or one running on into
        // foreign data, as a success; the stated size is the only witness.
        reason = end < *entry.size ? kShortDataText : kLongDataText;
    } else if (expectedCrc && inOrder && crc != *expectedCrc) {
        // libarchive 3.6 does not check the CRC of stored data.
        reason = "CRC error in " + shown;
    } else {
        output.SetStoredAttributes(entry.modified, entry.permissions);
        return output.Commit();
    }
    output.Discard();
    return false;
}

// A password the archive's or its folder's name carries comes before those of the "PasswordFile"
// setting, one per line, in order. The file is read afresh for every archive, so an edited file
// counts at once; what is wrong with it is told under `reportKey` when one is given.
std::vector<std::string> PasswordCandidates(const std::string& archive, const std::string* reportKey)
{
    std::vector<std::string> passwords = PasswordsFromNames(archive);
    const std::string path = TheApp().Settings().PasswordFile();
    if (path.empty())
        return passwords;
    PasswordFileRead read = ReadPasswordFile(path);
    if (!read.problem.empty() && reportKey)
        ReportDetail(*reportKey, read.problem, true);
    for (std::string& password : read.passwords)
        passwords.push_back(std::move(password));
    return passwords;
}

std::string WithoutTrailingSlash(std::string name)
{
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

// The whole-file CRC the headers state for `entry`, the next entry the library reports. Items are
// matched in archive order from `cursor` on: by name where the walker knows it exactly, otherwise
// only at the cursor and with the same size. No match means no check, never a failure.
std::optional<std::uint32_t> ExpectedCrc(const std::vector<RarHeaderItem>& items, std::size_t& cursor,
                                         const ArchiveEntry& entry)
{
    const std::string name = WithoutTrailingSlash(entry.path);
    for (std::size_t i = cursor; i < items.size(); ++i) {
        const RarHeaderItem& item = items[i];
        const bool same = item.nameExact ? WithoutTrailingSlash(item.name) == name
                                         : i == cursor && item.size && entry.size && *item.size == *entry.size;
        if (!same)
            continue;
        cursor = i + 1;
        if (item.size && entry.size && *item.size != *entry.size)
            return std::nullopt;
        return item.crc;
    }
    return std::nullopt;
}

bool ExtractEntry(const std::string& key, ArchiveReader& reader, const ArchiveEntry& entry, OutputFile& output,
                  const std::string& shown, std::optional<std::uint32_t> expectedCrc, bool retry, std::string& reason)
{
    if (entry.encrypted) {
        reason = kEncryptedRarText;
        return false;
    }
    switch (entry.kind) {
    case ArchiveEntryKind::Directory:
        return true; // made when its place was chosen
    case ArchiveEntryKind::Link:
    case ArchiveEntryKind::Other:
        // A link made from an archive could lead a later entry's write out of the extraction
        // directory, so none is made.
        ReportDetail(key, kSkippedText + shown, true);
        if (reader.Skip() == ArchiveStatus::Ok)
            return true;
        reason = reader.ErrorMessage();
        return false;
    case ArchiveEntryKind::File:
        break;
    }
    return WriteFileEntry(key, reader, entry, output, shown, expectedCrc, retry, reason);
}

// Where a symbolic link at `linkRelative` (below the extraction directory) holding `target` leads,
// below that directory; none when it leads out of it. Only leading ".." components are taken:
// after a component that may itself be a link, ".." would climb from wherever that link leads.
std::optional<std::string> InsideTarget(const std::string& linkRelative, const std::string& target)
{
    if (target.empty() || target.front() == kPathSeparator)
        return std::nullopt;
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < linkRelative.size();) {
        const auto cut = linkRelative.find(kPathSeparator, start);
        if (cut == std::string::npos)
            break; // the link's own name
        parts.push_back(linkRelative.substr(start, cut - start));
        start = cut + 1;
    }
    bool descending = false;
    for (std::size_t start = 0; start <= target.size();) {
        auto cut = target.find(kPathSeparator, start);
        if (cut == std::string::npos)
            cut = target.size();
        const std::string part = target.substr(start, cut - start);
        start = cut + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (descending || parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else {
            descending = true;
            parts.push_back(part);
        }
    }
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : std::string(1, kPathSeparator)) + part;
    return joined;
}

// Makes a link entry again: a hard link to a file this archive extracted (`made`: archived safe
// name to output path), or a symbolic link that stays inside the extraction directory. False,
// with a detail line, for one that is refused or cannot be made.
bool MakeLinkEntry(const std::string& key, OutputFile& output, const ArchiveEntry& entry, const std::string& extractDir,
                   const std::string& safe, const std::map<std::string, std::string>& made)
{
    if (entry.hardLink) {
        const auto file = made.find(SafeArchivedPath(entry.linkTarget));
        if (file == made.end()) {
            ReportDetail(key, kHardLinkRefusedText + safe, true);
            return false;
        }
        return output.Prepare(extractDir, safe) && output.MakeLink(file->second, true);
    }
    if (!output.Prepare(extractDir, safe))
        return false;
    if (!InsideTarget(output.Relative(), entry.linkTarget)) {
        ReportDetail(key, kLinkRefusedText + safe, true);
        return false;
    }
    return output.MakeLink(entry.linkTarget, false);
}

// Chooses the entry's place below `extractDir`, numbering every component whose name is taken
// by something else, and makes its directories. Links and special files get no place.
bool PlaceEntry(OutputFile& output, const ArchiveEntry& entry, const std::string& extractDir, const std::string& safe)
{
    switch (entry.kind) {
    case ArchiveEntryKind::Directory:
        return output.MakeDirectories(extractDir, safe);
    case ArchiveEntryKind::File:
        return output.Prepare(extractDir, safe);
    case ArchiveEntryKind::Link:
    case ArchiveEntryKind::Other:
        break;
    }
    return true;
}

std::mutex& ReaderFactoryLock()
{
    static std::mutex lock;
    return lock;
}

ArchiveReaderFactory& ReaderFactory()
{
    static ArchiveReaderFactory factory;
    return factory;
}

// Whether the archive starting at `archive` is read by the general reader rather than as RAR.
// Anything not recognised goes to the RAR reader, which fails quietly on what is no archive.
bool ReadsAsOtherKind(const std::string& archive)
{
    switch (SniffArchiveKind(archive)) {
    case ArchiveKind::Zip:
    case ArchiveKind::SevenZip:
    case ArchiveKind::Tar:
    case ArchiveKind::CompressedTar:
        return true;
    case ArchiveKind::Rar:
        break;
    case ArchiveKind::Unknown:
        // A ZIP behind leading bytes (a self-extracting stub, padding) has no signature at its
        // start; the general reader finds it from its end. Its name says what it is.
        return IsOtherArchiveName(FileNamePart(archive));
    }
    return false;
}

// The reader for one archive; it asks the user through the one prompt extraction uses.
std::unique_ptr<ArchiveReader> NewReader(bool otherKind)
{
    {
        const std::lock_guard<std::mutex> hold(ReaderFactoryLock());
        if (ReaderFactory())
            return ReaderFactory()(&AskArchivePassword);
    }
    if (otherKind)
        return MakeKindReader(&AskArchivePassword);
    return MakeRarReader(&AskArchivePassword);
}

} // namespace

std::vector<std::string> ArchivePasswordCandidates(const std::string& archive)
{
    return PasswordCandidates(archive, nullptr);
}

void SetArchiveReaderFactoryForTesting(ArchiveReaderFactory factory)
{
    const std::lock_guard<std::mutex> hold(ReaderFactoryLock());
    ReaderFactory() = std::move(factory);
}

std::string SafeArchivedPath(const std::string& archived)
{
    std::string safe;
    for (std::size_t start = 0; start <= archived.size();) {
        auto cut = archived.find(kPathSeparator, start);
        if (cut == std::string::npos)
            cut = archived.size();
        const std::string component = archived.substr(start, cut - start);
        start = cut + 1;
        if (component.empty() || component == "." || component == "..")
            continue;
        if (!safe.empty())
            safe += kPathSeparator;
        safe += component;
    }
    return safe;
}

std::string AskArchivePassword(const std::string& itemName)
{
    return AskPasswordFromWorker("Enter password (will not be echoed) for " + itemName, kPasswordMaxLength);
}

// The archive's volumes by their names, up to the one that ends the archive; a later volume of
// the same name is another file and stays where it is, with a detail line when `key` is given.
std::vector<std::string> ArchiveVolumes(const std::string& archive, const std::string* key)
{
    std::vector<std::string> volumes = ArchiveVolumeList(archive);
    const std::size_t needed = NeededVolumeCount(volumes);
    if (key)
        for (std::size_t i = needed; i < volumes.size(); ++i)
            ReportDetail(*key, "Not part of the archive, left alone: " + FileNamePart(volumes[i]), true);
    volumes.resize(needed);
    return volumes;
}

namespace {

struct ArchiveListing {
    int files = -1;               // -1: the archive cannot be opened or listed at all
    std::uint64_t declared = 0;   // the sizes its file entries state, together
};

ArchiveListing ListArchive(const std::string& archive)
{
    ArchiveListing listing;
    const std::unique_ptr<ArchiveReader> opened = NewReader(ReadsAsOtherKind(archive));
    ArchiveReader& reader = *opened;
    reader.SetListOnly(true);
    reader.SetPasswordCandidates(PasswordCandidates(archive, nullptr));
    if (reader.Open(ArchiveVolumes(archive, nullptr)) != ArchiveStatus::Ok || reader.HeadersEncrypted())
        return listing;
    listing.files = 0;
    std::string last;
    ArchiveEntry entry;
    while (reader.Next(entry) == ArchiveStatus::Ok) {
        if (reader.Skip() != ArchiveStatus::Ok)
            break;
        if (entry.path != last) {
            last = entry.path;
            ++listing.files;
            if (entry.kind == ArchiveEntryKind::File && entry.size)
                listing.declared += std::min<std::uint64_t>(*entry.size, UINT64_MAX - listing.declared);
        }
    }
    return listing;
}

} // namespace

int CountArchiveFiles(const std::string& archive)
{
    return ListArchive(archive).files;
}

int ExtractFiles(const std::string& key, std::vector<std::string>& consumed, const std::string& archive,
                 const std::string& extractDir, std::vector<std::string>* written, const std::string& root,
                 std::vector<std::string>* present)
{
    consumed.clear();
    const ArchiveListing listing = ListArchive(archive);
    const int total = listing.files;
    const std::vector<std::string> volumes = ArchiveVolumes(archive, &key);
    TraceFormat("[%s] Extracting %s (%zu volumes) to %s", key.c_str(), archive.c_str(), volumes.size(),
                extractDir.c_str());

    const bool otherKind = ReadsAsOtherKind(archive);
    const std::unique_ptr<ArchiveReader> opened = NewReader(otherKind);
    ArchiveReader& reader = *opened;
    reader.SetPasswordCandidates(PasswordCandidates(archive, &key));
    // Failures that belong to the archive rather than to one of its files name the archive.
    const auto failArchive = [&](const std::string& reason) {
        if (!reason.empty())
            ReportDetail(key, reason, true);
        // Numbered pieces of a ZIP or 7z with a gap or a cut piece: that piece is named.
        if (otherKind)
            if (const std::string problem = ArchivePiecesProblem(archive); !problem.empty())
                ReportDetail(key, problem, true);
        ReportDetail(key, "Error extracting " + FileNamePart(archive), true);
        consumed = reader.ConsumedVolumes();
        return -1;
    };
    if (reader.Open(volumes) != ArchiveStatus::Ok) {
        TraceFormat("[%s] Cannot open %s: %s", key.c_str(), archive.c_str(), reader.ErrorMessage().c_str());
        // An encrypted archive is read whole before its first file: a wrong password or damage
        // found then is the archive's failure, reported as such.
        // A ZIP, 7z or tar was told by its first bytes: that it cannot be opened is news.
        if (reader.Decrypting() || reader.PasswordFailed() || otherKind)
            return failArchive(reader.ErrorMessage());
        return -1;
    }
    if (reader.HeadersEncrypted())
        return failArchive(kEncryptedRarText);
    // What cannot fit is not begun: a full disk would pause the run for space that never comes.
    // Space that runs out anyway (other writers, sizes the archive does not state) still pauses.
    if (const std::optional<std::uint64_t> free = FreeBytesFor(extractDir); free && listing.declared > *free)
        return failArchive("Not enough disk space: the archive's files need " + std::to_string(listing.declared) +
                           " bytes, " + std::to_string(*free) + " are free in " + extractDir);
    // libarchive 3.6 leaves the CRC of stored RAR data unchecked, so the CRCs the headers state are
    // checked here. Headers the walker cannot follow leave only the library's own checks.
    const std::vector<RarHeaderItem> items =
        otherKind ? std::vector<RarHeaderItem>{} : ReadRarHeaderItems(volumes).value_or(std::vector<RarHeaderItem>{});
    std::size_t itemCursor = 0;
    // Leftovers of an interrupted run beside the new outputs are never results.
    RemoveLeftoverPartials(extractDir);
    const bool durable = SourcesDeletedForGood();

    int index = 1;
    int extracted = 0;
    bool refused = false;
    std::map<std::string, std::string> made; // files extracted so far, for hard links to them
    FolderAttributes folders;
    std::set<std::string> madeFolders;
    ArchiveEntry entry;
    ArchiveStatus status = reader.Next(entry);
    for (; status == ArchiveStatus::Ok; status = reader.Next(entry)) {
        const std::string safe = SafeArchivedPath(entry.path);
        // A file whose name leaves nothing to write under is passed over with a line; the rest of
        // the archive is extracted, and the archive, the one whole copy of that file, stays.
        if (safe.empty() && entry.kind == ArchiveEntryKind::File) {
            refused = true;
            ReportDetail(key,
                         "Not extracted, no usable name: \"" + EscapeForDisplay(entry.path) + "\" (" +
                             (entry.path.empty() ? "the name is empty or not readable"
                                                 : "the name is only \".\", \"..\" or separators") +
                             ")",
                         true);
            if (reader.Skip() != ArchiveStatus::Ok)
                return failArchive(reader.ErrorMessage());
            ++index;
            continue;
        }

        ReportStatus(key, "Extracting (" + std::to_string(index) + "/" + std::to_string(total) + ")");
        ++index;
        ReportProgress(key, "0");

        OutputFile output(key, durable, root);
        output.LogMadeDirectories(&madeFolders);
        // A link whose target cannot be read (7-Zip encrypts it like data) is passed over below.
        if (entry.kind == ArchiveEntryKind::Link && !entry.encrypted && !entry.linkTarget.empty()) {
            if (!MakeLinkEntry(key, output, entry, extractDir, safe, made))
                refused = true;
            if (reader.Skip() != ArchiveStatus::Ok)
                return failArchive(reader.ErrorMessage());
            ReportProgress(key, "100");
            continue;
        }
        const bool placed = PlaceEntry(output, entry, extractDir, safe);
        const std::string shown = placed && !output.Relative().empty() ? output.Relative() : safe;
        std::string reason;
        const std::optional<std::uint32_t> expectedCrc = ExpectedCrc(items, itemCursor, entry);
        bool extractedEntry = placed && ExtractEntry(key, reader, entry, output, shown, expectedCrc, false, reason);
        // A password that was wrong for this entry: the next candidate gets the same entry.
        while (placed && !extractedEntry && reader.PasswordFailed() && reader.RetryWithNextPassword()) {
            reason.clear();
            extractedEntry = ExtractEntry(key, reader, entry, output, shown, expectedCrc, true, reason);
        }
        if (!extractedEntry) {
            if (!reason.empty())
                ReportDetail(key, reason, true);
            if (otherKind)
                if (const std::string problem = ArchivePiecesProblem(archive); !problem.empty())
                    ReportDetail(key, problem, true);
            ReportDetail(key, "Error extracting " + shown, true);
            consumed = reader.ConsumedVolumes();
            return -1;
        }
        // A link whose target could not be read, or a special file, exists only in the archive.
        if (entry.kind == ArchiveEntryKind::Link || entry.kind == ArchiveEntryKind::Other)
            refused = true;
        ++extracted;
        if (entry.kind == ArchiveEntryKind::File)
            made[safe] = output.Path();
        // A folder that was there before is the user's, as it is.
        if (entry.kind == ArchiveEntryKind::Directory && madeFolders.contains(output.Path()))
            folders.Remember(output.Path(), entry);
        if (written && entry.kind == ArchiveEntryKind::File)
            written->push_back(output.Path());
        if (present && entry.kind == ArchiveEntryKind::File && output.AlreadyPresent())
            present->push_back(output.Path());
        ReportProgress(key, "100");
    }
    if (status == ArchiveStatus::Failed) {
        // A header that cannot be read after some files is a damaged or incomplete set, not its
        // end: counting it as done would let the worker delete the volumes.
        return failArchive(reader.HeadersEncrypted() ? std::string(kEncryptedRarText) : reader.ErrorMessage());
    }
    folders.Apply();
    // A volume read again for another password counts once.
    consumed.clear();
    for (const std::string& volume : reader.ConsumedVolumes())
        if (std::find(consumed.begin(), consumed.end(), volume) == consumed.end())
            consumed.push_back(volume);
    if (refused) {
        // What the archive holds exists nowhere else whole: it stays, and its row says why.
        ReportDetail(key, kKeptText, true);
        return -1;
    }
    return extracted;
}

std::vector<std::string> ExtractArchive(const std::string& key, const std::string& archive,
                                        const std::string& extractDir, std::vector<std::string>* written,
                                        const std::string& root, std::vector<std::string>* present)
{
    std::vector<std::string> consumed;
    const int extracted = ExtractFiles(key, consumed, archive, extractDir, written, root, present);
    // An archive read to its end that holds nothing is done with: there is nothing to lose.
    if (extracted == 0 && !consumed.empty())
        ReportDetail(key, "The archive holds no files", true);
    else if (extracted < 1)
        consumed.clear();
    return consumed;
}

} // namespace quillet
