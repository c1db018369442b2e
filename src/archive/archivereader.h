// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The graded outcome of one reader call. On Failed the reader keeps the back end's message.
enum class ArchiveStatus {
    Ok,
    End,    // no further entry, or no further data in the current entry
    Failed, // the archive cannot be read on; nothing more should be asked of this reader
};

enum class ArchiveEntryKind { File, Directory, Link, Other };

// One entry as the archive describes it.
struct ArchiveEntry {
    std::string path; // the archived name in UTF-8, '/'-separated, unchecked; empty when unreadable
    ArchiveEntryKind kind = ArchiveEntryKind::File;
    std::optional<std::uint64_t> size; // the declared unpacked size, when the archive states one
    bool encrypted = false;            // data or metadata is encrypted
    // A Link: what it names, as archived (UTF-8, unchecked), and whether it is a hard link (to an
    // earlier entry of the archive) rather than a symbolic one.
    std::string linkTarget;
    bool hardLink = false;
    std::optional<timespec> modified;  // the stored modification time
    std::optional<unsigned> permissions; // the stored mode's permission bits (07777), when stated
    bool sparse = false; // holes are not handed out as data: a file may end in one
    // The stored name could not be read as text (path is empty then): why, and its bytes as
    // stored when they are known.
    bool nameUnreadable = false;
    std::string nameProblem;
    std::string storedName;
};

// Reads one archive, single or multi-volume: open, list, extract. Every call blocks; a failed call
// leaves the back end's text in ErrorMessage(). One reader reads one archive once and belongs to
// one thread.
class ArchiveReader {
public:
    // Answers a password request for the named item (an entry, or the archive when its headers
    // are encrypted); an empty answer gives up.
    using PasswordSource = std::function<std::string(const std::string& itemName)>;
    // Takes one block of the current entry's data at its offset in the file; false stops reading.
    using DataSink = std::function<bool(std::uint64_t offset, const void* data, std::size_t length)>;

    virtual ~ArchiveReader() = default;

    // Passwords to try, in order, before the password source is asked. Set before Open.
    virtual void SetPasswordCandidates(std::vector<std::string> passwords) = 0;
    // Only listing and skipping will follow: an archive whose file data alone is encrypted is then
    // read as it is, without asking for a password. Set before Open.
    virtual void SetListOnly(bool listOnly) = 0;

    // Opens the archive whose volumes are given in order (first volume first). Failed when the
    // first volume cannot be opened or is not an archive of the back end's kind; a password problem
    // found here fails the open with PasswordFailed() set.
    virtual ArchiveStatus Open(const std::vector<std::string>& volumes) = 0;
    // The next entry's header; End after the last. An archive whose headers stop before its end is
    // Failed, not ended.
    virtual ArchiveStatus Next(ArchiveEntry& entry) = 0;
    // Passes over the current entry's data.
    virtual ArchiveStatus Skip() = 0;
    // Hands the current entry's data to sink block by block; Ok once all of it was taken. A sink
    // that returns false makes this Failed with an empty message.
    virtual ArchiveStatus Extract(const DataSink& sink) = 0;

    // After the current entry failed with PasswordFailed(): the reader is at that same entry again,
    // ready for Extract, with the next password candidate (or the user's answer, once all had their
    // turn). False when none is left for it. Each encrypted entry may need its own password; a
    // wrong one is told by the entry's CRC or MAC.
    virtual bool RetryWithNextPassword() { return false; }

    // Every volume file opened for reading so far, in opening order (a volume opened twice is
    // listed twice).
    virtual const std::vector<std::string>& ConsumedVolumes() const = 0;
    // The back end's text for the last failure; may be empty.
    virtual const std::string& ErrorMessage() const = 0;
    // The archive's headers are encrypted, so nothing can be listed without a password.
    virtual bool HeadersEncrypted() const = 0;
    // The last failure was a missing or wrong password rather than damage.
    virtual bool PasswordFailed() const = 0;
    // The archive is encrypted and is decrypted on the way to the back end.
    virtual bool Decrypting() const = 0;
};

// The reader for RAR archives (RAR 4.x and 5.0).
std::unique_ptr<ArchiveReader> MakeRarReader(ArchiveReader::PasswordSource passwordSource);

// The reader for ZIP, 7z and tar archives, plain or compressed; several volumes are the numbered
// pieces of one archive.
std::unique_ptr<ArchiveReader> MakeKindReader(ArchiveReader::PasswordSource passwordSource);

} // namespace quillet
