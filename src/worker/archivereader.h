#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct archive;

namespace quillet {

enum class RarPasswordFit;

// The graded outcome of one reader call. On Failed the reader keeps the library's message.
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
};

// Reads one RAR archive (RAR 4.x or 5.0, single or multi-volume) through libarchive: open, list,
// extract. Every call blocks; a failed call leaves the library's text in ErrorMessage(). One reader
// reads one archive once and belongs to one thread.
class ArchiveReader {
public:
    // Answers a password request for the named item (an entry, or the archive when its headers
    // are encrypted); an empty answer gives up.
    using PasswordSource = std::function<std::string(const std::string& itemName)>;
    // Takes one block of the current entry's data at its offset in the file; false stops reading.
    using DataSink = std::function<bool(std::uint64_t offset, const void* data, std::size_t length)>;

    explicit ArchiveReader(PasswordSource passwordSource = {});
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Passwords to try, in order, before the password source is asked. Set before Open.
    void SetPasswordCandidates(std::vector<std::string> passwords);
    // Only listing and skipping will follow: an archive whose file data alone is encrypted is then
    // read as it is, without asking for a password. Set before Open.
    void SetListOnly(bool listOnly) { m_listOnly = listOnly; }

    // Opens the archive whose volumes are given in order (first volume first). Failed when the
    // first volume cannot be opened or is not a RAR archive. An encrypted archive is decrypted
    // into a plain one on the way to the library; a password problem found here fails the open
    // with PasswordFailed() set.
    ArchiveStatus Open(const std::vector<std::string>& volumes);
    // The next entry's header; End after the last. An archive whose headers stop before the end of
    // its last volume (other than at a final end-of-archive block) is Failed, not ended.
    ArchiveStatus Next(ArchiveEntry& entry);
    // Passes over the current entry's data.
    ArchiveStatus Skip();
    // Hands the current entry's data to sink block by block; Ok once all of it was taken. A sink
    // that returns false makes this Failed with an empty message.
    ArchiveStatus Extract(const DataSink& sink);

    // Every volume file opened for reading so far, in opening order (a volume opened twice is
    // listed twice).
    const std::vector<std::string>& ConsumedVolumes() const { return m_consumed; }
    // The library's text for the last failure; may be empty.
    const std::string& ErrorMessage() const { return m_error; }
    // The archive's headers are encrypted, so nothing can be listed without a password.
    bool HeadersEncrypted() const { return m_headersEncrypted; }
    // The last failure was a missing or wrong password rather than damage.
    bool PasswordFailed() const { return m_passwordFailed; }
    // The archive is encrypted and goes through the decrypting rewrite.
    bool Decrypting() const { return m_decrypted != nullptr; }

private:
    struct Volume;
    struct ArchiveFree {
        void operator()(archive* handle) const;
    };

    // The library's callbacks, defined beside the reader.
    struct Callbacks;
    friend struct Callbacks;
    // The decrypting path: the virtual plain archive and what it needs while it is read.
    struct Decrypted;
    struct DecryptedCallbacks;
    friend struct DecryptedCallbacks;

    std::string ChoosePassword(const std::string& itemName,
                               const std::function<RarPasswordFit(const std::string&)>& fits);
    ArchiveStatus OpenDecrypted(const std::vector<std::string>& volumes);
    ArchiveStatus ExtractRaw(const DataSink& sink);

    bool OpenFile(archive* handle, Volume& volume);
    // A fresh handle in m_handle that reads RAR 4.x and 5.0 only.
    ArchiveStatus NewRarHandle();
    ArchiveStatus Fail();
    bool EndedAtItsEnd();

    PasswordSource m_passwordSource;
    // Volumes before the handle: the handle's close calls back into them when it is freed.
    std::vector<std::unique_ptr<Volume>> m_volumes;
    std::unique_ptr<archive, ArchiveFree> m_handle;
    std::vector<char> m_buffer;
    std::vector<std::string> m_consumed;
    std::string m_error;
    std::string m_currentItem; // the item a password request would be for
    std::string m_password;    // kept alive while the library holds its pointer
    bool m_passwordAsked = false;
    bool m_headersEncrypted = false;
    bool m_entrySeen = false;
    bool m_listOnly = false;
    bool m_passwordFailed = false;
    std::vector<std::string> m_candidates;
    std::unique_ptr<Decrypted> m_decrypted;
};

// Whether the RAR archive starting in `firstVolume` has encrypted headers, judged from its main
// header alone (RAR 4.x: the main header's password flag; RAR 5.0: an archive encryption header).
// Self-extracting archives are searched for their RAR signature.
bool RarHeadersEncrypted(const std::string& firstVolume);

} // namespace quillet
