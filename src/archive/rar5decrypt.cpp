// SPDX-License-Identifier: GPL-3.0-or-later
// The RAR 5.0 side of the decrypting rewrite.

#include "archive/rar5blocks.h"
#include "archive/rardecrypt.h"
#include "checksum/crc32.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quillet::rardecrypt {

namespace {

using namespace rar5;

std::string Framed(const std::string& body)
{
    std::string sized;
    PutVint(sized, body.size());
    sized += body;
    std::string header;
    PutLe(header, Crc32(sized.data(), sized.size()), 4);
    header += sized;
    return header;
}

std::string MainHeader(bool solid)
{
    std::string body;
    PutVint(body, kTypeMain);
    PutVint(body, 0);
    PutVint(body, solid ? kArchiveSolid : 0);
    return Framed(body);
}

std::string EndHeader()
{
    std::string body;
    PutVint(body, kTypeEnd);
    PutVint(body, 0);
    PutVint(body, 0);
    return Framed(body);
}

// The file header again, without split flags and dropped records, for `dataSize` bytes of data.
std::string FileHeader(const FileInfo& file, bool keepCrc, bool keepHash, std::uint64_t dataSize)
{
    std::string extra;
    for (const std::string& record : file.records) {
        std::size_t q = 0;
        std::uint64_t size = 0;
        std::uint64_t type = 0;
        const auto* b = reinterpret_cast<const std::uint8_t*>(record.data());
        ReadVint(b, record.size(), q, size);
        ReadVint(b, record.size(), q, type);
        if (type == kRecordHash && !keepHash)
            continue;
        extra += record;
    }
    std::uint64_t flags = file.headerFlags & ~(kHeadSplitBefore | kHeadSplitAfter | kHeadExtra);
    if (!extra.empty())
        flags |= kHeadExtra;
    std::string body;
    PutVint(body, kTypeFile);
    PutVint(body, flags);
    if (flags & kHeadExtra)
        PutVint(body, extra.size());
    if (flags & kHeadData)
        PutVint(body, dataSize);
    const std::uint64_t fileFlags = keepCrc ? file.fileFlags : file.fileFlags & ~kFileCrc;
    PutVint(body, fileFlags);
    PutVint(body, file.unpackedSize);
    PutVint(body, file.attributes);
    if (fileFlags & kFileTime)
        PutLe(body, file.mtime, 4);
    if (fileFlags & kFileCrc)
        PutLe(body, file.crc, 4);
    PutVint(body, file.compression);
    PutVint(body, file.hostOs);
    PutVint(body, file.name.size());
    body += file.name;
    body += extra;
    return Framed(body);
}

class Builder {
public:
    Builder(RarVolumeSource& volumes, const std::string& archiveName, const RarPasswordChooser& choose,
            RarKeyCache& keys, RarVirtualArchive& out, const RarDecryptOptions& options)
        : m_volumes(volumes)
        , m_archiveName(archiveName)
        , m_choose(choose)
        , m_keys(keys)
        , m_out(out)
        , m_options(options)
    {
    }

    RarDecryptResult Run();

private:
    // The blocks of one volume; `more` says whether the archive goes on in the next.
    RarDecryptResult ReadVolume(std::size_t volume, bool& more);
    // An archive encryption header: the password for every header after it.
    RarDecryptResult HeaderCrypt(const Header& header);
    RarDecryptResult HeaderPassword(const Crypt& crypt);
    // Starts or continues the open file with one file header; false when the parts disagree.
    bool TakeFilePart(const Header& header, std::size_t volume);
    // Adds the finished file; false when the archive has to end after it.
    bool Emit(FileInfo& file);
    void Literal(std::string bytes)
    {
        RarSegment segment;
        segment.length = bytes.size();
        segment.bytes = std::move(bytes);
        m_out.segments.push_back(std::move(segment));
    }
    bool Fail(FileInfo& file, const std::string& why);
    // Derivations are slow on purpose: a hostile archive with a new salt in every header could
    // keep the reader busy for hours, so their number is bounded.
    const Rar5Keys* Derive(const std::string& password, const Crypt& crypt)
    {
        std::string id(reinterpret_cast<const char*>(crypt.salt), kRar5SaltSize);
        id.push_back(static_cast<char>(crypt.kdf));
        if (std::find(m_salts.begin(), m_salts.end(), id) == m_salts.end()) {
            if (++m_derivations > m_options.maxDerivations)
                return nullptr;
            m_salts.push_back(id);
        }
        return m_keys.Rar5(password, crypt.salt, crypt.kdf);
    }

    // Whether the record's check value can tell a wrong password before any data is read.
    static bool Checkable(const Crypt& crypt)
    {
        return (crypt.flags & kCryptCheck) && Rar5CheckValueIntact(crypt.check);
    }
    RarPasswordFit Fit(const std::string& password, const Crypt& crypt)
    {
        const Rar5Keys* keys = Derive(password, crypt);
        if (!keys)
            return RarPasswordFit::NoMatch;
        if (!Checkable(crypt))
            return RarPasswordFit::Unknown;
        return Rar5PasswordMatches(*keys, crypt.check) ? RarPasswordFit::Match : RarPasswordFit::NoMatch;
    }

    RarVolumeSource& m_volumes;
    const std::string& m_archiveName;
    const RarPasswordChooser& m_choose;
    RarKeyCache& m_keys;
    RarVirtualArchive& m_out;
    const RarDecryptOptions& m_options;
    std::unique_ptr<FileInfo> m_open; // a file continued in the next volume
    std::size_t m_headers = 0;
    const Rar5Keys* m_headerKeys = nullptr;
    std::string m_headerPassword;
    bool m_solid = false;
    std::size_t m_mainAt = 0;
    std::vector<std::string> m_salts;
    std::size_t m_derivations = 0;
};

RarDecryptResult Builder::HeaderPassword(const Crypt& crypt)
{
    if (crypt.version != 0 || crypt.kdf > m_options.maxKdfLog2)
        return {RarDecryptStatus::Unsupported, kRarUnsupportedText};
    const auto fits = [&](const std::string& password) { return Fit(password, crypt); };
    if (m_headerPassword.empty() || fits(m_headerPassword) == RarPasswordFit::NoMatch) {
        WipeString(m_headerPassword);
        m_headerPassword = m_choose(m_archiveName, fits);
    }
    if (m_headerPassword.empty())
        return {RarDecryptStatus::NoPassword, kRarNoPasswordText};
    if (fits(m_headerPassword) == RarPasswordFit::NoMatch)
        return {RarDecryptStatus::WrongPassword, kRarWrongPasswordText};
    m_headerKeys = Derive(m_headerPassword, crypt);
    if (!m_headerKeys)
        return {RarDecryptStatus::Unsupported, kRarUnsupportedText};
    return {};
}

bool Builder::Fail(FileInfo& file, const std::string& why)
{
    RarEntryCheck check;
    check.name = file.name;
    check.failure = why;
    Literal(FileHeader(file, true, true, 0));
    m_out.entries.push_back(std::move(check));
    return false;
}

bool Builder::Emit(FileInfo& file)
{
    RarEntryCheck check;
    check.name = file.name;
    const bool directory = (file.fileFlags & kFileDirectory) != 0;
    const bool stored = ((file.compression >> 7) & 7) == 0;
    RarSegment data;
    data.ranges = file.ranges;
    std::uint64_t exact = file.dataTotal;
    bool keepCrc = true;
    bool keepHash = true;
    if (file.encrypted) {
        const Crypt& crypt = file.crypt;
        if (crypt.version != 0 || crypt.kdf > m_options.maxKdfLog2)
            return Fail(file, kRarUnsupportedText);
        const bool checkable = Checkable(crypt);
        const auto fits = [&](const std::string& password) { return Fit(password, crypt); };
        std::string password = m_choose(BaseName(file.name), fits);
        if (password.empty())
            return Fail(file, kRarNoPasswordText);
        const RarPasswordFit fit = fits(password);
        const Rar5Keys* keys = fit == RarPasswordFit::NoMatch ? nullptr : Derive(password, crypt);
        WipeString(password);
        if (!keys)
            return Fail(file, m_derivations > m_options.maxDerivations ? kRarUnsupportedText : kRarWrongPasswordText);
        const char* const bad = checkable ? kRarDamagedText : kRarWrongPasswordOrDamagedText;
        if (file.dataTotal % 16 != 0)
            return Fail(file, kRarDamagedText);
        if (file.dataTotal == 0) {
            exact = 0;
        } else if (stored) {
            if ((file.fileFlags & kFileSizeUnknown) || file.unpackedSize > file.dataTotal ||
                file.dataTotal - file.unpackedSize >= 16)
                return Fail(file, kRarDamagedText);
            exact = file.unpackedSize;
        } else {
            CipherStream stream(m_volumes, file.ranges, keys->key.data(), 32, crypt.iv);
            const std::optional<std::uint64_t> end = Rar5CompressedEnd(stream);
            if (!end || file.dataTotal - *end >= 16)
                return Fail(file, bad);
            exact = *end;
        }
        data.keySize = 32;
        data.key = keys->key;
        std::memcpy(data.iv.data(), crypt.iv, 16);
        check.passwordUnverified = !checkable;
        if (crypt.flags & kCryptKeyedSums) {
            check.keyed = true;
            check.hashKey = keys->hashKey;
            if (file.fileFlags & kFileCrc)
                check.crc = file.crc;
            check.blake2 = file.blake2;
            keepCrc = false;
            keepHash = false;
        }
    }
    if (!check.keyed && !directory) {
        if (file.fileFlags & kFileCrc)
            check.crc = file.crc;
        check.blake2 = file.blake2;
    }
    Literal(FileHeader(file, keepCrc, keepHash, exact));
    if (exact > 0) {
        data.length = exact;
        m_out.segments.push_back(std::move(data));
    }
    m_out.entries.push_back(std::move(check));
    return true;
}

RarDecryptResult Builder::Run()
{
    Literal(std::string(reinterpret_cast<const char*>(rarformat::kRar5Signature), kSignatureSize));
    m_mainAt = m_out.segments.size();
    Literal(MainHeader(false));
    bool more = true;
    for (std::size_t volume = 0; volume < m_volumes.Count() && more; ++volume) {
        m_out.volumesRead = volume + 1;
        const RarDecryptResult walked = ReadVolume(volume, more);
        if (walked.status != RarDecryptStatus::Ok)
            return walked;
    }
    // The set ends inside a file, or a volume it announces is not there.
    if (m_open || (more && m_out.volumesRead == m_volumes.Count()))
        m_out.endedEarly = true;
    RarSegment& main = m_out.segments[m_mainAt];
    main.bytes = MainHeader(m_solid);
    main.length = main.bytes.size();
    Literal(EndHeader());
    WipeString(m_headerPassword);
    return {};
}

RarDecryptResult Builder::ReadVolume(std::size_t volume, bool& more)
{
    const RarDecryptResult damaged{RarDecryptStatus::Damaged, kRarDamagedText};
    more = false;
    m_headerKeys = nullptr;
    std::uint8_t signature[kSignatureSize];
    if (m_volumes.Size(volume) < kSignatureSize || !m_volumes.Read(volume, 0, signature, kSignatureSize) ||
        rarformat::SignatureAt(signature, kSignatureSize) != rarformat::Format::Rar5)
        return damaged;
    std::uint64_t at = kSignatureSize;
    bool sawMain = false;
    for (;;) {
        if (++m_headers > m_options.maxHeaders)
            return damaged;
        Header header;
        const ReadResult read = ReadHeader(m_volumes, volume, at, m_headerKeys, header);
        if (read == ReadResult::End) {
            // The archiver closes every volume with an end block: without one it was cut.
            m_out.endedEarly = true;
            break;
        }
        if (read == ReadResult::BadCrc && m_headerKeys && !sawMain)
            return {RarDecryptStatus::WrongPassword, kRarWrongPasswordText};
        if (read != ReadResult::Ok)
            return damaged;
        at = header.dataAt + header.dataSize;
        if (header.type == kTypeCrypt) {
            const RarDecryptResult chosen = sawMain ? damaged : HeaderCrypt(header);
            if (chosen.status != RarDecryptStatus::Ok)
                return chosen;
            continue;
        }
        std::uint64_t blockFlags = 0;
        const std::size_t total = header.bytes.size();
        if ((header.type == kTypeMain || header.type == kTypeEnd) &&
            !ReadBlockFlags(header.bytes.data(), total, BlockHeadOf(header), blockFlags))
            return damaged;
        if (header.type == kTypeMain) {
            m_solid = m_solid || (blockFlags & kArchiveSolid);
            sawMain = true;
            continue;
        }
        if (header.type == kTypeEnd) {
            more = (blockFlags & kEndMoreVolumes) != 0;
            break;
        }
        if (header.type != kTypeFile)
            continue; // service headers: comments, quick-open data, recovery records
        if (!TakeFilePart(header, volume))
            return damaged;
        if (!(header.flags & kHeadSplitAfter)) {
            std::unique_ptr<FileInfo> done = std::move(m_open);
            if (!Emit(*done)) {
                more = false;
                break;
            }
        }
    }
    if (!sawMain && volume == 0)
        return damaged;
    return {};
}

RarDecryptResult Builder::HeaderCrypt(const Header& header)
{
    Crypt crypt;
    if (m_headerKeys ||
        !ParseCrypt(header.bytes.data(), header.bytes.size() - header.extraSize, header.fields, crypt, false))
        return {RarDecryptStatus::Damaged, kRarDamagedText};
    return HeaderPassword(crypt);
}

bool Builder::TakeFilePart(const Header& header, std::size_t volume)
{
    FileInfo file;
    if (!ParseFile(header, file) || file.cryptDamaged)
        return false;
    const RarSourceRange range{volume, header.dataAt, header.dataSize};
    if (!(header.flags & kHeadSplitBefore)) {
        if (m_open)
            return false;
        file.ranges.push_back(range);
        file.dataTotal = header.dataSize;
        m_open = std::make_unique<FileInfo>(std::move(file));
        return true;
    }
    if (!m_open || m_open->name != file.name || !SameStream(*m_open, file))
        return false;
    // Only the last part's record marks the checksums as keyed (the earlier parts state plain CRCs
    // of their encrypted bytes), so its record is the one to judge by.
    m_open->crypt = file.crypt;
    m_open->ranges.push_back(range);
    m_open->dataTotal += header.dataSize;
    // The last part states the whole file's checksums.
    m_open->crc = file.crc;
    m_open->fileFlags = (m_open->fileFlags & ~kFileCrc) | (file.fileFlags & kFileCrc);
    m_open->blake2 = file.blake2;
    m_open->records = std::move(file.records);
    return true;
}

} // namespace

RarDecryptResult BuildRar5(RarVolumeSource& volumes, const std::string& archiveName, const RarPasswordChooser& choose,
                           RarKeyCache& keys, RarVirtualArchive& out, const RarDecryptOptions& options)
{
    Builder builder(volumes, archiveName, choose, keys, out, options);
    return builder.Run();
}

} // namespace quillet::rardecrypt
