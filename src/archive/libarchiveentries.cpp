// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/libarchiveentries.h"

#include "archive/rarcrypto.h"
#include "platform/paths.h"

#include <archive.h>
#include <archive_entry.h>

#include <utility>

namespace quillet {

// Turns what libarchive reports into the reader's own terms. ReadEntryHeader describes the entry a
// header stands for, and CopyDataBlocks then drains that entry's data into a sink. PasswordPrompt
// keeps the candidates and the user's one answer across reopened handles; Restart drops the answer
// but leaves the candidates.
std::string CopyLibraryText(const char* text)
{
    return text ? std::string(text) : std::string();
}

std::string LastComponent(std::string path)
{
    path = WithoutTrailingSeparator(std::move(path));
    const auto cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The same ArchiveEntry may be passed again, so optional and link fields are reset before they are
// filled. entry.encrypted is left alone and is the caller's to set.
void ReadEntryHeader(archive_entry* header, bool untypedIsFile, ArchiveEntry& entry)
{
    // The UTF-8 form is null when the name does not convert; the raw name is taken then. With
    // neither, path ends up empty, which Next checks for.
    const char* name = archive_entry_pathname_utf8(header);
    entry.path = CopyLibraryText(name ? name : archive_entry_pathname(header));
    entry.nameUnreadable = false;
    entry.nameProblem.clear();
    entry.storedName.clear();
    const auto type = archive_entry_filetype(header);
    if (archive_entry_hardlink(header))
        entry.kind = ArchiveEntryKind::Link; // a tar's hard link may carry no type of its own
    else if (type == AE_IFDIR)
        entry.kind = ArchiveEntryKind::Directory;
    else if (type == AE_IFLNK)
        entry.kind = ArchiveEntryKind::Link;
    else if (type == AE_IFREG || (type == 0 && untypedIsFile))
        entry.kind = archive_entry_hardlink(header) ? ArchiveEntryKind::Link : ArchiveEntryKind::File;
    else
        entry.kind = ArchiveEntryKind::Other;
    entry.linkTarget.clear();
    entry.hardLink = false;
    if (const char* hard = archive_entry_hardlink(header)) {
        const char* utf8 = archive_entry_hardlink_utf8(header);
        entry.linkTarget = CopyLibraryText(utf8 ? utf8 : hard);
        entry.hardLink = true;
    } else if (type == AE_IFLNK) {
        const char* utf8 = archive_entry_symlink_utf8(header);
        entry.linkTarget = CopyLibraryText(utf8 ? utf8 : archive_entry_symlink(header));
    }
    entry.size.reset();
    // A negative size would become a huge number in the unsigned cast, so it counts as not stated.
    if (archive_entry_size_is_set(header) && archive_entry_size(header) >= 0)
        entry.size = static_cast<std::uint64_t>(archive_entry_size(header));
    entry.sparse = archive_entry_sparse_count(header) > 0;
    entry.modified.reset();
    if (archive_entry_mtime_is_set(header))
        entry.modified = timespec{static_cast<time_t>(archive_entry_mtime(header)), archive_entry_mtime_nsec(header)};
    // Formats without a mode get a default from the library; none at all means none stated.
    entry.permissions.reset();
    // A stored mode of 0000 also comes out as not stated.
    if (const auto perm = static_cast<unsigned>(archive_entry_perm(header)) & 07777; perm != 0)
        entry.permissions = perm;
}

BlockCopy CopyDataBlocks(archive* handle, const ArchiveReader::DataSink& sink, std::string& error)
{
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        // The block is the library's memory and lasts only until the next read, so the sink must
        // use or copy it before returning.
        const int result = archive_read_data_block(handle, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return BlockCopy::Done;
        // A warning while unpacking means data that cannot be trusted.
        if (result != ARCHIVE_OK)
            return BlockCopy::LibraryFailed;
        if (offset < 0) {
            error = "Bad data offset";
            return BlockCopy::Stopped;
        }
        if (size > 0 && !sink(static_cast<std::uint64_t>(offset), block, size)) {
            error.clear();
            return BlockCopy::Stopped;
        }
    }
}

PasswordPrompt::PasswordPrompt(ArchiveReader::PasswordSource askUser)
    : source(std::move(askUser))
{
}

PasswordPrompt::~PasswordPrompt()
{
    WipeString(password);
    for (std::string& candidate : candidates)
        WipeString(candidate);
}

void PasswordPrompt::SetCandidates(std::vector<std::string> passwords)
{
    // Wiped before the assignment, which would otherwise release the old strings with their text
    // still in memory.
    for (std::string& candidate : candidates)
        WipeString(candidate);
    candidates = std::move(passwords);
}

void PasswordPrompt::Restart()
{
    asked = false;
    // This ends the use of a pointer AskOnce gave out, so the library handle must be freed first,
    // as LibarchiveKindReader::Open does.
    WipeString(password);
}

const char* PasswordPrompt::AskOnce(const std::string& item)
{
    // The library asks again after an answer that did not fit; the user is asked once.
    if (asked || !source)
        return nullptr;
    // Set before the source is called, so an empty answer uses up the question too;
    // RetryWithNextPassword reads it to see whether the user is still to be asked.
    asked = true;
    password = source(item);
    return password.empty() ? nullptr : password.c_str();
}

} // namespace quillet
