// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/libarchivekinds.h"

#include "archive/archivekind.h"
#include "archive/libarchiveentries.h"
#include "archive/rarcrypto.h"
#include "archive/rardecrypt.h"
#include "archive/sevenzipdecrypting.h"
#include "archive/streamcheck.h"
#include "archive/utf8names.h"
#include "archive/zipnames.h"
#include "platform/paths.h"
#include "platform/readfile.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace quillet {

namespace {

constexpr std::size_t kReadBlock = 256 * 1024;
constexpr std::int64_t kTarBlock = 512;

bool HasBuiltInLz4()
{
    static const bool built = std::string(archive_version_details()).find("liblz4/") != std::string::npos;
    return built;
}

bool Mentions(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

} // namespace

// The volumes as one stream: piece after piece, each opened when it is first read.
class LibarchiveKindReader::Pieces {
public:
    // The consumed list belongs to the reader and is held by reference, so it must outlive this
    // object. No file is opened here.
    Pieces(const std::vector<std::string>& paths, std::vector<std::string>& consumed)
        : m_consumed(consumed)
    {
        for (const std::string& path : paths)
            m_pieces.push_back({path, 0, std::make_unique<ReadOnlyFile>()});
    }

    // Every piece must be a regular file; their sizes place them in the stream.
    bool Measure(std::string& error)
    {
        m_total = 0;
        for (Piece& piece : m_pieces) {
            const std::optional<std::uint64_t> size = RegularFileSize(piece.path);
            if (!size) {
                error = "Cannot open " + piece.path;
                return false;
            }
            // Sizes of 100 and 50 give starts 0 and 100 and a total of 150.
            piece.start = m_total;
            m_total += *size;
        }
        return true;
    }

    std::uint64_t Total() const { return m_total; }

    // The last `length` bytes of the stream (all of it when shorter); false when a piece cannot be read.
    bool ReadTail(std::uint64_t length, std::string& out) const
    {
        const std::uint64_t from = m_total > length ? m_total - length : 0;
        return ReadRange(from, static_cast<std::size_t>(m_total - from), out);
    }

    // `length` bytes of the stream from `from`; false when they are not all there.
    bool ReadRange(std::uint64_t from, std::size_t length, std::string& out) const
    {
        out.clear();
        if (from > m_total || length > m_total - from)
            return false;
        const std::uint64_t until = from + length;
        for (const Piece& piece : m_pieces) {
            const std::uint64_t end = std::min(EndOf(piece), until);
            if (end <= from || end <= piece.start)
                continue;
            const std::uint64_t start = std::max(from, piece.start);
            ReadOnlyFile file;
            if (!file.Open(piece.path))
                return false;
            std::string part(static_cast<std::size_t>(end - start), '\0');
            if (!file.ReadAt(start - piece.start, part.data(), part.size()))
                return false;
            out += part;
        }
        return true;
    }

    la_ssize_t Read(archive* handle, const void** buffer)
    {
        m_block.resize(kReadBlock);
        *buffer = m_block.data();
        if (m_position >= m_total)
            return 0;
        Piece& piece = PieceAt(m_position);
        if (!piece.file->IsOpen()) {
            if (!piece.file->Open(piece.path)) {
                archive_set_error(handle, piece.file->Error(), "Cannot open %s", piece.path.c_str());
                return -1;
            }
            // A reopen for another password reads the same pieces again: they count once.
            if (std::find(m_consumed.begin(), m_consumed.end(), piece.path) == m_consumed.end())
                m_consumed.push_back(piece.path);
        }
        const std::uint64_t end = EndOf(piece);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, end - m_position));
        const std::int64_t got = piece.file->ReadSomeAt(m_position - piece.start, m_block.data(), want);
        if (got <= 0) {
            // A piece shorter than it was when measured is as bad as an unreadable one.
            archive_set_error(handle, got < 0 ? piece.file->Error() : EIO, "Cannot read %s", piece.path.c_str());
            return -1;
        }
        m_position += static_cast<std::uint64_t>(got);
        return static_cast<la_ssize_t>(got);
    }

    la_int64_t Skip(la_int64_t request)
    {
        if (request <= 0)
            return 0;
        // Read and Seek keep the position at or below the total, so this subtraction cannot wrap.
        // A request past the end is shortened, and the library is told how far the position really
        // moved.
        const auto step = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), m_total - m_position);
        m_position += step;
        return static_cast<la_int64_t>(step);
    }

    // Moves the position without touching a file; the next Read picks the piece. With a total of
    // 150, SEEK_END and -22 give 128.
    la_int64_t Seek(la_int64_t offset, int whence)
    {
        const auto base = static_cast<la_int64_t>(whence == SEEK_SET   ? 0
                                                  : whence == SEEK_CUR ? m_position
                                                                       : m_total);
        const la_int64_t target = base + offset;
        if (target < 0)
            return ARCHIVE_FATAL;
        // A target past the end stops at the end, which keeps the position within the total as
        // Skip and Read need.
        m_position = std::min<std::uint64_t>(static_cast<std::uint64_t>(target), m_total);
        return static_cast<la_int64_t>(m_position);
    }

private:
    struct Piece {
        std::string path;
        // Offset of the piece's first byte in the joined stream, filled in by Measure.
        std::uint64_t start;
        std::unique_ptr<ReadOnlyFile> file;
    };

    // The piece holding `position` (< total); empty pieces are passed over.
    Piece& PieceAt(std::uint64_t position)
    {
        // With starts 0, 100 and 100 the second piece is empty; position 100 is not below its end
        // of 100, so the third is chosen.
        for (Piece& piece : m_pieces)
            if (position < EndOf(piece))
                return piece;
        return m_pieces.back();
    }
    // The index comes from the element's address, so the argument must be a reference into
    // m_pieces, not a copy. A piece ends where its successor starts, and the last one at the
    // total.
    std::uint64_t EndOf(const Piece& piece) const
    {
        const std::size_t index = static_cast<std::size_t>(&piece - m_pieces.data());
        return index + 1 < m_pieces.size() ? m_pieces[index + 1].start : m_total;
    }

    std::vector<Piece> m_pieces;
    std::vector<std::string>& m_consumed;
    std::vector<char> m_block;
    std::uint64_t m_total = 0;
    std::uint64_t m_position = 0;
};

struct LibarchiveKindReader::Callbacks {
    static la_ssize_t Read(archive* handle, void* data, const void** buffer)
    {
        return static_cast<Pieces*>(data)->Read(handle, buffer);
    }
    static la_int64_t Skip(archive*, void* data, la_int64_t request)
    {
        return static_cast<Pieces*>(data)->Skip(request);
    }
    static la_int64_t Seek(archive*, void* data, la_int64_t offset, int whence)
    {
        return static_cast<Pieces*>(data)->Seek(offset, whence);
    }
    static const char* Passphrase(archive*, void* data)
    {
        auto* reader = static_cast<LibarchiveKindReader*>(data);
        // The user is asked only once every candidate has had its turn.
        if (reader->m_candidate < reader->m_prompt.candidates.size())
            return nullptr;
        return reader->m_prompt.AskOnce(reader->m_currentItem);
    }
};

void LibarchiveKindReader::ArchiveFree::operator()(archive* handle) const
{
    archive_read_free(handle);
}

LibarchiveKindReader::LibarchiveKindReader(PasswordSource passwordSource)
    : m_prompt(std::move(passwordSource))
{
}

LibarchiveKindReader::~LibarchiveKindReader()
{
    m_handle.reset();
    m_sevenZip.reset();
    m_pieces.reset();
}

void LibarchiveKindReader::SetPasswordCandidates(std::vector<std::string> passwords)
{
    m_prompt.SetCandidates(std::move(passwords));
}

ArchiveStatus LibarchiveKindReader::Open(const std::vector<std::string>& volumes)
{
    m_handle.reset();
    m_sevenZip.reset();
    m_pieces.reset();
    m_consumed.clear();
    m_error.clear();
    m_prompt.Restart();
    m_passwordFailed = false;
    m_entryUndecryptable = false;
    if (volumes.empty()) {
        m_error = "No archive volume given";
        return ArchiveStatus::Failed;
    }
    m_currentItem = LastComponent(volumes.front());
    const ArchiveKind kind = SniffArchiveKind(volumes.front());
    m_kindName = ArchiveKindName(kind);
    m_compressedTar = kind == ArchiveKind::CompressedTar;
    m_takenBeforeHeader = 0;
    // The tar inside never reads its compressed stream's trailer: that stream's own checks are
    // made first, so that nothing of a damaged one is written.
    if (m_compressedTar && !m_listOnly) {
        m_error = CompressedStreamProblem(volumes);
        if (!m_error.empty())
            return ArchiveStatus::Failed;
    }
    m_pieces = std::make_unique<Pieces>(volumes, m_consumed);
    if (!m_pieces->Measure(m_error))
        return ArchiveStatus::Failed;
    // The library takes a ZIP without its end record for one read front to back, and ends it
    // quietly where its entries stop: a ZIP must end with that record.
    if (kind == ArchiveKind::Zip && !EndsWithZipEndRecord()) {
        m_error = "The ZIP archive ends early: its end record is missing (it is cut or a piece is missing)";
        return ArchiveStatus::Failed;
    }
    if (kind == ArchiveKind::SevenZip) {
        SevenZipDecryptResult decrypt;
        m_sevenZip = SevenZipDecrypting::Start(volumes, m_consumed, m_listOnly, m_prompt, m_currentItem, decrypt);
        if (!m_sevenZip) {
            m_consumed.clear(); // looking for encryption is no consumption
        } else if (decrypt.status != SevenZipDecryptStatus::Ok) {
            m_passwordFailed = decrypt.PasswordFailed();
            m_error = decrypt.message;
            return ArchiveStatus::Failed;
        }
    }
    m_volumes = volumes;
    m_candidate = 0;
    m_entryIndex = 0;
    m_triedForEntry = 0;
    m_falseNames.reset();
    return OpenHandle();
}

ArchiveStatus LibarchiveKindReader::OpenHandle()
{
    m_handle.reset();
    if (!m_sevenZip) {
        m_pieces = std::make_unique<Pieces>(m_volumes, m_consumed);
        if (!m_pieces->Measure(m_error))
            return ArchiveStatus::Failed;
    }

    const Utf8Names names;
    m_handle.reset(archive_read_new());
    if (!m_handle) {
        m_error = "Out of memory";
        return ArchiveStatus::Failed;
    }
    archive* const handle = m_handle.get();
    // Only these kinds, and only filters built into the library: none that runs a program.
    // RAR is never read here, so a ZIP stored inside one cannot be taken for the archive.
    if (archive_read_support_format_zip(handle) != ARCHIVE_OK ||
        archive_read_support_format_7zip(handle) != ARCHIVE_OK ||
        archive_read_support_format_tar(handle) != ARCHIVE_OK ||
        archive_read_support_filter_gzip(handle) != ARCHIVE_OK ||
        archive_read_support_filter_bzip2(handle) != ARCHIVE_OK ||
        archive_read_support_filter_xz(handle) != ARCHIVE_OK || archive_read_support_filter_zstd(handle) != ARCHIVE_OK)
        return Fail();
    // Without liblz4 built in, the library would run the lz4 program instead.
    if (HasBuiltInLz4() && archive_read_support_filter_lz4(handle) != ARCHIVE_OK)
        return Fail();
    // One candidate per open, so that the one in use is known when an entry proves it wrong: the
    // one-byte check of traditional ZIP encryption lets about one wrong password in 256 pass.
    if (m_candidate < m_prompt.candidates.size() &&
        archive_read_add_passphrase(handle, m_prompt.candidates[m_candidate].c_str()) != ARCHIVE_OK)
        return Fail();
    const bool attached = m_sevenZip ? m_sevenZip->Attach(handle)
                                     : archive_read_set_read_callback(handle, &Callbacks::Read) == ARCHIVE_OK &&
                                           archive_read_set_skip_callback(handle, &Callbacks::Skip) == ARCHIVE_OK &&
                                           archive_read_set_seek_callback(handle, &Callbacks::Seek) == ARCHIVE_OK &&
                                           archive_read_set_callback_data(handle, m_pieces.get()) == ARCHIVE_OK;
    if (!attached || archive_read_set_passphrase_callback(handle, this, &Callbacks::Passphrase) != ARCHIVE_OK ||
        archive_read_open1(handle) != ARCHIVE_OK)
        return Fail();
    return ArchiveStatus::Ok;
}

ArchiveStatus LibarchiveKindReader::Next(ArchiveEntry& entry)
{
    if (!m_handle)
        return ArchiveStatus::Failed;
    const Utf8Names names;
    archive_entry* header = nullptr;
    m_takenBeforeHeader = archive_filter_bytes(m_handle.get(), 0);
    const int result = archive_read_next_header(m_handle.get(), &header);
    if (result == ARCHIVE_EOF)
        return TarEndedAtItsEnd() ? ArchiveStatus::End : ArchiveStatus::Failed;
    // A link whose target the library cannot read (7-Zip encrypts it like data) fails alone: the
    // entry is still described, and the library goes on past it at the next header.
    const bool unreadableLink = result == ARCHIVE_FAILED && header &&
                                archive_entry_filetype(header) == AE_IFLNK;
    if ((result != ARCHIVE_OK && result != ARCHIVE_WARN && !unreadableLink) || !header)
        return Fail();

    ++m_entryIndex;
    m_triedForEntry = 1;
    m_passwordFailed = false;
    ReadEntryHeader(header, false, entry);
    // A name the library could not turn into text (a ZIP's UTF-8 flag on other bytes) leaves the
    // entry nameless; the caller passes over it, and shows the bytes when the directory has them.
    if (result == ARCHIVE_WARN && entry.path.empty() && !archive_entry_pathname(header)) {
        entry.nameUnreadable = true;
        entry.nameProblem = CopyLibraryText(archive_error_string(m_handle.get()));
        if ((archive_format(m_handle.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
            if (!m_falseNames) {
                m_falseNames = FalseUtf8ZipNames(
                    [this](std::uint64_t from, std::size_t length, std::string& out) {
                        return m_pieces->ReadRange(from, length, out);
                    },
                    m_pieces->Total());
            }
            if (const auto found = m_falseNames->find(m_entryIndex - 1); found != m_falseNames->end()) {
                entry.storedName = found->second;
                entry.nameProblem = "the name is marked as UTF-8 but is not";
            }
        }
    }
    m_skipNothing = unreadableLink;
    // What the library decrypts is plain to the caller; what it cannot fails when it is read. Of
    // these kinds it decrypts ZIP alone (the 7z reader's capabilities claim only to detect).
    const bool canDecrypt = (archive_format(m_handle.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    m_entryEncrypted = archive_entry_is_data_encrypted(header) != 0;
    m_entryUndecryptable = m_entryEncrypted && !canDecrypt;
    entry.encrypted = false;
    m_currentItem = LastComponent(entry.path);
    return ArchiveStatus::Ok;
}

ArchiveStatus LibarchiveKindReader::Skip()
{
    if (!m_handle)
        return ArchiveStatus::Failed;
    if (m_skipNothing)
        return ArchiveStatus::Ok;
    const Utf8Names names;
    return archive_read_data_skip(m_handle.get()) == ARCHIVE_OK ? ArchiveStatus::Ok : Fail();
}

ArchiveStatus LibarchiveKindReader::Extract(const DataSink& sink)
{
    if (!m_handle)
        return ArchiveStatus::Failed;
    if (m_entryUndecryptable) {
        m_error = UndecryptableText();
        return ArchiveStatus::Failed;
    }
    const Utf8Names names;
    switch (CopyDataBlocks(m_handle.get(), sink, m_error)) {
    case BlockCopy::Done:
        return ArchiveStatus::Ok;
    case BlockCopy::LibraryFailed:
        Fail();
        // Traditional ZIP encryption checks a password by one byte: a wrong one may get this far
        // and then turn the data to garbage.
        // So may a 7z password the trial could not judge (stored data shows no error before its
        // CRC).
        if ((m_entryEncrypted || (m_sevenZip && !m_sevenZip->PasswordVerified())) && !m_passwordFailed &&
            m_error != UndecryptableText()) {
            m_error = kRarWrongPasswordOrDamagedText;
            m_passwordFailed = true;
        }
        break;
    case BlockCopy::Stopped:
        break;
    }
    return ArchiveStatus::Failed;
}

bool LibarchiveKindReader::RetryWithNextPassword()
{
    // Encrypted 7z is decrypted before the library and chooses its own password there.
    if (!m_handle || m_sevenZip || !m_passwordFailed || !m_entryEncrypted || m_entryUndecryptable)
        return false;
    const std::size_t count = m_prompt.candidates.size();
    // Every candidate in turn from the one in use, around the list; then the user, once.
    if (m_candidate < count && m_triedForEntry < count) {
        m_candidate = (m_candidate + 1) % count;
    } else if (m_candidate < count && !m_prompt.asked && m_prompt.source) {
        m_candidate = count;
    } else {
        return false;
    }
    const std::size_t entry = m_entryIndex;
    const std::size_t tried = m_triedForEntry + 1;
    m_error.clear();
    if (OpenHandle() != ArchiveStatus::Ok)
        return false;
    // Back to the same entry: those before it are passed over.
    m_entryIndex = 0;
    ArchiveEntry skipped;
    while (m_entryIndex < entry) {
        if (m_entryIndex > 0 && Skip() != ArchiveStatus::Ok)
            return false;
        if (Next(skipped) != ArchiveStatus::Ok)
            return false;
    }
    m_triedForEntry = tried;
    return true;
}

bool LibarchiveKindReader::EndsWithZipEndRecord() const
{
    // The end record: its signature, 18 bytes of counts and offsets, then a comment of the length it
    // states, which ends the archive.
    constexpr std::size_t kRecord = 22;
    constexpr std::size_t kLongestComment = 0xFFFF;
    std::string tail;
    if (!m_pieces->ReadTail(kRecord + kLongestComment, tail) || tail.size() < kRecord)
        return false;
    for (std::size_t at = tail.size() - kRecord + 1; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        const std::size_t comment = static_cast<std::uint8_t>(tail[at + 20]) |
                                    static_cast<std::size_t>(static_cast<std::uint8_t>(tail[at + 21])) << 8;
        if (at + kRecord + comment == tail.size())
            return true;
    }
    return false;
}

bool LibarchiveKindReader::TarEndedAtItsEnd()
{
    if ((archive_format(m_handle.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR)
        return true;
    // libarchive ends a tar quietly where its data stops at a member boundary. A whole tar ends
    // with zero blocks, which the reader takes before it reports the end; what it took besides
    // them is at most the padding of the last member.
    const std::int64_t taken = archive_filter_bytes(m_handle.get(), 0) - m_takenBeforeHeader;
    if (taken >= kTarBlock)
        return true;
    m_error = "The tar archive ends without its end blocks: it is cut or a piece is missing";
    return false;
}

std::string LibarchiveKindReader::UndecryptableText()
{
    return "Encrypted " + m_kindName + " archives cannot be opened";
}

// Reads the error text from the handle, so it must run before the handle is freed or used for
// another call.
ArchiveStatus LibarchiveKindReader::Fail()
{
    m_error = m_handle ? CopyLibraryText(archive_error_string(m_handle.get())) : std::string();
    // The first letter is left out so that "Passphrase" and "passphrase" both match; "ncrypt"
    // below does the same. Passphrase is tested first, so a text with both words counts as a
    // password problem.
    if (Mentions(m_error, "assphrase")) {
        // "Incorrect passphrase", "Passphrase required for this entry".
        m_passwordFailed = true;
        // With no candidates and no answer from the user, nothing was tried, so the password is
        // reported as absent and not as wrong.
        m_error = m_prompt.candidates.empty() && m_prompt.password.empty() ? kRarNoPasswordText : kRarWrongPasswordText;
    } else if (Mentions(m_error, "ncrypt")) {
        // "The archive header is encrypted, but currently not supported", and the like.
        m_error = UndecryptableText();
    }
    return ArchiveStatus::Failed;
}

std::unique_ptr<ArchiveReader> MakeKindReader(ArchiveReader::PasswordSource passwordSource)
{
    return std::make_unique<LibarchiveKindReader>(std::move(passwordSource));
}

} // namespace quillet
