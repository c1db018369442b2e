// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/libarchivereader.h"

#include "archive/libarchiveentries.h"
#include "archive/rar4unpackstream.h"
#include "archive/rarcrypto.h"
#include "archive/rardecrypt.h"
#include "archive/rarfilevolumes.h"
#include "archive/rarformat.h"
#include "archive/rarvolumeprobe.h"
#include "archive/utf8names.h"
#include "checksum/crc32.h"
#include "platform/paths.h"
#include "platform/readfile.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace quillet {

namespace {

// Bytes handed to the library per read; volumes are read sequentially.
constexpr std::size_t kReadBlock = 256 * 1024;

// After an end block that says another volume follows, libarchive looks for the next signature in
// a read-ahead of this many bytes and gives up when the rest of the set is shorter, so a set whose
// last volume is small failed. Zeros after the closing end block complete that read-ahead; the
// archive itself never reaches them.
constexpr std::size_t kSignatureScanSlack = 512;

constexpr const char* kEndedEarlyText = "The archive ends early: it is damaged or a volume is missing";

bool IsPasswordText(const std::string& text)
{
    return text == kRarWrongPasswordText || text == kRarWrongPasswordOrDamagedText || text == kRarNoPasswordText;
}

} // namespace

struct LibarchiveRarReader::Decrypted {
    Decrypted(const std::vector<std::string>& paths, std::vector<std::string>& consumed)
        : volumes(paths, &consumed)
    {
    }
    RarFileVolumes volumes;
    RarKeyCache keys;
    RarVirtualArchive archive;
    std::unique_ptr<RarVirtualReader> reader;
    std::unique_ptr<RarVirtualVolume> plain; // the virtual archive read at random by our decoder
    std::unique_ptr<Rar4UnpackStream> unpack;
    std::size_t nextEntry = 0;
    const RarEntryCheck* current = nullptr;
};

struct LibarchiveRarReader::DecryptedCallbacks {
    static la_ssize_t Read(archive* handle, void* data, const void** buffer)
    {
        auto* decrypted = static_cast<Decrypted*>(data);
        const std::uint8_t* block = nullptr;
        std::size_t length = 0;
        if (!decrypted->reader->Next(kReadBlock, block, length)) {
            archive_set_error(handle, EIO, "Cannot read the archive");
            return -1;
        }
        *buffer = block;
        return static_cast<la_ssize_t>(length);
    }

    // Skipping spares decrypting the data of entries that are only listed.
    static la_int64_t Skip(archive*, void* data, la_int64_t request)
    {
        auto* decrypted = static_cast<Decrypted*>(data);
        return request <= 0 ? 0 : static_cast<la_int64_t>(decrypted->reader->Skip(static_cast<std::uint64_t>(request)));
    }
};

struct LibarchiveRarReader::Unpacked {
    Unpacked(const std::vector<std::string>& paths, std::vector<std::string>& consumed, bool listOnly)
        : volumes(paths, &consumed)
        , stream(volumes, listOnly)
    {
    }
    RarFileVolumes volumes;
    Rar4UnpackStream stream;
};

namespace {

la_ssize_t UnpackRead(archive* handle, void* data, const void** buffer)
{
    auto* stream = static_cast<Rar4UnpackStream*>(data);
    const std::uint8_t* block = nullptr;
    std::size_t length = 0;
    bool ok = false;
    try { // nothing may unwind through the library's C frames
        ok = stream->Next(kReadBlock, block, length);
    } catch (const std::bad_alloc&) {
        archive_set_error(handle, ENOMEM, "Out of memory");
        return -1;
    }
    if (!ok) {
        archive_set_error(handle, EIO, "%s", stream->Error().c_str());
        return -1;
    }
    *buffer = block;
    return static_cast<la_ssize_t>(length);
}

la_int64_t UnpackSkip(archive*, void* data, la_int64_t request)
{
    return request <= 0 ? 0 : static_cast<la_int64_t>(static_cast<Rar4UnpackStream*>(data)->Skip(request));
}

} // namespace

struct LibarchiveRarReader::Volume {
    Volume(LibarchiveRarReader* owner, std::string path)
        : owner(owner)
        , path(std::move(path))
    {
    }

    LibarchiveRarReader* owner;
    std::string path;
    ReadOnlyFile file;
    std::uint64_t size = 0;     // while open
    std::uint64_t position = 0; // the library reads each volume front to back
    std::size_t slack = 0;      // zeros handed out after the end: kSignatureScanSlack on the last
    std::size_t slackLeft = 0;  // while open
};

struct LibarchiveRarReader::Callbacks {
    static int Open(archive* handle, void* data)
    {
        auto* volume = static_cast<Volume*>(data);
        return volume->owner->OpenFile(handle, *volume) ? ARCHIVE_OK : ARCHIVE_FATAL;
    }

    static la_ssize_t Read(archive* handle, void* data, const void** buffer)
    {
        auto* volume = static_cast<Volume*>(data);
        std::vector<char>& block = volume->owner->m_buffer;
        const std::int64_t got = volume->file.ReadSomeAt(volume->position, block.data(), block.size());
        if (got < 0) {
            archive_set_error(handle, volume->file.Error(), "Cannot read %s", volume->path.c_str());
            return -1;
        }
        if (got == 0 && volume->slackLeft > 0) {
            const std::size_t zeros = std::min(volume->slackLeft, block.size());
            std::fill_n(block.begin(), zeros, '\0');
            volume->slackLeft -= zeros;
            *buffer = block.data();
            return static_cast<la_ssize_t>(zeros);
        }
        volume->position += static_cast<std::uint64_t>(got);
        *buffer = block.data();
        return static_cast<la_ssize_t>(got);
    }

    // Never past the end: the library moves to the next volume only when a read finds none left.
    static la_int64_t Skip(archive*, void* data, la_int64_t request)
    {
        auto* volume = static_cast<Volume*>(data);
        if (request <= 0 || volume->size <= volume->position)
            return 0; // the library reads over what it wanted skipped
        const auto step = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), volume->size - volume->position);
        volume->position += step;
        return static_cast<la_int64_t>(step);
    }

    static int Switch(archive* handle, void* from, void* to)
    {
        if (from)
            static_cast<Volume*>(from)->file.Close();
        if (!to)
            return ARCHIVE_OK;
        auto* volume = static_cast<Volume*>(to);
        return volume->owner->OpenFile(handle, *volume) ? ARCHIVE_OK : ARCHIVE_FATAL;
    }

    static int Close(archive*, void* data)
    {
        if (data)
            static_cast<Volume*>(data)->file.Close();
        return ARCHIVE_OK;
    }

    static const char* Passphrase(archive*, void* data)
    {
        auto* reader = static_cast<LibarchiveRarReader*>(data);
        return reader->m_prompt.AskOnce(reader->m_currentItem);
    }
};

void LibarchiveRarReader::ArchiveFree::operator()(archive* handle) const
{
    // Nothing can be done about a failure here; the volumes close with their own objects.
    archive_read_free(handle);
}

LibarchiveRarReader::LibarchiveRarReader(PasswordSource passwordSource)
    : m_prompt(std::move(passwordSource))
{
}

LibarchiveRarReader::~LibarchiveRarReader()
{
    // The handle may call back into the volumes while it is freed.
    m_handle.reset();
    m_volumes.clear();
    m_decrypted.reset();
    m_unpacked.reset();
}

void LibarchiveRarReader::SetPasswordCandidates(std::vector<std::string> passwords)
{
    m_prompt.SetCandidates(std::move(passwords));
}

std::string LibarchiveRarReader::ChoosePassword(const std::string& itemName,
                                          const std::function<RarPasswordFit(const std::string&)>& fits)
{
    // An entry whose data proved the usual password wrong has its own candidate.
    if (const auto own = m_entryCandidate.find(itemName); own != m_entryCandidate.end())
        return m_prompt.candidates[own->second];
    if (!m_prompt.password.empty() && fits(m_prompt.password) != RarPasswordFit::NoMatch)
        return m_prompt.password;
    // A candidate the archive cannot judge is taken only when none is confirmed.
    const std::string* unjudged = nullptr;
    for (const std::string& candidate : m_prompt.candidates) {
        const RarPasswordFit fit = fits(candidate);
        if (fit == RarPasswordFit::Match) {
            m_prompt.password = candidate;
            return m_prompt.password;
        }
        if (fit == RarPasswordFit::Unknown && !unjudged)
            unjudged = &candidate;
    }
    if (unjudged) {
        m_prompt.password = *unjudged;
        return m_prompt.password;
    }
    // The user is asked once per open; a known password that does not fit is then simply wrong.
    if (m_prompt.asked || !m_prompt.source)
        return m_prompt.password;
    m_prompt.asked = true;
    std::string answer = m_prompt.source(itemName);
    // Without an answer, candidates that were tried and did not fit make the password wrong, not
    // missing.
    if (answer.empty())
        return m_prompt.candidates.empty() ? std::string() : m_prompt.candidates.front();
    m_prompt.password = std::move(answer);
    return m_prompt.password;
}

ArchiveStatus LibarchiveRarReader::OpenDecrypted(const std::vector<std::string>& volumes)
{
    const RarPasswordChooser choose = [this](const std::string& item,
                                             const std::function<RarPasswordFit(const std::string&)>& fits) {
        return ChoosePassword(item, fits);
    };
    Decrypted& decrypted = *m_decrypted;
    const RarDecryptResult result =
        BuildRarVirtualArchive(decrypted.volumes, LastComponent(volumes.front()), choose, decrypted.keys,
                               decrypted.archive);
    if (result.status != RarDecryptStatus::Ok) {
        m_error = result.message;
        m_passwordFailed = result.status == RarDecryptStatus::NoPassword ||
                           result.status == RarDecryptStatus::WrongPassword;
        return ArchiveStatus::Failed;
    }
    // The volumes after the last one the archive itself names were never read.
    decrypted.reader = std::make_unique<RarVirtualReader>(decrypted.volumes, decrypted.archive);
    m_headersEncrypted = false;
    if (!decrypted.archive.rar5) {
        decrypted.plain = std::make_unique<RarVirtualVolume>(decrypted.volumes, decrypted.archive);
        decrypted.unpack = std::make_unique<Rar4UnpackStream>(*decrypted.plain, m_listOnly);
        if (decrypted.unpack->Build() == Rar4UnpackStream::Walk::Ready) {
            m_unpackStream = decrypted.unpack.get();
            return OpenUnpackStream();
        }
        decrypted.unpack.reset();
    }

    const Utf8Names names;
    if (NewRarHandle() != ArchiveStatus::Ok)
        return ArchiveStatus::Failed;
    archive* const handle = m_handle.get();
    if (archive_read_set_read_callback(handle, &DecryptedCallbacks::Read) != ARCHIVE_OK ||
        archive_read_set_skip_callback(handle, &DecryptedCallbacks::Skip) != ARCHIVE_OK ||
        archive_read_set_callback_data(handle, &decrypted) != ARCHIVE_OK || archive_read_open1(handle) != ARCHIVE_OK)
        return Fail();
    return ArchiveStatus::Ok;
}

bool LibarchiveRarReader::RetryWithNextPassword()
{
    // Only a password nothing could confirm may be the wrong one among several: RAR 4.x -p, where
    // files may have been added with different passwords.
    const RarEntryCheck* check = m_decrypted ? m_decrypted->current : nullptr;
    if (!check || !m_passwordFailed || !check->passwordUnverified || m_openedVolumes.empty())
        return false;
    const std::string item = rardecrypt::BaseName(check->name.substr(0, check->name.find('\0')));
    std::size_t next = 0;
    if (const auto own = m_entryCandidate.find(item); own != m_entryCandidate.end()) {
        next = own->second + 1;
    } else {
        const auto used = std::find(m_prompt.candidates.begin(), m_prompt.candidates.end(), m_prompt.password);
        next = used == m_prompt.candidates.end() ? 0 : static_cast<std::size_t>(used - m_prompt.candidates.begin()) + 1;
    }
    if (next >= m_prompt.candidates.size())
        return false;
    m_entryCandidate[item] = next;
    const std::size_t entry = m_decrypted->nextEntry;
    // The virtual archive is built again with that candidate for the entry, and read up to it.
    m_handle.reset();
    m_decrypted = std::make_unique<Decrypted>(m_openedVolumes, m_consumed);
    m_error.clear();
    m_passwordFailed = false;
    if (OpenDecrypted(m_openedVolumes) != ArchiveStatus::Ok)
        return false;
    ArchiveEntry skipped;
    for (std::size_t i = 0; i < entry; ++i) {
        if (i > 0 && Skip() != ArchiveStatus::Ok)
            return false;
        if (Next(skipped) != ArchiveStatus::Ok)
            return false;
    }
    return true;
}

ArchiveStatus LibarchiveRarReader::OpenUnpackStream()
{
    const Utf8Names names;
    if (NewRarHandle() != ArchiveStatus::Ok)
        return ArchiveStatus::Failed;
    archive* const handle = m_handle.get();
    if (archive_read_set_read_callback(handle, &UnpackRead) != ARCHIVE_OK ||
        archive_read_set_skip_callback(handle, &UnpackSkip) != ARCHIVE_OK ||
        archive_read_set_callback_data(handle, m_unpackStream) != ARCHIVE_OK || archive_read_open1(handle) != ARCHIVE_OK)
        return Fail();
    return ArchiveStatus::Ok;
}

ArchiveStatus LibarchiveRarReader::Extract(const DataSink& sink)
{
    const RarEntryCheck* check = m_decrypted ? m_decrypted->current : nullptr;
    if (!check)
        return ExtractRaw(sink);
    if (!check->failure.empty()) {
        m_error = check->failure;
        m_passwordFailed = IsPasswordText(check->failure);
        return ArchiveStatus::Failed;
    }
    std::uint32_t crc = 0;
    std::uint64_t end = 0;
    bool inOrder = true;
    std::optional<Blake2spHasher> blake2;
    if (check->blake2)
        blake2.emplace();
    const ArchiveStatus status = ExtractRaw([&](std::uint64_t offset, const void* data, std::size_t length) {
        if (offset != end)
            inOrder = false;
        else if (inOrder) {
            crc = Crc32(data, length, crc);
            if (blake2)
                blake2->Update(data, length);
        }
        end = std::max(end, offset + length);
        return sink(offset, data, length);
    });
    if (status != ArchiveStatus::Ok) {
        // A password nothing could confirm turns into garbage the decoder stumbles over.
        if (check->passwordUnverified && !m_error.empty()) {
            m_error = kRarWrongPasswordOrDamagedText;
            m_passwordFailed = true;
        }
        return status;
    }
    if (!inOrder)
        return status;
    bool match = true;
    if (check->keyed) {
        Rar5Keys keys;
        keys.hashKey = check->hashKey;
        if (check->crc && Rar5KeyedCrc32(keys, crc) != *check->crc)
            match = false;
        if (blake2) {
            const std::array<std::uint8_t, 32> digest = blake2->Final();
            if (Rar5KeyedBlake2(keys, digest.data()) != *check->blake2)
                match = false;
        }
    } else {
        if (check->crc && crc != *check->crc)
            match = false;
        if (blake2 && blake2->Final() != *check->blake2)
            match = false;
    }
    if (match)
        return ArchiveStatus::Ok;
    m_error = check->passwordUnverified ? kRarWrongPasswordOrDamagedText : kRarChecksumText;
    m_passwordFailed = check->passwordUnverified;
    return ArchiveStatus::Failed;
}

bool LibarchiveRarReader::OpenFile(archive* handle, Volume& volume)
{
    if (!volume.file.Open(volume.path)) {
        archive_set_error(handle, volume.file.Error(), "Cannot open %s", volume.path.c_str());
        return false;
    }
    const std::optional<std::uint64_t> size = volume.file.Size();
    if (!size) {
        volume.file.Close();
        archive_set_error(handle, EISDIR, "Not a file: %s", volume.path.c_str());
        return false;
    }
    volume.size = *size;
    volume.position = 0;
    volume.slackLeft = volume.slack;
    m_consumed.push_back(volume.path);
    return true;
}

ArchiveStatus LibarchiveRarReader::NewRarHandle()
{
    m_handle.reset(archive_read_new());
    if (!m_handle) {
        m_error = "Out of memory";
        return ArchiveStatus::Failed;
    }
    // Only the RAR readers: with every format enabled, a RAR holding a stored ZIP reads as that ZIP.
    if (archive_read_support_format_rar(m_handle.get()) != ARCHIVE_OK ||
        archive_read_support_format_rar5(m_handle.get()) != ARCHIVE_OK)
        return Fail();
    return ArchiveStatus::Ok;
}

ArchiveStatus LibarchiveRarReader::Fail()
{
    m_error = m_handle ? CopyLibraryText(archive_error_string(m_handle.get())) : std::string();
    // The library words a failed read of our decoder as damage of its own.
    if (m_unpackStream && !m_unpackStream->Error().empty())
        m_error = m_unpackStream->Error();
    return ArchiveStatus::Failed;
}

bool LibarchiveRarReader::EndedAtItsEnd()
{
    std::uint64_t total = 0;
    for (const std::string& path : m_consumed)
        total += RegularFileSize(path).value_or(0);
    const la_int64_t used = archive_filter_bytes(m_handle.get(), 0);
    if (used < 0 || m_consumed.empty())
        return false;
    const auto consumed = static_cast<std::uint64_t>(used);
    const std::uint64_t unread = total > consumed ? total - consumed : 0;
    // RAR 4.x archives may lack an end block, and libarchive ends a set quietly at a volume that
    // closes exactly with a whole file even when more volumes follow: every volume must be read.
    if ((archive_format(m_handle.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_RAR_V5)
        return unread == 0 && m_consumed.size() == m_volumes.size();
    // libarchive 3.6 ends a RAR 5.0 archive quietly at a damaged or cut header, and at the end of a
    // volume that says another follows. The archiver always closes the last volume with an end
    // block, and nothing before that block may be left unread (the library leaves the block itself
    // unconsumed after its CRC).
    const std::size_t endBlock = FinalRar5EndBlockLength(m_consumed.back());
    return endBlock > 0 && unread + rarformat::rar5::kCrcSize <= endBlock;
}

ArchiveStatus LibarchiveRarReader::Open(const std::vector<std::string>& volumes)
{
    m_handle.reset();
    m_volumes.clear();
    m_consumed.clear();
    m_error.clear();
    m_entrySeen = false;
    m_prompt.Restart();
    m_passwordFailed = false;
    m_decrypted.reset();
    m_openedVolumes.clear();
    m_entryCandidate.clear();
    m_unpackStream = nullptr;
    m_unpacked.reset();
    if (volumes.empty()) {
        m_error = "No archive volume given";
        return ArchiveStatus::Failed;
    }
    m_headersEncrypted = RarHeadersEncrypted(volumes.front());
    m_currentItem = LastComponent(volumes.front());

    {
        auto decrypted = std::make_unique<Decrypted>(volumes, m_consumed);
        const RarEncryption encryption = DetectRarEncryption(decrypted->volumes);
        decrypted->volumes.CloseAll(); // detection reads are not consumption
        m_consumed.clear();
        if (encryption == RarEncryption::Headers || (encryption == RarEncryption::Files && !m_listOnly)) {
            m_openedVolumes = volumes;
            m_decrypted = std::move(decrypted);
            return OpenDecrypted(volumes);
        }
    }

    {
        // The walk opens every volume the archive uses, in order, and they stay open for the data.
        auto unpacked = std::make_unique<Unpacked>(volumes, m_consumed, m_listOnly);
        if (unpacked->stream.Build() == Rar4UnpackStream::Walk::Ready) {
            m_unpacked = std::move(unpacked);
            m_unpackStream = &m_unpacked->stream;
            return OpenUnpackStream();
        }
        unpacked->volumes.CloseAll(); // a walk that leads nowhere is no consumption
        m_consumed.clear();
    }

    const Utf8Names names;
    if (NewRarHandle() != ArchiveStatus::Ok)
        return ArchiveStatus::Failed;
    archive* const handle = m_handle.get();
    if (archive_read_set_open_callback(handle, &Callbacks::Open) != ARCHIVE_OK ||
        archive_read_set_read_callback(handle, &Callbacks::Read) != ARCHIVE_OK ||
        archive_read_set_skip_callback(handle, &Callbacks::Skip) != ARCHIVE_OK ||
        archive_read_set_switch_callback(handle, &Callbacks::Switch) != ARCHIVE_OK ||
        archive_read_set_close_callback(handle, &Callbacks::Close) != ARCHIVE_OK ||
        archive_read_set_passphrase_callback(handle, this, &Callbacks::Passphrase) != ARCHIVE_OK)
        return Fail();
    for (const std::string& path : volumes) {
        m_volumes.push_back(std::make_unique<Volume>(this, path));
        if (archive_read_append_callback_data(handle, m_volumes.back().get()) != ARCHIVE_OK)
            return Fail();
    }
    // Only a last volume that closes the archive: a cut one must not read on into zeros.
    if (volumes.size() > 1 && FinalRar5EndBlockLength(volumes.back()) > 0)
        m_volumes.back()->slack = kSignatureScanSlack;
    m_buffer.resize(kReadBlock);
    if (archive_read_open1(handle) != ARCHIVE_OK)
        return Fail();
    return ArchiveStatus::Ok;
}

ArchiveStatus LibarchiveRarReader::Next(ArchiveEntry& entry)
{
    if (!m_handle)
        return ArchiveStatus::Failed;
    const Utf8Names names;
    archive_entry* header = nullptr;
    const int result = archive_read_next_header(m_handle.get(), &header);
    if (result == ARCHIVE_EOF) {
        if (m_decrypted) {
            m_decrypted->current = nullptr;
            if (!m_decrypted->archive.endedEarly)
                return ArchiveStatus::End;
            m_error = kEndedEarlyText;
            return ArchiveStatus::Failed;
        }
        if (m_unpacked ? !m_unpacked->stream.EndedEarly() : EndedAtItsEnd())
            return ArchiveStatus::End;
        m_error = kEndedEarlyText;
        return ArchiveStatus::Failed;
    }
    // A warning concerns the entry's metadata (a name in another character set, say); the entry
    // itself is there, and its data is checked when it is read.
    if ((result != ARCHIVE_OK && result != ARCHIVE_WARN) || !header) {
        // RAR 4.x headers that are encrypted show up here, as an encrypted archive without entries.
        if (!m_entrySeen && archive_read_has_encrypted_entries(m_handle.get()) > 0)
            m_headersEncrypted = true;
        return Fail();
    }
    m_entrySeen = true;
    if (m_decrypted) {
        const auto& entries = m_decrypted->archive.entries;
        m_decrypted->current =
            m_decrypted->nextEntry < entries.size() ? &entries[m_decrypted->nextEntry++] : nullptr;
    }

    ReadEntryHeader(header, true, entry); // RAR has no other kind of entry without a type
    entry.encrypted = archive_entry_is_encrypted(header) != 0;
    m_currentItem = LastComponent(entry.path);
    return ArchiveStatus::Ok;
}

ArchiveStatus LibarchiveRarReader::Skip()
{
    if (!m_handle)
        return ArchiveStatus::Failed;
    const Utf8Names names;
    return archive_read_data_skip(m_handle.get()) == ARCHIVE_OK ? ArchiveStatus::Ok : Fail();
}

ArchiveStatus LibarchiveRarReader::ExtractRaw(const DataSink& sink)
{
    if (!m_handle)
        return ArchiveStatus::Failed;
    const Utf8Names names;
    switch (CopyDataBlocks(m_handle.get(), sink, m_error)) {
    case BlockCopy::Done:
        return ArchiveStatus::Ok;
    case BlockCopy::LibraryFailed:
        return Fail();
    case BlockCopy::Stopped:
        break;
    }
    return ArchiveStatus::Failed;
}


std::unique_ptr<ArchiveReader> MakeRarReader(ArchiveReader::PasswordSource passwordSource)
{
    return std::make_unique<LibarchiveRarReader>(std::move(passwordSource));
}

} // namespace quillet
